// The control panels' attendee lists: the basic panel's combo box and the admin
// panel's table follow the server object's joiners in the same order, so an index
// found in one is the same attendee's row in the other; the dongle's client
// buttons (basic panel) drive the admin panel's table and buttons.
//
// Indexes into the lists (the admin panel's chosen row and own row, the basic
// panel's last presenter) follow every removal: an index naming a removed entry is
// cleared, later ones move down; every use is bounds-checked.
#include <QAbstractButton>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QItemSelectionModel>
#include <QLabel>
#include <QModelIndex>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTableView>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/AppSetting.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/OVCJoiner.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/ShellHost.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/AttendeeNames.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/JoinerPreviewer.h"

namespace qvui {

namespace {

constexpr int kMarkFadeMs = 800;
constexpr char kMarkName[] = "AttendeeMark";

// Moves |index| past the removal of entry |removed|: cleared (|none|) when it
// named it, one down when it lay behind it.
template <class Index>
Index AfterRemoval(Index index, Index removed, Index none) {
  if (index == none) return none;
  if (index == removed) return none;
  return index > removed ? index - 1 : index;
}

// The presenter mark: the skin's image, else a drawn dot, so the mark never goes
// missing.
QPixmap PresenterMark() {
  const int size = AttendeeListModel::kMarkSize;
  const QString path = GUIService::GetResourcesFilePath(QStringLiteral("UI/Default/AdminPanel/PresenterMark.png"));
  QPixmap mark;
  if (!path.isEmpty() && mark.load(path)) {
    return mark.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  mark = QPixmap(size, size);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf0, 0xb0, 0x30));
  painter.drawEllipse(1, 1, size - 2, size - 2);
  return mark;
}

// A row's text: the id's short name when it has one.
QString ShownText(const QString& joinerId) {
  const QString shortName = AttendeeShortName(joinerId);
  return shortName.isNull() ? joinerId : shortName;
}

void ShowMark(QLabel* mark, int32_t status) {
  if (status == AttendeeListModel::kPresenting) {
    mark->setPixmap(PresenterMark());
  } else {
    mark->clear();
  }
}

}  // namespace

// Both panels.

void ControlPanelCore::OnJoinersChanged(const QVariant& argument) {
  const std::optional<OVCJoinersChange> change = DecodeJoinersChange(argument);
  if (!change) return;
  const int32_t kind = change->kind;
  // The ids only: the joiner objects stay with the server.
  const QStringList joinerIds = change->joinerIds;
  if (GuiThread::IsGuiThread()) {
    ApplyJoinersChange(kind, joinerIds);
    return;
  }
  // Raised off the main thread: posted, never waited for, so a raising thread
  // never blocks on a main thread that may be waiting for it.
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  GuiThread::Post([alive, kind, joinerIds] {
    if (ControlPanelCore* panel = alive.Get()) panel->ApplyJoinersChange(kind, joinerIds);
  });
}

void ControlPanelCore::ApplyJoinersChange(int32_t kind, const QStringList& joinerIds) {
  QV_DCHECK_ON_GUI_THREAD();
  if (kind == 0) {
    AddJoiners(joinerIds);
  } else if (kind == 1) {
    RemoveJoiners(joinerIds);
  }
}

void ControlPanelCore::ChangeAttendeeStatusInAttendeeList(OVCJoiner* /*joiner*/, int32_t /*status*/) {}

void ControlPanelCore::PresenterLeds(int32_t /*status*/) {}

// Basic panel.

QStringList BasicPanelController::AttendeeEntries() const {
  QStringList entries;
  const BasicPanel* panel = Panel();
  if (panel == nullptr || panel->AttendeeList() == nullptr) return entries;
  const QComboBox* list = panel->AttendeeList();
  for (int i = 0; i < list->count(); ++i) entries.append(list->itemText(i));
  return entries;
}

void BasicPanelController::AddJoiners(const QStringList& joinerIds) {
  // The list lives in the window: made now, so that it stays aligned with the
  // admin panel's table.
  if (Load() == nullptr || Panel()->AttendeeList() == nullptr) return;
  QComboBox* list = Panel()->AttendeeList();
  for (const QString& joinerId : joinerIds) {
    list->addItem(joinerId);
    list->setCurrentIndex(0);
  }
}

