// The admin panel's attendee table model: one column over the controller's
// attendee records (maps {"JoinerID", "AttenListJoinerID", "Status"}), which it
// changes only through its calls so that the table view hears every change (rows
// appended and removed keep the view's selection on the same attendees).
//
// Roles: Qt::DisplayRole is the row's "AttenListJoinerID" (drawn as plain text by
// the view's delegate); Qt::DecorationRole an empty image the size of the
// presenter mark, which the row's cell widget draws over (so the text never moves
// when the mark comes and goes); kJoinerIDRole and kStatusRole the record's values.
//
// Ownership: the records belong to the caller and outlive the model.
//
// Threading: the GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndex>
#include <QPixmap>
#include <QSize>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

namespace qvui {

class AttendeeListModel : public QAbstractTableModel {
 public:
  static constexpr int kJoinerIDRole = Qt::UserRole + 1;
  static constexpr int kStatusRole = Qt::UserRole + 2;
  static constexpr int32_t kIdle = 5;
  static constexpr int32_t kPresenting = 2;
  // The presenter mark's size in a row.
  static constexpr int kMarkSize = 16;

  explicit AttendeeListModel(QVariantList* records, QObject* parent = nullptr);
  ~AttendeeListModel() override;

  // A record as the rows hold it; |shown| is the row's text.
  static QVariantMap Record(const QString& joinerId, const QString& shown);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Replaces every record.
  void Reset(const QVariantList& records);
  void Append(const QVariantList& records);
  // Removes the rows; each index at most once, any order, out-of-range ones skipped.
  void RemoveRows(QList<int> rows);
  // Sets a row's "Status"; false for a row out of range.
  bool SetStatus(int row, int32_t status);

  QString JoinerID(int row) const;
  QString Shown(int row) const;
  int32_t Status(int row) const;

 private:
  QVariantList* const m_Records;
  QPixmap m_MarkSpace;
};

}  // namespace qvui
