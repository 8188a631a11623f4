/*
 * Packs a data event into a dictionary and calls the selector on the thread that delivered it.
 * While the selector runs, a thread-local pointer names the handler. DataServiceApple::Close reads
 * it to learn whether it was called from within that handler's event.
 */
#include "app/DataHandlerApple.h"

#include <utility>

#include "app/NotificationInfo.h"

namespace {

thread_local const DataHandlerApple* t_DataHandlerInside = nullptr;

}  // namespace

DataHandlerApple::DataHandlerApple(Selector selector) : m_Selector(std::move(selector)) {}

int32_t DataHandlerApple::FacadeResult(int result) {
  switch (result) {
    case 1:
      return 0;
    case 0:
      return -1;
    case 2:
      return -2;
    case 3:
      return -3;
    default:
      return 0;
  }
}

bool DataHandlerApple::IsCallingThreadInside() const { return t_DataHandlerInside == this; }

void DataHandlerApple::OnDataEvent(unsigned ticket, int event, unsigned char* data,
                                   unsigned length, int result) {
  if (!m_Selector) return;
  QVariantMap dictionary;
  dictionary.insert(QStringLiteral("Ticket"), QVariant(static_cast<uint>(ticket)));
  dictionary.insert(QStringLiteral("Event"), QVariant(static_cast<uint>(event)));
  dictionary.insert(QStringLiteral("DataLen"), QVariant(static_cast<uint>(length)));
  dictionary.insert(QStringLiteral("Result"), QVariant(static_cast<int>(FacadeResult(result))));
  dictionary.insert(QStringLiteral("Data"), QVariant::fromValue(NotificationInfo(data)));
  // The former value is put back rather than cleared, so nested events keep their marks: with B's
  // event delivered inside A's on one thread, the pointer goes A, B, A.
  const DataHandlerApple* outer = std::exchange(t_DataHandlerInside, this);
  m_Selector(dictionary);
  t_DataHandlerInside = outer;
}
