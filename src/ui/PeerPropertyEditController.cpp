/*
 * Shows a modal sheet with a receiver's name, address, radio band and the application's version,
 * and answers a field map. edit builds or reuses the sheet through Load, fills it and blocks in
 * exec; the Ok button runs done, which gathers the fields and closes the sheet, while a rejection
 * leaves the saved map as it came in. m_SavedFields carries the answer from those handlers back to
 * edit. The sheet can be destroyed together with its owner's window, so m_Sheet is checked before
 * the raw label and field pointers are used.
 */
#include "ui/PeerPropertyEditController.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <vector>

#include "ui/WindowTexts.h"

namespace {

// A value to read, not to edit: no frame, on the sheet's own background.
QLineEdit* ValueField(const char* name, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setReadOnly(true);
  field->setFrame(false);
  QPalette palette = field->palette();
  // A read-only line edit still paints its Base colour, so Base takes the Window colour. All three
  // groups are set, or the field would change its background when the window loses focus or is
  // disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
  }
  field->setPalette(palette);
  field->setMinimumWidth(200);
  return field;
}

QLabel* TitleLabel(const char* name, const char* text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  // Keeps QLabel from detecting markup in a text and rendering it as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromLatin1(text));
  return label;
}

}  // namespace

PeerPropertyEditController::PeerPropertyEditController() = default;

// m_Sheet becomes null if the owner's window has already destroyed the sheet, and deleting null
// does nothing, so there is no double delete.
PeerPropertyEditController::~PeerPropertyEditController() {
  // The sheet belongs to its owner's window while it has one; it goes with us.
  delete m_Sheet.data();
}

void PeerPropertyEditController::Load(QWidget* owner) {
  QWidget* const parent = owner != nullptr ? owner->window() : nullptr;
  if (m_Sheet != nullptr) {
    // The flags are passed again because setParent without them clears the window flags, and the
    // dialog would become a plain child embedded in the new parent.
    if (m_Sheet->parentWidget() != parent) m_Sheet->setParent(parent, m_Sheet->windowFlags());
    return;
  }
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QStringLiteral("PeerPropertyEdit"));
  auto* layout = new QVBoxLayout(sheet);
  auto* form = new QWidget(sheet);
  form->setObjectName(QStringLiteral("showInfoForm"));
  auto* rows = new QFormLayout(form);
  // These raw pointers live as long as the sheet. When the sheet has gone with its parent, the
  // next Load builds a new one and assigns them all anew.
  showInfoForm_Name = TitleLabel("showInfoForm_Name", "Adapter name :", form);
  showInfoForm_IP = TitleLabel("showInfoForm_IP", "IP Address :", form);
  showInfoForm_RadioBand = TitleLabel("showInfoForm_RadioBand", "Radio Band :", form);
  showInfoForm_Version = TitleLabel("showInfoForm_Version", "Version :", form);
  editForm_Name = ValueField("editForm_Name", form);
  editForm_IP = ValueField("editForm_IP", form);
  editForm_RadioBand = ValueField("editForm_RadioBand", form);
  editForm_Version = ValueField("editForm_Version", form);
  rows->addRow(showInfoForm_Name, editForm_Name);
  rows->addRow(showInfoForm_IP, editForm_IP);
  rows->addRow(showInfoForm_RadioBand, editForm_RadioBand);
  rows->addRow(showInfoForm_Version, editForm_Version);
  layout->addWidget(form);
  auto* buttons = new QDialogButtonBox(sheet);
  buttonOK = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
  buttonOK->setObjectName(QStringLiteral("buttonOK"));
  buttonOK->setDefault(true);
  layout->addWidget(buttons);
  // The button box's accepted signal is not connected, so closing with Ok goes through done and
  // the fields are gathered first.
  QObject::connect(buttonOK, &QPushButton::clicked, sheet, [this] { done(); });
  // Escape and the window's close button reject: a Cancel.
  QObject::connect(sheet, &QDialog::rejected, sheet, [this] { m_Cancelled = true; });
  m_Sheet = sheet;
}

