/*
 * Remembers which row is chosen in each of the window's two tables and keeps the views showing it.
 * A click travels from a view's selectionChanged signal to its handler, which stores the row; a
 * choice made in code is stored first and then pushed out by ApplySelections. The
 * m_ApplyingSelection flag keeps the second path from triggering the first. setTableModel must
 * come before AttachViews, and a change made straight to the lists must be followed by a reload,
 * since the table model reads them live.
 */
#include "ui/WifiPairingSelection.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QModelIndexList>
#include <QObject>
#include <QTableView>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "ui/WifiPairingListBuild.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingTableModel.h"

namespace qvui {

namespace {

// The steps whose rows the two tables list.
constexpr int kSelectionStep1 = 0;
constexpr int kSelectionStep3 = 2;

}  // namespace

WifiPairingSelection::WifiPairingSelection(std::function<int()> sceneState, std::function<WifiPairingPanel*()> panel)
    : m_SceneState(std::move(sceneState)), m_Panel(std::move(panel)) {}

// setModel gives a view a new selection model, so the connections are made only after the loop.
// Both lambdas capture this object, so it must live at least as long as |context|.
void WifiPairingSelection::AttachViews(WifiPairingPanel* panel, QObject* context) {
  for (QTableView* view : {panel->imDeviceAndAPList, panel->imDeviceList2}) {
    view->setModel(m_TableModel);
    view->horizontalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    // Lowered first, because the style's own minimum can be larger than the row height and would
    // then win over it.
    view->verticalHeader()->setMinimumSectionSize(1);
    view->verticalHeader()->setDefaultSectionSize(WifiPairingTableModel::kRowHeight);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
  }
  QObject::connect(panel->imDeviceAndAPList->selectionModel(), &QItemSelectionModel::selectionChanged, context,
                   [this] { OnDeviceAndAPViewSelection(); });
  QObject::connect(panel->imDeviceList2->selectionModel(), &QItemSelectionModel::selectionChanged, context,
                   [this] { OnDeviceViewSelection(); });
}

void WifiPairingSelection::Clear() {
  m_DiscoveredRecords.clear();
  m_DeviceRecords.clear();
  m_AllDataDic.clear();
  m_SelectedDeviceAndAPRow = -1;
  m_SelectedDeviceRow = -1;
}

void WifiPairingSelection::ClearDeviceRecords() {
  m_DeviceRecords.clear();
  m_SelectedDeviceRow = -1;
}

void WifiPairingSelection::BuildList(const WifiPairingDataStore::SavedDevices& saved,
                                     const QMap<QString, QString>& accessPoints,
                                     const std::optional<QString>& searchAPName, bool logOtherWifi) {
  QV_DCHECK_ON_GUI_THREAD();
  std::optional<TableViewEntity> chosen;
  // Copied by value: the pointer leads into m_AllDataDic, which the next statement replaces.
  if (const TableViewEntity* row = SelectedDeviceAndAPEntity()) chosen = *row;
  m_AllDataDic = BuildDeviceAndAPList(saved, m_DiscoveredRecords, accessPoints, searchAPName, logOtherWifi);
  // The chosen row stays chosen when it is still listed.
  m_SelectedDeviceAndAPRow = -1;
  // Row numbers shift between builds, so the old row is looked up by type and name, and the first
  // match wins. A receiver chosen at row 2 that now stands at row 4 gives 4; one that is gone
  // leaves -1.
  if (chosen.has_value()) {
    for (size_t i = 0; i < m_AllDataDic.size(); ++i) {
      if (m_AllDataDic[i].Type() == chosen->Type() && m_AllDataDic[i].Name() == chosen->Name()) {
        m_SelectedDeviceAndAPRow = static_cast<int>(i);
        break;
      }
    }
  }
  Reload();
}

void WifiPairingSelection::ReloadDeviceList() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_SelectedDeviceRow >= static_cast<int>(m_DeviceRecords.size())) m_SelectedDeviceRow = -1;
  Reload();
}

void WifiPairingSelection::Reload() {
  // The model reset makes both views drop their selection, so the choices are applied again
  // afterwards, not before.
  if (m_TableModel != nullptr) m_TableModel->reloadData();
  ApplySelections();
}

// The way to compare comes from |record|, not from the listed entry, and a way other than 1 or 2
// matches nothing. Step 2 has no list and gives -1.
int WifiPairingSelection::IsBelongingRecordExist(const BelongingsRecordApple& record) const {
  const Records* list = nullptr;
  if (m_SceneState() == kSelectionStep1) list = &m_DiscoveredRecords;
  if (m_SceneState() == kSelectionStep3) list = &m_DeviceRecords;
  if (list == nullptr) return -1;
  for (size_t i = 0; i < list->size(); ++i) {
    const BelongingsRecordApple& listed = *(*list)[i];
    if (record.m_CommWay() == 2 && listed.jid() == record.jid()) return static_cast<int>(i);
    if (record.m_CommWay() == 1 && listed.m_Address() == record.m_Address()) return static_cast<int>(i);
  }
  return -1;
}

