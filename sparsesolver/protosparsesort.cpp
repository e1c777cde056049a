// The sort and merge of ProtoSparse::compress: a stable radix sort by key for
// lists inside the matrix, the comparison sort for any other list.
#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <execution>
#include <new>
#include <vector>

#include "sparsesolver/protosparsedetail.h"

namespace fenmark::detail {

namespace {

// Lists shorter than this are sorted on the calling thread; longer ones in
// blocks of at least kMinBlock elements, a few blocks per pool thread so that
// a busy thread delays only a small share.
constexpr std::size_t kParallelFrom = std::size_t{1} << 15;
constexpr std::size_t kMinBlock = std::size_t{1} << 14;
constexpr std::size_t kBlocksPerThread = 4;
// Digits of at most this many bits: each pass scatters into at most 2^12
// places per block, few enough to stay within the caches.
constexpr unsigned kMaxDigitBits = 12;

// The pool is the host's as well: isolated, a thread that waits for a parallel
// step carries only that step's own blocks meanwhile, never one of the host's
// tasks, which might block on a lock that the caller holds.
template <typename Step>
void isolated(const Step& step) {
  tbb::this_task_arena::isolate(step);
}

// The second list of the radix sort. From this size on it lies in a mapping of
// its own with transparent huge pages asked for: its first touch then takes a
// page fault per 2 MiB instead of per 4 KiB, and those faults otherwise cost
// more than the sort itself for millions of elements. Smaller ones come from
// the heap. Null when there is no room.
constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

class Scratch {
 public:
  explicit Scratch(std::size_t count) : bytes_(count * sizeof(MatrixElement)) {
    if (bytes_ < kMappedFrom) {
      data_ = static_cast<MatrixElement*>(::operator new(bytes_, std::nothrow));
      return;
    }
    void* mapped = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    madvise(mapped, bytes_, MADV_HUGEPAGE);  // only a hint: refused, the pages stay small
    data_ = static_cast<MatrixElement*>(mapped);
  }
  ~Scratch() {
    if (bytes_ < kMappedFrom) {
      ::operator delete(data_);
    } else if (data_ != nullptr) {
      munmap(data_, bytes_);
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  MatrixElement* get() const { return data_; }

 private:
  std::size_t bytes_;
  MatrixElement* data_ = nullptr;
};

// Indices inside the matrix have non-negative rows and columns, so the key
// (column above row) orders as (column << rowBits) | row does, with rowBits
// just wide enough for the largest row: the digits cover only the bits in use.
class RadixSort {
 public:
  RadixSort(std::size_t count, std::size_t blocks, unsigned rowBits, unsigned keyBits)
      : count_(count), blocks_(blocks), rowBits_(rowBits) {
    const unsigned passes = (keyBits + kMaxDigitBits - 1) / kMaxDigitBits;
    digitBits_ = (keyBits + passes - 1) / passes;
    passes_ = passes;
    radix_ = std::size_t{1} << digitBits_;
    counts_.resize(blocks_ * radix_);
    places_.resize(radix_);
  }

  // Sorts from into the other buffer and back, pass by pass; returns the
  // buffer that holds the sorted list.
  MatrixElement* run(MatrixElement* from, MatrixElement* other) {
    for (unsigned pass = 0; pass < passes_; ++pass) {
      const unsigned shift = pass * digitBits_;
      forEachBlock([&](std::size_t b) { countBlock(from, b, shift); });
      if (!placeBlocks()) continue;  // one digit for all: the order stays
      forEachBlock([&](std::size_t b) { scatterBlock(from, other, b, shift); });
      std::swap(from, other);
    }
    return from;
  }

 private:
  std::uint64_t digit(const MatrixElement& e, unsigned shift) const {
    const auto key = static_cast<std::uint64_t>(e.index.key());
    const std::uint64_t packed = ((key >> 32) << rowBits_) | (key & 0xffffffffu);
    return (packed >> shift) & (radix_ - 1);
  }

  std::size_t begin(std::size_t b) const { return count_ * b / blocks_; }

  template <typename Body>
  void forEachBlock(const Body& body) const {
    if (blocks_ == 1) {
      body(0);
      return;
    }
    isolated([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, blocks_, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t b = r.begin(); b != r.end(); ++b) body(b);
          },
          tbb::simple_partitioner());
    });
  }

