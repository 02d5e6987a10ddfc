// vov sql FILE [SCRIPT | -] [--password P] [--param NAME=VALUE]...: runs SQL against a database
// file and prints what the last statement of each script gives.

#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/components/database.h"
#include "db/components/field_exchange.h"
#include "db/engine/local_cursor.h"
#include "db/framework/database_error.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/query/query.h"
#include "db/sql/lexer.h"
#include "db/sql/sql_literal.h"
#include "db/sql/token.h"
#include "tools/vov/command.h"
#include "tools/vov/table_text.h"
#include "tools/vov/table_transfer.h"

#ifdef VOV_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace vov::tool {
namespace {

// Printed by RunSql after a --param mistake, and given to the frame as the help text.
constexpr const char* kSqlUsage =
    "Usage: vov sql FILE [SCRIPT | -] [--password P] [--param NAME=VALUE]...\n"
    "\n"
    "Runs SQL statements against the database: the script file SCRIPT, standard input with -,\n"
    "or, when standard input is a terminal and no SCRIPT is given, statements typed at the\n"
    "prompt (each run once a line ends with ';'; an empty input line or end of input quits).\n"
    "The whole script runs as one: its statements one after another, stopping at the first\n"
    "error. When the last statement gives rows they are printed as a line of column names and\n"
    "one line per row, separated by tabs, NULL for a null, then (N rows); otherwise the rows\n"
    "all statements changed, as N rows affected. Values are escaped as by vov dump.\n"
    "  --password P          the password of an encrypted database\n"
    "  --param NAME=VALUE    the value of :NAME in the script, as an SQL literal: 5, -1.5,\n"
    "                        'text', DATE '2024-01-08', TIME '12:30:00',\n"
    "                        TIMESTAMP '2024-01-08 12:30:00' or NULL; may be repeated\n";

// One --param setting. Its name is matched against :NAME in the script when the script runs.
struct ParamValue {
  std::string name;
  Variant value;
};

// An SQL literal as the value of a parameter; a usage mistake when it is none.
Variant LiteralValue(const std::string& name, const std::string& text) {
  // The error is built only when it is thrown, each time with the parameter's name and its text.
  auto mistake = [&]() -> UsageError {
    return UsageError{"--param " + name + ": '" + text + "' is no SQL literal"};
  };
  try {
    Lexer lexer(text, nullptr, true);
    // The text must be exactly one command, so "5; 6" is refused.
    if (!lexer.GetNextCommand() || lexer.NumCommands() != 1) throw mistake();
    Variant value;
    bool negative = false;
    // A leading '-' is folded into the number's token text, so "-1.5" becomes the number -1.5. A
    // '-' before anything else, such as "-'x'", is a mistake.
    if (TokenIsSymbol(lexer.Peek(), "-")) {
      negative = true;
      Token skipped;
      lexer.GetNextToken(skipped);
    }
    const Token& token = lexer.Peek();
    if (token.token_type == TokenType::Int || token.token_type == TokenType::Float) {
      value = NumberLiteral(negative ? Token{token.token_type, false, ReservedWord::None,
                                             "-" + token.text}
                                     : token);
      Token skipped;
      lexer.GetNextToken(skipped);
    } else if (negative) {
      throw mistake();
    } else if (token.token_type == TokenType::QuotedString) {
      value = StringLiteral(token);
      Token skipped;
      lexer.GetNextToken(skipped);
    } else if (TokenIsReservedWord(token, ReservedWord::Null)) {
      Token skipped;
      lexer.GetNextToken(skipped);
    } else if (!ReadDateTimeLiteral(lexer, &value)) {
      throw mistake();
    }
    // Tokens left after the literal are refused, so "5 6" is no value.
    if (lexer.Peek().token_type != TokenType::None) throw mistake();
    return value;
  } catch (const Exception& e) {
    throw UsageError{"--param " + name + ": " + e.Text()};
  }
}

// Takes the --param options out of `raw` (the frame knows options of one value each).
std::vector<ParamValue> TakeParams(std::vector<std::string>& raw) {
  // Accepts "--param N=V" and "--param=N=V". Everything from "--" on, "--" included, is kept
  // untouched for the frame.
  std::vector<ParamValue> params;
  std::vector<std::string> rest;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == "--") {
      rest.insert(rest.end(), raw.begin() + static_cast<std::ptrdiff_t>(i), raw.end());
      break;
    }
    std::string setting;
    if (raw[i] == "--param") {
      if (i + 1 >= raw.size()) throw UsageError{"--param needs NAME=VALUE"};
      setting = raw[++i];
    } else if (raw[i].rfind("--param=", 0) == 0) {
      // The 8 skips the length of "--param=".
      setting = raw[i].substr(8);
    } else {
      rest.push_back(raw[i]);
      continue;
    }
    const size_t eq = setting.find('=');
    // The name ends at the first '=', so --param s='x=y' gives the name s and the text 'x=y'. An
    // empty name or a setting without '=' is refused. A repeated name is kept twice.
    if (eq == 0 || eq == std::string::npos) throw UsageError{"--param needs NAME=VALUE"};
    const std::string name = setting.substr(0, eq);
    params.push_back({name, LiteralValue(name, setting.substr(eq + 1))});
  }
  raw = std::move(rest);
  return params;
}