void BasicPanelController::RemoveJoiners(const QStringList& joinerIds) {
  if (Load() == nullptr || Panel()->AttendeeList() == nullptr) return;
  QComboBox* list = Panel()->AttendeeList();
  for (const QString& joinerId : joinerIds) {
    // The own entry carries " (Admin)" and so is never matched here.
    const int found = list->findText(joinerId, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
      m_LastPresenterIdx = AfterRemoval<int32_t>(m_LastPresenterIdx, found, -1);
      list->removeItem(found);
    }
    list->setCurrentIndex(0);
  }
}

void BasicPanelController::RefreshAttendeeList() {
  if (Load() == nullptr || Panel()->AttendeeList() == nullptr) return;
  QComboBox* list = Panel()->AttendeeList();
  const QString own = m_Setting->JoinerID();
  list->clear();
  // The indexes named the old entries.
  m_LastPresenterIdx = -1;
  int position = 0;
  for (const auto& entry : m_Server->Joiners()) {
    // As the admin panel compares: the two lists must hold the same entries.
    if (entry.first.compare(own, Qt::CaseInsensitive) != 0) {
      list->addItem(entry.first);
    } else {
      const QString text = AttendeeAdminEntry(own);
      list->addItem(text);
      list->setCurrentIndex(position);
      if (QLabel* name = Panel()->lbPresenterName()) {
        name->setTextFormat(Qt::PlainText);
        name->setText(text);
      }
    }
    ++position;
  }
}

void BasicPanelController::ConnectAttendeeList() {
  QComboBox* list = Panel()->AttendeeList();
  if (list == nullptr) return;
  QObject::connect(list, &QComboBox::activated, list, [this](int) { OnAttendeeSelected(); });
}

void BasicPanelController::OnAttendeeSelected() {
  QComboBox* list = Panel() != nullptr ? Panel()->AttendeeList() : nullptr;
  if (list != nullptr && list->isEditable()) list->clearEditText();
}

int32_t BasicPanelController::GetJoinerIndex(const QString& role) const {
  return AttendeeIndexOfRole(AttendeeEntries(), role);
}

void BasicPanelController::RefreshLed() {
  if (AttendeeEntries().isEmpty()) return;
  // The dongle's role codes 1 to 5 in its read-back order.
  static const char* const kRoles[] = {"ClientA", "ClientD", "ClientC", "ClientB", "Host"};
  for (const char* role : kRoles) {
    const QString label = QLatin1String(role);
    if (label != QLatin1String("Host") && GetJoinerIndex(label) >= 0) Led(label, 0);
  }
}

void BasicPanelController::FireClient(const QString& role) {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "Fire client: " << role.toStdString();
  const bool host = role.compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0;
  if (ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl) {
    if (!m_Server->isAdm()) {
      if (host) imStop_Click();
      return;
    }
    const int32_t index = GetJoinerIndex(role);
    if (index < 0) return;
    const int32_t last = m_LastPresenterIdx;
    StopPresenters();
    // The presenting client's own button only stops it.
    if (index == last) return;
    PlayPresenter(index);
    return;
  }
  if (!host) return;
  // Both panels follow the server's status; the admin panel's is the one asked.
  AdminControlPanelController* admin = ShellAdminPanel(*m_Seams.shell);
  const int32_t state = admin != nullptr ? admin->CurrentFeatureState() : m_FeatureState;
  if (FeatureStatusOf(state) == OVCFeatureStatus::kRunning) {
    imStop_Click();
  } else {
    imPlay_Click();
  }
}

void BasicPanelController::StopPresenters() {
  AdminControlPanelController* admin = ShellAdminPanel(*m_Seams.shell);
  if (admin == nullptr || FeatureStatusOf(admin->CurrentFeatureState()) != OVCFeatureStatus::kRunning) return;
  ShellButton* stop = admin->StopButton();
  if (stop == nullptr || stop->isHidden() || !stop->isEnabled()) return;
  admin->imStop_Click();
}

