/*
 * Accepts or refuses a field's text by a single pass over its characters, and sounds m_Beep when
 * the text does not form a whole integer; Intermediate is never answered.
 */
#include "ui/OnlyIntegerValueFormatter.h"

#include <QApplication>
#include <QString>

#include <utility>

#include "base/Logging.h"

namespace {

// Reads |s| as a whole integer: white space, an optional sign, at least one
// digit, white space to the end.
bool IsWholeInteger(const QString& s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && s[i].isSpace()) ++i;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) ++i;
  const qsizetype digitsFrom = i;
  while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i;
  if (i == digitsFrom) return false;
  while (i < n && s[i].isSpace()) ++i;
  return i == n;
}

}  // namespace

OnlyIntegerValueFormatter::OnlyIntegerValueFormatter(QObject* parent, std::function<void()> beep)
    : QValidator(parent), m_Beep(std::move(beep)) {
  if (!m_Beep) m_Beep = [] { QApplication::beep(); };
}

OnlyIntegerValueFormatter::~OnlyIntegerValueFormatter() = default;

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int&) const {
  LOG(LS_VERBOSE) << "OnlyIntegerValueFormatter string = " << input.toStdString();
  if (input.isEmpty()) return Acceptable;
  // The length counts white space and sign too: "255" has three characters and passes, while
  // "1234" and " 12 " have four and are refused without a beep. A lone "-" has no digit, so it
  // falls through to the beep.
  if (IsWholeInteger(input)) return input.size() <= 3 ? Acceptable : Invalid;
  m_Beep();
  return Invalid;
}
