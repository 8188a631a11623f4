#include "services/QVDataExchangeOne2One.h"

#include "base/Logging.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "services/DataService.h"
#include "services/QVExchangeObserver.h"

namespace {

Map JointInfo(const std::string& name, unsigned count) {
  Map info;
  info["JointName"] = QVObj(name);
  info["CurrentJointCount"] = QVObj(static_cast<uint32_t>(count));
  return info;
}

}  // namespace

QVDataExchangeOne2One::QVDataExchangeOne2One() = default;

QVDataExchangeOne2One::~QVDataExchangeOne2One() = default;

unsigned QVDataExchangeOne2One::GetJointCount() { return m_JointCount; }

bool QVDataExchangeOne2One::Join(DataService* service, const std::string& jointName) {
  if (service == nullptr) return false;
  if (m_Joints[0].service == service || m_Joints[1].service == service) {
    LOG(LS_WARNING) << "Data exchange " << m_Id << " - service is a joint already";
    return false;
  }
  Joint* slot = m_Joints[0].service == nullptr   ? &m_Joints[0]
                : m_Joints[1].service == nullptr ? &m_Joints[1]
                                                 : nullptr;
  if (slot == nullptr) {
    LOG(LS_WARNING) << "Data exchange " << m_Id << " - both joints taken, join of \""
                    << jointName << "\" refused";
    return false;
  }
  slot->name = jointName;
  slot->service = service;
  ++m_JointCount;
  Map info = JointInfo(jointName, m_JointCount);
  NotifyObservers(QVExchangeObserver::kEventJointJoined, &info);
  if (m_JointCount == 2) {
    m_Ready = true;
    NotifyObservers(QVExchangeObserver::kEventComplete, nullptr);
  }
  return true;
}

bool QVDataExchangeOne2One::Leave(DataService* service, const std::string& jointName) {
  if (service == nullptr) return false;
  Joint* slot = m_Joints[0].service == service   ? &m_Joints[0]
                : m_Joints[1].service == service ? &m_Joints[1]
                                                 : nullptr;
  if (slot == nullptr) return false;
  slot->name.clear();
  slot->service = nullptr;
  --m_JointCount;
  Map info = JointInfo(jointName, m_JointCount);
  NotifyObservers(QVExchangeObserver::kEventJointLeft, &info);
  if (m_JointCount == 1) {
    m_Ready = false;
    NotifyObservers(QVExchangeObserver::kEventIncomplete, nullptr);
  }
  return true;
}

bool QVDataExchangeOne2One::LeaveService(DataService* service) {
  bool left = false;
  for (Joint& joint : m_Joints) {
    if (service != nullptr && joint.service == service) {
      std::string name = joint.name;
      left = Leave(service, name) || left;
    }
  }
  return left;
}

bool QVDataExchangeOne2One::Deliver(DataService* from, unsigned destinationTicket,
                                    const unsigned char* data, unsigned length) {
  DataService* target = nullptr;
  if (from != nullptr && from == m_Joints[0].service) {
    target = m_Joints[1].service;
  } else if (from != nullptr && from == m_Joints[1].service) {
    target = m_Joints[0].service;
  } else {
    LOG(LS_WARNING) << "Data exchange " << m_Id << " - packet from a non-joint dropped";
    return false;
  }
  if (target == nullptr || IsDeparted(target)) {
    LOG(LS_INFO) << "Message exchange finds target failed!!! no target!";
    return false;
  }
  return target->SendDirect(destinationTicket, data, length, m_Id);
}
