/*
 * Drives an INI file handle through whole sessions on real files, in a fresh folder per test. A
 * session opens with mode r, a or w, selects a heading and then a key, reads or writes the
 * selected value, and flushes or closes; the selection lives in the handle, so the order of these
 * calls matters. A name that is not found stays pending, and an accepted write creates it. Without
 * a write an existing file stays untouched; after one it is put out whole in a normalised layout.
 * Tables cover rewrites, refused text and malformed input.
 */
#include "core/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The order matters, since keys are written out in the order in which they were first created. One
// value holds an equals sign and brackets, which must survive because a line is split at its first
// equals sign only.
const std::vector<std::pair<std::string, std::string>> kPairing = {
    {"PairingName1", "Meeting Room 4"},
    {"PairingQrxMac1", "00:1A:2B:3C:4D:5E"},
    {"PairingRouterName1", "QRX-Guest"},
    {"PairingRouterMac1", "00:1A:2B:3C:4D:5F"},
    {"PairingRouterWord1", "s3cret=with[brackets]"},
};

// The layout a rewrite gives the pairing file: names padded to 18 (average 15,
// longest below 25 is 18), one empty line after the heading's keys.
const char kPairingGolden[] =
    "[Config]\n"
    "PairingName1      =Meeting Room 4\n"
    "PairingQrxMac1    =00:1A:2B:3C:4D:5E\n"
    "PairingRouterName1=QRX-Guest\n"
    "PairingRouterMac1 =00:1A:2B:3C:4D:5F\n"
    "PairingRouterWord1=s3cret=with[brackets]\n"
    "\n";

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "ini_XXXXXX").string();
    // mkdtemp fills in the X characters in place, which is why it gets writable data and why
    // |tmpl| is the real folder name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps line ends and byte 26 exactly as given. An existing file is truncated in
  // place and keeps its inode. A failed ASSERT leaves only this helper, not the calling test.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }

  // Gives nullopt for a file that cannot be opened, so that it differs from an empty file, which
  // gives an empty string.
  static std::optional<std::string> Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Everything in the folder, to see which working copies exist.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Finds heading and key and reads the value; nullopt when either is missing.
  static std::optional<std::string> Read(IniFile* f, const char* heading, const char* key) {
    // Both calls return 0 when the name exists and move the selection of |f| even when they fail:
    // a missing heading or key is left pending. Values over 511 bytes come back cut.
    if (ini_findHeading(f, heading) != 0 || ini_findKey(f, key) != 0) return std::nullopt;
    char buf[512];
    if (ini_readValue(f, buf, sizeof(buf)) < 0) return std::nullopt;
    return std::string(buf);
  }

  // The results of the two searches are ignored: -1 may only mean that the name is new, and
  // ini_writeValue then creates heading and key. Names that are not acceptable make the write
  // itself return -1.
  static int Write(IniFile* f, const char* heading, const char* key, const char* value) {
    ini_findHeading(f, heading);
    ini_findKey(f, key);
    return ini_writeValue(f, value);
  }

  fs::path dir_;
};

// A file's identity and content: a rewrite changes the bytes or the time stamp
// (set far in the past first), a replacement changes the inode.
struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  // Whole seconds only, so a rewrite within the second of the snapshot would leave this unchanged
  // if AgeFile had not run.
  time_t mtime = 0;
  bool operator==(const Snapshot&) const = default;
};

Snapshot TakeSnapshot(const std::string& path) {
  Snapshot s;
  std::ifstream in(path, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  s.inode = st.st_ino;
  s.mtime = st.st_mtime;
  return s;
}

void AgeFile(const std::string& path) {
  // Access and modification time. Call this after the last Put and before the first snapshot,
  // since a Put sets the time stamp to now.
  const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), old), 0);
}

