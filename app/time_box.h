#pragma once
// The time box of the editing controls.

#include <QTimeEdit>

namespace quelmar {

// A time box whose click picks a whole section: the hour or minute under the mouse is
// selected, so digits typed next replace it, as in the desktop's time boxes. A plain Qt time
// box only places the caret there, and digits typed into a full section are refused.
class TimeBox : public QTimeEdit {
 public:
  explicit TimeBox(const QTime& time, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quelmar
