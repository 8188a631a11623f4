/*
 * Runs the settings window: builds it on first use, shows the options the skin's feature file
 * allows, fills them from the stored settings and writes them back on Apply. Loading goes through
 * feature flags, row positions, texts and form values in that order, because the positions depend
 * on the flags. Edits stay in the controls until Apply; closing only hides the window. Once the
 * window is loaded, changes to the auto-play settings made elsewhere also reach its box.
 */
#include "ui/AdvancedOptionsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRect>
#include <QShortcut>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/DesktopModes.h"
#include "app/GUIService.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

namespace {

const char kFeatureSetFile[] = "UI/Default/FeatureSet.dat";
const char kFunctions[] = "Functions";
const char kTextSection[] = "AdvancedOptions";
const char kListSection[] = "List";
const char kListCount[] = "Count";
const char kEnglish[] = "English";

// Each language has a name used in the language list and one shown to the user. DisplayNameOf and
// LanguageNameOf translate with the same pairs in opposite directions, so a changed pair stays
// consistent in both.
const char* const kTraditionalName = "Chinese_Traditional";
const char* const kTraditionalShown = "Chinese(Traditional)";
const char* const kSimplifiedName = "Chinese_Simplified";
const char* const kSimplifiedShown = "Chinese(Simplified)";

const char* const kSettingsHandlerTarget = "AdvancedOptionsController";

// A box's state into a setting: on sets it, off clears it, mixed leaves it.
template <typename Setter>
void ApplyBox(const QCheckBox* box, Setter set) {
  if (box == nullptr) return;
  // The mixed state calls no setter, so the stored value survives Apply.
  switch (box->checkState()) {
    case Qt::Checked:
      set(true);
      break;
    case Qt::Unchecked:
      set(false);
      break;
    case Qt::PartiallyChecked:
      break;
  }
}

// The frame of a row whose bottom edge is |y| points above the page's bottom.
QRect RowFrame(int x, int y, int width, int height) {
  // Qt counts y downwards from the top, so the row's bottom edge and the control's height are both
  // taken off the page height. A control 18 high with y 200 gets its top at kPageHeight - 218.
  // Controls of different heights in one row therefore share their bottom edge.
  return QRect(x, AdvancedOptionsController::kPageHeight - (y + height), width, height);
}

}  // namespace

AdvancedOptionsController::AdvancedOptionsController(const QString& windowName)
    : m_WindowName(windowName), m_Setting(AppSetting::defaultSetting()) {}

AdvancedOptionsController::~AdvancedOptionsController() = default;

void AdvancedOptionsController::showWindow() {
  // The first call builds and fills the window. Later calls show it as it was left, since this
  // method does not refill the form itself.
  QWidget* const window = SettingsWindow();
  window->show();
  window->raise();
}

void AdvancedOptionsController::close() {
  if (m_SettingsWindow != nullptr) m_SettingsWindow->hide();
}

QWidget* AdvancedOptionsController::SettingsWindow() {
  // LoadWindow sets m_SettingsWindow before windowDidLoad runs, and the steps there rely on that:
  // with a null window they return before touching a control.
  if (m_SettingsWindow == nullptr) {
    LoadWindow();
    windowDidLoad();
  }
  return m_SettingsWindow.get();
}

