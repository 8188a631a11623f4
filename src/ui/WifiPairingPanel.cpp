/*
 * Builds the pairing window's controls at fixed pixel positions and leaves the window showing its
 * first step. The helpers create a control under a parent, name it and apply a common look; the
 * constructor calls them in stacking order and keeps the pointers in members for the code that
 * drives the window. Both steps and the typed-address entry share one widget, so switching between
 * them means showing and hiding controls, not building new ones. No signals are connected and no
 * button images are set here.
 */
#include "ui/WifiPairingPanel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"

namespace {

// The lists' rows are this high.
constexpr int kPairingRowHeight = 22;

// The base of the other control helpers, except MakeOutletList. The parent owns the result, and
// the frame is in the parent's coordinates. The constructor passes the member's own name as object
// name, so a lookup by name finds the same control.
template <class Control>
Control* MakeOutlet(QWidget* parent, const char* name, const QRect& frame) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(frame);
  return control;
}

QLabel* MakeOutletLabel(QWidget* parent, const char* name, const QRect& frame, const char* caption) {
  QLabel* label = MakeOutlet<QLabel>(parent, name, frame);
  // Qt's default is to detect rich text; plain text shows a caption set later exactly as it is,
  // even if it looks like markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromLatin1(caption));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

QLineEdit* MakeOutletField(QWidget* parent, const char* name, const QRect& frame, bool secure) {
  QLineEdit* field = MakeOutlet<QLineEdit>(parent, name, frame);
  // Masks what is typed; the field's text() still returns the real characters.
  if (secure) field->setEchoMode(QLineEdit::Password);
  return field;
}

CustomShapeButton* MakeOutletButton(QWidget* parent, const char* name, const QRect& frame) {
  CustomShapeButton* button = MakeOutlet<CustomShapeButton>(parent, name, frame);
  QFont font = button->font();
  font.setBold(true);
  // Sized in pixels, like the frames, so the caption keeps its proportion to the button whatever
  // the font DPI.
  font.setPixelSize(14);
  button->setFont(font);
  button->setTextColor(Qt::white);
  return button;
}

// A table that fills its scroll view: one column, no headers, whole rows chosen
// one at a time, never edited in place.
QTableView* MakeOutletList(QWidget* scrollView, const char* name) {
  auto* table = new QTableView(scrollView);
  table->setObjectName(QString::fromLatin1(name));
  // The layout gives the table its size, which is why this helper takes no frame: the table
  // follows its container, and the zero margins let it reach the edges.
  auto* layout = new QVBoxLayout(scrollView);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table);
  table->horizontalHeader()->hide();
  // The only column is also the last one, so it takes the full width even though the header is
  // hidden.
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  // Fixed mode keeps rows from being resized by the user or to their contents, so the default size
  // set next holds for them. At 22 pixels a row, the 260-pixel list shows 11 whole rows and the
  // 105-pixel one shows 4.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(kPairingRowHeight);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setShowGrid(false);
  table->setWordWrap(false);
  // The window's background shows through the list; names are white on it.
  table->setFrameShape(QFrame::NoFrame);
  QPalette palette = table->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Text, Qt::white);
  table->setPalette(palette);
  // The viewport is a separate child widget that lies behind the rows, so its own background fill
  // has to be turned off too.
  table->viewport()->setAutoFillBackground(false);
  return table;
}

}  // namespace

