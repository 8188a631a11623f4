/*
 * Presents a caller-owned list of attendee maps as a one-column table. Reads unpack the row's map
 * on each call, and nothing is cached, so the list is the single source of the rows. Writes go
 * through Reset, Append, RemoveRows and SetStatus, which pair the list change with the matching Qt
 * model signals; changing the list directly would leave attached views with stale rows.
 */
#include "ui/AttendeeListModel.h"

#include <QColor>

#include <algorithm>
#include <functional>

#include "base/Check.h"

namespace qvui {

namespace {

const QString kJoinerID = QStringLiteral("JoinerID");
const QString kShown = QStringLiteral("AttenListJoinerID");
const QString kStatus = QStringLiteral("Status");

}  // namespace

AttendeeListModel::AttendeeListModel(QVariantList* records, QObject* parent)
    : QAbstractTableModel(parent), m_Records(records), m_MarkSpace(kMarkSize, kMarkSize) {
  QV_CHECK(m_Records != nullptr);
  // A new pixmap's pixels are undefined until filled, and this one must show as blank space.
  m_MarkSpace.fill(Qt::transparent);
}

AttendeeListModel::~AttendeeListModel() = default;

QVariantMap AttendeeListModel::Record(const QString& joinerId, const QString& shown) {
  QVariantMap record;
  record.insert(kJoinerID, joinerId);
  record.insert(kShown, shown);
  record.insert(kStatus, kIdle);
  return record;
}

int AttendeeListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children, so the count there is 0.
  return parent.isValid() ? 0 : static_cast<int>(m_Records->size());
}

int AttendeeListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant AttendeeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() >= rowCount()) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return Shown(index.row());
    case Qt::DecorationRole: return m_MarkSpace;
    case kJoinerIDRole: return JoinerID(index.row());
    case kStatusRole: return Status(index.row());
    default: return QVariant();
  }
}

Qt::ItemFlags AttendeeListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void AttendeeListModel::Reset(const QVariantList& records) {
  beginResetModel();
  *m_Records = records;
  endResetModel();
}

void AttendeeListModel::Append(const QVariantList& records) {
  // With no records the last row would come before the first, a range beginInsertRows doesn't
  // accept.
  if (records.isEmpty()) return;
  const int first = rowCount();
  // The last row is inclusive: adding 2 records to 3 rows announces rows 3 to 4.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(records.size()) - 1);
  m_Records->append(records);
  endInsertRows();
}

void AttendeeListModel::RemoveRows(QList<int> rows) {
  // From the last row up, so that the indexes still to remove stay valid.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  // A repeated index would remove the row that moved up into the gap. For {1, 4, 1} the sorted
  // list 4, 1, 1 becomes 4, 1.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows) {
    if (row < 0 || row >= rowCount()) continue;
    beginRemoveRows(QModelIndex(), row, row);
    m_Records->removeAt(row);
    endRemoveRows();
  }
}

bool AttendeeListModel::SetStatus(int row, int32_t status) {
  if (row < 0 || row >= rowCount()) return false;
  // toMap returns a copy, so the changed map has to be stored back before the signal makes views
  // read it.
  QVariantMap record = (*m_Records)[row].toMap();
  record.insert(kStatus, status);
  (*m_Records)[row] = record;
  const QModelIndex changed = index(row, 0);
  // No roles are listed, which tells views that any role of the cell may have changed.
  Q_EMIT dataChanged(changed, changed);
  return true;
}

QString AttendeeListModel::JoinerID(int row) const {
  if (row < 0 || row >= rowCount()) return QString();
  return (*m_Records)[row].toMap().value(kJoinerID).toString();
}

QString AttendeeListModel::Shown(int row) const {
  if (row < 0 || row >= rowCount()) return QString();
  return (*m_Records)[row].toMap().value(kShown).toString();
}

int32_t AttendeeListModel::Status(int row) const {
  // The 0 for a row out of range differs from both kIdle (5) and kPresenting (2).
  if (row < 0 || row >= rowCount()) return 0;
  return (*m_Records)[row].toMap().value(kStatus).toInt();
}

}  // namespace qvui
