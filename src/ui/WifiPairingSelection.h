// The Wi-Fi pairing window's lists and its chosen rows: DiscoveredRecords (every
// receiver the scan reported), DeviceRecords (those of step 3, the device list),
// AllDataDic (the device/AP list's rows) and the row last clicked
// (m_CurrentDeviceAndAP).
//
// The choices are held as row indexes (SelectedDeviceAndAPRow into AllDataDic,
// SelectedDeviceRow into DeviceRecords) and mirrored into the two views: the
// shared model reloads for either table, and a reload must not lose the other
// table's choice. A rebuilt device/AP list keeps the chosen row when it is still
// listed (same type and name), else none. Each table shows its choice only in
// the step whose rows it lists.
//
// Lifetime: a member of the window's controller; the model and the window are
// the controller's (the window may come and go). Threading: the GUI thread.
#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pairing/TableViewEntity.h"
#include "pairing/WifiPairingDataStore.h"

class BelongingsRecordApple;
class QObject;
class WifiPairingPanel;

namespace qvui {

class WifiPairingTableModel;

class WifiPairingSelection {
 public:
  using Records = std::vector<std::shared_ptr<BelongingsRecordApple>>;

  // |sceneState|: the window's step now (0, 1, 2); |panel|: its window, null when
  // none.
  WifiPairingSelection(std::function<int()> sceneState, std::function<WifiPairingPanel*()> panel);
  WifiPairingSelection(const WifiPairingSelection&) = delete;
  WifiPairingSelection& operator=(const WifiPairingSelection&) = delete;

  // The model both views show; not owned.
  void setTableModel(WifiPairingTableModel* model) { m_TableModel = model; }
  // Gives both views of |panel| the model and follows their selections (the
  // connections die with |context|).
  void AttachViews(WifiPairingPanel* panel, QObject* context);

  const std::vector<TableViewEntity>& AllDataDic() const { return m_AllDataDic; }
  const Records& DiscoveredRecords() const { return m_DiscoveredRecords; }
  const Records& DeviceRecords() const { return m_DeviceRecords; }
  Records& DiscoveredRecords() { return m_DiscoveredRecords; }
  Records& DeviceRecords() { return m_DeviceRecords; }
  // Empties all three lists and both choices (the awaking window).
  void Clear();
  // Empties the device list (the receivers of step 3) and its choice.
  void ClearDeviceRecords();

  // Rebuilds AllDataDic from the three sources, keeps the choice when still
  // listed, reloads the views.
  void BuildList(const WifiPairingDataStore::SavedDevices& saved, const QMap<QString, QString>& accessPoints,
                 const std::optional<QString>& searchAPName, bool logOtherWifi);
  // The device list changed: a choice past its end goes; reloads the views.
  void ReloadDeviceList();
  // Reloads the views (the step changed).
  void Reload();

  // The entry of the current step's list matching |record| (way 2 by jid, way 1
  // by address); -1 when none.
  int IsBelongingRecordExist(const BelongingsRecordApple& record) const;
  // Takes entry |index| out of the current step's list (in step 3, out of the
  // receivers found too); true for the device list (the caller redraws the
  // matching view).
  bool RemoveAt(int index);
  // The last row of AllDataDic named |name| (any case) of |type|; -1 when none.
  int64_t searchAPAndDeviceRow(const QString& name, int type) const;

  int SelectedDeviceAndAPRow() const { return m_SelectedDeviceAndAPRow; }
  int SelectedDeviceRow() const { return m_SelectedDeviceRow; }
  // The chosen device/AP row; null when none.
  const TableViewEntity* SelectedDeviceAndAPEntity() const;
  // The chosen record of the device list; null when none.
  BelongingsRecordApple* SelectedDeviceRecord() const;
  // Makes |row| (of AllDataDic) the only chosen row of the device/AP list; -1 or
  // a title row: none.
  void selectDeviceAndAPRow(int row);
  // The same for the device list (|row| of DeviceRecords).
  void selectDeviceRow(int row);

  // The row of the last click in the device/AP list (-1 at start).
  int64_t m_CurrentDeviceAndAP() const { return m_CurrentDeviceAndAPRow; }
  void RememberClickedRow() { m_CurrentDeviceAndAPRow = m_SelectedDeviceAndAPRow; }

 private:
  // Mirrors the chosen rows into the views.
  void ApplySelections();
  void OnDeviceAndAPViewSelection();
  void OnDeviceViewSelection();

  const std::function<int()> m_SceneState;
  const std::function<WifiPairingPanel*()> m_Panel;
  WifiPairingTableModel* m_TableModel = nullptr;
  Records m_DiscoveredRecords;
  Records m_DeviceRecords;
  std::vector<TableViewEntity> m_AllDataDic;
  int m_SelectedDeviceAndAPRow = -1;
  int m_SelectedDeviceRow = -1;
  int64_t m_CurrentDeviceAndAPRow = -1;
  // Set while the views' selections are being set from the fields above.
  bool m_ApplyingSelection = false;
};

}  // namespace qvui
