/*
 * Reads roles and host names out of joiner ids by plain substring search and fixed lengths. Each
 * function works from its arguments alone, and the administrator is recognised by the suffix that
 * AttendeeAdminEntry appends, so the suffix must stay the same for writing and reading.
 */
#include "ui/AttendeeNames.h"

#include "base/Logging.h"

namespace qvui {

QString AttendeeAdminEntry(const QString& ownId) { return ownId + QLatin1String(kAdminSuffix); }

QString AttendeeShortName(const QString& id) {
  if (!id.contains(QLatin1String("Brisola"))) return QString();
  LOG(LS_INFO) << "Brisola device = " << id.toStdString();
  struct Prefix {
    const char* match;
    const char* prefix;
    const char* letters;
  };
  static constexpr Prefix kPrefixes[] = {
      {"Brisola_Host", "Brisola_Host_", "H_"},          {"Brisola_ClientA", "Brisola_ClientA_", "A_"},
      {"Brisola_ClientB", "Brisola_ClientB_", "B_"}, {"Brisola_ClientC", "Brisola_ClientC_", "C_"},
      {"Brisola_ClientD", "Brisola_ClientD_", "D_"},
  };
  for (const Prefix& prefix : kPrefixes) {
    if (!id.contains(QLatin1String(prefix.match))) continue;
    // For "Brisola_ClientB_pc7" the prefix is 16 long, so the result is "B_pc7"; "Brisola_ClientB"
    // has 15 characters and gives a null string.
    const qsizetype skip = QLatin1String(prefix.prefix).size();
    // The host name starts where the prefix would end; an id too short for it has
    // no host name to show.
    if (id.size() < skip) return QString();
    return QLatin1String(prefix.letters) + id.mid(skip);
  }
  return QString();
}

QString AttendeeRoleLabel(const QString& id) {
  // Tested first, so an administrator entry that also contains "_Client" still reads as "Host".
  if (id.contains(QLatin1String(kAdminSuffix))) return QStringLiteral("Host");
  const qsizetype client = id.indexOf(QLatin1String("_Client"));
  constexpr qsizetype kLabelLength = 7;  // "ClientA"
  if (client < 0 || id.size() - (client + 1) < kLabelLength) return QStringLiteral("None");
  return id.mid(client + 1, kLabelLength);
}

int32_t AttendeeIndexOfRole(const QStringList& entries, const QString& role) {
  // Every string contains the empty string, so without this an empty role would match the first
  // entry.
  if (role.isEmpty()) return -1;
  const bool host = role.compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const bool match = host ? entries[i].contains(QLatin1String(kAdminSuffix)) : entries[i].contains(role);
    if (match) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace qvui
