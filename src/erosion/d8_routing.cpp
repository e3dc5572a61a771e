// The steepest-descent router and the sink resolver both routings share
// (d8_routing.hpp), on several threads. The parts that are the same work
// for every node (routing to the steepest neighbour, the passes between
// basins, uplift) run by bands of rows, and the basins are labelled by
// pointer jumping over all nodes; the joining of the basins runs on one
// thread, over basins, not nodes; the flow map's trees are climbed on every
// thread, one outlet's tree at a time. Each node's result depends only on
// values the straightforward reference (d8_routing_reference.cpp) computes
// in the same order.

#include <morvane/erosion.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <numeric>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/node_array.hpp"
#include "base/worker_pool.hpp"
#include "erosion/d8_routing.hpp"

namespace morvane {
namespace {

constexpr std::size_t kRowsPerPiece = 16;
constexpr std::size_t kNodesPerPiece = std::size_t{1} << 15;

// A pass between two basins: the higher of its two nodes' heights, the
// basins (a < b) and the nodes, lower index first.
struct Pass {
  float height;
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t first;
  std::uint32_t second;
};

// A map from a pair of basins (a < b, as a << 32 | b, never 0) to a
// number, open addressed: a piece of rows meets tens of thousands of pairs,
// and a node-based map allocated for each (most of the joining's time on
// pit-dense maps).
class PairTable {
 public:
  // The number kept for `key`, `fresh` put there if the key is new.
  std::uint32_t& find(std::uint64_t key, std::uint32_t fresh) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    std::size_t at = slot(key);
    while (keys_[at] != 0 && keys_[at] != key) at = (at + 1) & (keys_.size() - 1);
    if (keys_[at] == 0) {
      keys_[at] = key;
      values_[at] = fresh;
      ++count_;
    }
    return values_[at];
  }

 private:
  std::size_t slot(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    bits_ = keys.empty() ? 12 : bits_ + 1;
    keys_.assign(std::size_t{1} << bits_, 0);
    values_.assign(std::size_t{1} << bits_, 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == 0) continue;
      std::size_t at = slot(keys[k]);
      while (keys_[at] != 0) at = (at + 1) & (keys_.size() - 1);
      keys_[at] = keys[k];
      values_[at] = values[k];
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t count_ = 0;
  int bits_ = 0;
};

// Passes by the million on pit-dense maps, each written before it is read.
using Passes = NodeArray<Pass>;

// Lower first, then by the basins, then by the nodes: a total order. A
// function object, so that the sorts inline it.
struct PassBefore {
  bool operator()(const Pass& p, const Pass& q) const {
    if (p.height < q.height) return true;
    if (q.height < p.height) return false;
    const std::uint64_t basinsP = std::uint64_t{p.a} << 32 | p.b;
    const std::uint64_t basinsQ = std::uint64_t{q.a} << 32 | q.b;
    if (basinsP != basinsQ) return basinsP < basinsQ;
    return (std::uint64_t{p.first} << 32 | p.second) < (std::uint64_t{q.first} << 32 | q.second);
  }
};
inline constexpr PassBefore passBefore;

// The masks and directions of the nodes [first, last) of a row off the
// border: the neighbours one step of the index away, a loop the compiler
// widens.
void innerDonorMasks(const std::uint32_t* rec, std::size_t width, std::uint8_t* mask, std::uint8_t* direction,
                     std::size_t first, std::size_t last) {
  const auto w = static_cast<std::int64_t>(width);
  for (std::size_t i = first; i < last; ++i) {
    const auto self = static_cast<std::uint32_t>(i);
    const std::uint32_t r = rec[i];
    unsigned bits = 0;
    unsigned towards = 0;
    forEachDirection([&](auto k) {
      const auto j = static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + stepOf(k, w));
      bits |= static_cast<unsigned>(rec[j] == self) << k;
      towards |= r == j ? static_cast<unsigned>(k) : 0u;
    });
    mask[i] = static_cast<std::uint8_t>(bits);
    if (direction != nullptr) direction[i] = static_cast<std::uint8_t>(towards);
  }
}

}  // namespace

