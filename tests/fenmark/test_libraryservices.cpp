// Tests of the library services: the version record, terminate, the entry
// point, and loading, unloading and loading libfenmark64.so again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovtime.h"
#include "sparsesolver/factorisation.h"
#include "sparsesolver/libraryservices.h"
#include "sparsesolver/libraryservicesprivate.h"
#include "sparsesolver/protosparse.h"
#include "sparsesolver/solver.h"

namespace {

void expectVersion(const OvVersion& v) {
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.revision, 0);
  EXPECT_EQ(v.build, 345);
  EXPECT_EQ(v.reposVersion, 124107);
  EXPECT_STREQ(OvString_c_str(&v.extra), "built on 2023-06-13");
}

}  // namespace

TEST(LibraryServices, VersionRecordsAreIndependent) {
  OvVersion first = fenmark::getDllVersion();
  const OvVersion second = fenmark::getDllVersion();
  expectVersion(first);
  expectVersion(second);
  ASSERT_EQ(OvString_assignCharArray(&first.extra, "changed"), 0);
  EXPECT_STREQ(OvString_c_str(&second.extra), "built on 2023-06-13");
}

TEST(LibraryServices, EntryPointRanOnLoad) {
  EXPECT_TRUE(fenmark::detail::libraryAttached);
  EXPECT_NE(fenmark::detail::moduleHandle, nullptr);
}

TEST(LibraryServices, TerminateLeavesTheLibraryUsable) {
  fenmark::terminate();
  fenmark::terminate();
  EXPECT_TRUE(fenmark::detail::libraryTerminated);
  fenmark::ProtoSparse A(2, 2, fenmark::ProtoSparse::Sparse);
  A.addElement(0, 0, 4.0);
  A.addElement(1, 1, 2.0);
  A.compress();
  fenmark::Solver solver;
  fenmark::Factorisation f(&solver);
  OvVector b;
  const double values[] = {4.0, 2.0};
  OvVector_construct(&b, 2, values);
  OvVector x;
  OvVector_construct(&x, 2, nullptr);
  solver.solveGeneric(A, x, b, true, &f, true);
  EXPECT_EQ(x.data[0], 1.0);
  EXPECT_EQ(x.data[1], 1.0);
}

TEST(LibraryServices, LoadUnloadAndLoadAgain) {
  using GetVersion = OvVersion (*)();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* handle = dlopen(FENMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getVersion = reinterpret_cast<GetVersion>(dlsym(handle, "_ZN7fenmark13getDllVersionEv"));
    ASSERT_NE(getVersion, nullptr) << dlerror();
    expectVersion(getVersion());
    auto terminateLibrary = reinterpret_cast<void (*)()>(dlsym(handle, "_ZN7fenmark9terminateEv"));
    ASSERT_NE(terminateLibrary, nullptr);
    terminateLibrary();
    EXPECT_EQ(dlclose(handle), 0);
    // Really gone: the next round maps it afresh and runs its entry point again.
    void* still = dlopen(FENMARK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still != nullptr) dlclose(still);
  }
}

// Of the matrix text readers only the calls that open a path are exported;
// their entries on open files and streams stay inside the library.
TEST(LibraryServices, ReadersExportOnlyThePathCalls) {
  void* handle = dlopen(FENMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "_ZN7fenmark11ProtoSparse11readFromCsvERK8OvString"), nullptr);
  EXPECT_NE(dlsym(handle, "_ZN7fenmark11ProtoSparse11readFromCsvERK8OvStringb"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN7fenmark11ProtoSparse12readTripletsEP8_IO_FILE"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN7fenmark11ProtoSparse10readBlocksERSib"), nullptr);
  EXPECT_EQ(dlclose(handle), 0);
}