void AdvancedOptionsController::LoadWindow() {
  LOG(LS_INFO) << "load window " << m_WindowName.toStdString();
  // The window has no parent and is owned by the unique_ptr. The controls below are its
  // descendants and are deleted with it, so the raw member pointers must not be used or deleted
  // after that.
  m_SettingsWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
  m_SettingsWindow->setObjectName(QStringLiteral("SettingsWindow"));
  m_SettingsWindow->setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(m_SettingsWindow.get());
  m_SettingsTabView = new QTabWidget(m_SettingsWindow.get());
  m_SettingsTabView->setObjectName(QStringLiteral("SettingsTabView"));
  layout->addWidget(m_SettingsTabView);
  // Created without a parent because addTab takes the page over and makes it part of the tab view.
  m_BasicTabViewItem = new QWidget;
  m_BasicTabViewItem->setObjectName(QStringLiteral("BasicTabViewItem"));
  m_BasicTabViewItem->setFixedSize(kPageWidth, kPageHeight);
  m_SettingsTabView->addTab(m_BasicTabViewItem, QStringLiteral("Basic"));

  auto box = [this](const char* name) {
    auto* check = new QCheckBox(m_BasicTabViewItem);
    check->setObjectName(QString::fromLatin1(name));
    return check;
  };
  m_cbAutoAdjustResolution = box("cbAutoAdjustResolution");
  m_cbAutoSave = box("cbAutoSave");
  m_cbUSBBackChannel = box("cbUSBBackChannel");
  m_cbRemoteCursor = box("cbRemoteCursor");
  m_lbLanguage = new QLabel(m_BasicTabViewItem);
  m_lbLanguage->setObjectName(QStringLiteral("lbLanguage"));
  m_cbbLanguage = new QComboBox(m_BasicTabViewItem);
  m_cbbLanguage->setObjectName(QStringLiteral("cbbLanguage"));
  m_cbAutoPlay = box("cbAutoPlay");
  m_btnBasicApply = new QPushButton(QStringLiteral("Apply"), m_BasicTabViewItem);
  m_btnBasicApply->setObjectName(QStringLiteral("btnBasicApply"));
  // Bottom right corner of the page: 100 wide at 120 from the right leaves a margin of 20, and 28
  // high at 44 from the bottom leaves 16.
  m_btnBasicApply->setGeometry(kPageWidth - 120, kPageHeight - 44, 100, 28);

  // The clicked signal comes from the user's clicks and not from setChecked, so filling the form
  // does not run this handler. The window as context object ends the connection when the window is
  // destroyed.
  QObject::connect(m_cbUSBBackChannel, &QCheckBox::clicked, m_SettingsWindow.get(),
                   [this] { cbUSBBackChannelClick(); });
  QObject::connect(m_btnBasicApply, &QPushButton::clicked, m_SettingsWindow.get(),
                   [this] { btnBasicApplyClick(); });
  // Escape closes the window as its close button does: nothing is applied.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_SettingsWindow.get());
  escape->setObjectName(QStringLiteral("SettingsWindowEscape"));
  QObject::connect(escape, &QShortcut::activated, m_SettingsWindow.get(), [this] { close(); });
}

void AdvancedOptionsController::windowDidLoad() {
  ReadFeatureSet();
  ReadPositions();
  ResetLanguage();
  FillAdvOptForm();
  // The flag keeps a repeated call from adding the handlers a second time. They are added after
  // the form is filled, when the box they update exists.
  if (!m_Subscribed) {
    m_AutoPlayEnableSubscription = m_Setting->AutoPlayEnableChanged().AddHandler(
        this, kSettingsHandlerTarget, [this](const QVariant&) { OnAutoPlayEnableChanged(); });
    m_AutoPlaySubscription = m_Setting->AutoPlayChanged().AddHandler(
        this, kSettingsHandlerTarget, [this](const QVariant&) { OnAutoPlayChanged(); });
    m_Subscribed = true;
  }
}

void AdvancedOptionsController::ReadFeatureSet() {
  FunConfigReader reader;
  // If the file cannot be opened or parsed, the flags keep the values they had. In a parsed file a
  // missing entry takes the fallback given here, so auto save is offered unless the file turns it
  // off, and the other options only when the file turns them on.
  if (OpenSkinResource(QLatin1String(kFeatureSetFile), &reader) == SkinFileState::kParsed) {
    auto flag = [&reader](const char* name, bool fallback) {
      return reader.boolValueForAttribute(name, kFunctions, fallback);
    };
    isAllowAutoAdjust = flag("AutoAdj", false);
    isAllowAutoSave = flag("AutoSave", true);
    isAllowUSBBackChannel = flag("USBBackChannel", false);
    isAllowRemoteCursor = flag("RemoteCursor", false);
    isAllowMultiLanguage = flag("MultiLanguage", false);
    isAllowAutoPlay = flag("AutoPlay", false);
  }
  // The flags are up to date even without a window; only the visibility needs the controls.
  if (m_SettingsWindow == nullptr) return;
  m_cbAutoAdjustResolution->setVisible(isAllowAutoAdjust);
  m_cbAutoSave->setVisible(isAllowAutoSave);
  m_cbUSBBackChannel->setVisible(isAllowUSBBackChannel);
  m_cbRemoteCursor->setVisible(isAllowRemoteCursor);
  m_lbLanguage->setVisible(isAllowMultiLanguage);
  m_cbbLanguage->setVisible(isAllowMultiLanguage);
  m_cbAutoPlay->setVisible(isAllowAutoPlay);
}