void findDonorMasks(std::span<const std::uint32_t> receiver, std::int32_t width, std::int32_t height, bool wrap,
                    std::span<std::uint8_t> mask, std::span<std::uint8_t> direction, int threads) {
  const GridTopology grid{width, height, wrap};
  const auto w = static_cast<std::size_t>(width);
  std::uint8_t* directions = direction.empty() ? nullptr : direction.data();
  parallelFor(static_cast<std::size_t>(height), kRowsPerPiece, threads, [&](std::size_t begin, std::size_t end) {
    const auto one = [&](std::size_t i) {
      const auto x = static_cast<std::int32_t>(i % w);
      const auto y = static_cast<std::int32_t>(i / w);
      unsigned m = 0;
      std::uint8_t towards = 0;
      for (int d = 0; d < 8; ++d) {
        const std::uint32_t j = grid.neighbour(x, y, d);
        if (j == receiver[i]) towards = static_cast<std::uint8_t>(d);
        if (j == kNoNode || j == i || receiver[j] != i) continue;
        m |= 1u << d;
      }
      mask[i] = static_cast<std::uint8_t>(m);
      if (directions != nullptr) directions[i] = towards;
    };
    forRowParts(w, static_cast<std::size_t>(height), begin, end, one, [&](std::size_t first, std::size_t last) {
      innerDonorMasks(receiver.data(), w, mask.data(), directions, first, last);
    });
  });
}

namespace {

// Blocks of node indices, shared by the threads: a tree's nodes go into
// blocks taken from here and given back when the tree is done, so the
// memory held is that of the trees at work, not of the largest tree each
// thread ever met (as a vector per thread would keep).
class BlockPool {
 public:
  static constexpr std::size_t kShift = 14;
  static constexpr std::size_t kSize = std::size_t{1} << kShift;

  std::uint32_t* take() {
    const std::lock_guard lock(mutex_);
    if (free_.empty()) {
      blocks_.push_back(std::make_unique<std::uint32_t[]>(kSize));
      return blocks_.back().get();
    }
    std::uint32_t* block = free_.back();
    free_.pop_back();
    return block;
  }
  void give(std::span<std::uint32_t* const> blocks) {
    const std::lock_guard lock(mutex_);
    free_.insert(free_.end(), blocks.begin(), blocks.end());
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::vector<std::uint32_t*> free_;
};

// The nodes of one tree, in the order they were found, in pooled blocks.
class TreeNodes {
 public:
  explicit TreeNodes(BlockPool& pool) : pool_(pool) {}
  ~TreeNodes() { clear(); }
  TreeNodes(const TreeNodes&) = delete;
  TreeNodes& operator=(const TreeNodes&) = delete;

  std::size_t size() const { return size_; }
  std::uint32_t operator[](std::size_t k) const {
    return blocks_[k >> BlockPool::kShift][k & (BlockPool::kSize - 1)];
  }
  void push_back(std::uint32_t node) {
    if ((size_ >> BlockPool::kShift) == blocks_.size()) blocks_.push_back(pool_.take());
    blocks_[size_ >> BlockPool::kShift][size_ & (BlockPool::kSize - 1)] = node;
    ++size_;
  }
  void clear() {
    pool_.give(blocks_);
    blocks_.clear();
    size_ = 0;
  }

 private:
  BlockPool& pool_;
  std::vector<std::uint32_t*> blocks_;
  std::size_t size_ = 0;
};

// What one routing's parts share (the flow map's trees' blocks among them).
struct Workspace {
  NodeArray<std::uint8_t> onBorder;      // the topology's onBorder, a byte a node (no division to ask it)
  NodeArray<std::uint32_t> basin;        // each node's basin
  NodeArray<std::uint32_t> basinOfNode;  // each sink's basin, at the sink
  BlockPool blocks;                      // the trees' nodes
};

class Router {
 public:
  // `lowest`: the wrapped map's lowestNode, which the caller has found.
  Router(const HeightGrid& heights, const ErosionParameters& p, int threads, std::size_t lowest, Workspace& work)
      : h_(heights),
        p_(p),
        grid_{heights.width(), heights.height(), p.wrap},
        threads_(std::max(threads, 1)),
        nodes_(heights.size()),
        lowest_(lowest),
        work_(work) {
    if (work_.onBorder.size() == nodes_) return;
    work_.onBorder.resize(nodes_);
    parallelFor(static_cast<std::size_t>(grid_.height), kRowsPerPiece, threads_, [&](std::size_t begin, std::size_t end) {
      for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
        for (std::int32_t x = 0; x < grid_.width; ++x) {
          work_.onBorder[grid_.index(x, y)] = grid_.onBorder(x, y) ? 1 : 0;
        }
      }
    });
  }

