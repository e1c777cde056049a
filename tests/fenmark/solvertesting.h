// Generated test matrices (Laplacians, random SPD and unsymmetric) kept as
// triplets, with an independent product and dense references for the
// solver and partial-inverse tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "shared/matrix.h"
#include "sparsesolver/protosparse.h"

struct Entry {
  int row;
  int col;
  double value;
};

// A square matrix as a list of distinct entries in column-major order.
struct TestMatrix {
  int n = 0;
  std::vector<Entry> entries;

  // The whole matrix, or only its upper triangle with the diagonal; compressed.
  fenmark::ProtoSparse toProtoSparse(bool upperOnly = false) const {
    fenmark::ProtoSparse p(n, n, fenmark::ProtoSparse::Sparse);
    for (const Entry& e : entries) {
      if (!upperOnly || e.row <= e.col) p.addElement(e.row, e.col, e.value);
    }
    p.compress();
    return p;
  }

  std::vector<double> multiply(const std::vector<double>& x) const {
    std::vector<double> y(n, 0.0);
    for (const Entry& e : entries) y[e.row] += e.value * x[e.col];
    return y;
  }

  // Row-major n x n.
  std::vector<double> dense() const {
    std::vector<double> d(static_cast<std::size_t>(n) * n, 0.0);
    for (const Entry& e : entries) d[static_cast<std::size_t>(e.row) * n + e.col] += e.value;
    return d;
  }

  // max |A x - b| / (max |A| * max |x| + max |b|): a backward error near
  // machine precision for a stable solve.
  double relativeResidual(const std::vector<double>& x, const std::vector<double>& b) const {
    const std::vector<double> ax = multiply(x);
    double r = 0.0, a = 0.0, xm = 0.0, bm = 0.0;
    for (int i = 0; i < n; ++i) {
      r = std::max(r, std::fabs(ax[i] - b[i]));
      xm = std::max(xm, std::fabs(x[i]));
      bm = std::max(bm, std::fabs(b[i]));
    }
    for (const Entry& e : entries) a = std::max(a, std::fabs(e.value));
    return r / (a * xm + bm);
  }
};

// Sorts column-major and merges repeated positions.
inline void finish(TestMatrix& m) {
  std::sort(m.entries.begin(), m.entries.end(),
            [](const Entry& a, const Entry& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  std::vector<Entry> merged;
  for (const Entry& e : m.entries) {
    if (!merged.empty() && merged.back().row == e.row && merged.back().col == e.col) {
      merged.back().value += e.value;
    } else {
      merged.push_back(e);
    }
  }
  m.entries = std::move(merged);
}

// The 5-point Laplacian of a k x k grid (4 on the diagonal, -1 to each
// neighbour): symmetric positive definite of order k^2.
inline TestMatrix laplacian2d(int k) {
  TestMatrix m;
  m.n = k * k;
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) {
      const int i = y * k + x;
      m.entries.push_back({i, i, 4.0});
      if (x > 0) m.entries.push_back({i - 1, i, -1.0});
      if (x + 1 < k) m.entries.push_back({i + 1, i, -1.0});
      if (y > 0) m.entries.push_back({i - k, i, -1.0});
      if (y + 1 < k) m.entries.push_back({i + k, i, -1.0});
    }
  }
  finish(m);
  return m;
}

// Symmetric with about perRow random off-diagonal pairs per row, made
// positive definite by a dominant diagonal.
inline TestMatrix randomSpd(int n, int perRow, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> index(0, n - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  TestMatrix m;
  m.n = n;
  std::vector<double> rowSum(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < perRow; ++k) {
      const int j = index(rng);
      if (j == i) continue;
      const double v = value(rng);
      m.entries.push_back({i, j, v});
      m.entries.push_back({j, i, v});
      rowSum[i] += std::fabs(v);
      rowSum[j] += std::fabs(v);
    }
  }
  for (int i = 0; i < n; ++i) m.entries.push_back({i, i, rowSum[i] + 1.0 + value(rng) * 0.5});
  finish(m);
  return m;
}

// Unsymmetric in pattern and values, with a diagonal that keeps it well conditioned.
inline TestMatrix randomUnsymmetric(int n, int perCol, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> index(0, n - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  TestMatrix m;
  m.n = n;
  for (int j = 0; j < n; ++j) {
    m.entries.push_back({j, j, 2.0 * perCol + value(rng)});
    for (int k = 0; k < perCol; ++k) {
      const int i = index(rng);
      if (i != j) m.entries.push_back({i, j, value(rng)});
    }
  }
  finish(m);
  return m;
}

// The inverse of a dense row-major n x n matrix by Gauss-Jordan elimination
// with partial pivoting: an independent reference for small orders.
inline std::vector<double> denseInverse(std::vector<double> a, int n) {
  std::vector<double> inv(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) inv[static_cast<std::size_t>(i) * n + i] = 1.0;
  auto at = [n](std::vector<double>& m, int r, int c) -> double& {
    return m[static_cast<std::size_t>(r) * n + c];
  };
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(at(a, r, c)) > std::fabs(at(a, pivot, c))) pivot = r;
    }
    if (pivot != c) {
      for (int k = 0; k < n; ++k) {
        std::swap(at(a, c, k), at(a, pivot, k));
        std::swap(at(inv, c, k), at(inv, pivot, k));
      }
    }
    const double d = at(a, c, c);
    for (int k = 0; k < n; ++k) {
      at(a, c, k) /= d;
      at(inv, c, k) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = at(a, r, c);
      if (f == 0.0) continue;
      for (int k = 0; k < n; ++k) {
        at(a, r, k) -= f * at(a, c, k);
        at(inv, r, k) -= f * at(inv, c, k);
      }
    }
  }
  return inv;
}

// The operands of the dense product tests: left(i, j) = 1 / (1 + i + 2j),
// right(i, j) = 1 / (3 + 3i + j), over left's shape.
inline void fillProductOperands(orvane::Matrix& left, orvane::Matrix& right) {
  for (std::size_t i = 0; i < left.rows; ++i) {
    for (std::size_t j = 0; j < left.cols; ++j) {
      left(i, j) = 1.0 / (1.0 + static_cast<double>(i + 2 * j));
      right(i, j) = 1.0 / (3.0 + static_cast<double>(3 * i + j));
    }
  }
}
