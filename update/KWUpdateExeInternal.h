#pragma once
// What the parts of TKWUpdateExe share: the title of their blocks in the send
// log, and the failure that says the program ended while the update waited
// for the notice window.

#include "platform/errors/Errors.h"

#include <QString>

namespace kw::update::detail {

inline const QString kLogTitle = QStringLiteral("Atualização");

// The program ended while the update waited for the window's thread: said in
// the log, with no box that nobody would see.
class EEnding : public kw::Exception {
public:
    using kw::Exception::Exception;
};

}  // namespace kw::update::detail
