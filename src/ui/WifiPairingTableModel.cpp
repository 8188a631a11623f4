/*
 * Answers the views' questions straight from the window's lists and keeps no rows of its own, only
 * a cache of title images. The step reported by the source decides which list is read. As the
 * lists change without any row signals from here, reloadData has to follow a change of list or
 * step, or the views keep an outdated row count.
 */
#include "ui/WifiPairingTableModel.h"

#include <QSize>

#include "app/BelongingsRecordApple.h"
#include "app/GUIService.h"
#include "pairing/TitleEntity.h"

namespace qvui {

namespace {

constexpr int kStep1 = 0;
constexpr int kStep3 = 2;

}  // namespace

WifiPairingTableModel::WifiPairingTableModel(const WifiPairingTableSource* source, QObject* parent)
    : QAbstractTableModel(parent), m_Source(source) {}

int WifiPairingTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is itself a row, and Qt expects such a row to have no
  // children.
  if (parent.isValid()) return 0;
  switch (m_Source->currentSceneState()) {
    case kStep1: return static_cast<int>(m_Source->AllDataDic().size());
    case kStep3: return static_cast<int>(m_Source->DeviceRecords().size());
    default: return 0;  // step 2 shows no rows
  }
}

int WifiPairingTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

const TableViewEntity* WifiPairingTableModel::EntityAt(int row) const {
  if (m_Source->currentSceneState() != kStep1) return nullptr;
  const std::vector<TableViewEntity>& rows = m_Source->AllDataDic();
  if (row < 0 || static_cast<size_t>(row) >= rows.size()) return nullptr;
  return &rows[static_cast<size_t>(row)];
}

QVariant WifiPairingTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() < 0) return {};
  const int state = m_Source->currentSceneState();
  if (role == Qt::SizeHintRole && (state == kStep1 || state == kStep3)) return QSize(-1, kRowHeight);
  if (state == kStep3) {
    const auto& records = m_Source->DeviceRecords();
    // A row past the end of the list, or one with a null record, reads as blank.
    if (static_cast<size_t>(index.row()) >= records.size() || records[index.row()] == nullptr) return {};
    if (role == Qt::DisplayRole) return records[index.row()]->m_Name();
    if (role == kTypeRole) return TableViewEntity::kFoundReceiver;
    return {};
  }
  const TableViewEntity* entity = EntityAt(index.row());
  if (entity == nullptr) return {};
  if (role == kTypeRole) return entity->Type();
  if (entity->Type() == TableViewEntity::kGroupTitle) {
    const std::shared_ptr<TitleEntity> title = entity->DataAs<TitleEntity>();
    if (title == nullptr) return {};
    if (role == Qt::DisplayRole) return title->Name();
    if (role == kImagePathRole) return title->Image();
    if (role == Qt::DecorationRole) {
      const QPixmap image = TitleImage(title->Image());
      return image.isNull() ? QVariant() : QVariant(image);
    }
    return {};
  }
  // Relies on the named types having neighbouring values from kSavedPairing to kAccessPoint; a new
  // type outside that range would show as a blank row.
  if (entity->Type() < TableViewEntity::kSavedPairing || entity->Type() > TableViewEntity::kAccessPoint) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kCellPrefix) + entity->Name();
  return {};
}

Qt::ItemFlags WifiPairingTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // In step 3 EntityAt gives null, so the device rows stay selectable.
  const TableViewEntity* entity = EntityAt(index.row());
  // A title row is never chosen.
  if (entity != nullptr && entity->Type() == TableViewEntity::kGroupTitle) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void WifiPairingTableModel::reloadData() {
  beginResetModel();
  endResetModel();
}

QPixmap WifiPairingTableModel::TitleImage(const QString& path) const {
  auto found = m_Images.constFind(path);
  if (found != m_Images.constEnd()) return *found;
  const QString file = GUIService::GetResourcesFilePath(path);
  QPixmap image = file.isEmpty() ? QPixmap() : QPixmap(file);
  // A null pixmap is stored too, so an image that could not be loaded is looked up only once and
  // stays without a picture afterwards.
  m_Images.insert(path, image);
  return image;
}

}  // namespace qvui
