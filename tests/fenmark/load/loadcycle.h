// One cycle of a host with its plug-in that links libfenmark64.so: load it,
// use the library's parallel steps through it, unload it, and check that both
// went away. For the load tests.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace loadcycle {

inline int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

inline bool loaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Loads, uses and unloads the plug-in; first holds the results of the first
// cycle, which every later cycle gives bit for bit. A thread left to run code
// that went with the library ends the process in the pause after the unload.
inline void loadUseUnload(std::vector<double>& first) {
  using Use = int (*)(double* results, int capacity);
  void* plugin = dlopen(LOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto use = reinterpret_cast<Use>(dlsym(plugin, "useFenmark"));
  ASSERT_NE(use, nullptr) << dlerror();
  std::vector<double> results(16);
  results.resize(static_cast<std::size_t>(use(results.data(), static_cast<int>(results.size()))));
  ASSERT_EQ(results.size(), 9u);
  if (const char* build = std::getenv("OV_BLAS_PARALLEL")) {
    EXPECT_EQ(results[0], std::atof(build)) << "not the OpenBLAS build asked for";
  }
  EXPECT_EQ(results[1], 500000.0);  // positions after compress
  EXPECT_EQ(results[2], 2000.0);    // 500 diagonal entries of 4 triplets each
  EXPECT_EQ(results[7], 299.0 * 280.0 + 279.0);
  EXPECT_EQ(results[8], 1.0);
  if (first.empty()) {
    first = results;
  } else {
    EXPECT_EQ(std::memcmp(results.data(), first.data(), results.size() * sizeof(double)), 0)
        << "the load does not behave like the first";
  }
  EXPECT_EQ(dlclose(plugin), 0);
  EXPECT_FALSE(loaded(LOAD_PLUGIN));
  EXPECT_FALSE(loaded(FENMARK_LIBRARY)) << "the library stayed: the test would prove nothing";
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace loadcycle
