#pragma once
// Windows virtual-key codes for Qt keys, as the labelled controls record the
// last key pressed down. Where the toolkit cannot tell the layout, punctuation
// follows the US layout; the keys only the Brazilian (ABNT2) layout has (the
// cedilla, the dead accents, the keypad's decimal comma) follow that layout.

#include <QtGlobal>
#include <qnamespace.h>

class QKeyEvent;

namespace kw::controls {

// The virtual-key code of a Qt key; keypad digits and operators get their
// keypad codes when the keypad modifier is set. Keys without a code give 0.
quint16 VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

// The virtual-key code of a key event: the platform's own code where it gives
// a Windows one, the code of its Qt key otherwise.
quint16 VirtualKeyOf(const QKeyEvent& event);

}  // namespace kw::controls