void BasicPanelController::PlayPresenter(int32_t index) {
  if (index == m_LastPresenterIdx) {
    m_LastPresenterIdx = -1;
    return;
  }
  AdminControlPanelController* admin = ShellAdminPanel(*m_Seams.shell);
  if (admin == nullptr || !admin->SelectAttendeeRow(index)) {
    LOG(LS_WARNING) << "no attendee row " << index << " to present";
    return;
  }
  admin->imPlay_Click();
  LOG(LS_INFO) << "Stop!! nFireIndex=" << index;
}

// Admin panel.

QString AdminControlPanelController::getSubString(const QString& joinerId) { return AttendeeShortName(joinerId); }

QString AdminControlPanelController::GetRoleEnumValueByString(const QString& joinerId) {
  return AttendeeRoleLabel(joinerId);
}

QString AdminControlPanelController::GetRoleEnumValueByIdx(int64_t index) const {
  if (index < 0 || index >= m_AttendeeModel->rowCount()) return QStringLiteral("None");
  return AttendeeRoleLabel(m_AttendeeModel->JoinerID(static_cast<int>(index)));
}

QString AdminControlPanelController::GetRoleEnumValue() const {
  const OVCJoiner* presenter = m_Presenter();
  if (presenter == nullptr) return QStringLiteral("Host");
  return AttendeeRoleLabel(presenter->JoinerID());
}

int32_t AdminControlPanelController::GetJoinerIndex(const QString& role) const {
  QStringList entries;
  for (int row = 0; row < m_AttendeeModel->rowCount(); ++row) entries.append(m_AttendeeModel->JoinerID(row));
  return AttendeeIndexOfRole(entries, role);
}

int AdminControlPanelController::FindAttendeeRow(const QString& joinerId) const {
  for (int row = 0; row < m_AttendeeModel->rowCount(); ++row) {
    if (m_AttendeeModel->JoinerID(row) == joinerId) return row;
  }
  return -1;
}

void AdminControlPanelController::AddJoiners(const QStringList& joinerIds) {
  QVariantList records;
  for (const QString& joinerId : joinerIds) {
    records.append(AttendeeListModel::Record(joinerId, ShownText(joinerId)));
    const QString role = AttendeeRoleLabel(joinerId);
    if (IsBrisola() && role != QLatin1String("None")) {
      Led(role == QLatin1String("Host") ? QStringLiteral("Ring") : role, 0);
    }
  }
  m_RowsChanging = true;
  m_AttendeeModel->Append(records);
  m_RowsChanging = false;
  UpdateJoinerCount();
}

void AdminControlPanelController::RemoveJoiners(const QStringList& joinerIds) {
  QList<int> rows;
  for (const QString& joinerId : joinerIds) {
    const int row = FindAttendeeRow(joinerId);
    if (row >= 0 && !rows.contains(row)) {
      DropPreviewer(joinerId);
      rows.append(row);
    }
    const QString role = AttendeeRoleLabel(joinerId);
    if (IsBrisola() && role != QLatin1String("None")) {
      if (role == QLatin1String("Host")) {
        Led(QStringLiteral("Ring"), 1);
      } else {
        Led(role, 0);
      }
    }
  }
  // The indexes move first: the view's selection signals during the removal
  // already compare against them.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) {
    m_UserIndex = AfterRemoval<size_t>(m_UserIndex, static_cast<size_t>(row), kNoRow);
    m_OwnRow = AfterRemoval<int32_t>(m_OwnRow, row, -1);
  }
  // The view reports selection changes while the rows still move; the choice
  // already followed them.
  m_RowsChanging = true;
  m_AttendeeModel->RemoveRows(rows);
  m_RowsChanging = false;
  ShowChosenRow();
  UpdateJoinerCount();
}

