// The keyboard in the windows that ask for input: such a window takes the
// keyboard with its field focused when it opens, Return (and the keypad's Enter)
// presses its default button and Escape its cancel or close button.
//
// Threading: the GUI thread only.
#pragma once

class QAbstractButton;
class QWidget;

namespace qvui {

// Return and Enter anywhere in |window| press |accept|, Escape presses |cancel|
// (null: Escape does nothing). A button that is hidden or disabled is not
// pressed. Once per window: the keys belong to the window.
void BindInputKeys(QWidget* window, QAbstractButton* accept, QAbstractButton* cancel);

// Shows |window| in front and asks for the keyboard (the X input focus), with
// |field| as its focused control (null or disabled: the window's own choice).
void TakeKeyboard(QWidget* window, QWidget* field);

}  // namespace qvui
