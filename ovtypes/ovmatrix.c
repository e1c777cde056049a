/* Dense row-major matrices and vectors of doubles over owned, fixed or foreign storage. */
#include "ovtypes/ovmatrix.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Null on overflow or when the heap refuses. */
static double* allocateDoubles(size_t rows, size_t stride) {
  if (rows == 0 || stride == 0 || rows > SIZE_MAX / stride) return NULL;
  size_t count = rows * stride;
  if (count > SIZE_MAX / sizeof(double)) return NULL;
  return (double*)malloc(count * sizeof(double));
}

/* Row by row, reading only the cols entries of each source row; the areas may overlap. */
static void copyRows(double* dst, size_t dstStride, const double* src, size_t srcStride, size_t rows,
                     size_t cols) {
  if (dst == src && dstStride == srcStride) return;
  for (size_t r = 0; r < rows; ++r) memmove(dst + r * dstStride, src + r * srcStride, cols * sizeof(double));
}

static void emptyMatrix(OvMatrix* m) {
  m->data = NULL;
  m->rows = 0;
  m->cols = 0;
  m->stride = 0;
  m->flags = 0;
}

static void freeMatrixStorage(OvMatrix* m) {
  if (m->data && (m->flags & OV_FLAG_OWNS_DATA)) free(m->data);
  m->data = NULL;
  m->flags = 0;
}

void OvMatrix_construct(OvMatrix* m, size_t rows, size_t cols, size_t stride, const double* data,
                        uint32_t flags) {
  (void)flags;
  if (!m) return;
  emptyMatrix(m);
  if (stride < cols) stride = cols;
  if (rows == 0 || cols == 0) {
    /* The shape without storage. */
    m->rows = rows;
    m->cols = cols;
    m->stride = stride;
    return;
  }
  double* storage = allocateDoubles(rows, stride);
  if (!storage) return;
  if (data) copyRows(storage, stride, data, stride, rows, cols);
  m->data = storage;
  m->rows = rows;
  m->cols = cols;
  m->stride = stride;
  m->flags = OV_FLAG_OWNS_DATA;
}

/* Owned capacity as far as the record tells it: the rows of its current stride. */
static size_t ownedCapacity(const OvMatrix* m) {
  if (!m->data || !(m->flags & OV_FLAG_OWNS_DATA)) return 0;
  if (m->rows > SIZE_MAX / (m->stride ? m->stride : 1)) return 0;
  return m->rows * m->stride;
}

void OvMatrix_assign(OvMatrix* m, size_t rows, size_t cols, size_t stride, const double* data,
                     uint32_t flags) {
  (void)flags;
  if (!m) return;
  /* stride describes data's rows; the matrix's own rows are contiguous
     unless kept storage has a stride of its own. */
  size_t sourceStride = stride < cols ? cols : stride;
  if (rows == 0 || cols == 0) {
    freeMatrixStorage(m);
    m->rows = rows;
    m->cols = cols;
    m->stride = cols;
    return;
  }
  int keepForeign = m->data && !(m->flags & OV_FLAG_OWNS_DATA) && m->rows == rows && m->cols == cols;
  if (!keepForeign) {
    size_t capacity = ownedCapacity(m);
    int reuse = capacity > 0 && rows <= capacity / cols;
    if (!reuse) {
      double* storage = allocateDoubles(rows, cols);
      if (!storage) {
        freeMatrixStorage(m);
        emptyMatrix(m);
        return;
      }
      /* Copied before the old storage goes: data may lie inside it. */
      if (data) copyRows(storage, cols, data, sourceStride, rows, cols);
      freeMatrixStorage(m);
      m->data = storage;
      m->flags = OV_FLAG_OWNS_DATA;
      m->rows = rows;
      m->cols = cols;
      m->stride = cols;
      return;
    }
    m->stride = cols;
  }
  m->rows = rows;
  m->cols = cols;
  if (data) copyRows(m->data, m->stride, data, sourceStride, rows, cols);
}

void OvMatrix_copy(OvMatrix* dst, const OvMatrix* src) {
  if (!dst || !src || dst == src) return;
  if (src->rows && src->cols && !src->data) {
    /* A shape without values: the copy gets the shape, zero-filled. */
    OvMatrix_assign(dst, src->rows, src->cols, 0, NULL, 0);
    OvMatrix_setZero(dst);
    return;
  }
  OvMatrix_assign(dst, src->rows, src->cols, src->stride, src->data, 0);
}

void OvMatrix_setZero(OvMatrix* m) {
  if (!m || !m->data) return;
  for (size_t r = 0; r < m->rows; ++r) memset(m->data + r * m->stride, 0, m->cols * sizeof(double));
}

size_t OvMatrix_offset(const OvMatrix* m, size_t row, size_t col) { return row * m->stride + col; }

void OvMatrix_swap(OvMatrix* a, OvMatrix* b) {
  if (!a || !b) return;
  OvMatrix t = *a;
  *a = *b;
  *b = t;
}

void OvMatrix_destruct(OvMatrix* m) {
  if (!m) return;
  freeMatrixStorage(m);
  emptyMatrix(m);
}

/* Vectors. */

static void emptyVector(OvVector* v) {
  v->data = NULL;
  v->size = 0;
  v->flags = 0;
}

void OvVector_construct(OvVector* v, size_t size, const double* data) {
  if (!v) return;
  emptyVector(v);
  if (size == 0) return;
  double* storage = allocateDoubles(1, size);
  if (!storage) return;
  if (data) memcpy(storage, data, size * sizeof(double));
  v->data = storage;
  v->size = size;
  v->flags = OV_FLAG_OWNS_DATA;
}

void OvVector_assign(OvVector* v, size_t size, const double* data) {
  if (!v) return;
  if (size != v->size || (!v->data && size != 0)) {
    double* storage = NULL;
    if (size != 0) {
      storage = allocateDoubles(1, size);
      if (!storage) {
        OvVector_destruct(v);
        return;
      }
      /* Copied before the old storage goes: data may lie inside it. */
      if (data) memcpy(storage, data, size * sizeof(double));
    }
    OvVector_destruct(v);
    v->data = storage;
    v->size = size;
    v->flags = storage ? OV_FLAG_OWNS_DATA : 0;
    return;
  }
  if (data && size) memmove(v->data, data, size * sizeof(double));
}

void OvVector_copy(OvVector* dst, const OvVector* src) {
  if (!dst || !src || dst == src) return;
  OvVector_assign(dst, src->size, src->data);
  if (!src->data) OvVector_setZero(dst);
}

void OvVector_setZero(OvVector* v) {
  if (!v || !v->data) return;
  memset(v->data, 0, v->size * sizeof(double));
}

double OvVector_cartesianLength(const OvVector* v) {
  if (!v || !v->data) return 0.0;
  /* Plain sum of squares in index order, no scaling. */
  double sum = 0.0;
  for (size_t i = 0; i < v->size; ++i) sum += v->data[i] * v->data[i];
  return sqrt(sum);
}

void OvVector_destruct(OvVector* v) {
  if (!v) return;
  if (v->data && (v->flags & OV_FLAG_OWNS_DATA)) free(v->data);
  emptyVector(v);
}

void OvVector3_construct(OvVector3* v) {
  if (!v) return;
  v->storage[0] = 0.0;
  v->storage[1] = 0.0;
  v->storage[2] = 0.0;
  v->vector.data = v->storage;
  v->vector.size = 3;
  v->vector.flags = OV_FLAG_FIXED_SIZE;
}