void AdminControlPanelController::ShowChosenRow() {
  QTableView* table = GetAttendedList();
  if (table == nullptr || table->selectionModel() == nullptr) return;
  m_RowsChanging = true;
  if (m_UserIndex < static_cast<size_t>(m_AttendeeModel->rowCount())) {
    table->selectionModel()->select(m_AttendeeModel->index(static_cast<int>(m_UserIndex), 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    table->selectionModel()->clearSelection();
  }
  m_RowsChanging = false;
}

void AdminControlPanelController::RefreshAttendeeList() {
  const QString own = m_Setting->JoinerID();
  m_OwnRow = -1;
  QVariantList records;
  QString ownText;
  for (const auto& entry : m_Server->Joiners()) {
    if (entry.first.compare(own, Qt::CaseInsensitive) != 0) {
      records.append(AttendeeListModel::Record(entry.first, ShownText(entry.first)));
      continue;
    }
    ownText = AttendeeAdminEntry(own);
    const QString shown = AttendeeShortName(own).isNull() ? ownText : ShownText(ownText);
    m_OwnRow = static_cast<int32_t>(records.size());
    records.append(AttendeeListModel::Record(ownText, shown));
  }
  m_OwnEntry = ownText;
  // The rows the chosen index and the previews named are gone; previewers of
  // joiners no longer listed go too.
  m_UserIndex = kNoRow;
  StopCurrentPreviewer();
  QStringList listed;
  for (const QVariant& record : records) listed.append(record.toMap().value(QStringLiteral("JoinerID")).toString());
  QStringList unlisted;
  for (const auto& cached : m_pDesktopPreviewers) {
    if (!listed.contains(cached.first)) unlisted.append(cached.first);
  }
  for (const QString& joinerId : unlisted) DropPreviewer(joinerId);
  m_RowsChanging = true;
  m_AttendeeModel->Reset(records);
  m_RowsChanging = false;
  UpdateJoinerCount();
  if (m_OwnRow >= 0) SelectAttendeeRow(m_OwnRow);
}

void AdminControlPanelController::UpdateJoinerCount() {
  AdminControlPanel* panel = Panel();
  if (panel == nullptr || panel->lbJoinerCount() == nullptr) return;
  panel->lbJoinerCount()->setTextFormat(Qt::PlainText);
  panel->lbJoinerCount()->setText(JoinerCountText());
}

QString AdminControlPanelController::JoinerCountText() const {
  const int count = m_AttendeeModel->rowCount();
  if (m_Layout.JoinerCountType) return QString::number(count);
  return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? m_Texts.JoinerCount : m_Texts.JoinerCounts);
}

void AdminControlPanelController::ConnectAttendeeTable() {
  AdminControlPanel* panel = Panel();
  QTableView* table = panel != nullptr ? panel->AttendeeList() : nullptr;
  if (table == nullptr) return;
  table->setModel(m_AttendeeModel.get());
  table->setIconSize(QSize(AttendeeListModel::kMarkSize, AttendeeListModel::kMarkSize));
  // The table view goes with the window; its connections with it.
  QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table,
                   [this] { tableViewSelectionDidChange(); });
  QObject::connect(m_AttendeeModel.get(), &QAbstractItemModel::rowsInserted, table,
                   [this](const QModelIndex&, int first, int last) { MakeAttendeeCells(first, last); });
  QObject::connect(m_AttendeeModel.get(), &QAbstractItemModel::modelReset, table,
                   [this] { MakeAttendeeCells(0, m_AttendeeModel->rowCount() - 1); });
  MakeAttendeeCells(0, m_AttendeeModel->rowCount() - 1);
  UpdateJoinerCount();
}

void AdminControlPanelController::MakeAttendeeCells(int first, int last) {
  QTableView* table = GetAttendedList();
  if (table == nullptr) return;
  const int inset = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  for (int row = std::max(first, 0); row <= last && row < m_AttendeeModel->rowCount(); ++row) {
    // The row's cell view: its image view over the row's mark space; clicks pass
    // through to the table.
    auto* mark = new QLabel();
    mark->setObjectName(QLatin1String(kMarkName));
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    mark->setContentsMargins(inset, 0, 0, 0);
    mark->setGraphicsEffect(new QGraphicsOpacityEffect(mark));
    ShowMark(mark, m_AttendeeModel->Status(row));
    table->setIndexWidget(m_AttendeeModel->index(row, 0), mark);
  }
}

QLabel* AdminControlPanelController::AttendeeMark(int64_t row) const {
  QTableView* table = GetAttendedList();
  if (table == nullptr || row < 0 || row >= m_AttendeeModel->rowCount()) return nullptr;
  return qobject_cast<QLabel*>(table->indexWidget(m_AttendeeModel->index(static_cast<int>(row), 0)));
}

