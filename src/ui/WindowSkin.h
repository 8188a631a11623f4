// The windows' layout pass over the skin file ("UI/Default/Positions.dat"): one
// function over a per-window table of rows. Frames are QRect(Left, Top, Width,
// Height) in the window's top-left origin (the skin measures from the top); sizes
// and fonts are pixels. Files are found through GUIService::GetResourcesFilePath.
//
// A missing skin file (or one without text) ends the pass silently; one that does
// not parse presents the "Open config" error (code 200, "XML format error")
// through ShellAlerts once, and ends the pass. A missing section or attribute
// takes the row's default.
//
// Threading: the GUI thread only.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class BorderlessWindow;
class FunConfigReader;
class QWidget;

// How a resource file opened: read and parsed; absent or without text (the pass
// ends silently); or malformed (the error was presented; the pass ends).
enum class SkinFileState { kParsed, kAbsent, kMalformed };
SkinFileState OpenSkinResource(const QString& relative, FunConfigReader* reader);

// What a row applies besides visibility and geometry; and the windows' quirks.
enum SkinFlag : unsigned {
  // Geometry (and an image button's normal image) whatever "Visible" says; else
  // only when visible.
  kSkinGeometryWhenHidden = 1u << 0,
  // "Visible" true also shows the control (else it only hides).
  kSkinVisibleShows = 1u << 1,
  // The text colour, from "TextColor_Red/Green/Blue/Alpha" (255 each when missing).
  kSkinTextColour = 1u << 2,
  // ... applied only when the section has "TextColor_Red".
  kSkinTextColourOnlyWithRed = 1u << 3,
  // The font's pixel size from "Font" (the row's fontSize when missing).
  kSkinFont = 1u << 4,
  // The font's pixel size from "FontSize" (the row's fontSize when missing).
  kSkinFontSize = 1u << 5,
  // "TextAlignment": "Center" (when missing), "Left" or "Right", any case.
  kSkinAlignment = 1u << 6,
  // A label's "BackgroundColor_*" (only with "BackgroundColor_Red") and
  // "BackgroundColor_Transparent".
  kSkinLabelBackground = 1u << 7,
  // The text from "Title" (the control's text when missing).
  kSkinTitle = 1u << 8,
};

struct SkinRow {
  QString section;            // "Visible" and, unless split, everything else
  QWidget* control = nullptr;  // null: the row is skipped
  bool visible = true;         // "Visible" when missing
  QRect frame;                 // Left, Top, Width, Height when missing
  unsigned flags = 0;          // SkinFlag bits
  int fontSize = 0;            // with kSkinFont/kSkinFontSize; 0 or less keeps the font
  // An image button (CustomShapeButton): its base image, relative to the
  // resources ("UI/Default/Connection Window/Buttons/Connect"); ".png", "_P.png",
  // "_O.png" and "_D.png" (disabled) are added. Empty: no images.
  QString image;
  QString geometrySection;  // split: geometry from here (empty: |section|)
  QString alphaSection;     // split: "TextColor_Alpha" from here (empty: |section|)
};

struct SkinWindow {
  QString backgroundSection;  // "Width", "Height" and "BackgroundColor"
  QSize size;                 // when missing
  QString backgroundImage;    // relative path with its extension; empty: none
  // "BackgroundColor" true gives a plain colour from "Color_Red/Green/Blue" (240
  // each when missing) and "Color_Alpha" (255).
  bool backgroundColour = false;
  std::vector<SkinRow> rows;  // applied in order
};

// Lays |window| out from the skin file |skinFile| (relative to the resources).
void InitLayout(BorderlessWindow* window, const SkinWindow& table,
                const QString& skinFile = QStringLiteral("UI/Default/Positions.dat"));
