// The about sheet ("PeerPropertyEdit"): the current receiver's name, address and
// radio band and the application's version, shown window-modal over the window of
// the panel that opened it. Each panel makes one on first use and reuses it; every
// opening reloads the texts (section "AboutForm") and shows the values it is given.
//
// Rows, in order: "Name", "IP", "RadioBand" (each as given; empty when missing)
// and the version (QCoreApplication::applicationVersion). The values are peer
// data: shown as plain text in read-only fields drawn without a frame on the
// sheet's background. Without a receiver (no name and no address) the three
// receiver rows show kNotConnected, greyed, and gather as empty.
//
// Threading: the GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class PeerPropertyEditController {
 public:
  static constexpr char kNotConnected[] = "not connected";

  PeerPropertyEditController();
  ~PeerPropertyEditController();
  PeerPropertyEditController(const PeerPropertyEditController&) = delete;
  PeerPropertyEditController& operator=(const PeerPropertyEditController&) = delete;

  // Shows the sheet with |fields| over |owner|'s window (window-modal; without an
  // owner application-modal) and returns when it is closed: by OK (done: the four
  // rows as "Name", "IP", "RadioBand", "Version") or Cancel / Escape (cancel: the
  // given |fields|). Events keep being delivered meanwhile.
  QVariantMap edit(const QVariantMap& fields, QWidget* owner);
  // OK: gathers the rows and closes the sheet.
  void done();
  // Cancel: closes the sheet, marked cancelled.
  void cancel();
  bool wasCancelled() const { return m_Cancelled; }
  // Whether an edit's loop is on the stack (it has not returned yet, though its
  // sheet may be closed): a second edit meanwhile would show nothing.
  bool Editing() const { return m_Editing > 0; }

  // The sheet's dialog (made on the first edit; reparented to each owner), null
  // before. Its controls carry their outlet names as objectName: the row titles
  // "showInfoForm_Name", "showInfoForm_IP", "showInfoForm_RadioBand",
  // "showInfoForm_Version", the values "editForm_Name", "editForm_IP",
  // "editForm_RadioBand", "editForm_Version", and "buttonOK".
  QDialog* Sheet() const { return m_Sheet.data(); }

  // The texts of the row titles and the button.
  void ResetLanguage();

 private:
  void Load(QWidget* owner);

  QPointer<QDialog> m_Sheet;
  QLabel* showInfoForm_Name = nullptr;
  QLabel* showInfoForm_IP = nullptr;
  QLabel* showInfoForm_RadioBand = nullptr;
  QLabel* showInfoForm_Version = nullptr;
  QLineEdit* editForm_Name = nullptr;
  QLineEdit* editForm_IP = nullptr;
  QLineEdit* editForm_RadioBand = nullptr;
  QLineEdit* editForm_Version = nullptr;
  QPushButton* buttonOK = nullptr;
  QVariantMap m_SavedFields;
  bool m_Cancelled = false;
  int m_Editing = 0;
};