void AdminControlPanelController::ChangeAttendeeStatusInAttendeeList(OVCJoiner* joiner, int32_t status) {
  const QString joinerId = joiner != nullptr ? joiner->JoinerID() : m_OwnEntry;
  const int row = FindAttendeeRow(joinerId);
  if (row < 0) return;
  m_AttendeeModel->SetStatus(row, status);
  QLabel* mark = AttendeeMark(row);
  if (mark == nullptr) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(mark->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(mark);
    mark->setGraphicsEffect(effect);
  }
  effect->setOpacity(0.0);
  ShowMark(mark, status);
  mark->setVisible(true);
  m_Seams.markFade(effect, kMarkFadeMs);
}

void AdminControlPanelController::PresenterLeds(int32_t status) {
  if (!IsBrisola()) return;
  BasicPanelController* basic = ShellBasicPanel(*m_Seams.shell);
  if (basic == nullptr) return;
  const QString dongleRole = m_Seams.shell->m_sRole();
  const bool conference = ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl;
  if (FeatureStatusOf(status) == OVCFeatureStatus::kIdle) {
    const int32_t last = basic->LastPresenterIdx();
    if (last >= 0) {
      const QString presenter = GetRoleEnumValueByIdx(last);
      if (conference) Led(QStringLiteral("Host"), 1);
      if (dongleRole != QLatin1String("None") && presenter != QLatin1String("None")) {
        if (dongleRole != QLatin1String("Host") || presenter == QLatin1String("Host")) {
          Led(QStringLiteral("Host"), 2);
        } else {
          Led(presenter, 0);
        }
      }
    }
    basic->setLastPresenterIdx(-1);
    return;
  }
  if (FeatureStatusOf(status) != OVCFeatureStatus::kRunning) return;
  const QString presenter = GetRoleEnumValue();
  basic->setLastPresenterIdx(GetJoinerIndex(presenter));
  if (conference && dongleRole != QLatin1String("None") && presenter != QLatin1String("None")) {
    const bool ring = dongleRole != QLatin1String("Host") || presenter == QLatin1String("Host");
    Led(ring ? QStringLiteral("Ring") : presenter, 4);
  }
  LOG(LS_INFO) << "Index: " << basic->LastPresenterIdx();
}

QTableView* AdminControlPanelController::GetAttendedList() const {
  const AdminControlPanel* panel = Panel();
  return panel != nullptr ? panel->AttendeeList() : nullptr;
}

QString AdminControlPanelController::GetJoinerName(int64_t index) const {
  if (index < 0 || index >= m_AttendeeModel->rowCount()) return QString();
  return m_AttendeeModel->JoinerID(static_cast<int>(index));
}

bool AdminControlPanelController::IsAdminInAttendedList(int64_t index) const {
  if (index < 0 || index >= m_AttendeeModel->rowCount() || m_OwnEntry.isEmpty()) return false;
  return m_AttendeeModel->JoinerID(static_cast<int>(index)) == m_OwnEntry;
}

