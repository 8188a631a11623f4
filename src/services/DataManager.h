// The player's data services, one per connection, each bound to the connection's
// stream hub.
//
// Ownership: the manager owns its services; RemoveDataService and the destructor
// unbind and delete them (a service whose channel event is still being handled
// after the wait is deleted as soon as that event has been handled).
//
// Threading: used by the player's exec thread; not locked. A service is removed
// once no Send runs on it; its streams may still signal (see DataServiceImp.h).
#pragma once

#include <vector>

#include "base/Sigslot.h"

class DataService;
class DataServiceImp;
class QVStreamHub;

class DataManager : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  DataManager();
  ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  bool Init();
  // A new service bound to |hub|; false for a null hub or when binding fails.
  bool AddDataService(QVStreamHub* hub);
  bool AddDataService(QVStreamHub* hub, DataService** out);
  // Unbinds and deletes the first service bound to |hub|.
  void RemoveDataService(QVStreamHub* hub);
  // The only service when exactly one exists, else null; |hub| is not consulted.
  DataService* GetDataService(QVStreamHub* hub);

 private:
  std::vector<DataServiceImp*> m_Services;
};
