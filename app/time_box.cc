#include "app/time_box.h"

#include <QLineEdit>
#include <QMouseEvent>

namespace quelmar {

TimeBox::TimeBox(const QTime& time, QWidget* parent) : QTimeEdit(time, parent) {
  lineEdit()->installEventFilter(this);
}

bool TimeBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lineEdit() || event->type() != QEvent::MouseButtonRelease ||
      static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
    return QTimeEdit::eventFilter(watched, event);
  }
  // The line edit finishes the click first: releasing inside an old selection clears it.
  watched->event(event);
  // A drag that selected text keeps its selection.
  if (!lineEdit()->hasSelectedText()) setSelectedSection(currentSection());
  return true;
}

}  // namespace quelmar
