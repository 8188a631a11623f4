// The facade's wrapper of a playback controller's data service: opens and closes
// send and receive tickets, each served by a DataHandlerApple the wrapper keeps.
//
// Every call reaches the service only while its controller is live (QVPBCLink):
// afterwards tickets answer 0 and the rest false or nothing. Closing a ticket waits
// until no event of it runs (DataService), so its handler goes at once; the
// wrapper's end closes the tickets it still holds. A handler the service may still
// call (its controller gone, or a close from inside its own event) is released once
// the controller is gone.
//
// Threading: the facade's thread (the main thread); events on the service's threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "app/DataHandlerApple.h"
#include "app/QVPBCLink.h"

class DataService;

class DataServiceApple {
 public:
  DataServiceApple(DataService* service, const QVPBCLink& link);
  ~DataServiceApple();
  DataServiceApple(const DataServiceApple&) = delete;
  DataServiceApple& operator=(const DataServiceApple&) = delete;

  // A send ticket addressed to its own number; 0 on failure.
  uint32_t GetTransportAdmission(DataHandlerApple::Selector selector);
  // A send ticket addressed to |peerTicket| within the exchange |exchangeId|.
  uint32_t GetTransportAdmission(uint32_t peerTicket, DataHandlerApple::Selector selector,
                                 uint32_t exchangeId);
  bool SetReceiverTicket(uint32_t ticket, uint32_t peerTicket);
  void ReturnTransportAdmission(uint32_t ticket);
  // |wanted| 0: any number.
  uint32_t RegisterDataReceiver(uint32_t wanted, DataHandlerApple::Selector selector);
  void UnregisterDataReceiver(uint32_t ticket);
  bool CanSendData();
  bool CanReceiveData();

  DataService* m_pService() const { return m_Service; }
  size_t HandlerCount() const { return m_DataHandlerMap.size(); }

 private:
  struct Entry {
    bool send;
    std::unique_ptr<DataHandlerApple> handler;
  };

  uint32_t Keep(uint32_t ticket, bool send, std::unique_ptr<DataHandlerApple> handler);
  void Close(uint32_t ticket, bool send);
  void Release(std::unique_ptr<DataHandlerApple> handler);

  DataService* const m_Service;
  const QVPBCLink m_Link;
  std::map<uint32_t, Entry> m_DataHandlerMap;
};