  void countBlock(const MatrixElement* from, std::size_t b, unsigned shift) {
    std::size_t* counts = counts_.data() + b * radix_;
    std::fill(counts, counts + radix_, std::size_t{0});
    const std::size_t end = begin(b + 1);
    for (std::size_t i = begin(b); i < end; ++i) ++counts[digit(from[i], shift)];
  }

  // Turns the counts into each block's first place per digit: digits in
  // ascending order, and within a digit the blocks in list order, which keeps
  // equal digits in their order. False when a single digit holds every element.
  // Both loops walk the counts block by block, as they lie in memory.
  bool placeBlocks() {
    std::fill(places_.begin(), places_.end(), std::size_t{0});
    for (std::size_t b = 0; b < blocks_; ++b) {
      const std::size_t* counts = counts_.data() + b * radix_;
      for (std::size_t d = 0; d < radix_; ++d) places_[d] += counts[d];
    }
    std::size_t place = 0;
    for (std::size_t d = 0; d < radix_; ++d) {
      if (places_[d] == count_) return false;
      const std::size_t n = places_[d];
      places_[d] = place;
      place += n;
    }
    for (std::size_t b = 0; b < blocks_; ++b) {
      std::size_t* counts = counts_.data() + b * radix_;
      for (std::size_t d = 0; d < radix_; ++d) {
        const std::size_t n = counts[d];
        counts[d] = places_[d];
        places_[d] += n;
      }
    }
    return true;
  }

  void scatterBlock(const MatrixElement* from, MatrixElement* to, std::size_t b, unsigned shift) {
    std::size_t* places = counts_.data() + b * radix_;
    const std::size_t end = begin(b + 1);
    for (std::size_t i = begin(b); i < end; ++i) {
      ::new (to + places[digit(from[i], shift)]++) MatrixElement(from[i]);
    }
  }

  std::size_t count_, blocks_;
  unsigned rowBits_, digitBits_ = 0, passes_ = 0;
  std::size_t radix_ = 1;
  // Per block and digit: the count, then the next place to write.
  std::vector<std::size_t> counts_;
  // Per digit: the total, then the first place of the next block.
  std::vector<std::size_t> places_;
};

struct Extent {
  bool inside = true;
  int maxRow = 0, maxCol = 0;
};

Extent extentOf(const MatrixElement* e, std::size_t begin, std::size_t end, std::size_t rows,
                std::size_t cols) {
  Extent x;
  for (std::size_t i = begin; i < end; ++i) {
    const int r = e[i].row(), c = e[i].col();
    x.inside = x.inside && detail::inside(r, c, rows, cols);
    x.maxRow = std::max(x.maxRow, r);
    x.maxCol = std::max(x.maxCol, c);
  }
  return x;
}

// Over from[begin, end), whose ends lie at starts of runs of equal keys: each
// run summed in list order, one addition at a time, and kept when the sum
// reaches the threshold (a NaN sum is dropped). Writes the kept runs to to on
// (null: counts only) and returns how many it kept. to may be from + begin:
// a run is read whole before its sum is written, never after its own start.
std::size_t mergeEqualKeys(const MatrixElement* from, std::size_t begin, std::size_t end, MatrixElement* to) {
  std::size_t kept = 0;
  for (std::size_t i = begin; i < end;) {
    double sum = from[i].value();
    std::size_t next = i + 1;
    for (; next < end && from[next].index == from[i].index; ++next) sum += from[next].value();
    if (std::fabs(sum) >= kCompressThreshold) {
      if (to != nullptr) to[kept] = MatrixElement(from[i].index, sum);
      ++kept;
    }
    i = next;
  }
  return kept;
}

// mergeEqualKeys from one list into another over blocks: each block, moved on
// to the start of a run, counts what it keeps, then writes it at the place
// that the blocks before it leave.
std::size_t mergeEqualKeysInBlocks(const MatrixElement* from, MatrixElement* to, std::size_t count,
                                   std::size_t blocks) {
  std::vector<std::size_t> starts(blocks + 1), places(blocks + 1);
  for (std::size_t b = 0; b <= blocks; ++b) {
    std::size_t i = count * b / blocks;
    while (i > 0 && i < count && from[i].index == from[i - 1].index) ++i;
    starts[b] = i;
  }
  isolated([&] {
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      places[b + 1] = mergeEqualKeys(from, starts[b], starts[b + 1], nullptr);
    });
  });
  for (std::size_t b = 0; b < blocks; ++b) places[b + 1] += places[b];
  isolated([&] {
    tbb::parallel_for(std::size_t{0}, blocks,
                      [&](std::size_t b) { mergeEqualKeys(from, starts[b], starts[b + 1], to + places[b]); });
  });
  return places[blocks];
}

