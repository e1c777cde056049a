// SparseXMLMatrix into a ProtoSparse.
#include "sparsesolver/sparsexmlmatrix.h"

#include "shared/ovexception.h"
#include "sparsesolver/protosparse.h"

namespace fenmark {

// Checks the record, then clears out and refills it with size[0] rows and size[1] columns and one
// addElement per value, pairing index k with value k; indices past the last value are ignored.
void SparseXMLMatrix::toProtoSparse(ProtoSparse& out) const {
  static constexpr const char* kName = "fenmark::SparseXMLMatrix::toProtoSparse ";
  if (size.size() < 2) throwOvException(kName, "size needs a row count and a column count");
  if (indices.size() < values.size()) throwOvException(kName, "fewer indices than values");
  if (size[0] < 0 || size[1] < 0) throwOvException(kName, "negative size");
  // Every check comes first, so a throw leaves out as it was.
  out.clear();
  out.setSize(size[0], size[1]);
  for (std::size_t k = 0; k < values.size(); ++k)
    out.addElement(indices[k].row(), indices[k].col(), values[k]);
}

}  // namespace fenmark
