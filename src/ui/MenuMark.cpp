/*
 * Marks a menu item through its icon alone, so the icon is also the only record of the mark:
 * SetMenuMark sets or empties it and HasMenuMark reads it back.
 */
#include "ui/MenuMark.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QString>

#include "app/GUIService.h"

namespace {

constexpr int kMarkSize = 12;

QIcon MarkIcon() {
  const QString path = GUIService::GetResourcesFilePath(QStringLiteral("UI/Default/Menu/Mark.png"));
  QPixmap mark;
  // A missing path and an image that does not load both fall through to the drawn triangle.
  if (!path.isEmpty() && mark.load(path)) return QIcon(mark);
  mark = QPixmap(kMarkSize, kMarkSize);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x30, 0x30, 0x30));
  // With a size of 12 the corners are (2, 1), (11, 6) and (2, 11).
  painter.drawPolygon(QPolygonF{QPointF(2, 1), QPointF(kMarkSize - 1, kMarkSize / 2.0), QPointF(2, kMarkSize - 1)});
  // Painting must end before the pixmap is copied into the icon.
  painter.end();
  return QIcon(mark);
}

}  // namespace

void SetMenuMark(QAction* item, bool marked) {
  if (item == nullptr) return;
  item->setIcon(marked ? MarkIcon() : QIcon());
}

// Any icon counts as a mark, including one set elsewhere.
bool HasMenuMark(const QAction* item) { return item != nullptr && !item->icon().isNull(); }
