// The joint bookkeeping of an exchange of exactly two joints, shared by the message
// and the data exchange: |Base| is QVMessageExchange or QVDataExchange, |Service|
// its kind of service. The concrete exchange adds Deliver and writes to Target().
//
// Refusals: a third joint, or a service that is a joint already, cannot join; a
// message from a service that is not a joint is dropped (an exchange id is easy to
// guess, and only joints may write into the partner's connection).
//
// Events: a join notifies 1 {"JointName", "CurrentJointCount"} and, with the
// second joint, 3; a leave notifies 2 (with the caller's name) and, back at one
// joint, 4.
//
// Threading: as the base (worker thread only).
#pragma once

#include <cstdint>
#include <string>

#include "base/Logging.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "services/QVExchangeObserver.h"

template <class Base, class Service>
class QVExchangeOne2One : public Base {
 public:
  unsigned GetJointCount() override { return m_JointCount; }

  bool Join(Service* service, const std::string& jointName) override {
    if (service == nullptr) return false;
    if (m_Joints[0].service == service || m_Joints[1].service == service) {
      LOG(LS_WARNING) << Base::kLogName << " " << this->m_Id << " - service is a joint already";
      return false;
    }
    Joint* slot = m_Joints[0].service == nullptr   ? &m_Joints[0]
                  : m_Joints[1].service == nullptr ? &m_Joints[1]
                                                   : nullptr;
    if (slot == nullptr) {
      LOG(LS_WARNING) << Base::kLogName << " " << this->m_Id
                      << " - both joints taken, join of \"" << jointName << "\" refused";
      return false;
    }
    slot->name = jointName;
    slot->service = service;
    ++m_JointCount;
    Map info = JointInfo(jointName, m_JointCount);
    this->NotifyObservers(QVExchangeObserver::kEventJointJoined, &info);
    if (m_JointCount == 2) {
      this->m_Complete = true;
      this->NotifyObservers(QVExchangeObserver::kEventComplete, nullptr);
    }
    return true;
  }

  bool Leave(Service* service, const std::string& jointName) override {
    if (service == nullptr) return false;
    Joint* slot = m_Joints[0].service == service   ? &m_Joints[0]
                  : m_Joints[1].service == service ? &m_Joints[1]
                                                   : nullptr;
    if (slot == nullptr) return false;
    slot->name.clear();
    slot->service = nullptr;
    --m_JointCount;
    Map info = JointInfo(jointName, m_JointCount);
    this->NotifyObservers(QVExchangeObserver::kEventJointLeft, &info);
    if (m_JointCount == 1) {
      this->m_Complete = false;
      this->NotifyObservers(QVExchangeObserver::kEventIncomplete, nullptr);
    }
    return true;
  }

  bool LeaveService(Service* service) override {
    bool left = false;
    for (Joint& joint : m_Joints) {
      if (service != nullptr && joint.service == service) {
        std::string name = joint.name;
        left = Leave(service, name) || left;
      }
    }
    return left;
  }

 protected:
  // The partner of |from|: null (logged) when |from| is not a joint, when the
  // partner's slot is empty or when the partner is being deleted.
  Service* Target(Service* from) {
    Service* target = nullptr;
    if (from != nullptr && from == m_Joints[0].service) {
      target = m_Joints[1].service;
    } else if (from != nullptr && from == m_Joints[1].service) {
      target = m_Joints[0].service;
    } else {
      LOG(LS_WARNING) << Base::kLogName << " " << this->m_Id
                      << " - message from a non-joint dropped";
      return nullptr;
    }
    if (target == nullptr || this->IsDeparted(target)) {
      LOG(LS_INFO) << "Message exchange finds target failed!!! no target!";
      return nullptr;
    }
    return target;
  }

 private:
  struct Joint {
    std::string name;
    Service* service = nullptr;
  };

  static Map JointInfo(const std::string& name, unsigned count) {
    Map info;
    info["JointName"] = QVObj(name);
    info["CurrentJointCount"] = QVObj(static_cast<uint32_t>(count));
    return info;
  }

  Joint m_Joints[2];
  unsigned m_JointCount = 0;
};
