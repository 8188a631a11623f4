// The control panels' alert for a result of the server object's feature calls
// (start, pause, resume, stop, and the receiver commands that report through it),
// and the panels' yes/no questions (exit, close).
//
// Codes -1 to -8 read "Error Code :", the code in decimal and the code's text, with
// nothing between them; -8 is a warning, the others errors. -10 differs between the
// panels: the basic panel says "Error Code : Send command failed!!!", the admin
// panel only "Error". Every other non-zero code reads "Error" / "Error".
//
// The texts are the panel's kept texts (PanelTexts, filled by its text pass).
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "app/ShellAlerts.h"
#include "ui/ControlPanelTables.h"

namespace qvui {

// The alert for |code|: none for 0. One button (the default "OK").
std::optional<ShellAlerts::Alert> OVCErrorAlert(int32_t code, const PanelTexts& texts,
                                                bool admin);

// Shows OVCErrorAlert application-modal (an alert of the session: the session's
// end closes it) and returns when it is closed; false when there was nothing to
// show.
bool ShowOVCError(int32_t code, const PanelTexts& texts, bool admin);

// The exit (or, for the admin panel's close, the conference) question: "Warning",
// |question|, buttons "Yes" (the default, answer 1) and "No".
ShellAlerts::Alert QuestionAlert(const PanelTexts& texts, const QString& question);

}  // namespace qvui
