// The conference-host bridge's observer adapter: a conference status reaches a
// facade selector as one dictionary, the info entries with "Status" (1 joined, 2
// left, 3 updated) among them.
//
// Threading: called on the conference host's caller.
#pragma once

#include <QVariant>

#include <functional>

#include "conference/QVConferenceObserver.h"

class ConferenceObserverApple : public QVConferenceObserver {
 public:
  using Selector = std::function<void(const QVariant& dictionary)>;

  explicit ConferenceObserverApple(Selector selector);

  void OnConferenceStatusChanged(int status, Map& info) override;

 private:
  const Selector m_Selector;
};
