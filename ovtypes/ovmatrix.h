/* Dense matrices and vectors of doubles. */
#ifndef OVTYPES_OVMATRIX_H
#define OVTYPES_OVMATRIX_H

#include "ovtypes/ovtypesconfig.h"

OV_EXTERN_C_BEGIN

/* Flags of matrices and vectors. Without either bit, a record with data is a
   view on memory that somebody else owns. */
#define OV_FLAG_OWNS_DATA 0x1u  /* the record owns its storage and may resize it */
#define OV_FLAG_FIXED_SIZE 0x2u /* the storage is fixed inline storage */

/* Row-major; element (r, c) lies at data[r * stride + c], stride in elements. */
typedef struct OvMatrix {
  double* data;
  size_t rows;
  size_t cols;
  size_t stride;
  uint32_t flags;
#ifdef __cplusplus
  /* Owned copy of source. */
  OVTYPES_API OvMatrix(const OvMatrix& source);
  /* A view: stores the five fields and nothing else. */
  OVTYPES_API OvMatrix(size_t rows, size_t cols, size_t stride, double* data, uint32_t flags);
  /* Owned storage with stride cols, contents unset; the empty record when a
     dimension is 0. */
  OVTYPES_API OvMatrix(size_t rows, size_t cols);
  OVTYPES_API ~OvMatrix();
  OvMatrix& operator=(const OvMatrix&) = delete;
#endif
} OvMatrix;

typedef struct OvVector {
  double* data;
  size_t size;
  uint32_t flags;
#ifdef __cplusplus
  OvVector() : data(nullptr), size(0), flags(0) {}
  OVTYPES_API ~OvVector();
  OvVector(const OvVector&) = delete;
  OvVector& operator=(const OvVector&) = delete;
#endif
} OvVector;

/* A vector of three doubles over its own inline storage (flags OV_FLAG_FIXED_SIZE).
   Copying such a record by bytes leaves data pointing into the source: use
   OvVector3_construct on the copy, or the calls below. */
typedef struct OvVector3 {
  OvVector vector;
  double storage[3];
#ifdef __cplusplus
  OvVector3();
  OvVector3(const OvVector3& other);
  OvVector3& operator=(const OvVector3& other);
#endif
} OvVector3;

OV_STATIC_ASSERT(sizeof(OvMatrix) == 40, "OvMatrix layout");
OV_STATIC_ASSERT(sizeof(OvVector) == 24, "OvVector layout");
OV_STATIC_ASSERT(sizeof(OvVector3) == 48, "OvVector3 layout");

/* m must be zeroed or released. Owned storage of rows x cols with the given
   stride (at least cols), copied from data (laid out with that stride) when
   data is not null. On allocation
   failure m is left empty with no data. */
OVTYPES_API void OvMatrix_construct(OvMatrix* m, size_t rows, size_t cols, size_t stride, const double* data,
                                    uint32_t flags);
/* Gives m the shape, reusing its storage when it is large enough (a view or
   fixed storage only when the shape does not change), else owned storage with
   stride cols. Copies data when not null. On allocation failure m is left
   empty with no data. */
OVTYPES_API void OvMatrix_assign(OvMatrix* m, size_t rows, size_t cols, size_t stride, const double* data,
                                 uint32_t flags);
/* dst becomes a copy of src's shape and values: in place when dst is a view or
   fixed storage of the same shape, otherwise in owned storage with stride = cols. */
OVTYPES_API void OvMatrix_copy(OvMatrix* dst, const OvMatrix* src);
OVTYPES_API void OvMatrix_setZero(OvMatrix* m);
OVTYPES_API size_t OvMatrix_offset(const OvMatrix* m, size_t row, size_t col);
OVTYPES_API void OvMatrix_swap(OvMatrix* a, OvMatrix* b);
/* Frees the storage only when m owns it; leaves the empty record. */
OVTYPES_API void OvMatrix_destruct(OvMatrix* m);

/* v must be zeroed or released. Owned storage of size, copied from data when not null. */
OVTYPES_API void OvVector_construct(OvVector* v, size_t size, const double* data);
/* Gives v the size, keeping its storage when the size is unchanged, and copies
   data when not null. On allocation failure v is left empty with no data. */
OVTYPES_API void OvVector_assign(OvVector* v, size_t size, const double* data);
/* dst becomes a copy of src's size and values (in place when the sizes agree). */
OVTYPES_API void OvVector_copy(OvVector* dst, const OvVector* src);
OVTYPES_API void OvVector_setZero(OvVector* v);
OVTYPES_API double OvVector_cartesianLength(const OvVector* v);
OVTYPES_API void OvVector_destruct(OvVector* v);

/* Points v's vector at its own storage: size 3, fixed, values zero. */
OVTYPES_API void OvVector3_construct(OvVector3* v);

OV_EXTERN_C_END

#ifdef __cplusplus
// What OvVector3_construct does, without a call: every sample makes a few.
inline OvVector3::OvVector3() : storage{0.0, 0.0, 0.0} {
  vector.data = storage;
  vector.size = 3;
  vector.flags = OV_FLAG_FIXED_SIZE;
}
inline OvVector3::OvVector3(const OvVector3& other) : OvVector3() { OvVector_copy(&vector, &other.vector); }
inline OvVector3& OvVector3::operator=(const OvVector3& other) {
  OvVector_copy(&vector, &other.vector);
  return *this;
}
#endif

#endif
