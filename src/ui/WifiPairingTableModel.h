// The one table model behind both tables of the Wi-Fi pairing window (the
// device/AP list and the device list). What it answers follows the window's step
// state, not the asking table: step 1 the device/AP list's rows, step 3 the found
// receivers of the device list, step 2 no rows. Rows are 22 high in steps 1 and 3;
// a row of a saved pairing, a found receiver or an access point reads seven
// blanks and its name; a group title reads its title, shows its image and cannot
// be selected.
//
// Threading: the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QString>

#include <memory>
#include <vector>

#include "pairing/TableViewEntity.h"

class BelongingsRecordApple;

namespace qvui {

// What the model reads, at each question, of its window.
class WifiPairingTableSource {
 public:
  virtual ~WifiPairingTableSource() = default;
  // 0 step 1, 1 step 2, 2 step 3.
  virtual int currentSceneState() const = 0;
  virtual const std::vector<TableViewEntity>& AllDataDic() const = 0;
  virtual const std::vector<std::shared_ptr<BelongingsRecordApple>>& DeviceRecords() const = 0;
};

class WifiPairingTableModel : public QAbstractTableModel {
 public:
  static constexpr int kRowHeight = 22;
  static constexpr char kCellPrefix[] = "       ";
  // The relative path of a title row's image (a QString).
  static constexpr int kImagePathRole = Qt::UserRole + 1;
  // The row's Type (an int; 1 for a device list row).
  static constexpr int kTypeRole = Qt::UserRole + 2;

  // |source| must outlive the model.
  WifiPairingTableModel(const WifiPairingTableSource* source, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row of the current step's list at |row| as a device/AP row; null when the
  // step is not 1 or |row| is out of range.
  const TableViewEntity* EntityAt(int row) const;
  // Answers everything anew (both tables reload).
  void reloadData();

 private:
  QPixmap TitleImage(const QString& path) const;

  const WifiPairingTableSource* const m_Source;
  mutable QHash<QString, QPixmap> m_Images;
};

}  // namespace qvui
