/*
 * Reads the column definitions and table constraints that CREATE TABLE and ALTER TABLE share.
 * ParseElementList loops over elements. Each element is either an index constraint, which goes
 * into indexes_, or a column, which is appended to sql_field_defs_ and then filled in place by
 * ParseColumn, ParseAutoincOptions, ParseColumnOptions and ParseDefault. Every attribute a column
 * states sets its matching new_ flag. Defaults are evaluated here and stored as a number or as
 * wide text. Everything reads through parser_ and lexer_, which share one cursor.
 */
#include "db/query/ddl_table_manipulation.h"

#include <limits>

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"
#include "db/sql/expression.h"
#include "db/sql/expression_parser.h"

namespace vov {

namespace {

// Codes of the column and constraint grammar.
constexpr int32_t kOpenParenthesisExpected = 30226;
constexpr int32_t kFieldNameExpected = 30227;
constexpr int32_t kFieldTypeExpected = 30228;
constexpr int32_t kElementEndExpected = 30229;
constexpr int32_t kUnknownFieldType = 30232;
constexpr int32_t kLengthOpenExpected = 30233;
constexpr int32_t kLengthExpected = 30235;
constexpr int32_t kLengthCloseExpected = 30236;
constexpr int32_t kIndexKeywordExpected = 30267;
constexpr int32_t kIndexKeywordMissing = 30268;
constexpr int32_t kIndexNameExpected = 30269;
constexpr int32_t kIndexOpenExpected = 30273;
constexpr int32_t kIndexFieldExpected = 30274;
constexpr int32_t kIndexColumnEndExpected = 30276;
constexpr int32_t kIndexColumnsEnd = 30277;
constexpr int32_t kAutoincIntegerExpected = 30291;
constexpr int32_t kOptionIntegerExpected = 30292;
constexpr int32_t kAutoincUnexpectedToken = 30294;
constexpr int32_t kUnsupportedAutoincType = 30295;
constexpr int32_t kBadDefault = 30297;
constexpr int32_t kDefaultTwice = 30299;
constexpr int32_t kColumnNotExpected = 30488;
constexpr int32_t kColumnExistsExpected = 30489;
constexpr int32_t kNullExpected = 2011;

// A default names no column.
class NoColumns : public RowSource {
 public:
  // Every column lookup reports no match, so an expression used as a default cannot read a row.
  int32_t FindColumn(const std::string&, const std::string&) const override { return -1; }
  AdvancedFieldType ColumnType(int32_t) const override { return AdvancedFieldType::Unknown; }
  int32_t ColumnSize(int32_t) const override { return 0; }
  void ReadColumn(int32_t, Variant&) override {}
};

// Types for which ParseColumn demands a "(n)" length right after the type name.
bool NeedsLength(AdvancedFieldType type) {
  return IsStringAdvancedType(type) || IsWideStringAdvancedType(type) ||
         type == AdvancedFieldType::Bytes || type == AdvancedFieldType::VarBytes;
}

// Text columns keep a text default as an expression that evaluates back to it; other columns
// get the bare text, which the table converts to the column's type.
bool KeepsQuotedDefault(AdvancedFieldType type) {
  return IsStringLikeAdvancedType(type) || type == AdvancedFieldType::Memo ||
         type == AdvancedFieldType::FormattedMemo || type == AdvancedFieldType::WideMemo;
}

// "text" with every double quote doubled: read back as an expression it gives the text itself.
std::string DoubleQuoted(const std::string& text) {
  // For example, ab"c becomes "ab""c".
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Every stored default text goes through UTF-8 to UTF-16 conversion into a wide-string Variant.
Variant WideText(const std::string& text) {
  Variant v;
  v.SetAsWideString(Utf8ToUtf16(text));
  return v;
}

// The auto-increment type of each width AUTOINC may be given.
AdvancedFieldType AutoincOfWidth(AdvancedFieldType width) {
  using A = AdvancedFieldType;
  switch (width) {
    case A::Shortint: return A::AutoIncShortint;
    case A::Smallint: return A::AutoIncSmallint;
    case A::Integer: return A::AutoInc;
    case A::Largeint: return A::AutoIncLargeint;
    case A::Byte: return A::AutoIncByte;
    case A::Word: return A::AutoIncWord;
    case A::Cardinal: return A::AutoIncCardinal;
    // Any other width gives Unknown, which ParseAutoincOptions turns into the unsupported-type
    // error.
    default: return A::Unknown;
  }
}

// These words are stored by name rather than evaluated now.
bool IsDefaultWord(const Token& token) {
  if (token.delimited ||
      (token.token_type != TokenType::ReservedWord && token.token_type != TokenType::String))
    return false;
  for (const char* word : {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"})
    if (SameNameIgnoringCase(token.text, word)) return true;
  return false;
}

}  // namespace

void DDLTableManipulation::ParseTable() {
  reference_ = ParseTableReference(lexer_, TableReferenceCodes{});
  into_memory_ = reference_.in_memory;
}

void DDLTableManipulation::ParseElementList() {
  // The list must open with '('; each element must then be followed by ',' or ')'.
  if (!parser_.AtSymbol(TokenType::LeftParenthesis))
    parser_.TokenExpected(kOpenParenthesisExpected, "(");
  parser_.Next();
  for (;;) {
    ParseElement();
    if (parser_.AtSymbol(TokenType::Comma)) {
      parser_.Next();
      continue;
    }
    if (parser_.AtSymbol(TokenType::RightParenthesis)) {
      parser_.Next();
      return;
    }
    parser_.Expected(kElementEndExpected, "')' or ',' symbol");
  }
}

void DDLTableManipulation::ParseElement() {
  if (parser_.AtWord("PRIMARY") && !parser_.Cur().delimited) {
    parser_.Next();
    // KEY is optional, so PRIMARY alone also starts a constraint.
    parser_.Accept("KEY");
    SQLIndex index;
    index.primary = true;
    ParseIndexConstraint(std::move(index));
    return;
  }
  // INDEX alone, or UNIQUE followed by INDEX. UNIQUE with nothing after it, or with another word
  // after it, raises with a different code for each case.
  if (parser_.AtWord("UNIQUE") || parser_.AtWord("INDEX")) {
    SQLIndex index;
    if (parser_.Accept("UNIQUE")) {
      index.unique = true;
      if (parser_.AtEnd()) parser_.Expected(kIndexKeywordMissing, "'INDEX' keyword");
      if (!parser_.AtWord("INDEX")) parser_.Expected(kIndexKeywordExpected, "'INDEX' keyword");
    }
    // On both paths the cursor is now on INDEX, which this steps over.
    parser_.Next();
    ParseIndexConstraint(std::move(index));
    return;
  }
  ParseColumn();
}

void DDLTableManipulation::ParseIndexConstraint(SQLIndex index) {
  // The name is optional: an index that opens straight with '(' stays unnamed. Parameters are
  // refused as names here.
  if (!parser_.AtSymbol(TokenType::LeftParenthesis)) {
    if (!TokenIsName(parser_.Cur()) || parser_.Cur().token_type == TokenType::Parameter)
      parser_.Expected(kIndexNameExpected, "index name");
    index.index_name = NameOfToken(parser_.Cur());
    parser_.Next();
  }
  index.index_fields = ParseIndexColumns(parser_);
  indexes_.push_back(std::move(index));
}

std::vector<SQLIndexField> ParseIndexColumns(DDLParser& parser, std::string* password) {
  if (!parser.AtSymbol(TokenType::LeftParenthesis))
    parser.Expected(kIndexOpenExpected, "'(' symbol");
  parser.Next();
  std::vector<SQLIndexField> fields;
  for (;;) {
    if (password != nullptr && parser.AtWord("PASSWORD")) {
      parser.Next();
      if (parser.Cur().token_type != TokenType::QuotedString &&
          parser.Cur().token_type != TokenType::Parameter)
        parser.Expected(30238, "Quoted password");
      *password = NameOfToken(parser.Cur());
      parser.Next();
    } else {
      // End of command is checked before the name, so a truncated list gets the end code rather
      // than the field-name code.
      if (parser.AtEnd()) parser.UnexpectedEnd(kIndexColumnsEnd);
      SQLIndexField field;
      field.field_name = parser.ReadName(kIndexFieldExpected, "Field name");
      for (;;) {
        // With a password slot, PASSWORD ends the column's modifiers and is then read by the
        // branch above.
        if (password != nullptr && parser.AtWord("PASSWORD")) {
          break;  // read as an element of its own below
        } else if (parser.Accept("ASC")) {
          field.desc = false;
        } else if (parser.Accept("DESC")) {
          field.desc = true;
        } else if (parser.Accept("CASE")) {
          field.nocase = false;
        } else if (parser.Accept("NOCASE")) {
          field.nocase = true;
        } else {
          break;
        }
      }
      fields.push_back(std::move(field));
      // This allows "(a DESC PASSWORD 'x')" without a comma: the loop goes straight back to the
      // password branch.
      if (password != nullptr && parser.AtWord("PASSWORD")) continue;
    }
    if (parser.AtSymbol(TokenType::Comma)) {
      parser.Next();
      continue;
    }
    if (parser.AtSymbol(TokenType::RightParenthesis)) {
      parser.Next();
      return fields;
    }
    // The end of the command is reported apart from any other bad separator.
    if (parser.AtEnd()) parser.UnexpectedEnd(kIndexColumnsEnd);
    parser.Expected(kIndexColumnEndExpected, "')' or ',' symbol");
  }
}

void DDLTableManipulation::ParseColumn() {
  // The definition is appended first and then filled in place through the returned reference.
  SQLFieldDef& def = sql_field_defs_.AddCreated();
  // IF counts only when NOT follows it, so a column named IF still parses. Past this check the NOT
  // always matches and only EXISTS can fail.
  if (parser_.AtWord("IF") && parser_.AtWord("NOT", 1)) {
    parser_.Next();
    parser_.ExpectWord("NOT", kColumnNotExpected);
    parser_.ExpectWord("EXISTS", kColumnExistsExpected);
    def.create_if_not_exists = true;
  }
  def.field_name = parser_.ReadName(kFieldNameExpected, "Field name");

  const Token& type_token = parser_.Cur();
  if (type_token.delimited || (type_token.token_type != TokenType::String &&
                               type_token.token_type != TokenType::ReservedWord))
    parser_.Expected(kFieldTypeExpected, "Field type");
  def.field_type = SQLTypeNameToAdvanced(type_token.text);
  // An unknown type name is reported with the type token's own position.
  if (def.field_type == AdvancedFieldType::Unknown)
    throw Exception(kUnknownFieldType, "Unknown field type '%s' at line %d, column %d",
                    {type_token.text, int64_t{type_token.line_num},
                     int64_t{type_token.column_num}});
  def.new_field_type = true;
  parser_.Next();

  // Length is marked as given for every column, so a type without a length still passes length 0.
  def.new_length = true;
  if (NeedsLength(def.field_type)) {
    if (!parser_.AtSymbol(TokenType::LeftParenthesis))
      parser_.Expected(kLengthOpenExpected, "'(' symbol");
    parser_.Next();
    // Requiring an Int token here refuses a signed length that ReadInteger alone would take, such
    // as (-5).
    if (parser_.Cur().token_type != TokenType::Int)
      parser_.Expected(kLengthExpected, "Decimal constant");
    def.length = static_cast<int32_t>(parser_.ReadInteger(kLengthExpected));
    if (!parser_.AtSymbol(TokenType::RightParenthesis))
      parser_.Expected(kLengthCloseExpected, "')' or ',' symbol");
    parser_.Next();
  }
  // Options follow an auto-increment type only when '(' comes straight after it.
  if (IsAutoincAdvancedType(def.field_type) && parser_.AtSymbol(TokenType::LeftParenthesis))
    ParseAutoincOptions(def);
  ParseColumnOptions(def);
}

// Options may come in any order, and a later one replaces an earlier one. A type word narrows the
// width; for example, AUTOINC(SMALLINT, INCREMENT 2) gives AutoIncSmallint stepping by 2.
void DDLTableManipulation::ParseAutoincOptions(SQLFieldDef& def) {
  parser_.Next();  // "("
  for (;;) {
    const Token& t = parser_.Cur();
    if (t.token_type == TokenType::RightParenthesis) {
      parser_.Next();
      return;
    }
    // Commas are just skipped, so they are optional and may repeat.
    if (t.token_type == TokenType::Comma) {
      parser_.Next();
    } else if (parser_.Accept("INCREMENT")) {
      def.new_autoinc_increment = true;
      def.autoinc_increment = parser_.ReadInteger(kAutoincIntegerExpected);
    } else if (parser_.Accept("INITIALVALUE") || parser_.Accept("STARTVALUE")) {
      def.new_autoinc_last_value = true;
      def.autoinc_last_value = parser_.ReadInteger(kAutoincIntegerExpected);
    } else if (parser_.Accept("MINVALUE")) {
      def.new_autoinc_min_value = true;
      def.autoinc_min_value = parser_.ReadInteger(kAutoincIntegerExpected);
    } else if (parser_.Accept("MAXVALUE")) {
      def.new_autoinc_max_value = true;
      def.autoinc_max_value = parser_.ReadInteger(kAutoincIntegerExpected);
    } else if (parser_.Accept("NOMINVALUE")) {
      def.new_autoinc_min_value = true;
      def.autoinc_min_value = 0;
    } else if (parser_.Accept("NOMAXVALUE")) {
      def.new_autoinc_max_value = true;
      // NOMAXVALUE stores the largest int64, while NOMINVALUE stores 0.
      def.autoinc_max_value = std::numeric_limits<int64_t>::max();
    } else if (parser_.Accept("CYCLED")) {
      def.new_autoinc_cycled = true;
      def.autoinc_cycled = true;
    } else if (parser_.Accept("NOCYCLED")) {
      def.new_autoinc_cycled = true;
      def.autoinc_cycled = false;
    } else if (!t.delimited &&
               (t.token_type == TokenType::String || t.token_type == TokenType::ReservedWord) &&
               SQLTypeNameToAdvanced(t.text) != AdvancedFieldType::Unknown) {
      const AdvancedFieldType width = AutoincOfWidth(SQLTypeNameToAdvanced(t.text));
      // A known type with no auto-increment form, such as a string type, raises here.
      if (width == AdvancedFieldType::Unknown)
        throw Exception(kUnsupportedAutoincType,
                        "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                        {t.text, int64_t{t.line_num}, int64_t{t.column_num}});
      def.field_type = width;
      parser_.Next();
    } else {
      // Any other token, including the end of the command, raises with the autoinc code.
      parser_.Unexpected(kAutoincUnexpectedToken);
    }
  }
}

void DDLTableManipulation::ParseColumnOptions(SQLFieldDef& def) {
  for (;;) {
    const Token& t = parser_.Cur();
    // A non-word token, such as a comma or ')', ends the options without being consumed.
    if (t.delimited ||
        (t.token_type != TokenType::ReservedWord && t.token_type != TokenType::String))
      return;  // the element list decides what may follow
    if (parser_.Accept("NOT")) {
      // NOT must be followed by NULL; the message says so and names the token found instead.
      if (!parser_.AtWord("NULL")) {
        const Token& found = parser_.Cur();
        throw Exception(kNullExpected,
                        "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",
                        {found.token_type == TokenType::None ? std::string() : found.text,
                         int64_t{found.line_num}, int64_t{found.column_num}});
      }
      parser_.Next();
      def.new_required = true;
      def.required = true;
    } else if (parser_.Accept("NULL")) {
      def.new_required = true;
      def.required = false;
    } else if (parser_.AtWord("DEFAULT")) {
      // Only DEFAULT is refused when given twice; for every other option here the last one wins.
      if (def.new_default_value)
        throw Exception(kDefaultTwice, "default value for column '%s' declared twice",
                        {def.field_name});
      parser_.Next();
      ParseDefault(def);
    } else if (parser_.Accept("MINVALUE")) {
      def.new_min_value = true;
      def.min_value = Variant();
      def.min_value.SetAsInt64(parser_.ReadInteger(kOptionIntegerExpected));
    } else if (parser_.Accept("NOMINVALUE")) {
      def.new_min_value = true;
      def.min_value = Variant();
    } else if (parser_.Accept("MAXVALUE")) {
      def.new_max_value = true;
      def.max_value = Variant();
      def.max_value.SetAsInt64(parser_.ReadInteger(kOptionIntegerExpected));
    } else if (parser_.Accept("NOMAXVALUE")) {
      def.new_max_value = true;
      def.max_value = Variant();
    } else if (parser_.Accept("BLOBBLOCKSIZE")) {
      def.new_blob_block_size = true;
      def.blob_block_size = static_cast<int32_t>(parser_.ReadInteger(kOptionIntegerExpected));
    } else if (parser_.Accept("BLOBCOMPRESSIONMODE")) {
      def.new_blob_compression_mode = true;
      def.blob_compression_mode =
          static_cast<uint8_t>(parser_.ReadInteger(kOptionIntegerExpected));
    } else if (parser_.Accept("BLOBCOMPRESSIONALGORITHM")) {
      def.new_blob_compression_algorithm = true;
      // The text of the next token, whatever its type, is taken as the algorithm name and
      // consumed.
      def.blob_compression_algorithm = CompressionAlgorithmFromName(parser_.Cur().text);
      parser_.Next();
    } else if (parser_.Accept("PRIMARY")) {
      parser_.Accept("KEY");
      def.new_primary_key = true;
      def.primary_key = true;
      SQLIndex index;
      index.primary = true;
      index.index_fields.push_back({def.field_name, false, false});
      indexes_.push_back(std::move(index));
    } else if (parser_.Accept("UNIQUE")) {
      def.new_unique = true;
      def.unique = true;
      SQLIndex index;
      index.unique = true;
      index.index_fields.push_back({def.field_name, false, false});
      indexes_.push_back(std::move(index));
    } else {
      // An unknown word is skipped, so the options after it are still read.
      parser_.Next();  // a word this grammar does not know
    }
  }
}

void DDLTableManipulation::ParseDefault(SQLFieldDef& def) {
  // The flag is set before any branch, so DEFAULT NULL still counts as given and a MODIFY can
  // clear a default.
  def.new_default_value = true;
  const Token& t = parser_.Cur();
  if (IsDefaultWord(t)) {
    def.default_value = WideText(t.text);  // evaluated for every new record
    parser_.Next();
    return;
  }
  // A quoted text alone is kept as written; one an operator follows starts an expression.
  const Token& after = parser_.Cur(1);
  // A String token that is not a name is an operator. So 'a' alone is kept as written, while 'a' +
  // 'b' goes to the expression parser.
  const bool operator_follows = after.token_type == TokenType::String && !TokenIsName(after);
  if (t.token_type == TokenType::QuotedString && !operator_follows) {
    // For example, DEFAULT 'ab' on a string column stores "ab" with the quotes, while DEFAULT '5'
    // on an integer column stores 5.
    def.default_value =
        WideText(KeepsQuotedDefault(def.field_type) ? DoubleQuoted(t.text) : t.text);
    parser_.Next();
    return;
  }
  if (parser_.AtWord("NULL")) {
    def.default_value = Variant();
    parser_.Next();
    return;
  }
  // The start of the default is recorded before the expression parser moves the shared cursor, so
  // errors point where the default began.
  const int32_t line = t.line_num;
  const int32_t column = t.column_num;
  auto fail = [&] {
    throw Exception(kBadDefault, "Error parsing parameter '%s' at line %d, column %d",
                    {def.field_name, int64_t{line}, int64_t{column}});
  };
  // A missing default, as in "DEFAULT," or "DEFAULT)", fails before any expression is parsed.
  if (parser_.AtEnd() || t.token_type == TokenType::Comma ||
      t.token_type == TokenType::RightParenthesis)
    fail();
  // ExpressionParser reads from the same lexer, which leaves the cursor just past the expression
  // for ParseColumnOptions.
  Expression expression(ExpressionParser(lexer_).ParseValue());
  Variant value;
  try {
    NoColumns none;
    expression.AssignRows(&none);
    value = expression.GetValue(true);
  } catch (const Exception&) {
    // Any evaluation error is reported as the single bad-default error, at the default's start.
    fail();
  }
  // Numbers stay numbers and texts are written in one fixed form, so that neither depends on
  // how the machine writes numbers or dates.
  Variant stored;
  // A null result stays a null Variant.
  if (value.IsNull()) {
  } else if (IsIntegerBaseType(value.DataType())) {
    // For example, DEFAULT 2*3 stores the int64 6 and DEFAULT 1.5*2 stores the double 3.0.
    stored.SetAsInt64(value.AsInt64());
  } else if (IsFloatBaseType(value.DataType()) || value.DataType() == BaseFieldType::Currency) {
    stored.SetAsDouble(value.AsDouble());
  } else if (value.IsStringDataType() && KeepsQuotedDefault(def.field_type)) {
    stored = WideText(DoubleQuoted(value.AsAnsiString()));
  } else {
    stored = WideText(value.AsAnsiString());
  }
  def.default_value = stored;
}

}  // namespace vov
