// What the dongle pairing flow asks of the USB dongle controller: its detection
// events and launch scan, the drive and volume in use, the HID commands of the
// Brisola family and the Wi-Fi utility bridge's connect request. The product's is
// the USB dongle controller; tests give their own.
//
// Threading: main thread; both events are raised there.
#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KRDongleController;
class OVCEvent;

// DongleUnmounted's argument, [controller, volume name].
struct DongleUnmount {
  QString volumeName;
};
// Absent unless |argument| is such a list with a text name.
inline std::optional<DongleUnmount> DecodeDongleUnmount(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = argument.toList();
  if (list.size() != 2 || list[1].typeId() != QMetaType::QString) return std::nullopt;
  return DongleUnmount{list[1].toString()};
}

class PairingDongle {
 public:
  virtual ~PairingDongle() = default;

  // The controller as the shell holds it (LEDs, the adapter's network service).
  virtual std::shared_ptr<KRDongleController> ShellController() = 0;

  // [controller] per matching profile on an arrival; [controller, volume name]
  // on a removal.
  virtual OVCEvent& DongleMounted() = 0;
  virtual OVCEvent& DongleUnmounted() = 0;
  // Adds the drives that match a profile now to the shell's drive pool.
  virtual bool scanMountedDongle() = 0;
  virtual QUrl DongleDrive() const = 0;
  virtual void setDongleDrive(const QUrl& drive) = 0;
  virtual void setCurrentDongleVolumeName(const QString& name) = 0;

  // HID (Brisola family): the command interface opens (and the listener and the
  // bridge's reply server start); the Wi-Fi-on command; the dongle's role label.
  virtual bool GetHidDevice() = 0;
  virtual bool TurnOnWifi() = 0;
  virtual QString GetRole() = 0;
  // The role label handed to |done| on the main thread, for the flow's binding.
  // The USB controller's comes after the dongle had its time to prepare it, the
  // loop running on meanwhile (a dongle destroyed first calls nothing); this one's
  // at once.
  virtual void RequestRole(std::function<void(const QString& role)> done) { done(GetRole()); }

  // The Wi-Fi utility bridge: the adapter's network service is held; a connect
  // request (the password enciphered) whose reply the bridge hands to the flow.
  virtual bool isWifiReady() const = 0;
  virtual bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                                 const std::string& flag) = 0;
};
