/*
 * Checks the list that qvui::BuildDeviceAndAPList makes from saved pairings, found receivers,
 * access points and an optional search text. The table cases turn names into those inputs and
 * flatten the result into prefixed strings, so titles, grouping, order and left-out rows are
 * compared in one step. The last test reads the typed data behind the rows instead, which the
 * flattened strings don't show.
 */
#include "ui/WifiPairingListBuild.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "pairing/DeviceSaveEntity.h"
#include "pairing/TableViewEntity.h"
#include "pairing/TitleEntity.h"
#include "pairing/WiFiEntity.h"

namespace {

using Records = std::vector<std::shared_ptr<BelongingsRecordApple>>;

std::shared_ptr<BelongingsRecordApple> Record(const char* name) {
  auto record = std::make_shared<BelongingsRecordApple>();
  record->setM_Name(QString::fromUtf8(name));
  return record;
}

// "T:" title, "S:" saved pairing, "R:" found receiver, "A:" access point.
std::vector<std::string> Rows(const std::vector<TableViewEntity>& list) {
  std::vector<std::string> rows;
  // Indexed by the number Type() returns, so the order is fixed: 0 saved, 1 receiver, 2 access
  // point, 3 title. The index is not checked; a new kind of row needs its entry here.
  const char* kinds[] = {"S:", "R:", "A:", "T:"};
  for (const TableViewEntity& row : list) rows.push_back(kinds[row.Type()] + row.Name().toStdString());
  return rows;
}

struct ListCase {
  const char* what;
  std::vector<const char*> saved;
  std::vector<const char*> found;
  std::vector<const char*> accessPoints;
  // nullopt is not the same as a text that matches nothing: it stands for having no search at all,
  // and then no group of matches is put first.
  std::optional<QString> search;
  std::vector<std::string> expected;
};

class ListBuildTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListBuildTest, GroupsInOrder) {
  const ListCase& c = GetParam();
  WifiPairingDataStore::SavedDevices saved;
  long n = 1;
  for (const char* name : c.saved) {
    // The running number gives each pairing its own key, so equal names would not overwrite each
    // other. The other fields are constant because Rows shows only names.
    saved[QString::number(n++)] = {QString::fromUtf8(name), "001a2b3c4d5e", "net", "aabbccddeeff", "pw"};
  }
  Records found;
  // The order of the case is kept, so it can matter which of several receivers comes first.
  for (const char* name : c.found) found.push_back(Record(name));
  QMap<QString, QString> aps;
  // QMap iterates by key, so the order written in a case is lost: {"B-net", "A-net"} is handed
  // over as A-net, B-net. That is why A-net is the receiver left out there while R:B-net stays,
  // and a repeated name would give one entry.
  for (const char* ssid : c.accessPoints) aps.insert(QString::fromUtf8(ssid), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(Rows(qvui::BuildDeviceAndAPList(saved, found, aps, c.search)), c.expected) << c.what;
}

const QString kSearch = QStringLiteral("Pellory3");

// Worked sort: "b" compares as "B" (0x42) and so precedes "Z" (0x5A), while "_" (0x5F) follows
// "z2", which compares as "Z2". A search match may sit anywhere in the name, as in "A-Pellory3",
// but "pellory3-low" differs in case and is sorted with the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListBuildTest,
    ::testing::Values(
        ListCase{"nothing known: no rows", {}, {}, {}, kSearch, {}},
        ListCase{"saved: matches first (case-sensitive), each part sorted",
                 {"zeta", "pellory3-low", "B-Pellory3", "A-Pellory3", "alpha"},
                 {},
                 {},
                 kSearch,
                 {"T:Saved", "S:A-Pellory3", "S:B-Pellory3", "S:alpha", "S:pellory3-low", "S:zeta"}},
        ListCase{"sorting upper-cases and compares code points, not the locale",
                 {"_under", "b", "A", "Z", "\xC3\xA9t\xC3\xA9", "z2"},
                 {},
                 {},
                 kSearch,
                 {"T:Saved", "S:A", "S:b", "S:Z", "S:z2", "S:_under", "S:\xC3\xA9t\xC3\xA9"}},
        ListCase{"receivers and access points share one title",
                 {"Home"},
                 {"Room-2", "Pellory3 Hall"},
                 {"Net-B", "Net-A"},
                 kSearch,
                 {"T:Saved", "S:Home", "T:Device/AP Around You", "R:Pellory3 Hall", "R:Room-2", "A:Net-A",
                  "A:Net-B"}},
        ListCase{"access points alone bring the title",
                 {},
                 {},
                 {"x-net", "Pellory3-AP"},
                 kSearch,
                 {"T:Device/AP Around You", "A:Pellory3-AP", "A:x-net"}},
        ListCase{"a receiver named like an access point is left out, only the first of two",
                 {},
                 {"Office", "Lab", "Office"},
                 {"Office"},
                 kSearch,
                 {"T:Device/AP Around You", "R:Lab", "R:Office", "A:Office"}},
        ListCase{"the access points' order decides which receiver is left out",
                 {},
                 {"B-net", "A-net"},
                 {"B-net", "A-net"},
                 kSearch,
                 {"T:Device/AP Around You", "R:B-net", "A:A-net", "A:B-net"}},
        ListCase{"the title stays when every receiver is left out",
                 {},
                 {"Office"},
                 {"Office"},
                 kSearch,
                 {"T:Device/AP Around You", "A:Office"}},
        ListCase{"no search text (unreadable feature set): one sorted group",
                 {"b", "Pellory3", "a"},
                 {},
                 {},
                 std::nullopt,
                 {"T:Saved", "S:a", "S:b", "S:Pellory3"}}));

