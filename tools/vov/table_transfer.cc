/*
 * Provides the helpers shared by the table-transfer commands: opening a database component with
 * every prompt answered "no", rewriting "-o" for the option parser, a progress bar drawn in place
 * on standard error, an output sink, and CSV field quoting and record splitting. Output either
 * borrows standard output or creates a file. Write never checks for errors; only Finish flushes,
 * inspects the stream and closes an owned file, raising on failure, so commands must call Finish
 * to learn that a write failed. ReadCsvRecord advances a position held by the caller, so repeated
 * calls walk through a whole text.
 */
#include "tools/vov/table_transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/platform/exception.h"

namespace vov::tool {

namespace {

constexpr int32_t kCannotWrite = 30454;

}  // namespace

std::unique_ptr<Database> OpenComponent(const ParsedArgs& args) {
  auto database = std::make_unique<Database>();
  database->SetDatabaseName("vov");
  // at(0) throws std::out_of_range when no positional argument was given.
  database->SetDatabaseFileName(args.positional.at(0));
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  if (auto it = args.options.find("--password"); it != args.options.end())
    database->SetPassword(it->second);
  // A tool run from a script never waits for an answer: no second password, no repair.
  database->SetOnPassword([](Database&, bool& continue_open) { continue_open = false; });
  database->SetOnNeedRepair([](Database&, bool& do_repair) { do_repair = false; });
  database->Open();
  return database;
}

std::vector<std::string> WithLongOutput(std::vector<std::string> raw) {
  for (std::string& arg : raw) {
    // Arguments after "--" stay untouched, so {"-o", "x", "--", "-o"} becomes {"--output", "x",
    // "--", "-o"}.
    if (arg == "--") break;
    if (arg == "-o") arg = "--output";
  }
  return raw;
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), terminal_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Done(); }

void ProgressBar::Show(int percent) {
  // Repeating the same percent prints nothing, so callers may call Show on every record.
  if (!terminal_ || percent == shown_) return;
  shown_ = percent;
  constexpr int kWidth = 30;
  // Integer division: 42% fills 30*42/100 = 12 cells and leaves 18 blanks.
  const int filled = kWidth * percent / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

void ProgressBar::Done() {
  // shown_ is -1 when nothing has been drawn since the last Done, so the destructor after an
  // explicit Done adds no second newline.
  if (!terminal_ || shown_ < 0) return;
  std::fputs("\n", stderr);
  shown_ = -1;
}

Output::Output(const ParsedArgs& args) : file_(stdout), own_(false) {
  auto it = args.options.find("--output");
  // With no option, or with "-", the object writes to standard output and never closes it.
  if (it == args.options.end() || it->second == "-") return;
  name_ = it->second;
  file_ = std::fopen(name_.c_str(), "wb");
  if (file_ == nullptr)
    throw Exception(kCannotWrite, "Cannot create file '%s': %s", {name_, std::string(std::strerror(errno))});
  own_ = true;
}

Output::~Output() {
  if (own_ && file_ != nullptr) std::fclose(file_);
}

void Output::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file_);
}

void Output::Finish() {
  const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
  // errno is saved before fclose, which may overwrite it, so the message names the flush or write
  // error.
  const int error = errno;
  if (own_) {
    const bool close_failed = std::fclose(file_) != 0;
    // Cleared so the destructor does not close the stream a second time.
    file_ = nullptr;
    if (failed || close_failed)
      throw Exception(kCannotWrite, "Cannot write file '%s': %s",
                      {name_, std::string(std::strerror(failed ? error : errno))});
  }
  // Standard output is checked once more by main at exit.
}

std::string CsvField(const QString& text) {
  // Leading or trailing blanks force quoting; embedded quotes are doubled, so a"b becomes "a""b".
  const bool quote = text.contains(',') || text.contains('"') || text.contains('\n') ||
                     text.contains('\r') || text.startsWith(' ') || text.endsWith(' ');
  if (!quote) return text.toStdString();
  QString quoted = text;
  quoted.replace("\"", "\"\"");
  return ("\"" + quoted + "\"").toStdString();
}

bool ReadCsvRecord(const std::string& text, size_t& pos, QStringList& fields) {
  fields.clear();
  if (pos >= text.size()) return false;
  std::string field;
  bool quoted = false;
  bool was_quoted = false;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (quoted) {
      if (c == '"') {
        if (pos < text.size() && text[pos] == '"') {
          field += '"';
          ++pos;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      fields << QString::fromStdString(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\n' || c == '\r') {
      // CRLF counts as one line break; inside quotes, line breaks stay part of the field.
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      break;
    } else {
      field += c;
    }
  }
  // An empty line yields one empty field, and a last record without a line break is still
  // returned.
  fields << QString::fromStdString(field);
  return true;
}

}  // namespace vov::tool
