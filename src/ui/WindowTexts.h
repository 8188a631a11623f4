// The windows' text pass: one function over a per-window table of rows. Each row's
// control key is looked up in the window's section of the feature-set file
// ("UI/Default/FeatureSet.dat") for its language key (the row's default key when
// missing); the key's text comes from the same-named section of the current
// language's file (the row's English text when missing). A row may name other
// sections for either side, or no control key (its language key is then used as
// it stands). Texts are plain text wherever they go.
//
// A missing feature-set file ends the pass silently (controls keep their texts);
// one that does not parse presents the "Open config" error once and ends the
// pass. A language file that is missing or without text gives every English
// default; one that does not parse presents the error once per pass, and the
// controls keep their texts.
//
// The language service is made for the pass and released after it, so a pass
// after the user chose another language shows that language.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QObject;
class QWidget;

struct TextRow {
  QString controlKey;   // empty: |languageKey| is used as it stands
  QString languageKey;  // when the feature-set file lacks |controlKey|
  QString english;      // when the language file lacks the language key
  // Takes the text (see TextTo for controls).
  std::function<void(const QString&)> apply;
  QString featureSection;   // empty: the window's section
  QString languageSection;  // empty: the window's section
};

struct TextWindow {
  QString section;  // "DiscoveryForm", ...
  std::vector<TextRow> rows;
};

// The setter of a control's text: a label's (as plain text), a button's title, a
// line edit's text, an action's text; nothing for another object.
std::function<void(const QString&)> TextTo(QObject* control);

// The setter of a control's tool tip; nothing once the control is gone.
std::function<void(const QString&)> ToolTipTo(QWidget* control);

// The setter that keeps a text the window uses later (an alert's, a count's).
std::function<void(const QString&)> KeepText(QString* field);

// A row of the window's own sections (keys and English as written in the table).
TextRow TextRowOf(const char* controlKey, const char* languageKey, const char* english,
                  std::function<void(const QString&)> apply);

void ResetLanguage(const TextWindow& table,
                   const QString& featureSetFile = QStringLiteral("UI/Default/FeatureSet.dat"));
