// Matrices of the solver benchmarks: the real ones beside the repository
// (0-based "row,col,value" files) and generated Laplacians, as sorted
// compressed columns and as a compressed ProtoSparse holding the same entries.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sparsesolver/protosparse.h"

struct BenchMatrix {
  std::string name;
  int n = 0;
  // Column-major, rows ascending, no repeated positions, no zeros.
  std::vector<int> p, i;
  std::vector<double> x;
  std::unique_ptr<fenmark::ProtoSparse> proto;
};

struct BenchTriplet {
  int row, col;
  double value;
};

// Sorts, merges repeated positions and drops zeros, as ProtoSparse does.
inline void fillBenchMatrix(BenchMatrix& m, std::vector<BenchTriplet> t) {
  std::sort(t.begin(), t.end(), [](const BenchTriplet& a, const BenchTriplet& b) {
    return a.col != b.col ? a.col < b.col : a.row < b.row;
  });
  m.p.assign(m.n + 1, 0);
  m.i.clear();
  m.x.clear();
  for (std::size_t k = 0; k < t.size();) {
    double sum = 0.0;
    std::size_t e = k;
    for (; e < t.size() && t[e].row == t[k].row && t[e].col == t[k].col; ++e) sum += t[e].value;
    if (sum != 0.0) {
      m.i.push_back(t[k].row);
      m.x.push_back(sum);
      ++m.p[t[k].col + 1];
    }
    k = e;
  }
  for (int c = 0; c < m.n; ++c) m.p[c + 1] += m.p[c];
  m.proto = std::make_unique<fenmark::ProtoSparse>(m.n, m.n, fenmark::ProtoSparse::Sparse);
  for (const BenchTriplet& e : t) m.proto->addElement(e.row, e.col, e.value);
  m.proto->compress();
}

// Null when the file is missing.
inline std::unique_ptr<BenchMatrix> readBenchMatrix(const std::string& dir, const std::string& name) {
  FILE* f = std::fopen((dir + "/" + name + ".csv").c_str(), "r");
  if (f == nullptr) return nullptr;
  std::vector<BenchTriplet> t;
  BenchTriplet e{};
  int n = 0;
  while (std::fscanf(f, "%d,%d,%lf", &e.row, &e.col, &e.value) == 3) {
    t.push_back(e);
    n = std::max(n, std::max(e.row, e.col) + 1);
  }
  std::fclose(f);
  auto m = std::make_unique<BenchMatrix>();
  m->name = name;
  m->n = n;
  fillBenchMatrix(*m, std::move(t));
  return m;
}

// The 7-point Laplacian of a k x k x k grid.
inline std::unique_ptr<BenchMatrix> laplacian3d(int k) {
  std::vector<BenchTriplet> t;
  auto id = [k](int x, int y, int z) { return (z * k + y) * k + x; };
  for (int z = 0; z < k; ++z) {
    for (int y = 0; y < k; ++y) {
      for (int x = 0; x < k; ++x) {
        const int i = id(x, y, z);
        t.push_back({i, i, 6.0});
        if (x > 0) t.push_back({id(x - 1, y, z), i, -1.0});
        if (x + 1 < k) t.push_back({id(x + 1, y, z), i, -1.0});
        if (y > 0) t.push_back({id(x, y - 1, z), i, -1.0});
        if (y + 1 < k) t.push_back({id(x, y + 1, z), i, -1.0});
        if (z > 0) t.push_back({id(x, y, z - 1), i, -1.0});
        if (z + 1 < k) t.push_back({id(x, y, z + 1), i, -1.0});
      }
    }
  }
  auto m = std::make_unique<BenchMatrix>();
  m->name = "lap3d_" + std::to_string(k * k * k);
  m->n = k * k * k;
  fillBenchMatrix(*m, std::move(t));
  return m;
}

// The 5-point Laplacian of a k x k grid.
inline std::unique_ptr<BenchMatrix> laplacian2d(int k) {
  std::vector<BenchTriplet> t;
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) {
      const int i = y * k + x;
      t.push_back({i, i, 4.0});
      if (x > 0) t.push_back({i - 1, i, -1.0});
      if (x + 1 < k) t.push_back({i + 1, i, -1.0});
      if (y > 0) t.push_back({i - k, i, -1.0});
      if (y + 1 < k) t.push_back({i + k, i, -1.0});
    }
  }
  auto m = std::make_unique<BenchMatrix>();
  m->name = "lap2d_" + std::to_string(k * k);
  m->n = k * k;
  fillBenchMatrix(*m, std::move(t));
  return m;
}
