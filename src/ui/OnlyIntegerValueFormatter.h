// The validator of the address fields: a text is acceptable when it is empty or an
// integer (leading white space, an optional sign, digits, trailing white space) of
// at most three characters; a longer integer is refused silently, anything else
// is refused with a beep. The range of an address part is checked by the window
// that reads the field.
//
// Threading: the GUI thread only.
#pragma once

#include <QValidator>

#include <functional>

class OnlyIntegerValueFormatter : public QValidator {
 public:
  // |beep| sounds the refusal of a text that is no number; default: the
  // application's beep.
  explicit OnlyIntegerValueFormatter(QObject* parent = nullptr, std::function<void()> beep = {});
  ~OnlyIntegerValueFormatter() override;

  State validate(QString& input, int& pos) const override;

 private:
  std::function<void()> m_Beep;
};
