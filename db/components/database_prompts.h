#pragma once
// The questions a database component may have to put to the user while opening: a password,
// whether to repair, a notice before converting and a repair's report. A program with a window
// asks through dialogs; one without a window cannot ask and gets a clear error instead.

#include <string>

namespace vov {

class Database;

class DatabasePrompts {
 public:
  virtual ~DatabasePrompts() = default;

  // Asks for the database's password; on OK sets it on the component and answers true.
  virtual bool AskPassword(Database& database) = 0;
  // A Yes/No question about the database; true for Yes.
  virtual bool Confirm(Database& database, const std::string& question) = 0;
  // An information message with an OK button.
  virtual void Inform(Database& database, const std::string& message) = 0;
  // A warning with an OK button.
  virtual void Warn(Database& database, const std::string& message) = 0;

  // The dialogs when the program has a widget application, else the window-less prompts.
  static DatabasePrompts& ForProgram();
};

// For programs without a window: questions raise a database error that says what could not be
// asked; warnings go to the standard error stream.
class WindowlessPrompts : public DatabasePrompts {
 public:
  bool AskPassword(Database& database) override;
  bool Confirm(Database& database, const std::string& question) override;
  void Inform(Database& database, const std::string& message) override;
  void Warn(Database& database, const std::string& message) override;
};

// Message boxes and the password dialog.
class DialogPrompts : public DatabasePrompts {
 public:
  bool AskPassword(Database& database) override;
  bool Confirm(Database& database, const std::string& question) override;
  void Inform(Database& database, const std::string& message) override;
  void Warn(Database& database, const std::string& message) override;
};

}  // namespace vov