// |index| must be a valid position in the current step's list, such as a result of
// IsBelongingRecordExist other than -1.
bool WifiPairingSelection::RemoveAt(int index) {
  if (m_SceneState() == kSelectionStep1) {
    m_DiscoveredRecords.erase(m_DiscoveredRecords.begin() + index);
    return false;
  }
  // Step 3's receivers are also among the receivers found, which the list of
  // step 1 shows again: the lost one goes from both.
  const std::shared_ptr<BelongingsRecordApple> lost = m_DeviceRecords[static_cast<size_t>(index)];
  m_DeviceRecords.erase(m_DeviceRecords.begin() + index);
  // The shared pointers are compared, not the records' contents, so only this very object goes.
  m_DiscoveredRecords.erase(std::remove(m_DiscoveredRecords.begin(), m_DiscoveredRecords.end(), lost),
                            m_DiscoveredRecords.end());
  // Keeps the choice on the same record when later rows move up. With row 3 chosen, removing 1
  // makes it 2, removing 3 makes it -1 and removing 5 leaves it at 3.
  if (m_SelectedDeviceRow == index) {
    m_SelectedDeviceRow = -1;
  } else if (m_SelectedDeviceRow > index) {
    --m_SelectedDeviceRow;
  }
  return true;
}

int64_t WifiPairingSelection::searchAPAndDeviceRow(const QString& name, int type) const {
  int64_t found = -1;
  // There is no early exit, so a later match replaces an earlier one: matches at 1 and 4 give 4.
  for (size_t i = 0; i < m_AllDataDic.size(); ++i) {
    const TableViewEntity& row = m_AllDataDic[i];
    if (row.Type() == type && row.Name().compare(name, Qt::CaseInsensitive) == 0) {
      found = static_cast<int64_t>(i);
    }
  }
  return found;
}

const TableViewEntity* WifiPairingSelection::SelectedDeviceAndAPEntity() const {
  if (m_SelectedDeviceAndAPRow < 0 || static_cast<size_t>(m_SelectedDeviceAndAPRow) >= m_AllDataDic.size()) {
    return nullptr;
  }
  // Points into the vector, so it holds only until the next BuildList or Clear.
  return &m_AllDataDic[static_cast<size_t>(m_SelectedDeviceAndAPRow)];
}

BelongingsRecordApple* WifiPairingSelection::SelectedDeviceRecord() const {
  if (m_SelectedDeviceRow < 0 || static_cast<size_t>(m_SelectedDeviceRow) >= m_DeviceRecords.size()) return nullptr;
  return m_DeviceRecords[static_cast<size_t>(m_SelectedDeviceRow)].get();
}

void WifiPairingSelection::selectDeviceAndAPRow(int row) {
  QV_DCHECK_ON_GUI_THREAD();
  const bool listed = row >= 0 && static_cast<size_t>(row) < m_AllDataDic.size() &&
                      m_AllDataDic[static_cast<size_t>(row)].Type() != TableViewEntity::kGroupTitle;
  m_SelectedDeviceAndAPRow = listed ? row : -1;
  ApplySelections();
}

void WifiPairingSelection::selectDeviceRow(int row) {
  QV_DCHECK_ON_GUI_THREAD();
  m_SelectedDeviceRow = row >= 0 && static_cast<size_t>(row) < m_DeviceRecords.size() ? row : -1;
  ApplySelections();
}

void WifiPairingSelection::ApplySelections() {
  WifiPairingPanel* panel = m_Panel();
  if (panel == nullptr || m_TableModel == nullptr) return;
  // Changing a view's selection emits selectionChanged at once, which would call the handlers
  // below while the views are only half updated.
  m_ApplyingSelection = true;
  const auto apply = [this](QTableView* view, int row) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr) return;
    if (row >= 0 && row < m_TableModel->rowCount()) {
      selection->select(m_TableModel->index(row, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
      selection->clearSelection();
    }
  };
  const int step = m_SceneState();
  // Both views show the same model, so a row number of one list would mark an unrelated row in the
  // other table; the table not in use is cleared with -1.
  apply(panel->imDeviceAndAPList, step == kSelectionStep1 ? m_SelectedDeviceAndAPRow : -1);
  apply(panel->imDeviceList2, step == kSelectionStep3 ? m_SelectedDeviceRow : -1);
  m_ApplyingSelection = false;
}

void WifiPairingSelection::OnDeviceAndAPViewSelection() {
  WifiPairingPanel* panel = m_Panel();
  // Outside step 1 this table shows another list's rows or none, so its row numbers would not fit
  // m_AllDataDic.
  if (m_ApplyingSelection || panel == nullptr || m_SceneState() != kSelectionStep1) return;
  const QModelIndexList rows = panel->imDeviceAndAPList->selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  const TableViewEntity* entity = m_TableModel->EntityAt(row);
  if (entity != nullptr && entity->Type() == TableViewEntity::kGroupTitle) {
    // A title row is never chosen: deselected at once.
    m_SelectedDeviceAndAPRow = -1;
    ApplySelections();
    return;
  }
  m_SelectedDeviceAndAPRow = entity != nullptr ? row : -1;
}

void WifiPairingSelection::OnDeviceViewSelection() {
  WifiPairingPanel* panel = m_Panel();
  if (m_ApplyingSelection || panel == nullptr || m_SceneState() != kSelectionStep3) return;
  const QModelIndexList rows = panel->imDeviceList2->selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  m_SelectedDeviceRow = row >= 0 && static_cast<size_t>(row) < m_DeviceRecords.size() ? row : -1;
}

}  // namespace qvui
