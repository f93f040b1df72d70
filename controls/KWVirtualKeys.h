#pragma once
// Windows virtual-key codes for Qt keys, as the labelled controls record the
// last key pressed down.

#include <QtGlobal>
#include <qnamespace.h>

// The virtual-key code of a Qt key; keypad digits and operators get their
// keypad codes when the keypad modifier is set. Keys without a code give 0.
quint16 VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);
