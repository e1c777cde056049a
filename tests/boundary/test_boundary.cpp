// What a program sees across the libraries' boundaries: an OvException thrown
// inside fenmark64 is caught by its type in the caller, with the one typeinfo
// of the process (ovtypes64's), and trovex64, loaded with dlopen into a
// process that links fenmark64, answers through its own code
// (bindingcheck.cmake watches the loader's bindings of this run).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <typeinfo>

#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"
#include "shared/ovexception.h"
#include "sparsesolver/libraryservices.h"
#include "sparsesolver/partialinverse.h"

namespace {

TEST(Boundary, OvExceptionFromFenmarkIsCaughtByItsType) {
  const OvMatrix R(2, 3);
  OvVector d;
  try {
    fenmark::partialInverseSqrt(R, d);
    FAIL() << "no exception";
  } catch (const OvException& e) {
    EXPECT_EQ(e.code, 256);
    EXPECT_STREQ(e.what(), "fenmark::partialInverseSqrt R is not square");
    EXPECT_EQ(&typeid(e), &typeid(OvException));
  }
}

TEST(Boundary, LoadedPluginAnswersBesideFenmark) {
  // Links fenmark64 for real, so that its copies of the shared helpers are the
  // first that the loader finds.
  EXPECT_EQ(fenmark::getDllVersion().build, 345);

  void* plugin = dlopen(TROVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  auto txVersion = reinterpret_cast<void (*)(OvVersion*)>(dlsym(plugin, "txVersion"));
  ASSERT_NE(txVersion, nullptr);
  OvVersion version{};
  txVersion(&version);
  EXPECT_EQ(version.major, 2022);
  EXPECT_STREQ(version.extra.data, "built on 2023-06-13");
  EXPECT_EQ(dlclose(plugin), 0);
}

}  // namespace
