// The login error alert, once for every window that logs in: the texts it shows
// (looked up by the showing window's own text pass, section "DiscoveryForm", and
// kept by that window until its next pass) and the alert itself.
//
// Usage: a window keeps a LoginErrorTexts, adds LoginErrorTextRows(&texts) to its
// TextWindow, and after a login calls ShowQVSErrorMessage(code, texts).
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/ShellAlerts.h"
#include "ui/WindowTexts.h"

// The texts of one window's copy of the alert. Empty until the window's text pass
// fills them (the alert then shows empty texts, except code 12's fixed ones).
struct LoginErrorTexts {
  QString title;                 // every code but 12: "Connection Error"
  QString featureNotSupport;     // 1
  QString peerUnreachable;       // 2
  QString peerNotAccept;         // 3 (also: the server object is not idle)
  QString authenticationFailed;  // 4
  QString handlerNotFound;       // 5
  QString parseError;            // 6
  QString otherError;            // 7
  QString maxClient;             // 8
  QString joinerExist;           // 11
  QString defaultWarning;        // 9, 10, 13 and above, negative
  QString loginRefused;          // 4 when no code was sent: the receiver said no
};

// The twelve text rows (control key, language key, English default) that fill
// |texts|; the rows take no section of their own, so the window's section
// ("DiscoveryForm") applies. |texts| must outlive the pass that runs them.
std::vector<TextRow> LoginErrorTextRows(LoginErrorTexts* texts);

// The alert for a login's result |code|: none for 0; code 12 has fixed texts
// ("Version Incompatible" and the firmware text); every other code the title and
// its text from |texts|. One button (the default "OK"). A login that sent no code
// (|codeSent| false, the receiver asked for none) and failed authentication was
// refused by the receiver: loginRefused, not a request to check a code the user
// could not type.
std::optional<ShellAlerts::Alert> LoginErrorAlert(int32_t code, const LoginErrorTexts& texts,
                                                  bool codeSent = true);

// Shows LoginErrorAlert(code, texts, codeSent) as a modal alert through the
// shell's alerts and returns when it is closed; nothing for code 0. True when an
// alert was shown.
bool ShowQVSErrorMessage(int32_t code, const LoginErrorTexts& texts, bool codeSent = true);