TEST_F(IniFileTest, DonglePairingFileWrittenInNormalisedLayoutAndReadBack) {
  const std::string path = Path("config.cfg");
  IniFile* f = ini_openFile(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The working copy takes the file's name with its last character replaced by a tilde.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg", "config.cf~"}));
  EXPECT_EQ(Get(path), "");  // created empty at the open

  // -1 reports a missing heading, which becomes pending and is created by the first write below.
  EXPECT_EQ(ini_findHeading(f, "Config"), -1);
  for (const auto& [key, value] : kPairing) {
    EXPECT_EQ(ini_findKey(f, key.c_str()), -1);
    char buf[64];
    EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), -1);  // only pending so far
    ASSERT_EQ(ini_writeValue(f, value.c_str()), 0);
    EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), static_cast<int>(value.size()));
    EXPECT_EQ(std::string(buf), value);
  }
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), kPairingGolden);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg"}));

  // Mode w does not empty an existing file: the third pass still finds every key.
  for (const char* mode : {"r", "a", "w"}) {
    SCOPED_TRACE(mode);
    f = ini_openFile(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    for (const auto& [key, value] : kPairing) EXPECT_EQ(Read(f, "Config", key.c_str()), value);
    ASSERT_EQ(ini_closeFile(f), 0);
  }
  EXPECT_EQ(Get(path), kPairingGolden);
}

TEST_F(IniFileTest, UpdatingOneKeyOfThePairingFileKeepsTheOthers) {
  const std::string path = Path("config.cfg");
  Put(path, kPairingGolden);
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "Config", "PairingRouterWord1", "other"), 0);
  ASSERT_EQ(ini_closeFile(f), 0);
  std::string expected = kPairingGolden;
  // The value replaced is 21 characters long and ends its line; names and padding do not change,
  // so the rest of the file must match byte for byte.
  expected.replace(expected.find("s3cret=with[brackets]"), 21, "other");
  EXPECT_EQ(Get(path), expected);
}

TEST_F(IniFileTest, NamesMatchWithoutRegardToCaseAndBlanksAreStripped) {
  const std::string path = Path("config.cfg");
  // After the equals sign come two blanks, the six bytes of Room 4, a blank and a tab, which makes
  // the 10 counted below; the line end is not part of the value.
  Put(path, "[ CONFIG ]\r\n  PairingName1 \t=  Room 4 \t\r\n");
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ini_findHeading(f, "config"), 0);
  ASSERT_EQ(ini_findKey(f, "pairingNAME1"), 0);
  char buf[64];
  // The count is of the bytes copied before stripping.
  EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), 10);
  EXPECT_STREQ(buf, "Room 4");
  ASSERT_EQ(ini_closeFile(f), 0);

  // A key keeps the spelling it was written with and is found by any other.
  const std::string fresh = Path("fresh.cfg");
  f = ini_openFile(fresh.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "Config", "pairingRouterName1", "net"), 0);
  EXPECT_EQ(Read(f, "config", "PairingRouterName1"), "net");
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(fresh), "[Config]\npairingRouterName1=net\n\n");
}

TEST_F(IniFileTest, FileUntouchedWhenNothingWasWritten) {
  const std::string path = Path("config.cfg");
  // A rewrite would change this text in several places: the junk line, the blanks, the line ends,
  // the second Config heading and the bytes after byte 26. An unwanted rewrite therefore shows in
  // the bytes as well as in the time stamp.
  Put(path, "  junk line\n[Config]\nPairingName1 = x \r\n\r\n[Config]\nb=2\x1a tail");
  AgeFile(path);
  const Snapshot before = TakeSnapshot(path);

  for (const char* mode : {"a", "w", "r"}) {
    SCOPED_TRACE(mode);
    IniFile* f = ini_openFile(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(f, "Config", "PairingName1"), "x");
    // The second Config heading merges into the first, so b is found under it, and byte 26 ends
    // the value.
    EXPECT_EQ(Read(f, "Config", "b"), "2");
    EXPECT_EQ(ini_flushFile(f), 0);
    if (std::string(mode) == "r") {
      // Read mode refuses writes and never rewrites the file.
      EXPECT_EQ(Write(f, "Config", "b", "3"), -1);
      EXPECT_EQ(Write(f, "New", "k", "v"), -1);
      EXPECT_EQ(ini_flushFile(f), 0);
    }
    ASSERT_EQ(ini_closeFile(f), 0);
    EXPECT_EQ(TakeSnapshot(path), before);
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg"}));
}

TEST_F(IniFileTest, ReadOnlyModeLeavesNoWorkingCopyBeside) {
  const std::string path = Path("config.cfg");
  Put(path, kPairingGolden);
  IniFile* f = ini_openFile(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Checked while the handle is open; mode a or w would show config.cf~ here.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg"}));
  EXPECT_EQ(Read(f, "Config", "PairingRouterName1"), "QRX-Guest");
  ASSERT_EQ(ini_closeFile(f), 0);
}

struct RewriteCase {
  const char* name;
  std::string input;
  const char* heading;
  const char* key;
  const char* value;
  std::string expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from IniFileTest.
class IniRewriteTest : public IniFileTest, public ::testing::WithParamInterface<RewriteCase> {};

// One write makes the whole file rewritten from the index.
TEST_P(IniRewriteTest, OneWriteRewritesTheWholeFile) {
  const RewriteCase& c = GetParam();
  const std::string path = Path("config.cfg");
  Put(path, c.input);
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, c.heading, c.key, c.value), 0);
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), c.expected);

  // The normalised layout reads back to the same index: rewriting it changes nothing.
  f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // The same write again forces a rewrite; without one the file would be left as it is and the
  // check would prove nothing.
  ASSERT_EQ(Write(f, c.heading, c.key, c.value), 0);
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), c.expected);
}