void AdvancedOptionsController::ReadPositions() {
  if (m_SettingsWindow == nullptr) return;
  struct Row {
    bool shown;
    std::vector<std::pair<QWidget*, QRect>> controls;  // x, width, height; y from the row
  };
  // The order of this list is the order on the page from top to bottom. The y of each rectangle is
  // a placeholder that the loop below replaces.
  const std::vector<Row> rows = {
      {isAllowAutoAdjust, {{m_cbAutoAdjustResolution, QRect(34, 0, 450, 18)}}},
      {isAllowAutoSave, {{m_cbAutoSave, QRect(34, 0, 450, 18)}}},
      {isAllowUSBBackChannel, {{m_cbUSBBackChannel, QRect(34, 0, 450, 18)}}},
      {isAllowRemoteCursor, {{m_cbRemoteCursor, QRect(34, 0, 450, 18)}}},
      {isAllowMultiLanguage,
       {{m_lbLanguage, QRect(34, 0, 100, 22)}, {m_cbbLanguage, QRect(111, 0, 168, 26)}}},
      {isAllowAutoPlay, {{m_cbAutoPlay, QRect(34, 0, 168, 26)}}},
  };
  int y = kFirstRowY;
  for (const Row& row : rows) {
    // A row that is not allowed uses up no step, so the rows below close the gap. With only auto
    // save and the language allowed, auto save sits at kFirstRowY and the language at kFirstRowY -
    // kRowStep. Since y is measured from the bottom, subtracting moves down.
    if (!row.shown) continue;
    for (const auto& [control, size] : row.controls) {
      control->setGeometry(RowFrame(size.x(), y, size.width(), size.height()));
    }
    y -= kRowStep;
  }
}

