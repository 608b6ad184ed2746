#include "app/start_page_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orn::app {

QIcon StartPageIcon() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  // The drum: a body between two ellipses, the top one lighter.
  const QColor body(0x1f, 0x5f, 0xa8);
  const QColor top(0x6f, 0xa8, 0xe8);
  painter.setPen(QPen(QColor(0x10, 0x30, 0x60), 1));
  painter.setBrush(body);
  QPainterPath drum;
  drum.moveTo(3, 6);
  drum.lineTo(3, 18);
  drum.arcTo(3, 15, 18, 6, 180, 180);
  drum.lineTo(21, 6);
  drum.closeSubpath();
  painter.drawPath(drum);
  painter.setBrush(top);
  painter.drawEllipse(QRectF(3, 3, 18, 6));
  painter.setPen(QPen(top, 1));
  painter.drawArc(QRectF(3, 9, 18, 6), 180 * 16, 180 * 16);

  // The arrow from the drum down into the tray.
  const QColor arrow(0x2e, 0x9e, 0x3e);
  painter.setPen(Qt::NoPen);
  painter.setBrush(arrow);
  painter.drawRect(QRectF(22, 10, 4, 9));
  painter.drawPolygon(QPolygonF({QPointF(19, 18), QPointF(29, 18), QPointF(24, 24)}));

  // The tray the backup lands in.
  painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(QPolygonF({QPointF(16, 24), QPointF(16, 30), QPointF(31, 30), QPointF(31, 24)}));
  painter.end();
  return QIcon(picture);
}

}  // namespace orn::app
