/*
 * Gives a window its texts in the current language by resolving each table row in two steps,
 * control key to language key and language key to text, and handing the result to the row's
 * setter. KeepText, ToolTipTo and TextTo make those setters, TextRowOf builds a row around one,
 * and ResetLanguage opens both files before it walks the rows.
 */
#include "ui/WindowTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

#include "app/GUIService.h"
#include "app/ShellAlerts.h"
#include "core/FunConfigReader.h"
#include "ui/WindowSkin.h"

// Captures the bare pointer, so |field| must outlive every row that holds the setter.
std::function<void(const QString&)> KeepText(QString* field) {
  return [field](const QString& text) { *field = text; };
}

TextRow TextRowOf(const char* controlKey, const char* languageKey, const char* english,
                  std::function<void(const QString&)> apply) {
  return TextRow{QLatin1String(controlKey), QLatin1String(languageKey), QString::fromUtf8(english),
                 std::move(apply), QString(), QString()};
}

std::function<void(const QString&)> ToolTipTo(QWidget* control) {
  QPointer<QWidget> target(control);
  return [target](const QString& text) {
    if (QWidget* widget = target.data()) widget->setToolTip(text);
  };
}

std::function<void(const QString&)> TextTo(QObject* control) {
  QPointer<QObject> target(control);
  return [target](const QString& text) {
    // Null once the control is destroyed; every qobject_cast below then yields null and the text
    // is dropped.
    QObject* const object = target.data();
    if (auto* label = qobject_cast<QLabel*>(object)) {
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      button->setText(text);
    } else if (auto* field = qobject_cast<QLineEdit*>(object)) {
      field->setText(text);
    } else if (auto* action = qobject_cast<QAction*>(object)) {
      action->setText(text);
    }
  };
}

void ResetLanguage(const TextWindow& table, const QString& featureSetFile) {
  FunConfigReader features;
  if (OpenSkinResource(featureSetFile, &features) != SkinFileState::kParsed) return;

  // The language file is read once for the whole pass.
  GUIService* const service = GUIService::GetDefaultGUIService();
  const QString languagePath = service->LanguageDatPath();
  // The path is already held in a local, and releasing here, ahead of the parse, covers the early
  // return below as well.
  GUIService::ReleaseDefaultGUIService();
  FunConfigReader language;
  bool haveLanguage = false;
  if (!languagePath.isEmpty() && language.initWithContentsOfFile(languagePath.toStdString()) &&
      language.XMLContent()) {
    if (!language.ParseConfig()) {
      ShellAlerts::ShowError(QStringLiteral("Open config"), 200, QStringLiteral("XML format error"));
      // Leaves before the first row, so a window never ends up with only part of its texts
      // replaced.
      return;
    }
    haveLanguage = true;
  }

  for (const TextRow& row : table.rows) {
    QString key = row.languageKey;
    if (!row.controlKey.isEmpty()) {
      const std::string section =
          (row.featureSection.isEmpty() ? table.section : row.featureSection).toStdString();
      // If the feature file maps the control key to "Confirm", only "Confirm" is looked up in the
      // language file; when it is missing there, the English text is used without trying the row's
      // own language key.
      key = QString::fromStdString(features.stringForAttribute(
          row.controlKey.toStdString(), section, row.languageKey.toStdString()));
    }
    const std::string section =
        (row.languageSection.isEmpty() ? table.section : row.languageSection).toStdString();
    QString text = row.english;
    if (haveLanguage && language.isAttributeExistInSection(key.toStdString(), section)) {
      text = QString::fromStdString(language.stringForAttribute(key.toStdString(), section, std::string()));
    }
    // Calling an empty std::function would throw, so a row without a setter is passed over.
    if (row.apply) row.apply(text);
  }
}