// Names are padded to the larger of their average length and the longest name shorter than that
// average plus 10. In MessyFile the Config names have 12, 3, 8, 7 and 5 characters: average 7,
// limit 17, width 12. In LongNameBeyondWidth the lengths 1, 1 and 21 average 7; the longest below
// 17 is 1, so the width is 7. A line that starts a heading but lacks the closing bracket defines
// nothing, so inOther stays under Other. Leading closing brackets are dropped from a key.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IniRewriteTest,
    ::testing::Values(
        RewriteCase{"MessyFile",
                    "top=1\r\n"
                    "\r\n"
                    "[Config]\n"
                    " PairingName1 = Room 4 \n"
                    "Key=a=b[c]\n"
                    ";comment=yes\n"
                    "no equals here\n"
                    "=orphan\n"
                    "  ]]skipped=1\n"
                    "[Other] trailing text\n"
                    "[Broken\n"
                    "inOther=x\n"
                    "[ config ]\n"
                    "pairingname1=Later\n"
                    "#hash=2\n"
                    "[Void]\n",
                    "Other", "added", "new",
                    // Unnamed heading first without a line; a repeated heading merges
                    // into the first; a repeated key keeps its place, takes the later
                    // value and spelling; a heading without keys keeps its empty line.
                    "top=1\n"
                    "\n"
                    "[Config]\n"
                    "pairingname1=Later\n"
                    "Key         =a=b[c]\n"
                    ";comment    =yes\n"
                    "skipped     =1\n"
                    "#hash       =2\n"
                    "\n"
                    "[Other]\n"
                    "inOther=x\n"
                    "added  =new\n"
                    "\n"
                    "[Void]\n"
                    "\n"},
        // Average 7; the long name is not below 17 and is not cut.
        RewriteCase{"LongNameBeyondWidth", "[A]\na=1\nb=2\n", "A", "averyveryverylongname", "3",
                    "[A]\n"
                    "a      =1\n"
                    "b      =2\n"
                    "averyveryverylongname=3\n"
                    "\n"},
        RewriteCase{"ByteTwentySixEndsData", std::string("[A]\nk=v\x1a[B]\nx=y\n"), "A", "k2",
                    "w", "[A]\nk =v\nk2=w\n\n"},
        RewriteCase{"NewHeadingAfterUnnamedKeys", "a=1", "Config", "x", "  v  ",
                    "a=1\n\n[Config]\nx=v\n\n"},
        RewriteCase{"UnnamedHeadingGoesFirst", "[Config]\nb=2\n", "", "a", "1",
                    "a=1\n\n[Config]\nb=2\n\n"},
        RewriteCase{"EmptyBracketsAreTheUnnamedHeading", "[Config]\nb=2\n[ ]\nc=3\n", "Config",
                    "b", "4", "c=3\n\n[Config]\nb=4\n\n"},
        RewriteCase{"HeadingNameMayHoldBracketAndEquals", "", "x[y=z", "k", "v",
                    "[x[y=z]\nk=v\n\n"},
        RewriteCase{"EmptyValue", "[A]\nk=old\n", "A", "k", "", "[A]\nk=\n\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, RepeatedWritesKeepOneLinePerKeyAndFlushRewritesEachTime) {
  const std::string path = Path("config.cfg");
  IniFile* f = ini_openFile(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "Config", "a", "1"), 0);
  ASSERT_EQ(ini_writeValue(f, "2"), 0);  // the selection stays on the written key
  ASSERT_EQ(Write(f, "Other", "b", "x"), 0);
  ASSERT_EQ(Write(f, "Config", "c", "3"), 0);
  ASSERT_EQ(ini_flushFile(f), 0);
  EXPECT_EQ(Get(path), "[Config]\na=2\nc=3\n\n[Other]\nb=x\n\n");
  EXPECT_TRUE(fs::exists(Path("config.cf~")));

  // Once written, every flush and close rewrites, and the index still reads.
  Put(path, "scribbled");
  ASSERT_EQ(ini_flushFile(f), 0);
  EXPECT_EQ(Get(path), "[Config]\na=2\nc=3\n\n[Other]\nb=x\n\n");
  EXPECT_EQ(Read(f, "config", "A"), "2");
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_FALSE(fs::exists(Path("config.cf~")));
}

