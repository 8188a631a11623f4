// The attendee list's readings of joiner ids: short names, role labels and the
// index of a role's entry, including ids too short for what they claim.
#include "ui/AttendeeNames.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <string>

#include "ui/AdminControlPanelController.h"

namespace {

struct NameCase {
  // The label becomes part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* label;
  const char* id;
  const char* shortName;  // null: none
  const char* role;
};

class AttendeeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AttendeeNameTest, ShortNameAndRoleLabel) {
  const NameCase& c = GetParam();
  const QString id = QString::fromUtf8(c.id);
  const QString shortName = qvui::AdminControlPanelController::getSubString(id);
  if (c.shortName == nullptr) {
    // Only a null QString passes here; an empty but non-null short name fails the row.
    EXPECT_TRUE(shortName.isNull()) << shortName.toStdString();
  } else {
    EXPECT_EQ(shortName.toStdString(), c.shortName);
  }
  // The role is compared in both branches, because an id can have one without a short name, as
  // "lab_ClientA_pc" does.
  EXPECT_EQ(qvui::AdminControlPanelController::GetRoleEnumValueByString(id).toStdString(), c.role);
}

// A client's short name starts at the role letter: "Brisola_ClientB_desk-7" loses the 14
// characters of "Brisola_Client" and leaves "B_desk-7". A host's becomes "H" and what follows
// "Host", but its role reads as "Host" only in the row with "(Admin)". "x_Client1" has one
// character after "Client" and gives "Client1"; "x_Client" ends before it and gives "None".
INSTANTIATE_TEST_SUITE_P(
    Table, AttendeeNameTest,
    ::testing::Values(
        NameCase{"client_b", "Brisola_ClientB_desk-7", "B_desk-7", "ClientB"},
        NameCase{"client_a", "Brisola_ClientA_room", "A_room", "ClientA"},
        NameCase{"client_d", "Brisola_ClientD_x", "D_x", "ClientD"},
        NameCase{"host_admin", "Brisola_Host_me (Admin)", "H_me (Admin)", "Host"},
        NameCase{"host_plain", "Brisola_Host_me", "H_me", "None"},
        NameCase{"plain", "laptop-12", nullptr, "None"},
        NameCase{"markup_stays_text", "<b>x</b>", nullptr, "None"},
        NameCase{"brisola_unknown_role", "Brisola_Guest_x", nullptr, "None"},
        // The prefix without a host name: nothing after it to show.
        NameCase{"prefix_only", "Brisola_ClientC_", "C_", "ClientC"},
        // Shorter than the prefix it matches: no short name, nothing read past the end.
        NameCase{"shorter_than_prefix", "Brisola_ClientC", nullptr, "ClientC"},
        NameCase{"client_cut", "x_Client", nullptr, "None"},
        NameCase{"any_seven_after_client", "x_Client1", nullptr, "Client1"},
        NameCase{"client_not_brisola", "lab_ClientA_pc", nullptr, "ClientA"},
        NameCase{"empty", "", nullptr, "None"}),
    [](const auto& info) { return std::string(info.param.label); });

struct IndexCase {
  const char* label;
  const char* role;
  int32_t index;
};

class AttendeeIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(AttendeeIndexTest, FirstEntryOfTheRole) {
  // ClientB stands at 1 and 3, so the expected 1 pins the search to the first match.
  const QStringList entries = {QStringLiteral("Brisola_ClientA_one"), QStringLiteral("Brisola_ClientB_two"),
                               QStringLiteral("Brisola_Host_me (Admin)"), QStringLiteral("Brisola_ClientB_three")};
  EXPECT_EQ(qvui::AttendeeIndexOfRole(entries, QString::fromUtf8(GetParam().role)), GetParam().index);
}

// Case is ignored for the host ("hOST" finds entry 2) but not for a client ("clienta" finds none).
// The empty role must give -1 too, although an empty string is contained in every entry.
INSTANTIATE_TEST_SUITE_P(Table, AttendeeIndexTest,
                         ::testing::Values(IndexCase{"client_a", "ClientA", 0}, IndexCase{"first_of_two", "ClientB", 1},
                                           IndexCase{"host", "Host", 2}, IndexCase{"host_any_case", "hOST", 2},
                                           IndexCase{"case_counts", "clienta", -1}, IndexCase{"absent", "ClientD", -1},
                                           IndexCase{"none", "None", -1}, IndexCase{"empty", "", -1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AttendeeIndexOfRoleTest, HostWithoutAdminEntryIsMinusOne) {
  // This is the host entry of the table above without its "(Admin)".
  EXPECT_EQ(qvui::AttendeeIndexOfRole({QStringLiteral("Brisola_Host_me")}, QStringLiteral("Host")), -1);
  EXPECT_EQ(qvui::AttendeeIndexOfRole({}, QStringLiteral("ClientA")), -1);
}

}  // namespace
