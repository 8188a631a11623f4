/*
 * Runs a table of typed texts through the formatter's validate() and checks the verdict, the
 * number of beeps from the injected callback, and that the text stays as typed.
 */
#include "ui/OnlyIntegerValueFormatter.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

namespace {

struct FormatterCase {
  const char* text;
  bool valid;
  bool beeps;
};

TEST(OnlyIntegerValueFormatterTest, AcceptsShortIntegersRefusesLongOnesSilentlyAndTheRestWithABeep) {
  // Length decides, not value: "0256" is refused for its four characters although 256 itself
  // passes, and a sign or leading space counts as one of the three. Too long a number is refused
  // silently; what is no integer beeps once.
  const std::vector<FormatterCase> cases = {
      {"", true, false},      {"7", true, false},     {"255", true, false},
      {"999", true, false},   {"010", true, false},   {"-12", true, false},
      {" 12", true, false},   {"+5", true, false},    {"1000", false, false},
      {"0256", false, false}, {"1a", false, true},    {"1.5", false, true},
      {"-", false, true},     {" ", false, true},     {"a", false, true},
      {"1 2", false, true},
  };
  for (const FormatterCase& c : cases) {
    int beeps = 0;
    OnlyIntegerValueFormatter formatter(nullptr, [&] { ++beeps; });
    QString text = QString::fromUtf8(c.text);
    int pos = static_cast<int>(text.size());
    const QValidator::State state = formatter.validate(text, pos);
    EXPECT_EQ(state == QValidator::Acceptable, c.valid) << '"' << c.text << '"';
    // Intermediate is never an answer, not even for a lone "-" that could still become a number.
    EXPECT_EQ(state == QValidator::Acceptable || state == QValidator::Invalid, true);
    EXPECT_EQ(beeps, c.beeps ? 1 : 0) << '"' << c.text << '"';
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << "the text is never rewritten";
  }
}

}  // namespace
