// The first-run import of saved pairing records: a property list that an earlier
// installation left at $XDG_CONFIG_HOME/qvpresenter/qvpresenter_Saved.plist.
//
// FirstActivationCheck: the user default "Activation" (bool) marks that the import
// has run. When it is YES it is written again and nothing is imported; otherwise
// it becomes YES (synchronised) and copyDataToPlist runs.
//
// copyDataToPlist: for n = 1, 2, ... up to the first n without "PairingName<n>",
// copies "PairingName<n>", "PairingQrxMac<n>", "PairingRouterName<n>" and
// "PairingRouterMac<n>" into the user defaults (a key missing from the file removes
// it there) and "PairingRouterWord<n>" (kept enciphered as it is) into the secret
// store (missing: removed). Then the file is deleted. The file is untrusted: a
// regular file of at most kMaxSavedPlistBytes, at most kMaxSavedRecords records;
// values that are not strings are skipped (logged by key, never by value), and a
// file that breaks these rules or does not parse imports nothing (logged) and is
// deleted all the same. No value is logged.
//
// Threading: the GUI thread's (the stores themselves are thread-safe).
#pragma once

#include <QString>

#include <cstddef>

class SecretStore;
class UserDefaults;

inline constexpr size_t kMaxSavedPlistBytes = 1024 * 1024;
inline constexpr int kMaxSavedRecords = 100;

// $XDG_CONFIG_HOME (else $HOME/.config)/qvpresenter/qvpresenter_Saved.plist.
QString SavedPairingPlistPath();

// Answers the number of records imported (0 when the import had already run).
int FirstActivationCheck(UserDefaults& defaults, SecretStore& secrets, const QString& plistPath);
// Answers the number of records imported; -1 when the file was refused.
int copyDataToPlist(UserDefaults& defaults, SecretStore& secrets, const QString& plistPath);