  // Whether node i lies on the map's first or last row or column: the
  // nodes whose neighbours are not one step of the index away.
  bool onBorder(std::size_t i) const { return work_.onBorder[i] != 0; }

  // Steps 2 and 3: every node's receiver; the outlets, in index order.
  // `rec` holds a number for every node.
  // `parts`, if given, records what each part of the sink resolver made.
  std::vector<std::uint32_t> receiversToOutlets(std::span<std::uint32_t> rec, SinkResolution* parts = nullptr) const {
    receivers(rec);
    return resolveDepressions(rec, parts);
  }

  Routing route() {
    Routing r;
    r.receiver.resize(nodes_);
    const std::vector<std::uint32_t> outlets = receiversToOutlets(r.receiver);
    NodeArray<std::uint8_t> donors(nodes_);
    findDonorMasks(r.receiver, grid_.width, grid_.height, grid_.wrap, donors, {}, threads_);
    r.area.assign(nodes_, 1);
    // Each outlet's tree alone: its order and its areas.
    std::vector<std::vector<std::uint32_t>> orders(outlets.size());
    forEachTree(outlets, [&](std::uint32_t outlet, TreeNodes& order, std::size_t k) {
      climb(outlet, donors, order);
      for (std::size_t n = order.size(); n-- > 1;) r.area[r.receiver[order[n]]] += r.area[order[n]];
      // Into a vector of its own first: the trees' vectors share cache
      // lines, and each push_back took them from the other threads.
      std::vector<std::uint32_t> mine(order.size());
      for (std::size_t n = 0; n < order.size(); ++n) mine[n] = order[n];
      orders[k] = std::move(mine);
    });
    for (const auto& order : orders) r.order.insert(r.order.end(), order.begin(), order.end());
    return r;
  }

  // Calls work(outlet, scratch, k) for the k-th outlet, the outlets taken
  // by the threads 64 at a time, each thread with its own scratch; each
  // tree is its own work, whichever thread does it.
  template <typename Work>
  void forEachTree(const std::vector<std::uint32_t>& outlets, const Work& work) const {
    constexpr std::size_t kOutletsPerPiece = 64;
    std::atomic<std::size_t> next{0};
    runOnThreads(threads_, [&](int) {
      TreeNodes order(work_.blocks);
      for (;;) {
        const std::size_t begin = next.fetch_add(kOutletsPerPiece);
        if (begin >= outlets.size()) break;
        for (std::size_t k = begin; k < std::min(outlets.size(), begin + kOutletsPerPiece); ++k) {
          order.clear();
          work(outlets[k], order, k);
        }
      }
    });
  }

  // The nodes that drain to `root`, depth first from it up the donors (the
  // neighbours that drain to a node, `donors` their masks), into `order`:
  // each after its receiver, and near each other in memory.
  void climb(std::uint32_t root, std::span<const std::uint8_t> donors, TreeNodes& order) const {
    order.push_back(root);
    for (std::size_t k = order.size() - 1; k < order.size(); ++k) {
      forMaskedDonors(order[k], donors[order[k]], [&](std::uint32_t j) { order.push_back(j); });
    }
  }

  // Calls donor(j) for each neighbour j whose bit is set in `mask`, in the
  // order of the neighbours.
  template <typename Donor>
  void forMaskedDonors(std::uint32_t i, std::uint8_t mask, const Donor& donor) const {
    if (mask == 0) return;
    if (!onBorder(i)) {
      for (unsigned m = mask; m != 0; m &= m - 1) {
        donor(static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + grid_.step(std::countr_zero(m))));
      }
      return;
    }
    const auto w = static_cast<std::uint32_t>(grid_.width);
    const auto x = static_cast<std::int32_t>(i % w);
    const auto y = static_cast<std::int32_t>(i / w);
    for (unsigned m = mask; m != 0; m &= m - 1) donor(grid_.neighbour(x, y, std::countr_zero(m)));
  }

  bool outlet(std::int32_t x, std::int32_t y) const { return isOutlet(h_, p_, x, y, lowest_); }

