/*
 * Lays a window out by putting the values of an XML skin file over the defaults in a table of
 * rows. InitLayout opens the file through OpenSkinResource, sizes the window and gives it its
 * background, then passes the reader to ApplyRow for each row that has a control. ApplyRow reads
 * through Section, which ties that reader to one section name, and hands the values to small
 * setters that pick the call for the control's widget class. The reader lives only for the pass;
 * what lasts is the state of the widgets.
 */
#include "ui/WindowSkin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <string>

#include "app/GUIService.h"
#include "app/ShellAlerts.h"
#include "core/FunConfigReader.h"
#include "ui/BorderlessWindow.h"
#include "ui/CustomShapeButton.h"

namespace {

// Colour steps are 0-255; a skin's other numbers are put in that range.
int Step(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// An unresolved path gives a null image, as does a file QImage cannot read, so a caller that must
// not lose a picture has to test for null.
QImage LoadResourceImage(const QString& relative) {
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}

// Holds the reader by reference and so must not outlive it; the name is copied, so the caller's
// QString may go.
class Section {
 public:
  Section(const FunConfigReader& reader, const QString& name)
      : m_Reader(reader), m_Name(name.toStdString()) {}
  int Int(const char* attribute, int fallback) const {
    return m_Reader.IntValueForAttribute(attribute, m_Name, fallback);
  }
  bool Bool(const char* attribute, bool fallback) const {
    return m_Reader.boolValueForAttribute(attribute, m_Name, fallback);
  }
  QString String(const char* attribute, const QString& fallback) const {
    // Presence is tested first, so the fallback stands in for a missing attribute only.
    if (!Has(attribute)) return fallback;
    return QString::fromStdString(m_Reader.stringForAttribute(attribute, m_Name, std::string()));
  }
  bool Has(const char* attribute) const { return m_Reader.isAttributeExistInSection(attribute, m_Name); }

 private:
  const FunConfigReader& m_Reader;
  const std::string m_Name;
};

// A CustomShapeButton takes the colour through its own setter. Other controls get it in three
// palette roles, because labels draw with WindowText, line edits with Text and buttons with
// ButtonText.
void SetTextColour(QWidget* control, const QColor& colour) {
  if (auto* button = dynamic_cast<CustomShapeButton*>(control)) {
    button->setTextColor(colour);
    return;
  }
  QPalette palette = control->palette();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, colour);
  }
  control->setPalette(palette);
}

// setAlignment replaces the whole value, so the old vertical bits are kept by mask: a label at
// AlignTop | AlignLeft given AlignRight ends at AlignTop | AlignRight. Controls of other classes
// are left alone.
void SetHorizontalAlignment(QWidget* control, Qt::Alignment horizontal) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setAlignment((label->alignment() & Qt::AlignVertical_Mask) | horizontal);
  } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
    field->setAlignment((field->alignment() & Qt::AlignVertical_Mask) | horizontal);
  }
}

void SetTitle(QWidget* control, const QString& title) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // By default a QLabel guesses the format, and a title that looks like markup would be drawn as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(title);
  } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
    field->setText(title);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(title);
  }
}

QString CurrentText(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* field = qobject_cast<QLineEdit*>(control)) return field->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return QString();
}

