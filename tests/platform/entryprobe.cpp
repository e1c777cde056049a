// Loads the module given as first argument and, with "close", unloads it;
// then ends the process by returning from main.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s module exit|close\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  if (std::strcmp(argv[2], "close") == 0 && dlclose(module) != 0) return 4;
  return 0;
}
