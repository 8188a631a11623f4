/*
 * Makes the hidapi transport on the first call, once even with racing threads, and never destroys
 * it.
 */
#include "platform/HidTransport.h"

#include <mutex>

std::shared_ptr<HidTransport> DefaultHidTransport() {
  static std::once_flag once;
  static std::shared_ptr<HidTransport>* transport = nullptr;
  std::call_once(once, [] { transport = new std::shared_ptr<HidTransport>(MakeHidapiTransport()); });
  return *transport;
}
