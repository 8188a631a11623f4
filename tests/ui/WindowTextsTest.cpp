/*
 * Checks how ResetLanguage fills a window's texts from a feature-set file and a language file. A
 * table row carries a control key, a language key, an English default and a setter; the feature
 * set may swap the language key for another, and the result is looked up in the file of the chosen
 * language. The tests write those files, set the language default, call ResetLanguage and compare
 * Shown() with the expected texts in row order.
 */
#include "ui/WindowTexts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

#include "ui/SkinTestRig.h"

namespace {

// The fixture's files: the feature-set maps one control key to another language
// key, and one in the section of another window.
const char kFeatureSet[] =
    "<DiscoveryForm LABEL_SELECT_SERVER=\"CHOOSE\"/>"
    "<InitWindow WARNING=\"CHOOSE\"/>";
// The attribute name is also the file name and the value is the user's setting: "de" leads to
// Language/German.dat.
const char kLanguages[] = "<Language English=\"en\" German=\"de\"/>";
const char kEnglish[] =
    "<DiscoveryForm CHOOSE=\"Choose a receiver\" LOGIN_CODE=\"Login code\"/>"
    "<Startup CHANGE_AP=\"Changing the access point\"/>";
// The umlauts are UTF-8 bytes. A hex escape swallows any hex digits that follow; here n and h end
// it.
const char kGerman[] =
    "<DiscoveryForm CHOOSE=\"Empf\xC3\xA4nger w\xC3\xA4hlen\"/>"
    "<Startup CHANGE_AP=\"Zugangspunkt wechselt\"/>";

class WindowTextsTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    window_ = std::make_unique<QWidget>();
    for (QLabel*& label : labels_) label = new QLabel(QStringLiteral("as loaded"), window_.get());
    button_ = new QPushButton(QStringLiteral("as loaded"), window_.get());
    table_.section = "DiscoveryForm";
    // The last two fields name a section other than DiscoveryForm, first for the feature set, then
    // for the language. So WARNING is mapped in InitWindow to CHOOSE, whose text is then read from
    // DiscoveryForm and equals the first label's.
    table_.rows = {
        {"LABEL_SELECT_SERVER", "SELECT_SERVER", "Select Server", TextTo(labels_[0]), {}, {}},
        {"LABEL_LOGIN_CODE", "LOGIN_CODE", "login code", TextTo(labels_[1]), {}, {}},
        {"LABEL_VERSION", "VERSION", "Version:", TextTo(labels_[2]), {}, {}},
        {{}, "CHANGE_AP", "AP Changing...", TextTo(labels_[3]), {}, "Startup"},
        {"WARNING", "WARNING", "Warning", TextTo(button_), "InitWindow", {}},
    };
    WritePacked("Language/Lang.dat", kLanguages);
  }
  void TearDown() override {
    // Deletes the labels and the button before the base tears down; table_ must not be used
    // afterwards.
    window_.reset();
    SkinTestRig::TearDown();
  }
  std::vector<QString> Shown() const {
    std::vector<QString> texts;
    for (const QLabel* label : labels_) texts.push_back(label->text());
    texts.push_back(button_->text());
    return texts;
  }

  std::unique_ptr<QWidget> window_;
  QLabel* labels_[4] = {};
  QPushButton* button_ = nullptr;
  TextWindow table_;
};

TEST_F(WindowTextsTest, KeysGoThroughTheFeatureSetToTheLanguageWithEnglishDefaults) {
  struct Case {
    const char* what;
    const char* language;  // the user default "Language"
    bool germanFile;
    std::vector<QString> expected;
  };
  const QString german = QString::fromUtf8("Empf\xC3\xA4nger w\xC3\xA4hlen");
  // Capital letters tell the sources apart: without German.dat the second text is English.dat's
  // "Login code", not the row's "login code".
  const std::vector<Case> cases = {
      {"English", "en", true,
       {"Choose a receiver", "Login code", "Version:", "Changing the access point", "Choose a receiver"}},
      // A key German lacks gets the English default, not the English file's text.
      {"German", "de", true, {german, "login code", "Version:", "Zugangspunkt wechselt", german}},
      {"German without its file", "de", false,
       {"Choose a receiver", "Login code", "Version:", "Changing the access point", "Choose a receiver"}},
  };
  for (const Case& c : cases) {
    WritePacked("UI/Default/FeatureSet.dat", kFeatureSet);
    WritePacked("Language/English.dat", kEnglish);
    std::filesystem::remove(std::filesystem::path(root_) / "Language/German.dat");
    if (c.germanFile) WritePacked("Language/German.dat", kGerman);
    SetLanguageDefault(c.language);
    ResetLanguage(table_);
    EXPECT_EQ(Shown(), c.expected) << c.what;
    EXPECT_EQ(Errors(), 0u) << c.what;
    ResetAll();
  }
}

TEST_F(WindowTextsTest, MissingFilesAreSilentBrokenOnesAlertOncePerPass) {
  struct Case {
    const char* what;
    const char* featureSet;  // null: no file
    const char* english;     // null: no file
    size_t errors;
    std::vector<QString> expected;
  };
  const QString kept = "as loaded";
  // Without a usable feature set nothing is touched, even with a good language file. A missing
  // language file brings the row defaults, while a broken one leaves the old texts.
  const std::vector<Case> cases = {
      {"no feature-set file", nullptr, "<DiscoveryForm CHOOSE=\"x\"/>", 0, {kept, kept, kept, kept, kept}},
      {"no language file", "<DiscoveryForm/>", nullptr, 0,
       {"Select Server", "login code", "Version:", "AP Changing...", "Warning"}},
      {"broken feature-set file", "<DiscoveryForm", "<DiscoveryForm/>", 1, {kept, kept, kept, kept, kept}},
      {"broken language file", "<DiscoveryForm/>", "<DiscoveryForm CHOOSE=", 1, {kept, kept, kept, kept, kept}},
  };
  for (const Case& c : cases) {
    // An earlier case may have set texts, and "as loaded" is what proves that a pass left them
    // alone.
    for (QLabel* label : labels_) label->setText(kept);
    button_->setText(kept);
    std::filesystem::remove(std::filesystem::path(root_) / "UI/Default/FeatureSet.dat");
    std::filesystem::remove(std::filesystem::path(root_) / "Language/English.dat");
    if (c.featureSet != nullptr) WriteRaw("UI/Default/FeatureSet.dat", std::string("<qvfunconfig>") + c.featureSet + "</qvfunconfig>");
    if (c.english != nullptr) WriteRaw("Language/English.dat", std::string("<qvfunconfig>") + c.english + "</qvfunconfig>");
    SetLanguageDefault("en");
    const size_t before = Errors();
    ResetLanguage(table_);
    EXPECT_EQ(Errors() - before, c.errors) << c.what;
    EXPECT_EQ(Shown(), c.expected) << c.what;
    ResetAll();
  }
}

TEST_F(WindowTextsTest, TextsReachLabelsAsPlainText) {
  WritePacked("UI/Default/FeatureSet.dat", "<DiscoveryForm/>");
  // The XML entities decode to literal tags. QLabel's default AutoText would take them as rich
  // text and show a bold word, so the label has to be switched to plain text.
  WritePacked("Language/English.dat", "<DiscoveryForm LOGIN_CODE=\"&lt;b&gt;Code&lt;/b&gt;\"/>");
  SetLanguageDefault("en");
  ResetLanguage(table_);
  EXPECT_EQ(labels_[1]->text(), QString("<b>Code</b>"));
  EXPECT_EQ(labels_[1]->textFormat(), Qt::PlainText);
}

}  // namespace
