// The mark of a chosen menu item: the skin's right-facing triangle
// ("UI/Default/Menu/Mark.png") as the item's icon, or a drawn triangle when the
// skin has none, so a mark never goes missing. A cleared item carries no icon.
//
// Threading: the GUI thread only.
#pragma once

class QAction;

// Marks or clears |item|; null does nothing.
void SetMenuMark(QAction* item, bool marked);
// Whether |item| carries the mark.
bool HasMenuMark(const QAction* item);
