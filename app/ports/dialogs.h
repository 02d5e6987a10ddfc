#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace quelmar {

// Modal dialogs. Both block their caller; timer ticks still arrive meanwhile.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `filter` in Qt's form ("EXE (*.exe)"); nullopt when the user cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const QString& filter) = 0;
  virtual void ErrorBox(QWidget* parent, const QString& title, const QString& message) = 0;
};

}  // namespace quelmar
