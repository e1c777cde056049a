// Tests of the library services: the version record, terminate, the entry
// point, loading, unloading and loading libfenmark64.so again, and the BLAS
// thread count that loading sets.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

extern "C" {
int openblas_get_parallel(void);
int openblas_get_num_threads(void);
int openblas_get_num_procs(void);
char* openblas_get_config(void);
void openblas_set_num_threads(int threads);
}

namespace {

const char* const kThreadVariables[] = {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"};

std::map<std::string, std::string>& fakeEnvironment() {
  static std::map<std::string, std::string> variables;
  return variables;
}

const char* lookUpFake(const char* name) {
  const auto found = fakeEnvironment().find(name);
  return found == fakeEnvironment().end() ? nullptr : found->second.c_str();
}

// Sets the thread variables for its scope and restores what the process had.
class ThreadVariables {
 public:
  explicit ThreadVariables(const char* name, const char* value) {
    for (const char* variable : kThreadVariables) {
      const char* old = std::getenv(variable);
      saved_.push_back(old == nullptr ? std::nullopt : std::optional<std::string>(old));
      unsetenv(variable);
    }
    if (name != nullptr) setenv(name, value, 1);
  }
  ~ThreadVariables() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kThreadVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kThreadVariables[i]);
      }
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace

// A count is named by a value that starts with a positive integer, as OpenBLAS
// reads it; anything else leaves OpenBLAS at its default of one thread per core.
TEST(LibraryServices, BlasThreadCountNamedByTheEnvironment) {
  struct Case {
    const char* variable;
    const char* value;
    bool named;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"OPENBLAS_NUM_THREADS", "1", true},
      {"OPENBLAS_NUM_THREADS", "8", true},
      {"GOTO_NUM_THREADS", "2", true},
      {"OMP_NUM_THREADS", "4", true},
      {"OMP_NUM_THREADS", "4,2", true},
      {"OMP_NUM_THREADS", " 3", true},
      {"OPENBLAS_NUM_THREADS", "0", false},
      {"OPENBLAS_NUM_THREADS", "-2", false},
      {"OMP_NUM_THREADS", "", false},
      {"OMP_NUM_THREADS", "all", false},
      {"OMP_THREAD_LIMIT", "4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "none") + "=" + (c.value ? c.value : ""));
    fakeEnvironment().clear();
    if (c.variable != nullptr) fakeEnvironment()[c.variable] = c.value;
    EXPECT_EQ(fenmark::detail::blasThreadsNamed(lookUpFake), c.named);
  }
  fakeEnvironment().clear();
}

// OpenBLAS's own count: one per processor up to the MAX_THREADS it was built with.
TEST(LibraryServices, BlasOwnThreadCount) {
  struct Case {
    int processors;
    const char* config;
    int expected;
  };
  const Case cases[] = {
      {8, "OpenBLAS 0.3.21 NO_LAPACKE DYNAMIC_ARCH NO_AFFINITY Haswell MAX_THREADS=64", 8},
      {128, "OpenBLAS 0.3.21 DYNAMIC_ARCH Haswell MAX_THREADS=64", 64},
      {64, "OpenBLAS 0.3.21 MAX_THREADS=64", 64},
      {2, "OpenBLAS 0.3.21 Haswell SINGLE_THREADED", 2},
      {4, "OpenBLAS MAX_THREADS=", 4},
      {4, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " " + (c.config ? c.config : "null"));
    EXPECT_EQ(fenmark::detail::blasOwnThreadCount(c.processors, c.config), c.expected);
  }
}

// The processors that OpenBLAS read on load stay those of the widest affinity
// among the threads: binding the calling thread afterwards changes nothing
// while a thread started before keeps the wider one.
TEST(LibraryServices, BlasLoadProcessorsOutlastABindingOfTheCallingThread) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  const int expected = CPU_COUNT(&before) < configured ? CPU_COUNT(&before) : static_cast<int>(configured);
  EXPECT_EQ(fenmark::detail::blasLoadProcessors(), expected);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor";
  std::promise<void> release;
  std::thread started([done = release.get_future()]() mutable { done.wait(); });
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(fenmark::detail::blasLoadProcessors(), expected);
  release.set_value();
  started.join();
  EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

// Loading the library, as a host loads it, keeps the pthreads OpenBLAS build to
// one thread where OpenBLAS chose its count by itself; a count that the
// environment names or that the host set before loading it stays.
TEST(LibraryServices, LoadingSetsOneBlasThreadUnlessTheHostOrTheEnvironmentChoseACount) {
  if (openblas_get_parallel() != 1) GTEST_SKIP() << "not the pthreads OpenBLAS build";
  const int before = openblas_get_num_threads();
  const int own = fenmark::detail::blasOwnThreadCount(openblas_get_num_procs(), openblas_get_config());
  const int hosts = own == 4 ? 3 : 4;
  struct Case {
    const char* variable;
    int count;
    int expected;
  };
  for (const Case& c : {Case{nullptr, own, 1}, Case{nullptr, hosts, hosts},
                        Case{"OPENBLAS_NUM_THREADS", own, own}, Case{"OMP_NUM_THREADS", hosts, hosts}}) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "none") + ", count " + std::to_string(c.count));
    const ThreadVariables variables(c.variable, "3");
    openblas_set_num_threads(c.count);
    void* handle = dlopen(FENMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(openblas_get_num_threads(), c.expected);
    dlclose(handle);
  }
  openblas_set_num_threads(before);
}
