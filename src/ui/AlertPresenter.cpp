#include "ui/AlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "app/ShellParts.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"

namespace {

// The box's property that holds its alert's tag.
constexpr char kTagProperty[] = "qvAlertTag";

// Fills |box| with the alert's texts (plain text) and buttons, in order; the first
// is the default. Answers the buttons in the alert's order.
QList<QAbstractButton*> FillAlertBox(QMessageBox* box, const ShellAlerts::Alert& alert) {
  box->setTextFormat(Qt::PlainText);
  box->setText(alert.messageText);
  box->setInformativeText(alert.informativeText);
  // The informative label guesses its format from the text; a text of the network
  // or of a file must never turn into markup.
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  QStringList titles = alert.buttons;
  if (titles.isEmpty()) titles << QStringLiteral("OK");
  QList<QAbstractButton*> buttons;
  for (qsizetype i = 0; i < titles.size(); ++i) {
    // Escape presses the second button (the alternate), as a Cancel would be.
    const QMessageBox::ButtonRole role = i == 0   ? QMessageBox::AcceptRole
                                         : i == 1 ? QMessageBox::RejectRole
                                                  : QMessageBox::ActionRole;
    buttons << box->addButton(titles[i], role);
  }
  box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
  if (!alert.tag.isEmpty()) box->setProperty(kTagProperty, alert.tag);
  return buttons;
}

// The closed alert |box| held the keyboard (or nobody did): it goes back to
// |beneath|, the program's window the alert stood on. Without a window manager
// the X server would leave it on the root window, and typing would be lost. The
// window's own focused control takes it again (the discovery window's code field).
// Before the alert's answer runs, so that a window that answer opens takes it.
void GiveKeyboardBack(const QMessageBox* box, QWidget* beneath) {
  const QWidget* const active = QApplication::activeWindow();
  // Another window has it (one the user went to while the alert stayed open).
  if (active != nullptr && active != box && active->isVisible()) return;
  if (beneath == nullptr || beneath == box || !beneath->isVisible()) return;
  beneath->activateWindow();
}

int PressedIndex(const QMessageBox* box, const QList<QAbstractButton*>& buttons) {
  QAbstractButton* const pressed = box->clickedButton();
  if (pressed == nullptr) return -1;
  return static_cast<int>(buttons.indexOf(pressed));
}

}  // namespace

AlertPresenter::AlertPresenter() = default;

AlertPresenter::~AlertPresenter() { CloseOpenSheets(); }

int AlertPresenter::RunModal(const Alert& alert) { return RunModalBox(alert, false); }

int AlertPresenter::RunSessionModal(const Alert& alert) { return RunModalBox(alert, true); }