// Converts an engine value to the Qt value a query parameter takes and writes the kind the
// parameter is typed as into *kind. Null gives an empty QVariant of kind Unknown. Every type not
// listed is passed as a wide string.
QVariant QtValueOf(const Variant& value, framework::FieldKind* kind) {
  *kind = framework::FieldKind::Unknown;
  if (value.IsNull()) return QVariant();
  switch (value.DataType()) {
    case BaseFieldType::Date:
      *kind = framework::FieldKind::Date;
      return QDate(DateOfEngineDay(value.AsVOVDate()));
    case BaseFieldType::Time:
      *kind = framework::FieldKind::Time;
      return QTime(TimeOfEngineMs(value.AsVOVTime()));
    case BaseFieldType::DateTime: {
      const DateTime dt = value.AsVOVDateTime();
      *kind = framework::FieldKind::DateTime;
      return QDateTime(DateOfEngineDay(dt.date), TimeOfEngineMs(dt.time));
    }
    case BaseFieldType::Double:
      *kind = framework::FieldKind::Float;
      return value.AsDouble();
    case BaseFieldType::SignedInt32:
      *kind = framework::FieldKind::Integer;
      return value.AsInteger();
    case BaseFieldType::SignedInt64:
      *kind = framework::FieldKind::LargeInt;
      return QVariant::fromValue<qlonglong>(value.AsInt64());
    default:
      *kind = framework::FieldKind::WideString;
      return QString::fromStdU16String(value.AsWideString());
  }
}

// Whether the script's last statement is a query, whose rows are shown; a script the lexer
// cannot read is run all the same, for its error.
bool EndsWithQuery(const std::string& script) {
  try {
    Lexer lexer(script, nullptr, true);
    if (lexer.NumCommands() == 0) return false;
    // Moves to the last command and looks at its first token. A '(' counts as a query, as in
    // "(SELECT …) UNION …". A script of no commands is run through ExecSQL.
    lexer.SetCurrentCommandNo(lexer.NumCommands() - 1);
    const Token& first = lexer.Peek();
    return first.token_type == TokenType::LeftParenthesis ||
           TokenIsReservedWord(first, ReservedWord::Select);
  } catch (const Exception&) {
    return false;
  }
}

std::string ValueOf(Query& query, int32_t field_no, const FieldDef& field) {
  Variant value;
  query.GetFieldValue(value, field_no, false);
  if (value.IsNull()) return "NULL";
  // Fixed byte arrays are cut to the field's size, while BLOBs show all their bytes.
  if (IsBinaryField(field)) {
    const auto size = static_cast<size_t>(value.DataSize());
    return HexText(value.pData(), IsBlobBaseType(field.BaseType())
                                      ? size
                                      : std::min(size, static_cast<size_t>(field.FieldSize())));
  }
  if (IsBlobBaseType(field.BaseType())) {
    const auto* bytes = reinterpret_cast<const char*>(value.pData());
    const auto size = static_cast<size_t>(value.DataSize());
    if (field.BaseType() != BaseFieldType::WideClob) return Escaped(std::string(bytes, size));
    // A wide CLOB's bytes are read as little-endian UTF-16 pairs, so the bytes 41 00 give 'A'. An
    // odd last byte is dropped by size / 2. Other BLOBs are escaped as their raw bytes.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return Escaped(Utf16ToUtf8(units));
  }
  return Escaped(ValueText(value));
}

// Prints a header of the visible field names, then one tab-separated line per row, each value
// through ValueOf. The row count is kept as int64.
void PrintRows(Query& query) {
  const FieldDefs& fields = query.Handle()->VisibleFieldDefs();
  std::string line;
  for (int i = 0; i < fields.DefCount(); ++i) {
    if (i > 0) line += '\t';
    line += Escaped(fields.Field(i)->Name());
  }
  std::printf("%s\n", line.c_str());
  int64_t rows = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    line.clear();
    for (int i = 0; i < fields.DefCount(); ++i) {
      if (i > 0) line += '\t';
      line += ValueOf(query, i, *fields.Field(i));
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    ++rows;
  }
  std::printf("(%lld rows)\n", static_cast<long long>(rows));
}

