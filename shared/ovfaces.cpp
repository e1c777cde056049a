// The C++ faces of the types library's records: constructors, destructors and
// the string append, each a thin call into the types library. The types library
// exports them; each product library compiles in its own hidden copy.
#include <new>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovmatrix.h"

// The faces never report an allocation failure as success: a record that was
// to hold storage and holds none throws std::bad_alloc, as the system does
// wherever memory runs out.

OvString::OvString(const char* text) : data(nullptr), size(0), reserved(0), flags(0), descriptor(nullptr) {
  OvArray_construct(this, &g_ovStringDescriptor, 0, nullptr);
  if (text != nullptr && text[0] != '\0' && OvString_assignCharArray(this, text) != 0) {
    OvArray_destruct(this);
    throw std::bad_alloc();
  }
}

OvString::OvString(const OvString& other)
    : data(nullptr), size(0), reserved(0), flags(0), descriptor(nullptr) {
  OvArray_copyConstruct(this, &other);
  if (other.size != 0 && data == nullptr) {
    OvArray_destruct(this);
    throw std::bad_alloc();
  }
}

// Once for the string and once for its array base; the second call meets a
// released array, which the types library leaves alone.
OvString::~OvString() {
  OvArray_destruct(this);
  OvArray_destruct(this);
}

OvString& OvString::append(const OvString& other) {
  // The string is left unchanged when the types library fails.
  if (OvString_append(this, &other) != 0) throw std::bad_alloc();
  return *this;
}

OvMatrix::OvMatrix(const OvMatrix& source) : data(nullptr), rows(0), cols(0), stride(0), flags(0) {
  OvMatrix_copy(this, &source);
  if (source.rows != 0 && source.cols != 0 && data == nullptr) throw std::bad_alloc();
}

// Trusts its caller: the memory holds rows rows of stride entries while the view is used.
OvMatrix::OvMatrix(size_t rows, size_t cols, size_t stride, double* data, uint32_t flags)
    : data(data), rows(rows), cols(cols), stride(stride), flags(flags) {}

OvMatrix::OvMatrix(size_t rows, size_t cols) : data(nullptr), rows(0), cols(0), stride(0), flags(0) {
  if (rows == 0 || cols == 0) return;
  OvMatrix_construct(this, rows, cols, cols, nullptr, 0);
  if (data == nullptr) throw std::bad_alloc();
}

OvMatrix::~OvMatrix() { OvMatrix_destruct(this); }

// Only owned storage needs the types library; views and inline storage have
// nothing to release.
OvVector::~OvVector() {
  if ((flags & OV_FLAG_OWNS_DATA) != 0) OvVector_destruct(this);
}
