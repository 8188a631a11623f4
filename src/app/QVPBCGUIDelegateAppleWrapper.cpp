/*
 * Carries a playback controller's GUI calls to the facade's delegate object, each under a pass of
 * the same gate that Detach closes, so the delegate is entered only while that gate is open.
 */
#include "app/QVPBCGUIDelegateAppleWrapper.h"

#include <QString>

#include <cstdint>

#include "app/QVObjConversion.h"
#include "app/QVPBCGUIDelegateApple.h"
#include "core/QVObj.h"

QVPBCGUIDelegateAppleWrapper::QVPBCGUIDelegateAppleWrapper(QVPBCGUIDelegateApple* delegate)
    : m_Delegate(delegate) {}

bool QVPBCGUIDelegateAppleWrapper::CanFeatureStart(const std::string& featureName) {
  // The pass lives until the method returns, so the whole delegate call runs inside it.
  HandlerGate::Pass pass(m_Gate);
  // A refused pass must not hold a feature back, so the answer is the same true that the
  // delegate's default gives.
  if (!pass || m_Delegate == nullptr) return true;
  return m_Delegate->CanFeatureStart(QString::fromUtf8(featureName.c_str()));
}

void QVPBCGUIDelegateAppleWrapper::OnFeatureStatusChanged(const std::string& featureName,
                                                          void* feature, int state, Map& info) {
  HandlerGate::Pass pass(m_Gate);
  if (!pass || m_Delegate == nullptr) return;
  m_Delegate->OnFeatureStatusChanged(QString::fromUtf8(featureName.c_str()), feature,
                                     static_cast<uint32_t>(state), NSDictionaryFromQVObjMap(info));
}

void QVPBCGUIDelegateAppleWrapper::OnPBCStatusChanged(void* controller, int state, Map& info) {
  HandlerGate::Pass pass(m_Gate);
  if (!pass || m_Delegate == nullptr) return;
  m_Delegate->OnPBCStatusChanged(controller, static_cast<uint32_t>(state),
                                 NSDictionaryFromQVObjMap(info));
}

bool QVPBCGUIDelegateAppleWrapper::Detach(int waitMs) { return m_Gate.Close(waitMs); }