 private:
  // Step 2: the steepest descent, by bands of rows; off the border every
  // neighbour is one step of the index away, and the steepest so far is
  // kept without a branch (one that the slopes decide is mispredicted
  // half the time); the first of equal slopes in the neighbours' order
  // wins.
  void receivers(std::span<std::uint32_t> rec) const {
    const double diagonal = 1.0 / kDiagonal;
    const auto width = static_cast<std::size_t>(grid_.width);
    // Node i's receiver, `at(k)` its neighbour in direction k, kNoNode beyond
    // the map only where `beyond` (on the border).
    const auto steepestOf = [&](std::size_t i, bool outletHere, const auto& at, auto beyond) {
      auto r = static_cast<std::uint32_t>(i);
      if (outletHere) return r;
      const double here = h_[i];
      double steepest = 0.0;
      for (int k = 0; k < 8; ++k) {
        const std::uint32_t j = at(k);
        if constexpr (decltype(beyond)::value) {
          if (j == kNoNode) continue;
        }
        const double slope = (here - static_cast<double>(h_[j])) * (k < 4 ? 1.0 : diagonal);
        const bool steeper = slope > steepest;
        steepest = steeper ? slope : steepest;
        r = steeper ? j : r;
      }
      return r;
    };
    parallelFor(static_cast<std::size_t>(grid_.height), kRowsPerPiece, threads_,
                [&](std::size_t begin, std::size_t end) {
                  forRowParts(
                      width, static_cast<std::size_t>(grid_.height), begin, end,
                      [&](std::size_t i) {
                        const auto x = static_cast<std::int32_t>(i % width);
                        const auto y = static_cast<std::int32_t>(i / width);
                        rec[i] = steepestOf(
                            i, outlet(x, y), [&](int k) { return grid_.neighbour(x, y, k); }, std::true_type{});
                      },
                      [&](std::size_t first, std::size_t last) {
                        const auto y = static_cast<std::int32_t>(first / width);
                        const bool outlets = outletsOffBorder(p_);
                        for (std::size_t i = first; i < last; ++i) {
                          const bool outletHere = outlets && outlet(static_cast<std::int32_t>(i - first) + 1, y);
                          rec[i] = steepestOf(
                              i, outletHere,
                              [&](int k) {
                                return static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + grid_.step(k));
                              },
                              std::false_type{});
                        }
                      });
                });
  }

  // Step 3: basins, the tree of their lowest passes, and each pit's
  // drainage turned towards its pass, in four parts: label the basins,
  // gather the lowest passes between them, join them by a minimum spanning
  // tree over the passes (Kruskal), and drain each over its pass. Returns
  // the outlets that are left as the only nodes draining nowhere, in index
  // order.
  std::vector<std::uint32_t> resolveDepressions(std::span<std::uint32_t> rec, SinkResolution* parts) const {
    // Each node's basin: 0 for the outlets', 1, 2, ... for the pits' in
    // the order of their pits' indices.
    const std::vector<std::uint32_t> sinks = roots(rec);
    std::vector<std::uint32_t> basinOfSink(sinks.size(), 0);
    std::vector<std::uint32_t> pits;
    std::vector<std::uint32_t> outlets;
    for (std::size_t k = 0; k < sinks.size(); ++k) {
      const std::uint32_t i = sinks[k];
      if (outlet(static_cast<std::int32_t>(i % static_cast<std::uint32_t>(grid_.width)),
                 static_cast<std::int32_t>(i / static_cast<std::uint32_t>(grid_.width)))) {
        outlets.push_back(i);
        continue;
      }
      pits.push_back(i);
      basinOfSink[k] = static_cast<std::uint32_t>(pits.size());
    }
    if (pits.empty()) {
      if (parts != nullptr) parts->basin.assign(nodes_, 0);
      return outlets;
    }
    const std::span<const std::uint32_t> basin = labelBasins(rec, sinks, basinOfSink);
    const Passes passes = lowestPasses(basin);
    const BasinTree tree = joinBasins(passes, pits.size() + 1, parts);
    if (parts != nullptr) parts->basin.assign(basin.begin(), basin.end());
    drainOverPasses(rec, basin, passes, tree, pits);
    return outlets;
  }

  // Each basin's neighbours in the tree of lowest passes and the passes to
  // them, as one array by basin: basin b's are [first[b], first[b + 1]).
  struct BasinTree {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> basin;
    std::vector<std::uint32_t> pass;
  };

  // Every node's basin (work_.basin): `basinOfSink[k]` for the nodes that
  // drain to sinks[k].
  std::span<const std::uint32_t> labelBasins(std::span<const std::uint32_t> rec, std::span<const std::uint32_t> sinks,
                                             std::span<const std::uint32_t> basinOfSink) const {
    // Each node's sink by pointer jumping (every node takes its target's
    // target until all point at a sink: as many rounds as the longest
    // route has doublings), then the sink's basin. The first round reads
    // the receivers; the others work in place: a value read while another
    // thread changes it is still a node of the same route, so every order
    // of the jumps ends at the sink (the accesses relaxed atomics, for
    // that).
    NodeArray<std::uint32_t>& basin = work_.basin;
    basin.resize(nodes_);
    for (bool moved = true, first = true; moved; first = false) {
      std::vector<std::uint8_t> pieceMoved((nodes_ + kNodesPerPiece - 1) / kNodesPerPiece, 0);
      parallelFor(nodes_, kNodesPerPiece, threads_, [&](std::size_t begin, std::size_t end) {
        bool any = false;
        if (first) {
          for (std::size_t i = begin; i < end; ++i) {
            basin[i] = rec[rec[i]];
            any = any || basin[i] != rec[i];
          }
        } else {
          for (std::size_t i = begin; i < end; ++i) {
            std::atomic_ref<std::uint32_t> here(basin[i]);
            const std::uint32_t target = here.load(std::memory_order_relaxed);
            const std::uint32_t further = std::atomic_ref<std::uint32_t>(basin[target]).load(std::memory_order_relaxed);
            if (further != target) {
              here.store(further, std::memory_order_relaxed);
              any = true;
            }
          }
        }
        pieceMoved[begin / kNodesPerPiece] = any ? 1 : 0;
      });
      moved = std::any_of(pieceMoved.begin(), pieceMoved.end(), [](std::uint8_t m) { return m != 0; });
    }
    {
      NodeArray<std::uint32_t>& basinOfNode = work_.basinOfNode;
      basinOfNode.resize(nodes_);
      for (std::size_t k = 0; k < sinks.size(); ++k) basinOfNode[sinks[k]] = basinOfSink[k];
      parallelFor(nodes_, kNodesPerPiece, threads_, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) basin[i] = basinOfNode[basin[i]];
      });
    }

    return basin;
  }

  // The lowest pass between each pair of neighbouring basins, in
  // passBefore's order.
  Passes lowestPasses(std::span<const std::uint32_t> basin) const {
    // The lowest pass between each pair of basins, gathered by bands of
    // rows (each pair of neighbours once: E, S, SE, SW of each node). Only
    // a pair's lowest pass can join its basins in the tree below, so the
    // others are dropped as they are found.
    const std::size_t pieces = (static_cast<std::size_t>(grid_.height) + kRowsPerPiece - 1) / kRowsPerPiece;
    std::vector<std::vector<Pass>> found(pieces);
    parallelFor(static_cast<std::size_t>(grid_.height), kRowsPerPiece, threads_,
                [&](std::size_t begin, std::size_t end) {
                  // Kept here, not in `found`, till the piece is done: the
                  // pieces' vectors share cache lines, and each push_back
                  // took them from the other threads.
                  std::vector<Pass> mine;
                  PairTable lowestOfPair;
                  for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
                    for (std::int32_t x = 0; x < grid_.width; ++x) {
                      const auto i = static_cast<std::uint32_t>(grid_.index(x, y));
                      const bool inner = grid_.inner(x, y);
                      // Most nodes lie inside their basin, with no pass to
                      // any of the four: tested at once, not direction by
                      // direction, the gathering takes a third fewer
                      // instructions.
                      if (inner) {
                        const std::uint32_t b = basin[i];
                        const auto at = [&](int k) { return basin[static_cast<std::size_t>(i + grid_.step(k))]; };
                        if (at(0) == b && at(1) == b && at(4) == b && at(5) == b) continue;
                      }
                      for (const int k : {0, 1, 4, 5}) {
                        const std::uint32_t j = grid_.neighbour(i, x, y, k, inner);
                        if (j == kNoNode || basin[i] == basin[j]) continue;
                        const Pass pass{std::max(h_[i], h_[j]), std::min(basin[i], basin[j]),
                                        std::max(basin[i], basin[j]), std::min(i, j), std::max(i, j)};
                        const std::uint64_t pair = std::uint64_t{pass.a} << 32 | pass.b;
                        const std::uint32_t at = lowestOfPair.find(pair, static_cast<std::uint32_t>(mine.size()));
                        if (at == mine.size()) {
                          mine.push_back(pass);
                        } else if (passBefore(pass, mine[at])) {
                          mine[at] = pass;
                        }
                      }
                    }
                  }
                  found[begin / kRowsPerPiece] = std::move(mine);
                });
    // The pieces' passes in one array, in the pieces' order, copied on
    // every thread.
    std::vector<std::size_t> placed(pieces + 1, 0);
    for (std::size_t k = 0; k < pieces; ++k) placed[k + 1] = placed[k] + found[k].size();
    Passes passes(placed[pieces]);
    parallelFor(pieces, 1, threads_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::copy(found[k].begin(), found[k].end(), passes.begin() + static_cast<std::ptrdiff_t>(placed[k]));
        std::vector<Pass>().swap(found[k]);
      }
    });
    sortPasses(passes);

    return passes;
  }

  // The minimum spanning tree of `basins` basins over the passes, lowest
  // first (Kruskal).
  static BasinTree joinBasins(const Passes& passes, std::size_t basins, SinkResolution* parts) {
    // Kruskal: the passes that join basins not yet joined, lowest first.
    std::vector<std::uint32_t> parent(basins);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&](std::uint32_t b) {
      while (parent[b] != b) {
        parent[b] = parent[parent[b]];
        b = parent[b];
      }
      return b;
    };
    // The tree's edges, in the order they joined: the basins and the pass.
    struct Joint {
      std::uint32_t a;
      std::uint32_t b;
      std::uint32_t pass;
    };
    std::vector<Joint> tree;
    tree.reserve(basins - 1);
    for (std::uint32_t e = 0; e < passes.size(); ++e) {
      const std::uint32_t a = find(passes[e].a);
      const std::uint32_t b = find(passes[e].b);
      if (a == b) continue;
      parent[std::max(a, b)] = std::min(a, b);
      tree.push_back({passes[e].a, passes[e].b, e});
      if (parts != nullptr) parts->joints.push_back({passes[e].a, passes[e].b, passes[e].first, passes[e].second});
    }
    // Each basin's neighbours in the tree and the passes to them, as one
    // array by basin (the walk below reads them alone, not the passes).
    std::vector<std::uint32_t> firstJoined(basins + 1, 0);
    for (const Joint& j : tree) {
      ++firstJoined[j.a + 1];
      ++firstJoined[j.b + 1];
    }
    for (std::size_t b = 0; b < basins; ++b) firstJoined[b + 1] += firstJoined[b];
    std::vector<std::uint32_t> joinedBasin(firstJoined[basins]);
    std::vector<std::uint32_t> joinedPass(firstJoined[basins]);
    {
      std::vector<std::uint32_t> filled(firstJoined.begin(), firstJoined.end() - 1);
      for (const Joint& j : tree) {
        joinedBasin[filled[j.a]] = j.b;
        joinedPass[filled[j.a]++] = j.pass;
        joinedBasin[filled[j.b]] = j.a;
        joinedPass[filled[j.b]++] = j.pass;
      }
    }

    return BasinTree{std::move(firstJoined), std::move(joinedBasin), std::move(joinedPass)};
  }

  // Each pit's basin drains over its pass in the tree, reached from the
  // outlets' basin: `rec` turned along the path from the pass to the pit.
  void drainOverPasses(std::span<std::uint32_t> rec, std::span<const std::uint32_t> basin, const Passes& passes,
                       const BasinTree& tree, std::span<const std::uint32_t> pits) const {
    const std::size_t basins = tree.first.size() - 1;
    const std::vector<std::uint32_t>& firstJoined = tree.first;
    const std::vector<std::uint32_t>& joinedBasin = tree.basin;
    const std::vector<std::uint32_t>& joinedPass = tree.pass;
    // From the outlets' basin outwards: each basin drains over the pass
    // that joined it to the basin it was reached from, its drainage turned
    // along the path from the pass's node on its side down to its pit.
    // The passes are found first; the paths, each inside its own basin, are
    // then turned on every thread.
    std::vector<std::uint8_t> reached(basins, 0);
    std::vector<std::uint32_t> drainsOver(basins, 0);
    std::vector<std::uint32_t> queue{0};
    queue.reserve(basins);
    reached[0] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q) {
      for (std::uint32_t k = firstJoined[queue[q]]; k < firstJoined[queue[q] + 1]; ++k) {
        const std::uint32_t next = joinedBasin[k];
        if (reached[next] != 0) continue;
        reached[next] = 1;
        queue.push_back(next);
        drainsOver[next] = joinedPass[k];
      }
    }
    parallelFor(queue.size() - 1, std::size_t{1} << 10, threads_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t q = begin + 1; q < end + 1; ++q) {
        const std::uint32_t next = queue[q];
        const Pass& pass = passes[drainsOver[next]];
        const bool firstInside = basin[pass.first] == next;
        std::uint32_t previous = firstInside ? pass.second : pass.first;
        std::uint32_t current = firstInside ? pass.first : pass.second;
        const std::uint32_t pit = pits[next - 1];
        for (;;) {
          const std::uint32_t following = rec[current];
          rec[current] = previous;
          if (current == pit) break;
          previous = current;
          current = following;
        }
      }
    });
  }

  // The passes in passBefore's order, which is total (no two passes are
  // equal), so that any sort gives the one order: cut by splitters drawn
  // from them into as many ranges of the order as there are parts, each
  // part's passes handed to their ranges in the part's order, then each
  // range sorted on a thread of its own (sorting the parts and merging
  // them pairwise left the last merges to one or two threads).
  void sortPasses(Passes& passes) const {
    constexpr std::size_t kSmallest = 1 << 15;  // fewer are sorted on one thread
    constexpr std::size_t kSamples = 64;        // drawn from each part for the splitters
    const std::size_t count = passes.size();
    constexpr std::size_t kMostParts = 256;     // a range's number is a byte
    const std::size_t parts =
        std::min({static_cast<std::size_t>(threads_), count / kSmallest, kMostParts});
    if (parts < 2) {
      std::sort(passes.begin(), passes.end(), passBefore);
      return;
    }
    std::vector<std::size_t> cut(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k) cut[k] = count * k / parts;
    std::vector<Pass> samples;
    for (std::size_t k = 0; k < parts; ++k) {
      for (std::size_t s = 0; s < kSamples; ++s) {
        samples.push_back(passes[cut[k] + (cut[k + 1] - cut[k]) * (2 * s + 1) / (2 * kSamples)]);
      }
    }
    std::sort(samples.begin(), samples.end(), passBefore);
    std::vector<Pass> splitters;
    for (std::size_t r = 1; r < parts; ++r) splitters.push_back(samples[r * samples.size() / parts]);
    // Each pass's range; then how many of each part's fall in each range.
    std::vector<std::uint8_t> rangeOf(count);
    std::vector<std::size_t> inRange(parts * parts, 0);  // [part * parts + range]
    parallelFor(parts, 1, threads_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::vector<std::size_t> mine(parts, 0);
        for (std::size_t e = cut[k]; e < cut[k + 1]; ++e) {
          const auto r = static_cast<std::size_t>(
              std::upper_bound(splitters.begin(), splitters.end(), passes[e], passBefore) - splitters.begin());
          rangeOf[e] = static_cast<std::uint8_t>(r);
          ++mine[r];
        }
        std::copy(mine.begin(), mine.end(), inRange.begin() + static_cast<std::ptrdiff_t>(k * parts));
      }
    });
    // Where each part's passes of each range go: the ranges in order, in
    // each the parts in order.
    std::vector<std::size_t> placed(parts * parts);
    std::vector<std::size_t> rangeStart(parts + 1, 0);
    for (std::size_t r = 0, at = 0; r < parts; ++r) {
      rangeStart[r] = at;
      for (std::size_t k = 0; k < parts; ++k) {
        placed[k * parts + r] = at;
        at += inRange[k * parts + r];
      }
      rangeStart[r + 1] = at;
    }
    Passes sorted(count);
    parallelFor(parts, 1, threads_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::vector<std::size_t> to(placed.begin() + static_cast<std::ptrdiff_t>(k * parts),
                                    placed.begin() + static_cast<std::ptrdiff_t>((k + 1) * parts));
        for (std::size_t e = cut[k]; e < cut[k + 1]; ++e) sorted[to[rangeOf[e]]++] = passes[e];
      }
    });
    parallelFor(parts, 1, threads_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(rangeStart[r]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(rangeStart[r + 1]), passBefore);
      }
    });
    passes.swap(sorted);
  }

  // The nodes that drain nowhere, in index order.
  std::vector<std::uint32_t> roots(std::span<const std::uint32_t> rec) const {
    std::vector<std::vector<std::uint32_t>> pieces((nodes_ + kNodesPerPiece - 1) / kNodesPerPiece);
    parallelFor(nodes_, kNodesPerPiece, threads_, [&](std::size_t begin, std::size_t end) {
      std::vector<std::uint32_t> mine;  // not in `pieces` till done, as the passes
      for (std::size_t i = begin; i < end; ++i) {
        if (rec[i] == i) mine.push_back(static_cast<std::uint32_t>(i));
      }
      pieces[begin / kNodesPerPiece] = std::move(mine);
    });
    std::vector<std::uint32_t> found;
    for (const auto& piece : pieces) found.insert(found.end(), piece.begin(), piece.end());
    return found;
  }

  const HeightGrid& h_;
  const ErosionParameters& p_;
  GridTopology grid_;
  int threads_;
  std::size_t nodes_;
  std::size_t lowest_;
  Workspace& work_;
};

}  // namespace

