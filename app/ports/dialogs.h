#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace quelmar {

// Modal dialogs. Both block their caller; timer ticks still arrive meanwhile.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `filters` in Qt's form, entries joined by ";;" ("EXE (*.exe);;Minden állomány (*)"); the
  // dialog opens on the entry `selected` (empty: the first). nullopt when the user cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const QString& filters,
                                          const QString& selected) = 0;
  virtual void ErrorBox(QWidget* parent, const QString& title, const QString& message) = 0;
};

}  // namespace quelmar