WifiPairingPanel::WifiPairingPanel(QWidget* parent) : ShellWindowWidget<BorderlessWindow>(parent) {
  setObjectName(QStringLiteral("WifiPairingPanel"));
  resize(kDefinitionSize);

  imClose = MakeOutlet<CustomShapeButton>(this, "imClose", QRect(310, 14, 33, 33));
  imMin = MakeOutlet<CustomShapeButton>(this, "imMin", QRect(265, 14, 33, 33));
  imWifiRefresh = MakeOutlet<CustomShapeButton>(this, "imWifiRefresh", QRect(229, 72, 18, 21));
  // Has the same frame as imWifiRefresh and is created after it, so it lies on top and turns in
  // the place of the button's image.
  cpiWifiRefresh = MakeOutlet<BusyIndicator>(this, "cpiWifiRefresh", QRect(229, 72, 18, 21));
  cpiWifiRefresh->setAnimatedWhileShown(true);
  cpiWifiRefresh->hide();
  imTrash = MakeOutlet<CustomShapeButton>(this, "imTrash", QRect(256, 72, 18, 21));
  imFindByIP = MakeOutlet<CustomShapeButton>(this, "imFindByIP", QRect(207, 76, 14, 14));
  // Hidden on its own here; the loop at the end does not include it.
  imFindByIP->hide();
  imWifiScrollView = MakeOutlet<QWidget>(this, "imWifiScrollView", QRect(0, 165, 221, 260));
  imDeviceAndAPList = MakeOutletList(imWifiScrollView, "imDeviceAndAPList");
  // Overlaps the list, which spans x 0 to 221 and y 165 to 425. Siblings created later are stacked
  // higher, so creating this button before imWifiScrollView would put its left part under the
  // list. The same goes for lbVersionNum.
  imSelect = MakeOutletButton(this, "imSelect", QRect(170, 358, 110, 43));
  lbVersionNum = MakeOutletLabel(this, "lbVersionNum", QRect(49, 374, 100, 22), "");

  lbWifiPwd = MakeOutletLabel(this, "lbWifiPwd", QRect(389, 80, 140, 25), "Wi-Fi password:");
  imWifiPwd = MakeOutletField(this, "imWifiPwd", QRect(391, 101, 225, 25), true);
  imOK = MakeOutletButton(this, "imOK", QRect(512, 130, 110, 32));
  lbDeviceUnderAP = MakeOutletLabel(this, "lbDeviceUnderAP", QRect(389, 174, 140, 25), "Devices under this AP:");
  // Covers the lower 105 pixels of the first list, both ending at y 425, so showing it hides that
  // part of the list.
  imDeviceScrollView = MakeOutlet<QWidget>(this, "imDeviceScrollView", QRect(0, 320, 223, 105));
  imDeviceList2 = MakeOutletList(imDeviceScrollView, "imDeviceList2");
  imDeviceRefresh = MakeOutlet<CustomShapeButton>(this, "imDeviceRefresh", QRect(591, 169, 22, 26));
  cpiDeviceRefresh = MakeOutlet<BusyIndicator>(this, "cpiDeviceRefresh", QRect(591, 169, 22, 26));
  cpiDeviceRefresh->setAnimatedWhileShown(true);
  cpiDeviceRefresh->hide();
  lbLoginCode = MakeOutletLabel(this, "lbLoginCode", QRect(389, 317, 140, 25), "Login code:");
  imLoginCode = MakeOutletField(this, "imLoginCode", QRect(391, 341, 225, 22), true);
  imDeviceOK = MakeOutletButton(this, "imDeviceOK", QRect(512, 363, 110, 32));
  cbDeviceSave = MakeOutlet<QCheckBox>(this, "cbDeviceSave", QRect(451, 369, 61, 18));
  cbDeviceSave->setText(QStringLiteral("Save"));
  QPalette saveText = cbDeviceSave->palette();
  saveText.setColor(QPalette::WindowText, Qt::white);
  cbDeviceSave->setPalette(saveText);
  // Overlaps lbDeviceUnderAP between y 187 and 199, so the two captions would draw over each other
  // if both were shown.
  lbInputIP = MakeOutletLabel(this, "lbInputIP", QRect(408, 187, 140, 25), "IP address:");
  InputIP = MakeOutletField(this, "InputIP", QRect(391, 207, 232, 25), false);

  // Step 1 until the scenes say otherwise: the second step's controls and the
  // typed-address controls are hidden.
  for (QWidget* control : {static_cast<QWidget*>(lbWifiPwd), static_cast<QWidget*>(imWifiPwd),
                           static_cast<QWidget*>(imOK), static_cast<QWidget*>(lbDeviceUnderAP),
                           imDeviceScrollView, static_cast<QWidget*>(imDeviceRefresh),
                           static_cast<QWidget*>(lbLoginCode), static_cast<QWidget*>(imLoginCode),
                           static_cast<QWidget*>(imDeviceOK), static_cast<QWidget*>(cbDeviceSave),
                           static_cast<QWidget*>(lbInputIP), static_cast<QWidget*>(InputIP)}) {
    // An explicit hide is needed: Qt shows a child along with its parent unless the child was
    // hidden itself. imDeviceList2 needs no entry because it goes with imDeviceScrollView, and
    // cpiDeviceRefresh was hidden when it was made.
    control->hide();
  }
}

// Nothing to free by hand: the controls descend from the panel, and Qt deletes children with their
// parent.
WifiPairingPanel::~WifiPairingPanel() = default;