bool isOutlet(const HeightGrid& heights, const ErosionParameters& p, std::int32_t x, std::int32_t y,
              std::size_t lowest) {
  const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(heights.width()) +
                        static_cast<std::size_t>(x);
  if (!p.wrap) {
    const bool border = x == 0 || y == 0 || x == heights.width() - 1 || y == heights.height() - 1;
    return border || (p.sea && static_cast<double>(heights[i]) <= p.seaLevel);
  }
  return static_cast<double>(heights[i]) <= p.seaLevel || i == lowest;
}

void upliftLand(HeightGrid& heights, const ErosionParameters& p, std::size_t lowest, std::span<std::uint8_t> outlets,
                int threads) {
  const double rise = p.uplift * p.timestep;
  if (rise == 0.0 && outlets.empty()) return;
  const std::int32_t width = heights.width();
  parallelFor(static_cast<std::size_t>(heights.height()), kRowsPerPiece, threads,
              [&](std::size_t begin, std::size_t end) {
                for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
                  for (std::int32_t x = 0; x < width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                          static_cast<std::size_t>(x);
                    const bool outlet = isOutlet(heights, p, x, y, lowest);
                    if (!outlets.empty()) outlets[i] = outlet ? 1 : 0;
                    if (rise != 0.0 && !outlet) heights[i] = static_cast<float>(static_cast<double>(heights[i]) + rise);
                  }
                }
              });
}