// Visibility is settled first because it decides whether geometry and the normal image are
// applied. Colours, font, alignment and title follow for hidden controls too.
void ApplyRow(const FunConfigReader& reader, const SkinRow& row) {
  QWidget* const control = row.control;
  const Section own(reader, row.section);
  const bool visible = own.Bool("Visible", row.visible);
  if (!visible) {
    control->setVisible(false);
  } else if ((row.flags & kSkinVisibleShows) != 0) {
    control->setVisible(true);
  }
  const bool placed = visible || (row.flags & kSkinGeometryWhenHidden) != 0;
  const Section geometry(reader, row.geometrySection.isEmpty() ? row.section : row.geometrySection);
  if (placed) {
    // Each number falls back alone: with a frame of QRect(10, 20, 80, 24) and a section holding
    // only "Left" = 15, the control goes to 15, 20, 80, 24.
    control->setGeometry(geometry.Int("Left", row.frame.left()), geometry.Int("Top", row.frame.top()),
                         geometry.Int("Width", row.frame.width()),
                         geometry.Int("Height", row.frame.height()));
  }

  if (!row.image.isEmpty()) {
    if (auto* button = dynamic_cast<CustomShapeButton*>(control)) {
      if (placed) button->setImage(LoadResourceImage(row.image + QStringLiteral(".png")));
      // The looks of a hidden button still come, for the code that shows it later.
      button->setAlternateImage(LoadResourceImage(row.image + QStringLiteral("_P.png")));
      button->setHoverimage(LoadResourceImage(row.image + QStringLiteral("_O.png")));
      button->setDisabledImage(LoadResourceImage(row.image + QStringLiteral("_D.png")));
      button->setIsAlphaTest(false);
    }
  }

  if ((row.flags & kSkinTextColour) != 0 &&
      ((row.flags & kSkinTextColourOnlyWithRed) == 0 || own.Has("TextColor_Red"))) {
    const Section alpha(reader, row.alphaSection.isEmpty() ? row.section : row.alphaSection);
    // Red 300, green -5 and no blue give 255, 0, 255: the first two are clamped, the last takes
    // its default.
    SetTextColour(control, QColor(Step(own.Int("TextColor_Red", 255)), Step(own.Int("TextColor_Green", 255)),
                                  Step(own.Int("TextColor_Blue", 255)),
                                  Step(alpha.Int("TextColor_Alpha", 255))));
  }
  if ((row.flags & kSkinLabelBackground) != 0) {
    if (own.Has("BackgroundColor_Red")) {
      QPalette palette = control->palette();
      palette.setColor(QPalette::Window,
                       QColor(Step(own.Int("BackgroundColor_Red", 255)),
                              Step(own.Int("BackgroundColor_Green", 255)),
                              Step(own.Int("BackgroundColor_Blue", 255)),
                              Step(own.Int("BackgroundColor_Alpha", 255))));
      control->setPalette(palette);
      control->setAutoFillBackground(true);
    }
    // Comes after the colour so that transparency wins when the section has both; the colour stays
    // in the palette but is not filled in.
    if (own.Bool("BackgroundColor_Transparent", false)) control->setAutoFillBackground(false);
  }
  if ((row.flags & (kSkinFont | kSkinFontSize)) != 0) {
    // With both font flags set, "Font" is the attribute read and "FontSize" is ignored.
    const int size = own.Int((row.flags & kSkinFont) != 0 ? "Font" : "FontSize", row.fontSize);
    if (size > 0) {
      // Starts from the application's font, so a family or weight set on the control earlier does
      // not survive a size from the skin.
      QFont font = QApplication::font();
      font.setPixelSize(size);
      control->setFont(font);
    }
  }
  if ((row.flags & kSkinAlignment) != 0) {
    const QString alignment = own.String("TextAlignment", QStringLiteral("Center"));
    // A value other than the three names matches no branch and leaves the alignment as it was.
    if (alignment.compare(QLatin1String("Center"), Qt::CaseInsensitive) == 0) {
      SetHorizontalAlignment(control, Qt::AlignHCenter);
    } else if (alignment.compare(QLatin1String("Left"), Qt::CaseInsensitive) == 0) {
      SetHorizontalAlignment(control, Qt::AlignLeft);
    } else if (alignment.compare(QLatin1String("Right"), Qt::CaseInsensitive) == 0) {
      SetHorizontalAlignment(control, Qt::AlignRight);
    }
  }
  if ((row.flags & kSkinTitle) != 0) SetTitle(control, own.String("Title", CurrentText(control)));
}

}  // namespace

SkinFileState OpenSkinResource(const QString& relative, FunConfigReader* reader) {
  const QString path = GUIService::GetResourcesFilePath(relative);
  // The order matters: an empty path never reaches the reader, and the text is asked for only
  // after a successful load. Any of the three failures counts as absent and raises no alert.
  if (path.isEmpty() || !reader->initWithContentsOfFile(path.toStdString()) || !reader->XMLContent()) {
    return SkinFileState::kAbsent;
  }
  if (reader->ParseConfig()) return SkinFileState::kParsed;
  ShellAlerts::ShowError(QStringLiteral("Open config"), 200, QStringLiteral("XML format error"));
  return SkinFileState::kMalformed;
}

void InitLayout(BorderlessWindow* window, const SkinWindow& table, const QString& skinFile) {
  FunConfigReader reader;
  // Nothing has been touched yet, so a file that is absent or malformed leaves the window exactly
  // as it was.
  if (OpenSkinResource(skinFile, &reader) != SkinFileState::kParsed) return;
  const Section background(reader, table.backgroundSection);
  window->resize(background.Int("Width", table.size.width()), background.Int("Height", table.size.height()));
  if (!table.backgroundImage.isEmpty()) {
    const QImage image = LoadResourceImage(table.backgroundImage);
    // A picture that did not load leaves the background the window already has.
    if (!image.isNull()) window->setBackgroundImage(image);
  }
  if (table.backgroundColour && background.Bool("BackgroundColor", false)) {
    window->setBackgroundColor(QColor(Step(background.Int("Color_Red", 240)), Step(background.Int("Color_Green", 240)),
                                      Step(background.Int("Color_Blue", 240)),
                                      Step(background.Int("Color_Alpha", 255))));
  }
  // Rows apply in turn, so when two name the same control the later one decides whatever both set.
  for (const SkinRow& row : table.rows) {
    if (row.control != nullptr) ApplyRow(reader, row);
  }
}
