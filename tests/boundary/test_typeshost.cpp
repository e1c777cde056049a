// A host that links the types library alone, as a plug-in host should, and
// loads the product libraries by path with RTLD_LOCAL: an OvException thrown
// inside either of them is caught by its type here, and it is the one type of
// the process: the thrown object's typeinfo is the one this program refers to.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <typeinfo>

#include "orvanedeviceapi/src/trovex.h"
#include "ovtypes/ovdatapacket.h"
#include "ovtypes/ovmatrix.h"
#include "shared/ovexception.h"

namespace {

// The plug-in's realistic path to the host: Trovex_processPacket lets the
// conversion's OvException through to its C++ caller.
void throwFromTrovex(void* library) {
  auto construct = reinterpret_cast<decltype(&Trovex_construct)>(dlsym(library, "Trovex_construct"));
  auto destruct = reinterpret_cast<decltype(&Trovex_destruct)>(dlsym(library, "Trovex_destruct"));
  auto processPacket = reinterpret_cast<decltype(&Trovex_processPacket)>(dlsym(library, "Trovex_processPacket"));
  ASSERT_TRUE(construct && destruct && processPacket);
  Trovex* processor = construct(16, 0, 100.0);
  ASSERT_NE(processor, nullptr);
  OvDataPacket packet{};
  OvDataPacket_construct(&packet);
  OvSdiData sdi;
  sdi.dq[0] = std::numeric_limits<double>::quiet_NaN();
  OvDataPacket_setSdiData(&packet, &sdi);
  try {
    processPacket(processor, &packet);
  } catch (...) {
    OvDataPacket_destruct(&packet);
    destruct(processor);
    throw;
  }
  OvDataPacket_destruct(&packet);
  destruct(processor);
}

// fenmark64's exported C++ interface, looked up by its mangled name.
void throwFromFenmark(void* library) {
  using PartialInverseSqrt = void (*)(const OvMatrix&, OvVector&);
  auto partialInverseSqrt = reinterpret_cast<PartialInverseSqrt>(
      dlsym(library, "_ZN7fenmark18partialInverseSqrtERK8OvMatrixR8OvVector"));
  ASSERT_NE(partialInverseSqrt, nullptr);
  const OvMatrix R(2, 3);
  OvVector d;
  partialInverseSqrt(R, d);
}

struct Case {
  const char* library;
  std::function<void(void*)> thrower;
  const char* message;
  bool unload;
};

TEST(TypesHost, OvExceptionFromALoadedLibraryIsCaughtByItsType) {
  // fenmark64 stays loaded: unloading it would unload the OpenMP runtime that
  // it brings, which leaves a block of its start-up behind (a leak to the
  // sanitizer) in a program that does not link that runtime itself.
  const Case cases[] = {
      {TROVEX_LIBRARY, throwFromTrovex, "orvane::Quaternion::toHelical non-finite input", true},
      {FENMARK_LIBRARY, throwFromFenmark, "fenmark::partialInverseSqrt R is not square", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    void* library = dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    bool caught = false;
    try {
      c.thrower(library);
    } catch (const OvException& e) {
      caught = true;
      EXPECT_EQ(e.code, 256);
      EXPECT_STREQ(e.what(), c.message);
      // One type, not an equal name: no library throws with a copy of its own.
      EXPECT_EQ(&typeid(e), &typeid(OvException));
    }
    EXPECT_TRUE(caught);
    if (c.unload) {
      EXPECT_EQ(dlclose(library), 0);
    }
  }
}

}  // namespace