int AlertPresenter::RunModalBox(const Alert& alert, bool ofSession) {
  if (ProgramExitBegun()) return kOtherReturn;
  QMessageBox box;
  const QList<QAbstractButton*> buttons = FillAlertBox(&box, alert);
  box.setWindowModality(Qt::ApplicationModal);
  if (ofSession) {
    m_SessionModals.erase(std::remove_if(m_SessionModals.begin(), m_SessionModals.end(),
                                         [](const QPointer<QMessageBox>& open) { return open.isNull(); }),
                          m_SessionModals.end());
    m_SessionModals.emplace_back(&box);
  }
  if (!alert.tag.isEmpty()) {
    std::erase_if(m_TaggedModals, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
    m_TaggedModals.emplace_back(&box);
  }
  // A modal alert stands on the window that had the keyboard.
  const QPointer<QWidget> beneath(QApplication::activeWindow());
  box.exec();
  if (!ProgramExitBegun()) GiveKeyboardBack(&box, beneath.data());
  return PressedIndex(&box, buttons);
}

void AlertPresenter::EndSessionAlerts() {
  std::vector<QPointer<QMessageBox>> open;
  open.swap(m_SessionModals);
  for (QPointer<QMessageBox>& box : open) {
    if (box.isNull() || !box->isVisible()) continue;
    LOG(LS_INFO) << "AlertPresenter: an alert of the ended session is closed";
    // Hidden now; its exec() returns, without a button, once this handler has.
    box->done(-1);
  }
  // The sheets on windows: those windows are the session's (the panels and the
  // windows they open). Each goes unanswered, so no Yes is taken from a question
  // nobody answered; free-standing ones (on no window) and the alerts above a
  // window stay.
  std::vector<QPointer<QMessageBox>> kept;
  std::vector<QPointer<QMessageBox>> sheets;
  sheets.swap(m_Sheets);
  for (QPointer<QMessageBox>& box : sheets) {
    if (box.isNull()) continue;
    const bool above = std::any_of(m_Above.begin(), m_Above.end(),
                                   [&box](const QPointer<QMessageBox>& open) { return open.data() == box.data(); });
    if (above || box->parentWidget() == nullptr) {
      kept.push_back(box);
      continue;
    }
    LOG(LS_INFO) << "AlertPresenter: a sheet of the ended session is closed";
    QObject::disconnect(box.data(), &QMessageBox::finished, nullptr, nullptr);
    // Hidden now, deleted later: this may run inside a handler of its own.
    box->done(-1);
    box->deleteLater();
  }
  // Sheets begun meanwhile (none: done() answers nobody now) come after the kept.
  kept.insert(kept.end(), m_Sheets.begin(), m_Sheets.end());
  m_Sheets.swap(kept);
}

void AlertPresenter::EndAlerts(const QString& tag) {
  if (tag.isEmpty()) return;
  std::vector<QPointer<QMessageBox>> open = m_TaggedModals;
  open.insert(open.end(), m_Sheets.begin(), m_Sheets.end());
  for (QPointer<QMessageBox>& box : open) {
    if (box.isNull() || !box->isVisible() || box->property(kTagProperty).toString() != tag) continue;
    LOG(LS_INFO) << "AlertPresenter: an alert a later event took back is closed";
    // A modal one's exec() returns once this handler has; a sheet or an alert
    // above a window answers now and goes later (deleted on close).
    box->done(-1);
  }
}

void AlertPresenter::BeginSheet(const Alert& alert, ShellWindow* owner,
                               std::function<void(int code)> answer) {
  if (ProgramExitBegun()) return;
  // A window of the windows' layer is also its widget; another owner (or none)
  // gets a free-standing box that blocks nothing.
  QWidget* const window = WidgetOf(owner);
  QMessageBox* box = Track(alert, window, std::move(answer));
  if (window != nullptr) {
    box->open();  // window-modal on the owner
  } else {
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
}

void AlertPresenter::BeginAbove(const Alert& alert, ShellWindow* window,
                               std::function<void(int code)> answer) {
  if (ProgramExitBegun()) return;
  // The window as the box's parent makes the box a dialog transient for it:
  // centred on it, and kept above it by a window manager.
  QMessageBox* box = Track(alert, WidgetOf(window), std::move(answer));
  box->setWindowModality(Qt::NonModal);
  std::erase_if(m_Above, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
  m_Above.emplace_back(box);
  box->show();
  // Shown last, so in front; and it takes the keyboard, for Return to close it.
  box->raise();
  box->activateWindow();
}

bool AlertPresenter::RaiseAlertsAbove() {
  std::erase_if(m_Above, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
  QMessageBox* last = nullptr;
  for (const QPointer<QMessageBox>& box : m_Above) {
    if (!box->isVisible()) continue;
    // Mapped anew: a window shown just before (a panel) takes the keyboard only
    // once the X server has mapped it; the box, mapped after it, takes it after.
    box->hide();
    box->show();
    box->raise();
    last = box.data();
  }
  if (last == nullptr) return false;
  last->activateWindow();
  return true;
}

QWidget* AlertPresenter::WidgetOf(ShellWindow* window) {
  QWidget* const widget = dynamic_cast<QWidget*>(window);
  if (window != nullptr && widget == nullptr) {
    LOG(LS_INFO) << "AlertPresenter: the alert's window is no widget; shown apart from it";
  }
  return widget != nullptr ? widget->window() : nullptr;
}

QMessageBox* AlertPresenter::Track(const Alert& alert, QWidget* parent,
                                   std::function<void(int code)> answer) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const QList<QAbstractButton*> buttons = FillAlertBox(box, alert);
  const QPointer<QWidget> beneath(parent);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, beneath, buttons, answer = std::move(answer)](int) {
                     if (!ProgramExitBegun()) GiveKeyboardBack(box, beneath.data());
                     const int index = PressedIndex(box, buttons);
                     const int code = index == 0   ? kDefaultReturn
                                      : index == 1 ? kAlternateReturn
                                                   : kOtherReturn;
                     if (answer) answer(code);
                   });
  m_Sheets.erase(std::remove_if(m_Sheets.begin(), m_Sheets.end(),
                                [](const QPointer<QMessageBox>& open) { return open.isNull(); }),
                 m_Sheets.end());
  m_Sheets.emplace_back(box);
  return box;
}

void AlertPresenter::PresentError(const QString& domain, int code, const QString& description) {
  if (ProgramExitBegun()) return;
  QMessageBox box;
  box.setIcon(QMessageBox::Critical);
  Alert alert;
  alert.messageText = description;
  alert.informativeText = QStringLiteral("%1 (%2)").arg(domain).arg(code);
  FillAlertBox(&box, alert);
  box.setWindowModality(Qt::ApplicationModal);
  const QPointer<QWidget> beneath(QApplication::activeWindow());
  box.exec();
  if (!ProgramExitBegun()) GiveKeyboardBack(&box, beneath.data());
}

void AlertPresenter::Quit(int status) { QCoreApplication::exit(status); }

void AlertPresenter::HideWindowsForExit() {
  // The open sheets close unanswered now, but go only with CloseOpenSheets: a
  // window's deletion waits on the X server (its image's shared memory is detached
  // with a checked request), which the Exit must not.
  std::vector<QPointer<QMessageBox>> open;
  open.swap(m_Sheets);
  for (QPointer<QMessageBox>& box : open) {
    if (box.isNull()) continue;
    QObject::disconnect(box.data(), &QMessageBox::finished, nullptr, nullptr);
    m_ClosedAtExit.push_back(box);
  }
  // Taken off the screen, not deleted: their owners let them go as the program
  // ends. Each unmapping is sent to the X server as it is made, so the windows
  // are gone while the Exit still waits on the receiver.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) TakeOffScreenWithoutRoundTrip(window);
  }
}