// The whole script is the SQL of one Query. Parameters whose names the script does not use are
// passed over. A name given twice is set twice, so the last value wins.
void RunScript(Database& database, const std::string& script,
               const std::vector<ParamValue>& params) {
  Query query;
  query.SetName("vov");
  query.SetDatabaseName(database.DatabaseName());
  query.SetSQL(script);
  for (const ParamValue& p : params) {
    if (QueryParam* param = query.Params().FindParam(p.name)) {
      // The kind chosen by QtValueOf becomes the parameter's data type.
      param->SetValue(QtValueOf(p.value, &param->data_type));
    }
  }
  if (EndsWithQuery(script)) {
    query.Open();
    PrintRows(query);
    query.Close();
  } else {
    query.ExecSQL();
    std::printf("%d rows affected\n", query.RowsAffected());
  }
  // Flushes so the result is out before the next prompt or any later error on stderr.
  std::fflush(stdout);
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the text typed so far ends a statement: its last non-blank character is ';'.
bool Complete(const std::string& text) {
  const size_t last = text.find_last_not_of(" \t\r\n");
  return last != std::string::npos && text[last] == ';';
}

std::string ErrorText(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const Exception*>(&e)) {
    // Engine exceptions also show their native error code.
    return engine->Text() + " - Native error: " + std::to_string(engine->NativeError());
  }
  return e.what();
}

// One line typed at the prompt; false at the end of input.
bool ReadLine(const char* prompt, std::string& line) {
#ifdef VOV_HAVE_READLINE
  // Without the readline library, the prompt is written and flushed by hand below, since stdout
  // may be buffered. With it, the line readline returns is freed here after copying, and only
  // non-empty lines go into the history.
  char* text = ::readline(prompt);
  if (text == nullptr) return false;
  line = text;
  if (!line.empty()) ::add_history(text);
  std::free(text);
  return true;
#else
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  return static_cast<bool>(std::getline(std::cin, line));
#endif
}

// Gathers typed lines until Complete says the text ends a statement, then runs it as its own
// script. An error is printed and sets the status to 1, and the loop goes on.
int RunInteractive(Database& database, const std::vector<ParamValue>& params) {
  int status = 0;
  std::string pending;
  std::string line;
  while (ReadLine(pending.empty() ? "vov> " : "...> ", line)) {
    // An empty line quits only between statements. Inside a pending statement it is kept.
    if (pending.empty() && line.find_first_not_of(" \t\r") == std::string::npos) break;
    pending += line;
    pending += '\n';
    if (!Complete(pending)) continue;
    try {
      RunScript(database, pending, params);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", Printable(ErrorText(e)).c_str());
      status = 1;
    }
    pending.clear();
  }
  if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
    // A statement left unfinished at the end of input still runs once. Its error is not caught
    // here, so it leaves through the command frame.
    RunScript(database, pending, params);
  }
  return status;
}

}  // namespace

// --help and -h are looked for first, so help is shown even beside a malformed --param. The
// --param options are then taken out before the frame sees the arguments, and a mistake in one
// returns 2 with the usage text.
int RunSql(const std::vector<std::string>& raw_args) {
  CommandForm form{"sql", kSqlUsage, 1, 2, "sql needs FILE and at most one SCRIPT",
                   {"--password"}};
  std::vector<std::string> raw = raw_args;
  std::vector<ParamValue> params;
  bool help = false;
  for (const std::string& arg : raw) help = help || arg == "--help" || arg == "-h";
  if (!help) {
    try {
      params = TakeParams(raw);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "vov sql: %s\n\n%s", Printable(e.message).c_str(), kSqlUsage);
      return 2;
    }
  }
  return RunCommand(form, raw, [&](const ParsedArgs& args) {
    std::string script;
    // The prompt is used only when no SCRIPT is given and stdin is a terminal. "-" reads stdin
    // even from a terminal.
    const bool from_prompt = args.positional.size() == 1 && ::isatty(STDIN_FILENO) == 1;
    if (args.positional.size() == 1 || args.positional[1] == "-") {
      if (!from_prompt) script = ReadAll(std::cin);
    } else {
      // The script is read in binary mode before the database is opened, so an unreadable script
      // fails without opening it.
      std::ifstream in(args.positional[1], std::ios::binary);
      if (!in) throw UsageError{"cannot read the script " + args.positional[1]};
      script = ReadAll(in);
    }
    auto database = OpenComponent(args);
    if (from_prompt) return RunInteractive(*database, params);
    RunScript(*database, script, params);
    return 0;
  });
}

}  // namespace vov::tool