std::size_t comparisonSortAndMerge(MatrixElement* e, std::size_t count) {
  // The standard library's parallel sort isolates its own waits on the pool.
  std::sort(std::execution::par, e, e + count,
            [](const MatrixElement& a, const MatrixElement& b) { return a.index.key() < b.index.key(); });
  return mergeEqualKeys(e, 0, count, e);
}

}  // namespace

std::size_t sortAndMergeByKey(MatrixElement* e, std::size_t count, int rows, int cols) {
  if (count < 2) return count;
  const auto rowCount = static_cast<std::size_t>(std::max(rows, 0));
  const auto colCount = static_cast<std::size_t>(std::max(cols, 0));
  std::size_t blocks = 1;
  if (count >= kParallelFrom) {
    const auto threads = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    blocks = std::clamp<std::size_t>(count / kMinBlock, 1, threads * kBlocksPerThread);
  }
  std::vector<Extent> extents(blocks);
  const auto extentOfBlock = [&](std::size_t b) {
    extents[b] = extentOf(e, count * b / blocks, count * (b + 1) / blocks, rowCount, colCount);
  };
  if (blocks == 1) {
    extentOfBlock(0);
  } else {
    isolated([&] { tbb::parallel_for(std::size_t{0}, blocks, extentOfBlock); });
  }
  Extent all;
  for (const Extent& x : extents) {
    all.inside = all.inside && x.inside;
    all.maxRow = std::max(all.maxRow, x.maxRow);
    all.maxCol = std::max(all.maxCol, x.maxCol);
  }
  // Keys of elements outside the matrix may be negative in either half.
  if (!all.inside) return comparisonSortAndMerge(e, count);
  const auto rowBits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(all.maxRow)));
  const auto keyBits = rowBits + static_cast<unsigned>(std::bit_width(static_cast<unsigned>(all.maxCol)));
  if (keyBits == 0) return mergeEqualKeys(e, 0, count, e);  // every element at (0, 0)
  // Without room for a second list the comparison sort, which needs less, serves.
  const Scratch other(count);
  if (other.get() == nullptr) return comparisonSortAndMerge(e, count);
  const MatrixElement* sorted = RadixSort(count, blocks, rowBits, keyBits).run(e, other.get());
  // Sorted in place, the merge compacts the list within itself, run after
  // run; sorted into the second list, it writes over blocks.
  if (sorted == e || blocks == 1) return mergeEqualKeys(sorted, 0, count, e);
  return mergeEqualKeysInBlocks(sorted, e, count, blocks);
}

}  // namespace fenmark::detail
