#pragma once

#include <QString>

namespace quelmar {

// Hands documents and web addresses to the desktop, and starts external programs. Neither
// goes through a shell: the parameters text reaches the program as one argument.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void OpenDocument(const QString& address) = 0;
  virtual void StartProgram(const QString& program, const QString& parameters) = 0;
};

}  // namespace quelmar
