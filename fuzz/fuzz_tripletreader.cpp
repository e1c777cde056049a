// Fuzzes the triplet reader: any bytes as a "row,col,value" file, read in
// every mode; the result must be a well-formed matrix.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzzinput.h"
#include "fuzz/fuzzmatrix.h"
#include "sparsesolver/protosparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto file = openFuzzFile(data, size);

  fenmark::ProtoSparse sparse(2, 2, fenmark::ProtoSparse::Sparse);
  sparse.readTriplets(file.get());
  FUZZ_CHECK(sparse.mode() == fenmark::ProtoSparse::Sparse && !sparse.isDense());
  FUZZ_CHECK(sparse.isCompressed());
  checkMatrix(sparse);

  fenmark::ProtoSparse other(2, 2, static_cast<fenmark::ProtoSparse::Mode>(5));
  std::rewind(file.get());
  other.readTriplets(file.get());
  FUZZ_CHECK(other.mode() == fenmark::ProtoSparse::Sparse);
  FUZZ_CHECK(other.nz() >= sparse.nz());
  checkMatrix(other);

  // Dense storage only where it stays small: a large index is a large matrix.
  if (static_cast<long long>(sparse.m()) * sparse.n() <= kSmallEntries) {
    fenmark::ProtoSparse dense(2, 2, fenmark::ProtoSparse::Dense);
    std::rewind(file.get());
    dense.readTriplets(file.get());
    FUZZ_CHECK(dense.mode() == fenmark::ProtoSparse::Dense && dense.isDense());
    FUZZ_CHECK(dense.m() == sparse.m() && dense.n() == sparse.n());
    checkMatrix(dense);
  }
  return 0;
}
