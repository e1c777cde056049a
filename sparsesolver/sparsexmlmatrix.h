// A plain exported record of a sparse matrix (shape, indices, values) that
// fills a ProtoSparse.
#pragma once

#include <cstdint>
#include <vector>

#include "sparsesolver/fenmarkexport.h"
#include "sparsesolver/matrixelement.h"

namespace fenmark {

class ProtoSparse;

// A plain record of a sparse matrix: size = (rows, cols); entry k of indices
// and values describe one contribution.
class FENMARK_API SparseXMLMatrix {
 public:
  void toProtoSparse(ProtoSparse& out) const;

  std::vector<int32_t> size;
  std::vector<MatrixElement::Index> indices;
  std::vector<double> values;
};

}  // namespace fenmark