bool AdminControlPanelController::SelectAttendeeRow(int64_t row) {
  if (row < 0 || row >= m_AttendeeModel->rowCount()) return false;
  QTableView* table = GetAttendedList();
  if (table == nullptr || table->selectionModel() == nullptr) {
    // No table to click: the choice as the selection would make it.
    ChooseAttendee(static_cast<int>(row));
    return true;
  }
  table->selectionModel()->select(m_AttendeeModel->index(static_cast<int>(row), 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

void AdminControlPanelController::tableViewSelectionDidChange() {
  if (m_RowsChanging) return;
  QTableView* table = GetAttendedList();
  if (table == nullptr || table->selectionModel() == nullptr) return;
  const QModelIndexList selected = table->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  ChooseAttendee(selected.first().row());
}

void AdminControlPanelController::ChooseAttendee(int row) {
  if (!m_Server->isAdm() || row < 0 || row >= m_AttendeeModel->rowCount()) return;
  if (static_cast<size_t>(row) == m_UserIndex) return;
  m_UserIndex = static_cast<size_t>(row);
  StopCurrentPreviewer();
  const QString joinerId = m_AttendeeModel->JoinerID(row);
  // A new previewer opens its exchanges with the main loop turning: the panel may
  // go, or another choice come, meanwhile.
  const LivenessToken<ControlPanelCore>::Handle alive = WatchPanel();
  const bool previewing = joinerId != m_OwnEntry && StartPreviewer(joinerId);
  if (!alive.Alive() || GetJoinerName(static_cast<int64_t>(m_UserIndex)) != joinerId) return;
  // The same joiner chosen again meanwhile may preview through that later choice.
  AdminControlPanel* panel = Panel();
  if (panel != nullptr && panel->imRefresh() != nullptr) {
    panel->imRefresh()->setEnabled(previewing || HasCurrentPreviewer());
  }
}

void AdminControlPanelController::imRefresh_Click() {
  SetButtonState("imRefresh", 1);
  RefreshCurrentPreviewer();
}

// The chosen attendee's preview.

JoinerPreviewer* AdminControlPanelController::GetDesktopPreviewer(const QString& joinerId) {
  const auto cached = m_pDesktopPreviewers.find(joinerId);
  if (cached != m_pDesktopPreviewers.end()) return cached->second.get();
  if (!m_Seams.makePreviewer) return nullptr;
  // The exchanges open with the main loop turning: the panel may go meanwhile.
  const LivenessToken<ControlPanelCore>::Handle alive = WatchPanel();
  std::unique_ptr<JoinerPreviewer> made = m_Seams.makePreviewer(joinerId);
  if (!alive.Alive()) return nullptr;
  // A choice of the same joiner made meanwhile may have cached (and started) a
  // previewer of its own: that one stays, the panel may point at it.
  const auto meanwhile = m_pDesktopPreviewers.find(joinerId);
  if (meanwhile != m_pDesktopPreviewers.end()) return meanwhile->second.get();
  if (made == nullptr) return nullptr;
  JoinerPreviewer* previewer = made.get();
  m_pDesktopPreviewers[joinerId] = std::move(made);
  return previewer;
}

void AdminControlPanelController::RemoveDesktopPreviewer(const QString& joinerId) { DropPreviewer(joinerId); }

void AdminControlPanelController::DropPreviewer(const QString& joinerId) {
  const auto found = m_pDesktopPreviewers.find(joinerId);
  if (found == m_pDesktopPreviewers.end()) return;
  // The panel never points at a previewer that is gone.
  if (found->second.get() == m_CurrentPreviewer) StopCurrentPreviewer();
  std::unique_ptr<JoinerPreviewer> gone = std::move(found->second);
  m_pDesktopPreviewers.erase(found);
}

void AdminControlPanelController::StopCurrentPreviewer() {
  JoinerPreviewer* current = m_CurrentPreviewer;
  m_CurrentPreviewer = nullptr;
  if (current != nullptr) current->stopPreview();
}

bool AdminControlPanelController::StartPreviewer(const QString& joinerId) {
  const uint64_t choice = ++m_Choice;
  const LivenessToken<ControlPanelCore>::Handle alive = WatchPanel();
  JoinerPreviewer* previewer = GetDesktopPreviewer(joinerId);
  if (!alive.Alive()) return false;
  if (previewer == nullptr) {
    LOG(LS_WARNING) << "GetDesktopPreviewer failed! Joiner does not exist now!!!";
    return false;
  }
  // While the exchanges opened the main loop turned: another choice, or the
  // joiner's leave, came first; this previewer then stays idle.
  const int row = FindAttendeeRow(joinerId);
  if (row < 0) {
    DropPreviewer(joinerId);
    return false;
  }
  if (choice != m_Choice || m_UserIndex != static_cast<size_t>(row)) return false;
  AdminControlPanel* panel = Panel();
  QLabel* view = panel != nullptr ? panel->imJoinerPreview() : nullptr;
  if (view == nullptr || !previewer->startPreview(view, Switches().AdminPreviewRefreshScheme)) {
    LOG(LS_WARNING) << "the preview of the chosen attendee did not start";
    previewer->stopPreview();
    DropPreviewer(joinerId);
    return false;
  }
  m_CurrentPreviewer = previewer;
  return true;
}

void AdminControlPanelController::RefreshCurrentPreviewer() {
  if (m_CurrentPreviewer != nullptr && Switches().AdminPreviewRefreshScheme == 1) m_CurrentPreviewer->refresh();
}

}  // namespace qvui
