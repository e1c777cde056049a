// The library-wide state behind fenmark64's library services; internal to the
// library and its tests.
#pragma once

namespace fenmark::detail {

// Set by the entry point and by terminate; nothing in the library reads them.
extern void* moduleHandle;
extern bool libraryAttached;
extern bool libraryTerminated;

}  // namespace fenmark::detail