TEST(ListBuildRows, RowsCarryTheirData) {
  WifiPairingDataStore::SavedDevices saved;
  saved["1"] = {"Home", "001a2b3c4d5e", "HomeNet", "aabbccddeeff", "secret"};
  auto receiver = Record("Room");
  QMap<QString, QString> aps{{"Cafe", "01:02:03:0a:0b:0c"}};
  const std::vector<TableViewEntity> list = qvui::BuildDeviceAndAPList(saved, {receiver}, aps, kSearch);
  // Two titles and one row of each other kind; a shorter list must stop the test here, because the
  // fixed indexes below would read past its end.
  ASSERT_EQ(list.size(), 5u);

  const auto savedTitle = list[0].DataAs<TitleEntity>();
  ASSERT_NE(savedTitle, nullptr);
  // The image tells the two titles apart, since both carry the same entity type.
  EXPECT_EQ(savedTitle->Image(), "UI/Default/PairingWindow/Title_Saved.png");
  const auto pairing = list[1].DataAs<DeviceSaveEntity>();
  ASSERT_NE(pairing, nullptr);
  EXPECT_EQ(pairing->DeviceName(), "Home");
  EXPECT_EQ(pairing->DeviceMAC(), "001a2b3c4d5e");
  EXPECT_EQ(pairing->WiFiName(), "HomeNet");
  EXPECT_EQ(pairing->WiFiMac(), "aabbccddeeff");
  EXPECT_EQ(pairing->WiFiPwd(), "secret");
  const auto aroundTitle = list[2].DataAs<TitleEntity>();
  ASSERT_NE(aroundTitle, nullptr);
  EXPECT_EQ(aroundTitle->Image(), "UI/Default/PairingWindow/Title_AP.png");
  // Compares pointers, so the row has to share the very record passed in; an equal copy would
  // fail.
  EXPECT_EQ(list[3].DataAs<BelongingsRecordApple>(), receiver);
  const auto ap = list[4].DataAs<WiFiEntity>();
  ASSERT_NE(ap, nullptr);
  EXPECT_EQ(ap->WiFiName(), "Cafe");
  // The colons are gone: "01:02:03:0a:0b:0c" becomes "0102030a0b0c", the form the saved pairings
  // use for their addresses.
  EXPECT_EQ(ap->WiFiMac(), "0102030a0b0c");
}

}  // namespace