std::size_t lowestNode(const HeightGrid& heights) {
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < heights.size(); ++i) {
    if (heights[i] < heights[lowest]) lowest = i;
  }
  return lowest;
}

SinkResolution resolveSinks(const HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  SinkResolution parts;
  if (heights.width() < 3 || heights.height() < 3) return parts;
  Workspace work;
  parts.receiver.resize(heights.size());
  Router(heights, parameters, threads, parameters.wrap ? lowestNode(heights) : 0, work)
      .receiversToOutlets(parts.receiver, &parts);
  return parts;
}

Routing routeHeights(const HeightGrid& heights, const ErosionParameters& parameters, int threads) {
  return routeHeights(heights, parameters, threads, parameters.wrap ? lowestNode(heights) : 0);
}

void resolveReceivers(std::span<std::uint32_t> receiver, const HeightGrid& heights, const ErosionParameters& parameters,
                      int threads, std::size_t lowest) {
  Workspace work;
  Router(heights, parameters, threads, lowest, work).receiversToOutlets(receiver);
}

Routing routeHeights(const HeightGrid& heights, const ErosionParameters& parameters, int threads, std::size_t lowest) {
  Workspace work;
  return Router(heights, parameters, threads, lowest, work).route();
}

std::vector<std::uint32_t> drainageAreaD8(const HeightGrid& heights, const ErosionParameters& parameters,
                                          int threads) {
  if (heights.width() < 3 || heights.height() < 3) return std::vector<std::uint32_t>(heights.size(), 1);
  return routeHeights(heights, parameters, threads).area;
}

}  // namespace morvane