void AdvancedOptionsController::ResetLanguage() {
  // The alert's English texts are set before the window check, so the alert has them even when no
  // window is loaded. With a window, the table's last three rows can replace them.
  m_ApplyAlert.messageText = QStringLiteral("Warning");
  m_ApplyAlert.informativeText = QStringLiteral("Will take effect at next connection.");
  m_ApplyAlert.buttons = QStringList{QStringLiteral("Yes")};
  if (m_SettingsWindow == nullptr) return;
  QWidget* const window = m_SettingsWindow.get();
  QTabWidget* const tabs = m_SettingsTabView;
  auto row = [](const char* control, const char* language, const char* english,
                std::function<void(const QString&)> apply) {
    return TextRow{QString::fromLatin1(control), QString::fromLatin1(language), QString::fromLatin1(english),
                   std::move(apply), QString(), QString()};
  };
  // The table pairs each text's key and English wording with a function that puts the text in
  // place. It is handed to the global ResetLanguage, whose leading colons are needed because this
  // method has the same name and would otherwise hide it.
  TextWindow table;
  table.section = QString::fromLatin1(kTextSection);
  table.rows = {
      row("WINDOW_TITLE", "TITLE", "Settings", [window](const QString& text) { window->setWindowTitle(text); }),
      row("TABITEM_BASIC", "BASIC", "Basic", [tabs](const QString& text) { tabs->setTabText(0, text); }),
      row("TABITEM_BASIC_BUTTON_APPLY", "APPLY", "Apply", TextTo(m_btnBasicApply)),
      row("TABITEM_BASIC_CHECKBOX_ENABLE_AUTO_ADJUST_RESOLUTION", "ENABLE_AUTO_ADJUST_RESOLUTION",
          "Enable Auto Adjust Resolution", TextTo(m_cbAutoAdjustResolution)),
      row("TABITEM_BASIC_CHECKBOX_ENABLE_AUTO_SAVE", "ENABLE_AUTO_SAVE", "Enable Auto Save", TextTo(m_cbAutoSave)),
      row("TABITEM_BASIC_CHECKBOX_USBBACKCHANNEL", "USBBACKCHANNEL", "USB Keyboard/Mouse Back Control",
          TextTo(m_cbUSBBackChannel)),
      row("TABITEM_BASIC_CHECKBOX_REMOTE_CURSOR", "REMOTE_CURSOR",
          "Enable Remote Cursor(Disable Computer Mouse Moving)", TextTo(m_cbRemoteCursor)),
      row("TABITEM_BASIC_LABEL_LANGUAGE", "LANGUAGE", "Language", TextTo(m_lbLanguage)),
      row("TABITEM_BASIC_CHECKBOX_ENABLE_AUTO_PLAY", "ENABLE_AUTO_PLAY", "Auto Play", TextTo(m_cbAutoPlay)),
      row("MESSAGEBOX_ADVANCED_SETTINGS_WARNING", "ADVANCED_SETTINGS_WARNING",
          "Will take effect at next connection.",
          [this](const QString& text) { m_ApplyAlert.informativeText = text; }),
      row("MESSAGEBOX_YES", "YES", "Yes", [this](const QString& text) { m_ApplyAlert.buttons = QStringList{text}; }),
      row("WARNING", "WARNING", "Warning", [this](const QString& text) { m_ApplyAlert.messageText = text; }),
  };
  ::ResetLanguage(table, QString::fromLatin1(kFeatureSetFile));
}

void AdvancedOptionsController::FillAdvOptForm() {
  if (m_SettingsWindow == nullptr) return;
  // The auto-adjust box shows the setting in extend mode too (disabled there), so
  // Apply writes back what is stored rather than the box's initial state.
  m_cbAutoAdjustResolution->setChecked(m_Setting->AutoAdj());
  if (DesktopModeOf(m_Setting->MirrorMode()) == DesktopMode::kExtend) {
    m_cbAutoAdjustResolution->setEnabled(false);
    m_cbUSBBackChannel->setEnabled(false);
  } else {
    // A window shown again after extend mode enables the USB box it disabled.
    m_cbAutoAdjustResolution->setEnabled(true);
    m_cbUSBBackChannel->setEnabled(true);
  }
  m_cbUSBBackChannel->setChecked(m_Setting->USBBackChannelEnable());
  // The remote cursor depends on the USB back channel: its box can be changed only while the back
  // channel is on. cbUSBBackChannelClick keeps the same rule while the user edits.
  m_cbRemoteCursor->setEnabled(m_Setting->USBBackChannelEnable());
  m_cbRemoteCursor->setChecked(m_Setting->RemoteCursorEnable());
  m_cbAutoSave->setChecked(m_Setting->AutoSave());

  // Emptied first, so that filling the form again does not list the languages twice.
  m_cbbLanguage->clear();
  GUIService* const service = GUIService::GetDefaultGUIService();
  const QMap<QString, QString> list = service->getSection(QString::fromLatin1(kListSection));
  // QMap runs through its keys in string order, not in file order, so a key "10" would come before
  // "2". The count entry is not a language and is left out.
  for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
    if (it.key() == QLatin1String(kListCount)) continue;
    m_cbbLanguage->addItem(DisplayNameOf(it.value()));
  }
  const QString current = service->getLanguageNameFromCode(m_Setting->LanCode(), QString::fromLatin1(kEnglish));
  // Must follow the filling of the list, and compares shown names because those are what the list
  // holds. A language not in the list gives -1, which leaves nothing selected.
  m_cbbLanguage->setCurrentIndex(m_cbbLanguage->findText(DisplayNameOf(current)));

  m_cbAutoPlay->setChecked(m_Setting->AutoPlay());
  m_cbAutoPlay->setEnabled(m_Setting->AutoPlayEnable());
}

