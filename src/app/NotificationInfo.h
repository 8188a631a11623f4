// The facade's box of one raw pointer, so a pointer can travel inside a
// QVariantMap (a domain handle, the bytes of a data event). The box does not own
// what it points to.
//
// Threading: a value; copied freely.
#pragma once

#include <QMetaType>

class NotificationInfo {
 public:
  NotificationInfo() = default;
  explicit NotificationInfo(void* data) : theData(data) {}

  void* Data() const { return theData; }
  void setData(void* data) { theData = data; }

  bool operator==(const NotificationInfo& other) const { return theData == other.theData; }

 private:
  void* theData = nullptr;
};

Q_DECLARE_METATYPE(NotificationInfo)
