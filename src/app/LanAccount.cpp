/*
 * Starts from the built-in account and replaces user and password independently, so a stored user
 * can be paired with the built-in password.
 */
#include "app/LanAccount.h"

#include "app/QVSystemOptions.h"
#include "app/UserDefaults.h"
#include "platform/SecretStore.h"

namespace {

constexpr char kLanUserNameKey[] = "LanDomainUserName";
constexpr char kLanPasswordKey[] = "LanDomainPassword";

}  // namespace

LanAccount LanAccountFromSettings() {
  const QVSystemOptions builtIn;
  LanAccount account{builtIn.lanUserName, builtIn.lanPassword};
  const QString user = UserDefaults::standardUserDefaults()->stringForKey(kLanUserNameKey);
  if (!user.isEmpty()) account.user = user;
  std::string password;
  // A stored but empty password counts as absent, like an empty user.
  if (DefaultSecretStore()->Lookup(kLanPasswordKey, &password) && !password.empty()) {
    account.password = QString::fromStdString(password);
  }
  return account;
}
