// The facade's handler of one data ticket: every event of the ticket reaches the
// selector as a dictionary: "Ticket", "Event" (2 received, 4 sent, 8 error) and
// "DataLen" as unsigned numbers, "Result" (the service's 1 becomes 0, 0 becomes -1,
// 2 -2, 3 -3, anything else 0) and "Data", a NotificationInfo holding the bytes,
// valid only during the call.
//
// Ownership: made and kept by DataServiceApple, per ticket.
//
// Threading: OnDataEvent on the data service's threads (see DataService.h).
#pragma once

#include <QVariantMap>

#include <cstdint>
#include <functional>

#include "services/QVDataHandler.h"

class DataHandlerApple : public QVDataHandler {
 public:
  using Selector = std::function<void(const QVariantMap&)>;

  explicit DataHandlerApple(Selector selector);

  void OnDataEvent(unsigned ticket, int event, unsigned char* data, unsigned length,
                   int result) override;

  // The "Result" of a service result code.
  static int32_t FacadeResult(int result);
  // Whether the calling thread is inside this handler's OnDataEvent.
  bool IsCallingThreadInside() const;

 private:
  const Selector m_Selector;
};
