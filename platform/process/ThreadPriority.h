#pragma once
// Background work that must not slow the rest of the machine: a thread that
// packs (deflates) lowers its own scheduling priority, so that whatever else
// wants the processor (the customer's programs, the window, the thread that
// feeds the upload) is served first and the packing takes what is left.
// On a machine with cores to spare nothing changes.

namespace kw::platform::process {

// Lowers the calling thread's priority (Linux: nice 10 for this thread only;
// Windows: below normal). Only that thread is affected; a failure (a
// scheduler that refuses) leaves the priority as it was and is not an error.
void LowerCurrentThreadPriority();

}  // namespace kw::platform::process
