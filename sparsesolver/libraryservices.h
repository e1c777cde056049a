// Library-level services of fenmark64: the version record and termination.
#pragma once

#include "ovtypes/ovtime.h"
#include "sparsesolver/fenmarkexport.h"

namespace fenmark {

// 1.0.0, build 345, repository version 124107, "built on 2023-06-13"; each
// call gives an independent record. Throws std::bad_alloc when the text
// cannot be copied.
FENMARK_API OvVersion getDllVersion();

// Records that the library was terminated; it stays fully usable.
FENMARK_API void terminate();

}  // namespace fenmark
