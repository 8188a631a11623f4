/*
 * Refuses each Wi-Fi action and leaves the callers' output lists and strings untouched, so they
 * keep whatever they held before the call.
 */
#include "platform/null/NullWifiBackend.h"

bool NullWifiBackend::Scan(std::vector<WifiAccessPoint>* /*out*/, int* error) {
  // |error| is optional; -1 is written only when the caller passed a place for it.
  if (error != nullptr) *error = -1;
  return false;
}

bool NullWifiBackend::CachedAccessPoints(std::vector<WifiAccessPoint>* /*out*/) { return false; }

WifiAssociateResult NullWifiBackend::Associate(const std::string& /*ssid*/,
                                               const std::string& /*psk*/) {
  return kWifiAssociateFailed;
}

bool NullWifiBackend::SetPower(bool /*on*/) { return false; }

bool NullWifiBackend::GetSavedPassword(const std::string& /*ssid*/, std::string* /*psk*/) {
  return false;
}

std::shared_ptr<WifiBackend> MakeNullWifiBackend() { return std::make_shared<NullWifiBackend>(); }
