/*
 * Paints the window's bell and the add button's plus into transparent pixmaps with QPainter.
 */
#include "app/window_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quelmar {

QIcon BellIcon() {
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath bell;
  bell.moveTo(32, 6);
  // The two curves mirror each other about x = 32, giving a symmetric bell from (32, 6) down to
  // its rim at y = 46.
  bell.cubicTo(14, 6, 16, 34, 8, 46);
  bell.lineTo(56, 46);
  bell.cubicTo(48, 34, 50, 6, 32, 6);
  p.setPen(QPen(QColor(120, 80, 0), 2));
  p.setBrush(QColor(232, 176, 32));
  p.drawPath(bell);
  p.setBrush(QColor(120, 80, 0));
  p.drawEllipse(QPointF(32, 52), 6, 6);
  return QIcon(pm);
}

QIcon PlusIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 128, 0));
  p.drawRect(6, 2, 4, 12);
  p.drawRect(2, 6, 12, 4);
  return QIcon(pm);
}

}  // namespace quelmar
