// The features a conference controller runs beside its own, at most one per
// facility name. A start reserves its name when it checks it (a second start of
// the name is refused from then on, and a failed start drops the reservation),
// then installs the feature it made. Every entry has a serial of its own, so that
// what the controller posts to itself names a feature by (name, serial) and finds
// nothing once that feature has gone, even when a new one of the name runs or a
// new feature has the old one's address.
//
// Ownership: the registry owns the installed features; what Remove and TakeAll
// hand out is the caller's.
//
// Threading: every call is safe from any thread; one mutex guards the entries and
// is never held while a feature is called. Only the controller's thread removes
// entries, so a feature it finds stays valid on that thread until it removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QVPlayerFeature;

class CSFeatureRegistry {
 public:
  using Serial = uint64_t;
  static constexpr Serial kNone = 0;

  CSFeatureRegistry() = default;
  ~CSFeatureRegistry();
  CSFeatureRegistry(const CSFeatureRegistry&) = delete;
  CSFeatureRegistry& operator=(const CSFeatureRegistry&) = delete;

  // Reserves |name| for a start: its serial, or kNone when the name is running or
  // reserved already (or empty).
  Serial Reserve(const std::string& name);
  // Gives the entry of |serial| its feature. False (the feature is handed back in
  // |feature|) when the entry has gone or holds a feature already.
  bool Install(Serial serial, std::unique_ptr<QVPlayerFeature>& feature);
  // Takes the entry of |serial| out (a reservation or a running feature); its
  // feature, if any, is the caller's.
  std::unique_ptr<QVPlayerFeature> Remove(Serial serial);

  // The running feature of |name| (not a bare reservation), with its serial.
  QVPlayerFeature* Find(const std::string& name, Serial* serial = nullptr) const;
  // The running feature of |serial|, with its name.
  QVPlayerFeature* FindSerial(Serial serial, std::string* name = nullptr) const;
  // The serial and name of the entry holding |feature|; kNone when none does.
  Serial SerialOf(const QVPlayerFeature* feature, std::string* name = nullptr) const;
  // Whether |name| is running or reserved.
  bool Has(const std::string& name) const;
  // Marks the entry of |serial| (reserved or running) as one this side displays
  // (the peer presents it); whether the entry of |serial| is so marked.
  void MarkDisplayed(Serial serial);
  bool IsDisplayed(Serial serial) const;

  // Every running feature, for a call made without the lock.
  std::vector<QVPlayerFeature*> Running() const;
  // Takes every entry out; the features are the caller's, in name order.
  std::vector<std::unique_ptr<QVPlayerFeature>> TakeAll();

 private:
  struct Entry {
    Serial serial = kNone;
    std::unique_ptr<QVPlayerFeature> feature;  // null while reserved
    bool displayed = false;
  };
  // The entry of |serial|; entries_.end() when none. lock_ held.
  std::map<std::string, Entry>::const_iterator FindEntry(Serial serial) const;

  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;  // guarded by lock_
  Serial next_serial_ = 1;                // guarded by lock_
};
