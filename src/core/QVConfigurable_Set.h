// Base of a configuration that holds named single values and named option sets
// (whole maps, such as an encoder's option set). Every key is observed as a
// notification name, as in QVConfigurable: posting a single-value key sets it to
// the post's "VALUE"; posting an option-set key replaces the set with a copy of the
// whole posted map (nothing is merged).
//
// Threading: takes no lock. A change runs wholly on the posting thread. The object
// must not be destroyed while a post that reaches it runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/Sigslot.h"
#include "core/ConfigException.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"

class QVConfigurable_Set : public QVNotification {
 public:
  enum EntryKind : int32_t {
    kSingleValue = 1,  // data is a QVObj*
    kOptionSet = 2,    // data is a Map*
  };
  // The data is owned by the configuration object and lives until the entry is
  // replaced by a post, removed or destroyed.
  struct Entry {
    int32_t kind;
    void* data;
  };
  using Entries = std::map<std::string, Entry>;

  // Keys are observed in |manager|, which must outlive the object.
  explicit QVConfigurable_Set(NotificationManager* manager = DefaultNotificationManager());
  // Stops observing every key and frees every entry's data.
  ~QVConfigurable_Set() override;
  QVConfigurable_Set(const QVConfigurable_Set&) = delete;
  QVConfigurable_Set& operator=(const QVConfigurable_Set&) = delete;

  // For one of the object's keys: a single value becomes a copy of info["VALUE"]
  // (nil when absent, and "VALUE" is added to |info|); an option set becomes a copy
  // of |info|. Then OnConfigChanged and SignalConfigChanged receive the new data.
  void OnNotification(const std::string& name, Map& info) override;

  // Adds a single value (a copy) or an option set (a deep copy) and observes the
  // key; false when the key exists, of either kind.
  virtual bool AddProperty(const std::string& key, const QVObj& value);
  virtual bool AddOptionSet(const std::string& key, const Map& options);
  // Removes the entry of either kind, frees its data and stops observing the key.
  virtual void RemoveProperty(const std::string& key);
  // The object's own entries.
  virtual Entries* GetProperties();
  // A copy of a single value. Throws ConfigException when the key is absent or
  // names an option set.
  virtual QVObj GetProperty(const std::string& key);
  // The option set's own map (changes through it change the setting). Throws
  // ConfigException when the key is absent or names a single value.
  virtual Map* GetOptionSet(const std::string& key);
  // Called after a posted change with the new data (QVObj* or Map*); empty here.
  virtual void OnConfigChanged(const std::string& key, void* data);

  // (key, new data), emitted after OnConfigChanged. Slots must not remove the key.
  sigslot::signal2<const std::string&, void*> SignalConfigChanged;

 private:
  static void FreeData(const Entry& entry);

  NotificationManager* manager_;
  Entries entries_;
};
