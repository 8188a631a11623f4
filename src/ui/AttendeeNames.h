// The attendee list's readings of a joiner id: the short name shown in the admin
// panel's rows, the dongle role label an id stands for, and the index of the first
// entry of a role. Joiner ids are peer data: every reading stays within the id's
// length and answers "none" rather than guess.
//
// In the Brisola mode an id reads "Brisola_" + role label + "_" + host name; the
// administrator's own entry carries " (Admin)" after its id.
//
// Threading: pure functions, any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace qvui {

inline constexpr char kAdminSuffix[] = " (Admin)";

// The own entry's text: |ownId| followed by " (Admin)".
QString AttendeeAdminEntry(const QString& ownId);

// "Brisola_ClientB_" + host -> "B_" + host; a null string when |id| has no short
// name (no "Brisola", no known role prefix, or shorter than the prefix).
QString AttendeeShortName(const QString& id);

// "Host" for an entry carrying " (Admin)"; the seven characters after the
// underscore of "_Client" ("ClientA" .. "ClientD"); else "None".
QString AttendeeRoleLabel(const QString& id);

// The index of the first entry of |role|: for "Host" (any letter case) the first
// entry carrying " (Admin)", else the first entry containing |role| (letter case
// counts); -1 when none matches or |role| is empty.
int32_t AttendeeIndexOfRole(const QStringList& entries, const QString& role);

}  // namespace qvui
