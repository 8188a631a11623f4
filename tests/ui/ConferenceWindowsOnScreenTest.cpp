// The conference windows as the test's X server shows them, read back from its
// root window: the admin panel with three attendees, one marked as presenter, and
// the chosen joiner's preview of a JPEG sent in pieces as a joiner sends it; the
// administrator login window with its captions, fields and buttons where the
// shipped skin puts them and the typed password shown as dots only.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QModelIndex>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTableView>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DataHandlerApple.h"
#include "app/FacadeSelectors.h"
#include "app/NotificationInfo.h"
#include "app/OVCJoiner.h"
#include "app/OVCServer.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/ResourceFolder.h"
#include "support/app/FakePlaybackController.h"
#include "support/kit/KitTime.h"
#include "support/ui/ScreenProbe.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanel.h"
#include "ui/AdminControlPanelController.h"
#include "ui/AttendeeListModel.h"
#include "ui/ConferenceWindowsRig.h"
#include "ui/JoinerPreviewLink.h"
#include "ui/JoinerPreviewer.h"
#include "ui/ServerWindowsRig.h"
#include "ui/XcbTestApp.h"

namespace conference_windows_on_screen_test {

using uitest::kWaitSeconds;

constexpr char kOwnerId[] = "Brisola_Host_me";
constexpr char kA[] = "Brisola_ClientA_one";
constexpr char kB[] = "Brisola_ClientB_two";
constexpr uint32_t kTicket = 9;
// Per channel, after JPEG and the preview's scaling.
constexpr int kJpegTolerance = 24;

const QColor kOuter(20, 60, 200);
const QColor kCentre(230, 140, 30);

// A picture of |size| in kOuter with a kCentre square in its middle half, as JPEG.
QByteArray CentredSquareJpeg(const QSize& size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(kOuter);
  for (int y = size.height() / 4; y < size.height() * 3 / 4; ++y) {
    for (int x = size.width() / 4; x < size.width() * 3 / 4; ++x) image.setPixelColor(x, y, kCentre);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPG", 90));
  return bytes;
}

// The events of one picture as a joiner sends them: the 8-byte big-endian length,
// then pieces of at most 0x8000.
std::vector<std::vector<uint8_t>> PictureEvents(const QByteArray& picture) {
  std::vector<std::vector<uint8_t>> events;
  std::vector<uint8_t> header;
  for (int shift = 56; shift >= 0; shift -= 8) {
    header.push_back(static_cast<uint8_t>(static_cast<uint64_t>(picture.size()) >> shift));
  }
  events.push_back(header);
  for (qsizetype offset = 0; offset < picture.size(); offset += 0x8000) {
    const qsizetype count = std::min<qsizetype>(0x8000, picture.size() - offset);
    events.emplace_back(picture.begin() + offset, picture.begin() + offset + count);
  }
  return events;
}

// The conference controller as a previewer sees it: exchanges opened at once, the
// picture requests counted, data events delivered on the caller's thread.
class PictureLink : public JoinerPreviewLink {
 public:
  bool Command(const QString&, const QVariantMap&, TwoObjectSelector returnSelector) override {
    QVariantMap answer{{"ErrorCode", QVariant(0)},
                       {"MsgExchangeID", QVariant(uint(21))},
                       {"DataExchangeID", QVariant(uint(22))}};
    QVariant out;
    returnSelector(QVariant(answer), out);
    return true;
  }
  bool IssueCommand2Peer(const QString&, const QVariantMap&, uint32_t, TwoObjectSelector) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    return true;
  }
  uint32_t RegisterDataReceiver(DataHandlerApple::Selector selector) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = std::move(selector);
    return kTicket;
  }
  void UnregisterDataReceiver(uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
  }
  bool LeaveExchanges(uint32_t, uint32_t) override { return true; }

  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The events of the own ticket, in order; false without a receiver.
  bool Deliver(const std::vector<std::vector<uint8_t>>& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_) return false;
    for (std::vector<uint8_t> bytes : events) {
      QVariantMap dictionary{{"Ticket", QVariant(uint(kTicket))},
                             {"Event", QVariant(uint(2))},
                             {"DataLen", QVariant(uint(bytes.size()))},
                             {"Result", QVariant(0)},
                             {"Data", QVariant::fromValue(NotificationInfo(bytes.data()))}};
      receiver_(dictionary);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  DataHandlerApple::Selector receiver_;  // guarded by mutex_
  int requests_ = 0;                     // guarded by mutex_
};

bool ScreenShowsWidget(QWidget* widget, const QRect& local, QImage* shown = nullptr) {
  return uitest::ScreenShowsWidget(widget, local, kWaitSeconds, shown);
}
bool ScreenShowsWidget(QWidget* widget, QImage* shown = nullptr) {
  return uitest::ScreenShowsWidget(widget, kWaitSeconds, shown);
}

bool Exposed(QWidget* window) {
  return RunLoopWaitUntil(
      false,
      [&] { return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed(); },
      kWaitSeconds);
}

// ---- The admin panel ----

class AdminPanelFixture : public uitest::ServerWindowsRig {
 protected:
  AdminPanelFixture() : ServerWindowsRig(kOwnerId) {}
  void SetUp() override {
    ServerWindowsRig::SetUp();
    if (HasFatalFailure()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  }
  void ReleaseWindows() override { admin_.reset(); }

  // The admin panel over the receiver's list {A, B, own}: the marks at full
  // opacity at once, previews over the test's link.
  void ShowPanel() {
    apptest::FakeControllerScript script;
    Map list;
    list["j0"] = QVObj(std::string(kOwnerId));
    list["j1"] = QVObj(std::string(kB));
    list["j2"] = QVObj(std::string(kA));
    script.answersByName["GetJoinerList"] = list;
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
    Login(script, 0x10000);
    if (HasFatalFailure()) return;
    qvui::ControlPanelSeams seams = PanelSeams();
    // Not owned: the fixture's panel.
    shell_.adminPanel = [this] {
      return std::shared_ptr<::AdminControlPanelController>(std::shared_ptr<void>(), admin_.get());
    };
    seams.markFade = [](QGraphicsOpacityEffect* effect, int) { effect->setOpacity(1.0); };
    seams.makePreviewer = [this](const QString& joinerId) -> std::unique_ptr<JoinerPreviewer> {
      JoinerPreviewer::Options options;
      options.openWaitSeconds = kWaitSeconds;
      options.tickMs = 3600 * 1000;  // one request: the first
      return JoinerPreviewer::Create(joinerId, link_, options);
    };
    admin_ = std::make_unique<qvui::AdminControlPanelController>(std::move(seams));
    admin_->ControlFeature(mirror_);
    ASSERT_GE(server_->EnableConferenceControl(QStringLiteral("admin-7"), QStringLiteral("pw-7")), 0);
    ASSERT_EQ(server_->CurrentControlMode(), 1);
    admin_->showWindow();
    ASSERT_NE(admin_->Panel(), nullptr);
    ASSERT_TRUE(Exposed(admin_->Panel()));
  }

  // A row's text cell, in the panel's coordinates.
  QRect RowCell(int row) const {
    QTableView* table = admin_->GetAttendedList();
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    return QRect(table->viewport()->mapTo(admin_->Panel(), cell.topLeft()), cell.size());
  }

  std::shared_ptr<PictureLink> link_ = std::make_shared<PictureLink>();
  std::unique_ptr<qvui::AdminControlPanelController> admin_;
};

using ConferenceWindowsOnScreenTest = uitest::XcbTestAppOn<AdminPanelFixture>;

TEST_F(ConferenceWindowsOnScreenTest, AdminPanelShowsThreeAttendeesTheMarkAndThePreview) {
  ASSERT_NO_FATAL_FAILURE(ShowPanel());
  AdminControlPanel* panel = admin_->Panel();
  ASSERT_EQ(admin_->AttendeeModel()->rowCount(), 3);
  EXPECT_EQ(admin_->JoinerCountText().toStdString(), "3 Joiners");

  // A presents: the mark shows in its row on the screen, and goes when it stops;
  // B's row stays as it was.
  ASSERT_EQ(admin_->GetJoinerName(0).toStdString(), kA);
  QLabel* markA = admin_->AttendeeMark(0);
  QLabel* markB = admin_->AttendeeMark(1);
  ASSERT_TRUE(markA != nullptr && markB != nullptr);
  QImage idleA;
  QImage idleB;
  ASSERT_TRUE(ScreenShowsWidget(markA, &idleA));
  ASSERT_TRUE(ScreenShowsWidget(markB, &idleB));
  const std::shared_ptr<OVCJoiner> a = server_->Joiners().at(QLatin1String(kA));
  admin_->ChangeAttendeeStatusInAttendeeList(a.get(), qvui::AttendeeListModel::kPresenting);
  EXPECT_FALSE(markA->pixmap().isNull());
  QImage markedA;
  QImage stillB;
  EXPECT_TRUE(ScreenShowsWidget(markA, &markedA));
  EXPECT_TRUE(ScreenShowsWidget(markB, &stillB));
  EXPECT_NE(markedA, idleA) << "the presenter's mark is not on the screen";
  EXPECT_EQ(stillB, idleB) << "an attendee that does not present shows a mark";
  admin_->ChangeAttendeeStatusInAttendeeList(a.get(), 5);
  QImage stoppedA;
  EXPECT_TRUE(ScreenShowsWidget(markA, &stoppedA));
  EXPECT_EQ(stoppedA, idleA) << "the mark stays after the attendee stopped";
  admin_->ChangeAttendeeStatusInAttendeeList(a.get(), qvui::AttendeeListModel::kPresenting);
  EXPECT_TRUE(ScreenShowsWidget(markA, &markedA));
  EXPECT_NE(markedA, idleA);

  // The three rows and the count on the screen, each row its own text.
  std::vector<QImage> rows(3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_TRUE(ScreenShowsWidget(panel, RowCell(row), &rows[static_cast<size_t>(row)])) << "row " << row;
  }
  EXPECT_NE(rows[0], rows[1]);
  EXPECT_NE(rows[1], rows[2]);
  EXPECT_NE(rows[0], rows[2]);
  EXPECT_TRUE(ScreenShowsWidget(panel->lbJoinerCount()));

  // B chosen: one picture asked for; its JPEG arrives in pieces from a worker.
  QLabel* preview = panel->imJoinerPreview();
  ASSERT_FALSE(preview->size().isEmpty());
  ASSERT_TRUE(admin_->SelectAttendeeRow(1));
  ASSERT_TRUE(admin_->HasCurrentPreviewer());
  ASSERT_EQ(link_->Requests(), 1);
  const QRect centre(preview->width() / 2 - 8, preview->height() / 2 - 8, 16, 16);
  const QRect centreOnScreen(preview->mapToGlobal(centre.topLeft()), centre.size());
  EXPECT_LT(uitest::ShareOfColour(uitest::ScreenProbe(centreOnScreen), kCentre.rgb(), kJpegTolerance), 0.5)
      << "the centre shows the picture before it came";
  bool delivered = false;
  std::thread joiner([&] { delivered = link_->Deliver(PictureEvents(CentredSquareJpeg(QSize(480, 270)))); });
  joiner.join();
  ASSERT_TRUE(delivered);
  const bool shown = RunLoopWaitUntil(
      false,
      [&] { return uitest::ShareOfColour(uitest::ScreenProbe(centreOnScreen), kCentre.rgb(), kJpegTolerance) > 0.95; },
      kWaitSeconds);
  EXPECT_TRUE(shown) << "centre on the screen " << std::hex << uitest::ScreenProbe(centreOnScreen).pixel(8, 8);
  // The picture fills the view: near its corners the outer colour.
  const QRect corner(preview->width() / 10, preview->height() / 10, 6, 6);
  EXPECT_GT(uitest::ShareOfColour(uitest::ScreenProbe(QRect(preview->mapToGlobal(corner.topLeft()), corner.size())),
                                  kOuter.rgb(), kJpegTolerance),
            0.95);
  EXPECT_EQ(admin_->m_pCurrentPreviewer()->PicturesShown(), 1);
}

// ---- The administrator login window ----

class AdminLoginFixture : public conference_windows_test::ConferenceWindowsRig {
 protected:
  void SetUp() override {
    ConferenceWindowsRig::SetUp();
    if (HasFatalFailure()) return;
    SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  }
  void ReleaseWindows() override { login_.reset(); }
  std::unique_ptr<AdminAuthWindowController> login_;
};

using AdminLoginOnScreenTest = uitest::XcbTestAppOn<AdminLoginFixture>;

TEST_F(AdminLoginOnScreenTest, ControlsShowWhereTheSkinPutsThemAndThePasswordAsDots) {
  Login(AdminScript());
  login_ = std::make_unique<AdminAuthWindowController>(Seams());
  login_->showWindow();
  AdminAuthWindow* window = login_->AuthWindow();
  ASSERT_TRUE(Exposed(window));
  // Away from the field, so that no blinking cursor takes part in the pictures.
  window->ButtonOk()->setFocus();
  window->PasswordText()->setText(QStringLiteral("adm-typed-5531"));

  const std::vector<QWidget*> controls = {window->User(),         window->AdminNameText(), window->Password(),
                                          window->PasswordText(), window->ButtonOk(),      window->ButtonCancel()};
  // The window's empty background, where no control is.
  QRect empty(QPoint(0, 0), QSize(4, 4));
  for (QWidget* control : controls) ASSERT_FALSE(control->geometry().intersects(empty));
  QImage background;
  ASSERT_TRUE(ScreenShowsWidget(window, empty, &background));
  const QRgb backgroundColour = background.pixel(1, 1);
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    ASSERT_TRUE(control->isVisible());
    QImage shown;
    EXPECT_TRUE(ScreenShowsWidget(window, control->geometry(), &shown));
    // Something of its own is drawn there, not the bare background.
    EXPECT_LT(uitest::ShareOfColour(shown, backgroundColour, 2), 0.98);
  }

  // The typed password shows as dots: another one of the same length looks the
  // same on the screen, an empty field does not.
  QImage typed;
  ASSERT_TRUE(ScreenShowsWidget(window->PasswordText(), &typed));
  window->PasswordText()->setText(QStringLiteral("ZZZZZZZZZZZZZZ"));
  QImage other;
  ASSERT_TRUE(ScreenShowsWidget(window->PasswordText(), &other));
  EXPECT_EQ(typed, other);
  window->PasswordText()->clear();
  QImage cleared;
  ASSERT_TRUE(ScreenShowsWidget(window->PasswordText(), &cleared));
  EXPECT_NE(typed, cleared);
}

}  // namespace conference_windows_on_screen_test
