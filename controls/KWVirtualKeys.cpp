/*
 * Turns a Qt key into a Windows virtual-key code. Digits, letters and function keys are computed
 * from their ranges, and the rest go through a table. Qt names the character typed while Windows
 * names the key pressed, so a shifted character is mapped back to the key that carries it. The
 * event overload prefers the native code on Windows and otherwise falls back on the table.
 */
#include "controls/KWVirtualKeys.h"

#include <QKeyEvent>

namespace kw::controls {

quint16 VirtualKeyOf(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Qt's values for digits and letters equal the Windows codes, so they pass unchanged. Keypad
    // digits start at 0x60: keypad 7 gives 0x67.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return quint16(keypad ? 0x60 + (key - Qt::Key_0) : key);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return quint16(key);
    // Both ranges run without gaps: F5 gives 0x70 + 4 = 0x74, and F24 gives 0x87.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return quint16(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return 0x08;
    // Qt reports Shift+Tab as Key_Backtab, though it is the same key.
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Clear: return 0x0C;
    // Key_Enter is the keypad's Enter, which shares its code with Return.
    case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: case Qt::Key_AltGr: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Select: return 0x29;
    case Qt::Key_Printer: return 0x2A;
    case Qt::Key_Execute: return 0x2B;
    case Qt::Key_Print: case Qt::Key_SysReq: return 0x2C;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Help: return 0x2F;
    case Qt::Key_Meta: case Qt::Key_Super_L: return 0x5B;
    case Qt::Key_Super_R: return 0x5C;
    case Qt::Key_Menu: return 0x5D;
    case Qt::Key_Sleep: return 0x5F;
    case Qt::Key_Asterisk: return keypad ? 0x6A : 0x38;  // '*' off the keypad is Shift+8 on US layouts
    // Off the keypad this is Shift and the equals key, hence the same code as Key_Equal.
    case Qt::Key_Plus: return keypad ? 0x6B : 0xBB;
    case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
    case Qt::Key_Period: return keypad ? 0x6E : 0xBE;
    // The keypad's decimal key gives a comma on Brazilian keyboards.
    case Qt::Key_Comma: return keypad ? 0x6E : 0xBC;
    case Qt::Key_Slash: return keypad ? 0x6F : 0xBF;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Equal: return 0xBB;
    // Shift+comma on the US layout, so it shares the comma's code; Key_Greater shares the period's
    // in the same way.
    case Qt::Key_Less: return 0xBC;
    case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0xDE;
    // Shifted digits: the code of the digit key.
    case Qt::Key_ParenRight: return 0x30;
    case Qt::Key_Exclam: return 0x31;
    case Qt::Key_At: return 0x32;
    case Qt::Key_NumberSign: return 0x33;
    case Qt::Key_Dollar: return 0x34;
    case Qt::Key_Percent: return 0x35;
    case Qt::Key_AsciiCircum: return 0x36;
    case Qt::Key_Ampersand: return 0x37;
    // Shift+9; the 8 is missing from this run because its asterisk is handled with the keypad
    // operators.
    case Qt::Key_ParenLeft: return 0x39;
    // The keys of the Brazilian (ABNT2) layout: the cedilla key, the acute
    // and grave accent key, the tilde and circumflex key, and the diaeresis
    // on Shift+6.
    case Qt::Key_Ccedilla: return 0xBA;
    case Qt::Key_Dead_Acute: case Qt::Key_Dead_Grave: case Qt::Key_acute: return 0xDB;
    case Qt::Key_Dead_Tilde: case Qt::Key_Dead_Circumflex: return 0xDE;
    case Qt::Key_Dead_Diaeresis: case Qt::Key_diaeresis: return 0x36;
    // No Windows code is zero, so 0 can stand for an unmapped key.
    default: return 0;
    }
}

// The native code is read on Windows alone, since other platforms fill it with codes of their own,
// such as X11 keysyms.
quint16 VirtualKeyOf(const QKeyEvent& event) {
#ifdef Q_OS_WIN
    // Windows gives its own code with the key; events made by a program carry none.
    if (event.nativeVirtualKey() != 0) return quint16(event.nativeVirtualKey());
#endif
    return VirtualKeyOf(event.key(), event.modifiers());
}

}  // namespace kw::controls