void PeerPropertyEditController::ResetLanguage() {
  if (m_Sheet == nullptr) return;
  TextWindow table;
  table.section = QStringLiteral("AboutForm");
  table.rows = {
      {QStringLiteral("LABEL_SSID"), QStringLiteral("SSID"), QStringLiteral("Adapter name :"),
       TextTo(showInfoForm_Name), {}, {}},
      {QStringLiteral("LABEL_IPADDR"), QStringLiteral("IPADDR"), QStringLiteral("IP Address :"),
       TextTo(showInfoForm_IP), {}, {}},
      {QStringLiteral("LABEL_VERSION"), QStringLiteral("VERSION"), QStringLiteral("Version :"),
       TextTo(showInfoForm_Version), {}, {}},
      {QStringLiteral("BUTTTON_OK"), QStringLiteral("OK"), QStringLiteral("Ok"), TextTo(buttonOK), {}, {}},
      {QStringLiteral("LABEL_RADIO_BAND"), QStringLiteral("RADIO_BAND"), QStringLiteral("Radio Band :"),
       TextTo(showInfoForm_RadioBand), {}, {}},
  };
  ::ResetLanguage(table);
}

QVariantMap PeerPropertyEditController::edit(const QVariantMap& fields, QWidget* owner) {
  Load(owner);
  m_Cancelled = false;
  // Runs at each edit, so a reused sheet also picks up a language changed since it was last shown.
  ResetLanguage();
  // Stored before the sheet opens: a cancelled sheet then answers the input map unchanged, with
  // any further keys it held.
  m_SavedFields = fields;
  editForm_Name->setText(fields.value(QStringLiteral("Name")).toString());
  editForm_IP->setText(fields.value(QStringLiteral("IP")).toString());
  editForm_RadioBand->setText(fields.value(QStringLiteral("RadioBand")).toString());
  // The version shown is this application's own; a "Version" entry in |fields| is not displayed.
  editForm_Version->setText(QCoreApplication::applicationVersion());
  // No receiver (the discovery window before a login): its rows say so.
  const bool connected = !editForm_Name->text().isEmpty() || !editForm_IP->text().isEmpty();
  // A placeholder is drawn just where the field is empty. With name and IP both empty, an existing
  // radio band still shows its value; with a name but no IP, the IP row stays blank. The
  // placeholder is also cleared here, since the sheet is reused.
  for (QLineEdit* field : {editForm_Name, editForm_IP, editForm_RadioBand}) {
    field->setPlaceholderText(connected ? QString() : QString::fromLatin1(kNotConnected));
  }
  // setText leaves the cursor at the end, which would scroll a long value so that its beginning is
  // cut off.
  for (QLineEdit* field : {editForm_Name, editForm_IP, editForm_RadioBand, editForm_Version}) {
    field->setCursorPosition(0);
  }
  // A sheet: modal to its owner's window only.
  m_Sheet->setWindowModality(m_Sheet->parentWidget() != nullptr ? Qt::WindowModal
                                                                 : Qt::ApplicationModal);
  m_Sheet->adjustSize();
  // exec runs a nested event loop in which the owner's window, and the sheet with it, may be
  // destroyed. The guarded copy turns null then and the hide below is skipped.
  QPointer<QDialog> sheet = m_Sheet;
  ++m_Editing;
  sheet->exec();
  --m_Editing;
  if (sheet != nullptr) sheet->hide();
  return m_SavedFields;
}

// The map is built from scratch, so after Ok the answer holds exactly four keys: Name, IP,
// RadioBand and Version. Other keys passed to edit are dropped, unlike after a cancel.
void PeerPropertyEditController::done() {
  if (m_Sheet == nullptr) return;
  QVariantMap gathered;
  gathered.insert(QStringLiteral("Name"), editForm_Name->text());
  gathered.insert(QStringLiteral("IP"), editForm_IP->text());
  gathered.insert(QStringLiteral("RadioBand"), editForm_RadioBand->text());
  gathered.insert(QStringLiteral("Version"), editForm_Version->text());
  // Must come before accept, which ends exec; edit then returns m_SavedFields.
  m_SavedFields = gathered;
  m_Sheet->accept();
}

void PeerPropertyEditController::cancel() {
  if (m_Sheet == nullptr) return;
  // Takes the same path as Escape: the rejected signal sets m_Cancelled, and m_SavedFields still
  // holds the map given to edit.
  m_Sheet->reject();
}