TEST_F(IniFileTest, SelectionRules) {
  const std::string path = Path("config.cfg");
  Put(path, "[Config]\nk=abcdef\nw=  ab  \n");
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  char buf[16];
  // Nothing is selected after the open.
  EXPECT_EQ(ini_findKey(f, "k"), -1);
  EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), -1);
  EXPECT_EQ(ini_writeValue(f, "v"), -1);

  ASSERT_EQ(ini_findHeading(f, "Config"), 0);
  ASSERT_EQ(ini_findKey(f, "k"), 0);
  // A size of 0 leaves no room for the ending zero and is refused, as is a null buffer.
  EXPECT_EQ(ini_readValue(f, buf, 0), -1);
  EXPECT_EQ(ini_readValue(f, nullptr, 8), -1);
  EXPECT_EQ(ini_readValue(f, buf, 4), 3);  // size - 1 bytes
  EXPECT_STREQ(buf, "abc");
  // One byte is room for the ending zero only, so nothing is copied and the count is 0.
  EXPECT_EQ(ini_readValue(f, buf, 1), 0);
  EXPECT_STREQ(buf, "");

  // Finding the heading again clears its selected key.
  ASSERT_EQ(ini_findHeading(f, "CONFIG"), 0);
  EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), -1);
  ASSERT_EQ(ini_findKey(f, "w"), 0);
  EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), 6);
  EXPECT_STREQ(buf, "ab");

  // Under a pending heading every key is missing, even one that exists elsewhere.
  EXPECT_EQ(ini_findHeading(f, "Nope"), -1);
  EXPECT_EQ(ini_findKey(f, "k"), -1);
  EXPECT_EQ(ini_readValue(f, buf, sizeof(buf)), -1);

  // A null name is refused, and no heading is selected afterwards in which k could be found.
  EXPECT_EQ(ini_findHeading(f, nullptr), -1);
  EXPECT_EQ(ini_findKey(f, "k"), -1);
  EXPECT_EQ(ini_findHeading(nullptr, "Config"), -1);
  EXPECT_EQ(ini_findKey(nullptr, "k"), -1);
  EXPECT_EQ(ini_writeValue(nullptr, "v"), -1);
  EXPECT_EQ(ini_flushFile(nullptr), -1);
  EXPECT_EQ(ini_closeFile(nullptr), -1);
  ASSERT_EQ(ini_closeFile(f), 0);
}

struct RefusedWrite {
  const char* name;
  std::string heading;
  std::string key;
  std::string value;
};

void PrintTo(const RefusedWrite& c, std::ostream* os) { *os << c.name; }

class IniRefusedWriteTest : public IniFileTest,
                            public ::testing::WithParamInterface<RefusedWrite> {};

