// Fuzzes formatReal on every float bit pattern and the printer's double path:
// the text must fit its documented length.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzinput.h"
#include "sparsesolver/formatreal.h"
#include "sparsesolver/prettyprinter.h"

namespace {

// Copies the one piece the double form prints.
class CapturingTarget : public PrintTarget {
 public:
  int print(const char* format, ...) override {
    FUZZ_CHECK(std::strcmp(format, "%s") == 0);
    va_list args;
    va_start(args, format);
    const char* text = va_arg(args, const char*);
    va_end(args);
    length = std::strlen(text);
    return static_cast<int>(length);
  }
  std::size_t length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size >= sizeof(float)) {
    float x;
    std::memcpy(&x, data, sizeof x);
    char buffer[64];
    FUZZ_CHECK(formatReal(x, buffer) == buffer);
    FUZZ_CHECK(std::strlen(buffer) <= 14);
  }
  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    CapturingTarget target;
    PrettyPrinter printer(&target);
    printer << x;
    FUZZ_CHECK(target.length >= 1 && target.length <= 14);
  }
  return 0;
}
