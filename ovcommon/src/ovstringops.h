// Small operations on the types library's strings that the journal and the
// plug-in's library functions share. Internal to trovex64, never exported;
// inline, so that a host that compiles the journal into itself needs no more.
#pragma once

#include <new>

#include "ovtypes/ovarray.h"

namespace ovstringops {

// Throws std::bad_alloc for a non-zero status of a types-library call: the
// string calls fail only when they cannot allocate.
inline void check(int status) {
  if (status != 0) throw std::bad_alloc();
}

// target = source; throws std::bad_alloc when the copy could not allocate.
inline void copyString(OvString& target, const OvString& source) {
  OvArray_copy(&target, &source);
  if (target.data == nullptr && source.size != 0) throw std::bad_alloc();
}

// Replaces every '\' of text with '/'.
inline void toForwardSlashes(OvString& text) {
  const OvString backslash("\\");
  const OvString slash("/");
  check(OvString_replaceAll(&text, &backslash, &slash));
}

}  // namespace ovstringops
