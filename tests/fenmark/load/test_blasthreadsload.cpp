// The BLAS thread count that loading libfenmark64.so sets, seen from a host
// that links OpenBLAS itself and loads the library with dlopen; run under the
// pthreads build with and without an OpenMP binding (OMP_PROC_BIND,
// OMP_PLACES), which libgomp applies to the main thread when the library
// brings it in, after OpenBLAS chose its count.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>

extern "C" {
int openblas_get_parallel(void);
int openblas_get_num_threads(void);
void openblas_set_num_threads(int threads);
}

namespace {

int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// OpenBLAS's own count as the process starts, before anything of the test
// has run.
const int blasThreadsAtStart = openblas_get_num_threads();

bool environmentNamesACount() {
  for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && std::atoi(value) > 0) return true;
  }
  return false;
}

// OMP_PROC_BIND alone binds the main thread to one hardware thread; a place of
// OMP_PLACES=cores may hold all of a small machine's processors.
bool bindsToOneProcessor() {
  return std::getenv("OMP_PROC_BIND") != nullptr && std::getenv("OMP_PLACES") == nullptr;
}

}  // namespace

// OpenBLAS's own count becomes one thread, however the main thread was bound
// after OpenBLAS chose it; a count that the host set before loading stays. The
// first load is the one that brings libgomp in and binds.
TEST(BlasThreadsOnLoad, OwnCountBecomesOneAndTheHostsCountStays) {
  if (openblas_get_parallel() != 1) GTEST_SKIP() << "not the pthreads OpenBLAS build";
  if (environmentNamesACount()) GTEST_SKIP() << "the environment names a count";
  const int own = blasThreadsAtStart;
  if (own < 2) GTEST_SKIP() << "one processor: OpenBLAS's own count is already 1";
  const int hosts = own == 4 ? 3 : 4;
  struct Case {
    int count;
    int expected;
  };
  bool first = true;
  for (const Case c : {Case{own, 1}, Case{hosts, hosts}, Case{own, 1}}) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    openblas_set_num_threads(c.count);
    void* handle = dlopen(FENMARK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    if (first && bindsToOneProcessor()) {
      // The scenario itself: the main thread is now bound, after OpenBLAS chose.
      EXPECT_EQ(affinityCount(), 1);
    }
    first = false;
    EXPECT_EQ(openblas_get_num_threads(), c.expected);
    dlclose(handle);
  }
  openblas_set_num_threads(own);
}
