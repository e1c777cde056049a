// Fuzzes the block reader: the first byte chooses grow and the starting
// mode, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <istream>

#include "fuzz/fuzzinput.h"
#include "fuzz/fuzzmatrix.h"
#include "sparsesolver/protosparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool grow = (data[0] & 1) != 0;
  const auto mode = (data[0] & 2) != 0 ? fenmark::ProtoSparse::Dense : fenmark::ProtoSparse::Sparse;
  FuzzBuffer buffer(data + 1, size - 1);
  std::istream in(&buffer);

  fenmark::ProtoSparse p(4, 4, mode);
  p.readBlocks(in, grow);
  FUZZ_CHECK(p.mode() == fenmark::ProtoSparse::Sparse && !p.isDense());
  if (!grow) FUZZ_CHECK(p.m() == 4 && p.n() == 4);
  for (const fenmark::MatrixElement& e : p.singleElements()) {
    FUZZ_CHECK(e.row() >= 0 && e.col() >= 0);
    if (grow) FUZZ_CHECK(e.row() < p.m() && e.col() < p.n());
  }
  checkMatrix(p);
  return 0;
}