// Text that would not read back as written (and could plant keys in the dongle's
// file) is refused, and the file stays as it was.
TEST_P(IniRefusedWriteTest, RefusedAndFileUntouched) {
  const RefusedWrite& c = GetParam();
  const std::string path = Path("config.cfg");
  Put(path, kPairingGolden);
  AgeFile(path);
  const Snapshot before = TakeSnapshot(path);
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // The heading or key may be new to the file; a refused write must not leave them behind as a
  // change to be put out at close.
  EXPECT_EQ(Write(f, c.heading.c_str(), c.key.c_str(), c.value.c_str()), -1);
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(TakeSnapshot(path), before);
}

// Line feed, carriage return and form feed end a line and byte 26 ends the data, so the first
// value would read back as two keys. A key is read up to the first equals sign, a line that starts
// with an opening bracket reads as a heading, and leading closing brackets are dropped, so such
// keys could not be found again. A heading ends at its first closing bracket. The last key is one
// character over kIniMaxNameLength.
INSTANTIATE_TEST_SUITE_P(
    Injection, IniRefusedWriteTest,
    ::testing::Values(
        RefusedWrite{"ValueWithLineFeed", "Config", "PairingName1", "x\nPairingRouterWord1=evil"},
        RefusedWrite{"ValueWithCarriageReturn", "Config", "PairingName1", "x\rk=v"},
        RefusedWrite{"ValueWithFormFeed", "Config", "PairingName1", "x\fk=v"},
        RefusedWrite{"ValueWithByte26", "Config", "PairingName1", "x\x1a"},
        RefusedWrite{"EmptyKey", "Config", "", "v"},
        RefusedWrite{"BlankKey", "Config", " \t ", "v"},
        RefusedWrite{"KeyWithEquals", "Config", "a=b", "v"},
        RefusedWrite{"KeyStartingWithBracket", "Config", "[Other]", "v"},
        RefusedWrite{"KeyStartingWithClosingBracket", "Config", "]k", "v"},
        RefusedWrite{"KeyWithLineFeed", "Config", "a\n[Evil]\nb", "v"},
        RefusedWrite{"HeadingWithClosingBracket", "A]B", "k", "v"},
        RefusedWrite{"HeadingWithLineFeed", "A\nk=v\n[B", "k", "v"},
        RefusedWrite{"OverlongKey", "Config", std::string(kIniMaxNameLength + 1, 'k'), "v"}),
    [](const ::testing::TestParamInfo<RefusedWrite>& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, OpenArguments) {
  const std::string path = Path("config.cfg");
  Put(path, kPairingGolden);
  for (const char* mode : {"x", "rw", "", "R"}) EXPECT_EQ(ini_openFile(path.c_str(), mode), nullptr);
  EXPECT_EQ(ini_openFile(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(ini_openFile(nullptr, "r"), nullptr);
  EXPECT_EQ(ini_openFile("", "w"), nullptr);

  const std::string missing = Path("missing.cfg");
  EXPECT_EQ(ini_openFile(missing.c_str(), "r"), nullptr);
  // Only w creates a file; r and a need one that exists, and a failed open must not leave an empty
  // one.
  EXPECT_EQ(ini_openFile(missing.c_str(), "a"), nullptr);
  EXPECT_FALSE(fs::exists(missing));
  IniFile* f = ini_openFile(missing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(missing), "");  // created, nothing written

  // Not regular files: refused at once, nothing left behind.
  EXPECT_EQ(ini_openFile(dir_.c_str(), "a"), nullptr);
  const std::string fifo = Path("fifo.cfg");
  // Opening a FIFO normally waits for the other end, so a test that hangs here points to an open
  // made before the file type was checked.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* mode : {"r", "a", "w"}) EXPECT_EQ(ini_openFile(fifo.c_str(), mode), nullptr);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg", "fifo.cfg", "missing.cfg"}));
}

TEST_F(IniFileTest, WorkingCopyOfANameEndingInTildeIsNotTheFileItself) {
  const std::string path = Path("notes~");
  Put(path, "[A]\nk=v\n");
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // Replacing the last character would give the file's own name, so here the tilde is added
  // instead.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"notes~", "notes~~"}));
  EXPECT_EQ(Read(f, "A", "k"), "v");
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), "[A]\nk=v\n");

  f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "A", "j", "w"), 0);
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), "[A]\nk=v\nj=w\n\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"notes~"}));
}

