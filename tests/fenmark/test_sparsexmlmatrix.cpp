// SparseXMLMatrix: the record filling a ProtoSparse, and its malformed forms.
#include <gtest/gtest.h>

#include <vector>

#include "sparsesolver/protosparse.h"
#include "sparsesolver/sparsexmlmatrix.h"
#include "tests/fenmark/protosparsetesting.h"

using fenmark::ProtoSparse;

TEST(SparseXMLMatrix, FillsAProtoSparse) {
  fenmark::SparseXMLMatrix xml;
  xml.size = {4, 4};
  xml.indices = {fenmark::MatrixElement::Index(0, 0), fenmark::MatrixElement::Index(1, 1)};
  xml.values = {0.0, 5.0};
  Probe out(2, 2);
  out.addElement(0, 0, 9.0);
  // Filling resets out to the record's size in Sparse mode: the earlier pending 9 is gone and the
  // stored value 0 at (0, 0) is dropped.
  xml.toProtoSparse(out);
  EXPECT_EQ(out.mode(), ProtoSparse::Sparse);
  EXPECT_EQ(out.m(), 4);
  EXPECT_EQ(out.n(), 4);
  EXPECT_EQ(out.list(), (std::vector<Triplet>{{1, 1, 5}}));

  Probe dense(3, 3, ProtoSparse::Dense);
  dense.addDenseElement(2, 2, 1.0);
  // A Dense target keeps its mode; its storage is cleared to zeros at the new size 4 by 4, and the
  // value goes to the pending list, not storage.
  xml.toProtoSparse(dense);
  EXPECT_EQ(dense.mode(), ProtoSparse::Dense);
  EXPECT_EQ(dense.list(), (std::vector<Triplet>{{1, 1, 5}}));
  EXPECT_EQ(rowsOf(dense.storage()), Rows(4, std::vector<double>(4, 0.0)));

  const struct {
    const char* name;
    std::vector<int32_t> size;
    std::size_t indexCount;
    const char* message;
  } bad[] = {
      {"one size entry",
       {4},
       2,
       "fenmark::SparseXMLMatrix::toProtoSparse size needs a row count and a column count"},
      {"missing index", {4, 4}, 1, "fenmark::SparseXMLMatrix::toProtoSparse fewer indices than values"},
      {"negative size", {-4, 4}, 2, "fenmark::SparseXMLMatrix::toProtoSparse negative size"},
  };
  // Each malformed copy throws its own message and leaves out exactly as the last good fill left
  // it, so the checks come before anything is written.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    fenmark::SparseXMLMatrix record = xml;
    record.size = c.size;
    record.indices.resize(c.indexCount);
    expectOvException([&] { record.toProtoSparse(out); }, c.message);
    EXPECT_EQ(out.list(), (std::vector<Triplet>{{1, 1, 5}}));
  }
}