void AdvancedOptionsController::cbUSBBackChannelClick() {
  if (m_SettingsWindow == nullptr) return;
  // Switching the back channel off also clears the remote cursor, but switching it on again only
  // enables that box. With both ticked, clearing and re-ticking the USB box leaves the remote
  // cursor unticked.
  switch (m_cbUSBBackChannel->checkState()) {
    case Qt::Checked:
      m_cbRemoteCursor->setEnabled(true);
      break;
    case Qt::Unchecked:
      m_cbRemoteCursor->setChecked(false);
      m_cbRemoteCursor->setEnabled(false);
      break;
    case Qt::PartiallyChecked:
      break;
  }
}

void AdvancedOptionsController::btnBasicApplyClick() {
  if (m_SettingsWindow == nullptr) return;
  AppSetting* const setting = m_Setting;
  // Every box is written, including hidden and disabled ones. This keeps their settings as they
  // are only because FillAdvOptForm has loaded the stored values into them.
  ApplyBox(m_cbAutoAdjustResolution, [setting](bool on) { setting->setAutoAdj(on); });
  ApplyBox(m_cbAutoSave, [setting](bool on) { setting->setAutoSave(on); });
  ApplyBox(m_cbUSBBackChannel, [setting](bool on) { setting->setUSBBackChannelEnable(on); });
  ApplyBox(m_cbRemoteCursor, [setting](bool on) { setting->setRemoteCursorEnable(on); });
  // The list holds shown names while the lookup takes list names, so "Chinese(Simplified)" becomes
  // "Chinese_Simplified" before its code is fetched.
  const QString name = LanguageNameOf(m_cbbLanguage->currentText());
  ApplyBox(m_cbAutoPlay, [setting](bool on) { setting->setAutoPlay(on); });
  const QString code = GUIService::GetDefaultGUIService()->getLanguageCodeFromName(name);
  // Without a readable language list there is nothing to choose from: the stored
  // code stays.
  if (!code.isNull()) setting->setLanCode(code);
  // Released only after the code has been looked up; the pointer from an earlier
  // GetDefaultGUIService call must not be used past this point.
  GUIService::ReleaseDefaultGUIService();
  // The alert only informs: its answer goes to an empty callback, and the setters have already
  // been called when it is raised.
  ShellAlerts::ShowSheet(m_ApplyAlert, nullptr, [](int) {});
  close();
}

void AdvancedOptionsController::OnAutoPlayEnableChanged() {
  // Only the box's availability changes; its tick stays, including one the user has not applied
  // yet.
  if (m_cbAutoPlay != nullptr) m_cbAutoPlay->setEnabled(m_Setting->AutoPlayEnable());
}

void AdvancedOptionsController::OnAutoPlayChanged() {
  // The stored value replaces a tick not yet applied. setChecked writes no setting here, so the
  // change does not start another one.
  if (m_cbAutoPlay != nullptr) m_cbAutoPlay->setChecked(m_Setting->AutoPlay());
}

QString AdvancedOptionsController::DisplayNameOf(const QString& languageName) {
  // Only the two Chinese names differ when shown; other names, an empty one included, pass through
  // unchanged.
  if (languageName == QLatin1String(kTraditionalName)) return QString::fromLatin1(kTraditionalShown);
  if (languageName == QLatin1String(kSimplifiedName)) return QString::fromLatin1(kSimplifiedShown);
  return languageName;
}

QString AdvancedOptionsController::LanguageNameOf(const QString& displayName) {
  // Reverses DisplayNameOf: "Chinese_Traditional" is shown as "Chinese(Traditional)" and comes
  // back as "Chinese_Traditional". An empty text, as when no language is selected, stays empty.
  if (displayName == QLatin1String(kTraditionalShown)) return QString::fromLatin1(kTraditionalName);
  if (displayName == QLatin1String(kSimplifiedShown)) return QString::fromLatin1(kSimplifiedName);
  return displayName;
}