TEST_F(IniFileTest, PlantedWorkingCopyLinkDoesNotTruncateItsTarget) {
  const std::string path = Path("config.cfg");
  const std::string victim = Path("victim");
  Put(path, kPairingGolden);
  Put(victim, "precious");
  // A link that already sits under the working copy's name. Opening it for writing would follow it
  // and empty |victim|.
  fs::create_symlink(victim, Path("config.cf~"));
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Read(f, "Config", "PairingName1"), "Meeting Room 4");
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(victim), "precious");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg", "victim"}));
}

TEST_F(IniFileTest, FailedRewriteKeepsTheHandleOpenUntilItSucceeds) {
  const std::string path = Path("config.cfg");
  Put(path, "[Config]\nold=1\n");
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "Config", "new", "2"), 0);
  // A folder in the file's place cannot be opened for writing, even by root.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(ini_flushFile(f), -1);
  // A close that cannot rewrite returns -1 and does not release the handle; the caller keeps it
  // and must close again once the file can be written.
  EXPECT_EQ(ini_closeFile(f), -1);
  EXPECT_TRUE(fs::exists(Path("config.cf~")));
  EXPECT_EQ(Read(f, "Config", "old"), "1");
  fs::remove(path);
  // With the name free again, the close creates the file anew and puts out both the old key and
  // the new one.
  ASSERT_EQ(ini_closeFile(f), 0);
  EXPECT_EQ(Get(path), "[Config]\nold=1\nnew=2\n\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg"}));
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  bool opens;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class IniMalformedTest : public IniFileTest, public ::testing::WithParamInterface<MalformedCase> {};

// Files from a dongle are untrusted: whatever they hold, the open either fails
// cleanly or gives a handle that reads, and the file is not touched.
TEST_P(IniMalformedTest, NeverCrashesAndLeavesTheFileAlone) {
  const MalformedCase& c = GetParam();
  const std::string path = Path("config.cfg");
  Put(path, c.bytes);
  AgeFile(path);
  const Snapshot before = TakeSnapshot(path);
  IniFile* f = ini_openFile(path.c_str(), "a");
  EXPECT_EQ(f != nullptr, c.opens);
  if (f) {
    char buf[64];
    // The results are not checked, because these names exist in some rows and not in others; the
    // calls only have to survive. They leave names pending, yet without a write the close changes
    // nothing.
    for (const char* heading : {"", "Config", "x"}) {
      ini_findHeading(f, heading);
      for (const char* key : {"k", "PairingName1", ""}) {
        ini_findKey(f, key);
        ini_readValue(f, buf, sizeof(buf));
      }
    }
    ASSERT_EQ(ini_closeFile(f), 0);
  }
  EXPECT_EQ(TakeSnapshot(path), before);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"config.cfg"}));
}

std::string ManyKeys(size_t n) {
  std::string s = "[Config]\n";
  // Each key has its own number, so none merges with another and all n count towards the bound.
  for (size_t i = 0; i < n; ++i) s += "k" + std::to_string(i) + "=\n";
  return s;
}