void AlertPresenter::TakeOffScreenWithoutRoundTrip(QWidget* window) {
  const bool dialog = qobject_cast<QDialog*>(window) != nullptr;
  const auto takeOff = [window, dialog] {
    // A dialog is hidden: closed, it would answer its owner.
    if (dialog) {
      window->hide();
      return;
    }
    // The program's own windows are closed instead: hiding one whose control is
    // the pointer's last (the Exit just clicked) asks the X server where the
    // pointer is and waits for the answer; a closing window's controls ask
    // nothing. No quit comes of the close: the Exit orders its own.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->close();
  };
  QWindow* const handle = window->windowHandle();
  // Once it has unmapped a modal window, the xcb platform asks the X server where
  // the pointer is and which window lies under it (for that window's enter event):
  // round trips that a busy server answers late.
  if (handle == nullptr || !handle->isModal() || window->windowModality() == Qt::NonModal ||
      window->testAttribute(Qt::WA_DontShowOnScreen)) {
    takeOff();
    return;
  }
  // Taken off the screen as Qt takes a window it does not show (a native dialog's):
  // unmapped while its window is not modal, so nothing is asked; Qt keeps it among
  // the modal windows meanwhile. The widget's hiding then takes it out of them and
  // lets the windows it blocked have input again.
  const Qt::WindowModality modality = handle->modality();
  handle->setModality(Qt::NonModal);
  window->setAttribute(Qt::WA_DontShowOnScreen, true);
  handle->setModality(modality);
  takeOff();
  window->setAttribute(Qt::WA_DontShowOnScreen, false);
}

void AlertPresenter::CloseOpenSheets() {
  std::vector<QPointer<QMessageBox>> open;
  open.swap(m_Sheets);
  open.insert(open.end(), m_ClosedAtExit.begin(), m_ClosedAtExit.end());
  m_ClosedAtExit.clear();
  for (QPointer<QMessageBox>& box : open) {
    if (box.isNull()) continue;
    // An alert open when the application ends never answers.
    QObject::disconnect(box.data(), &QMessageBox::finished, nullptr, nullptr);
    delete box.data();
  }
}
