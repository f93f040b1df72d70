#pragma once
// Types shared by the labelled controls.

#include <QObject>
#include <QtGlobal>
#include <qnamespace.h>
#include <cstdint>
#include <functional>

namespace kw::controls {
Q_NAMESPACE

// The side on which a labelled control places its caption label.
enum TLabelPosition : std::uint8_t { lpAbove = 0, lpBelow = 1, lpLeft = 2, lpRight = 3 };
Q_ENUM_NS(TLabelPosition)

// Horizontal alignment of a text.
enum TAlignment : std::uint8_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
Q_ENUM_NS(TAlignment)

// Events: the sender first.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// Key-down: the virtual-key code, which the handler may set to 0 to swallow the key.
using TKeyEvent = std::function<void(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift)>;

// What a component is told about another one it asked to watch.
enum TOperation { opInsert, opRemove };

}  // namespace kw::controls