// A zero byte makes the open fail, but not after byte 26, where the data has already ended; the
// lengths 15 and 14 are given because a plain literal would be cut at the zero. TooLarge is one
// byte over kIniMaxFileBytes. A file with kIniMaxRecords keys is refused, while one with two keys
// fewer opens. Overlong names and headings do not fail the open; their lines just define nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, IniMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", "", true},
        MalformedCase{"NoHeading", "k=v\nPairingName1=x", true},
        MalformedCase{"OnlyBrackets", "[[[[\n]]]]=\n[=]\n[", true},
        MalformedCase{"OnlyLineEnds", "\r\n\f\n\r\r", true},
        MalformedCase{"OverlongValue", "[Config]\nk=" + std::string(1 << 20, 'v'), true},
        MalformedCase{"OverlongName", "[Config]\n" + std::string(100000, 'k') + "=v\n", true},
        MalformedCase{"OverlongHeading", "[" + std::string(100000, 'h') + "]\nk=v\n", true},
        MalformedCase{"UnterminatedOverlongHeading", "[" + std::string(100000, 'h'), true},
        MalformedCase{"NulByte", std::string("[Config]\nk=v\0w\n", 15), false},
        MalformedCase{"NulAfterByte26", std::string("[Config]\nk=v\x1a\0", 14), true},
        MalformedCase{"Byte26First", "\x1a[Config]\nk=v\n", true},
        MalformedCase{"HighBytes", "[\xff\xfe]\n\x80\x81=\xc0\xc1\n", true},
        MalformedCase{"TooLarge", std::string(kIniMaxFileBytes + 1, ' '), false},
        MalformedCase{"TooManyKeys", ManyKeys(kIniMaxRecords), false},
        MalformedCase{"ManyKeysWithinBound", ManyKeys(kIniMaxRecords - 2), true}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, NamesUpToTheBoundAreKeptLongerLinesDefineNothing) {
  const std::string path = Path("config.cfg");
  const std::string atBound(kIniMaxNameLength, 'a');
  const std::string overBound(kIniMaxNameLength + 1, 'b');
  Put(path, "[Config]\n" + atBound + " =1\n" + overBound + "=2\n[" + overBound + "]\nk=3\n");
  IniFile* f = ini_openFile(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Read(f, "Config", atBound.c_str()), "1");
  EXPECT_EQ(Read(f, "Config", overBound.c_str()), std::nullopt);
  EXPECT_EQ(Read(f, overBound.c_str(), "k"), std::nullopt);
  EXPECT_EQ(Read(f, "Config", "k"), "3");  // the overlong heading line defined nothing
  ASSERT_EQ(ini_closeFile(f), 0);
}

TEST_F(IniFileTest, RandomJunkNeverCrashes) {
  const std::string path = Path("config.cfg");
  // A fixed seed gives the same files in each run; mt19937 is specified exactly, so a failing
  // round can be found again by its number.
  std::mt19937 rng(20240601);
  // Mostly structure bytes, so that headings and keys actually form.
  const std::string alphabet = "[]= \t\r\n\f;#abcABC\x1a";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(rng() % 400, '\0');
    for (char& c : bytes) {
      // About one byte in four is a random value from 1 to 255. Zero is left out because it would
      // make the open fail, and the ASSERT below expects a handle.
      c = (rng() % 4 == 0) ? static_cast<char>(rng() % 255 + 1) : alphabet[rng() % alphabet.size()];
    }
    Put(path, bytes);
    IniFile* f = ini_openFile(path.c_str(), "a");
    ASSERT_NE(f, nullptr) << "round " << round;
    char buf[32];
    for (const char* heading : {"", "a", "A", "abc"}) {
      ini_findHeading(f, heading);
      for (const char* key : {"a", "b", "#a", ";"}) {
        ini_findKey(f, key);
        ini_readValue(f, buf, sizeof(buf));
      }
    }
    // Whatever junk was read, a valid write must succeed, even if abc had not been found.
    ASSERT_EQ(Write(f, "abc", "key", "value"), 0);
    ASSERT_EQ(ini_closeFile(f), 0);
    // The normalised file opens and holds the written value.
    f = ini_openFile(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(f, "ABC", "KEY"), "value") << "round " << round;
    ASSERT_EQ(ini_closeFile(f), 0);
  }
}

TEST(IniHashNameTest, IsCrc32OfTheLowerCasedName) {
  EXPECT_EQ(ini_hashName("123456789"), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(ini_hashName(""), 0u);
  EXPECT_EQ(ini_hashName(nullptr), 0u);
  EXPECT_EQ(ini_hashName("PairingRouterWord1"), ini_hashName("pairingrouterword1"));
  // The two names differ only in their last byte, and CRC-32 tells apart any two texts of equal
  // length that differ only within 32 adjacent bits.
  EXPECT_NE(ini_hashName("PairingName1"), ini_hashName("PairingName2"));
}

}  // namespace
