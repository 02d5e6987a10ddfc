#pragma once
// What the commands that move table data (export, import, export-sql) share: a database
// component on FILE that never asks anything, a progress bar on the terminal, and CSV text.

#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <string>

#include "db/components/database.h"
#include "tools/vov/options.h"

namespace vov::tool {

// A connected database component on the file named by the first positional argument, with
// --password; a wrong or missing password and a file that asks for repair are refused with
// the engine's message instead of a question.
std::unique_ptr<Database> OpenComponent(const ParsedArgs& args);

// "-o OUT" is spelled "--output OUT" for the parser.
std::vector<std::string> WithLongOutput(std::vector<std::string> raw);

// "\rlabel: 42%" on standard error while it is a terminal; nothing otherwise.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void Show(int percent);
  void Done();

 private:
  std::string label_;
  bool terminal_;
  int shown_ = -1;
};

// The output file of -o, or standard output; closes a file and reports a failed write.
class Output {
 public:
  explicit Output(const ParsedArgs& args);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  std::FILE* File() const { return file_; }
  void Write(const std::string& text);
  // Raises when anything could not be written.
  void Finish();

 private:
  std::string name_;
  std::FILE* file_;
  bool own_;
};

// One CSV field: quoted when it holds a comma, a quote, a line break or starts with a blank.
std::string CsvField(const QString& text);
// Splits one record of CSV text starting at `pos` (quoted fields may span lines); false at the
// end of the text.
bool ReadCsvRecord(const std::string& text, size_t& pos, QStringList& fields);

}  // namespace vov::tool
