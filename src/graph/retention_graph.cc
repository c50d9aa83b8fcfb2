#include "retention_graph.h"

#include <algorithm>
#include <utility>

#include "../platform.h"
#include "parallel.h"

namespace ovrelin {
namespace graph {

namespace {

std::vector<uint64_t> noBits(uint32_t count) { return std::vector<uint64_t>(count / 64 + 1, 0); }
void setBit(std::vector<uint64_t>& bits, uint32_t position) { bits[position >> 6] |= uint64_t{1} << (position & 63); }
bool testBit(const std::vector<uint64_t>& bits, uint32_t position) {
  return bits[position >> 6] >> (position & 63) & 1;
}

// Sets bits at ascending positions a word at a time. A part's first and
// last words may be its neighbours' too, so they are kept aside and or-ed
// in by mergeShared() once every part is done; the words between are its own.
class AscendingBitWriter {
 public:
  AscendingBitWriter(std::vector<uint64_t>& bits, uint32_t firstPosition)
      : bits_(bits), firstWord_(firstPosition >> 6), word_(firstWord_) {}

  void set(uint32_t position) {
    const uint32_t word = position >> 6;
    if (word != word_) {
      store_();
      word_ = word;
    }
    value_ |= uint64_t{1} << (position & 63);
  }
  void finish() {
    lastWord_ = word_;
    last_ = value_;
    value_ = 0;
  }
  void mergeShared() const {
    bits_[firstWord_] |= first_;
    bits_[lastWord_] |= last_;
  }

 private:
  void store_() {
    if (word_ == firstWord_) {
      first_ = value_;
    } else {
      bits_[word_] = value_;
    }
    value_ = 0;
  }

  std::vector<uint64_t>& bits_;
  const uint32_t firstWord_;
  uint32_t word_;
  uint64_t value_ = 0;
  uint64_t first_ = 0;
  uint32_t lastWord_ = 0;
  uint64_t last_ = 0;
};

}  // namespace

uint64_t retentionGraphBytesPerThread(uint64_t nodeCount) { return (nodeCount / 64 + 1) * sizeof(uint64_t); }

RetentionGraph buildRetentionGraph(const HeapGraph& graph, const snapshot::UserObjectsView& userObjects,
                                   unsigned threads) {
  const uint32_t nodeCount = graph.nodeCount();
  const uint32_t rootOrdinal = graph.rootOrdinal();
  // Targets come in no order: bits per node stay in cache where the flag
  // words would not.
  std::vector<uint64_t> userObject = noBits(nodeCount);
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (userObjects.isUserObject(ordinal)) setBit(userObject, ordinal);
  }

  RetentionGraph retention;
  retention.edgeInGraph = noBits(graph.model().edgeCount);
  const unsigned parts = chunkedThreads(threads);
  std::vector<std::vector<uint64_t>> essentiallyRetained(parts);
  std::vector<AscendingBitWriter> writers;
  writers.reserve(parts);
  for (unsigned part = 0; part < parts; ++part) {
    writers.emplace_back(retention.edgeInGraph, graph.firstEdge(partOf(nodeCount, part, parts).first));
  }
  runParts(parts, [&](unsigned part) {
    const auto [begin, end] = partOf(nodeCount, part, parts);
    std::vector<uint64_t>& retained = essentiallyRetained[part];
    retained = noBits(nodeCount);
    AscendingBitWriter& inGraph = writers[part];
    for (uint32_t ordinal = begin; ordinal < end; ++ordinal) {
      // Without a map every node is a user object, so no edge is left out.
      const bool entersUserObjects = ordinal == rootOrdinal || testBit(userObject, ordinal);
      const uint32_t edgesEnd = graph.firstEdge(ordinal + 1);
      for (uint32_t edge = graph.firstEdge(ordinal); edge < edgesEnd; ++edge) {
        if (!graph.retains(ordinal, graph.type(edge))) continue;
        const uint32_t target = graph.target(edge);
        setBit(retained, target);
        if (!entersUserObjects && testBit(userObject, target)) continue;
        inGraph.set(edge);
      }
    }
    inGraph.finish();
  });
  for (const AscendingBitWriter& writer : writers) writer.mergeShared();
  for (unsigned part = 1; part < parts; ++part) {
    for (size_t word = 0; word < essentiallyRetained[0].size(); ++word) {
      essentiallyRetained[0][word] |= essentiallyRetained[part][word];
    }
  }
  for (unsigned part = 1; part < parts; ++part) releaseScratch(essentiallyRetained[part]);
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (!testBit(essentiallyRetained[0], ordinal) && ordinal != rootOrdinal) retention.rootOnlyHeld.push_back(ordinal);
  }
  return retention;
}

RetentionDfs searchRetentionGraph(const HeapGraph& graph, const RetentionGraph& retention) {
  constexpr uint32_t kPrefetchedEdges = 16;
  const std::vector<uint32_t>& firstEdgeIndexes = graph.model().firstEdgeIndexes;
  const uint32_t nodeCount = graph.nodeCount();
  const uint32_t rootOrdinal = graph.rootOrdinal();
  RetentionDfs dfs;
  const unsigned threads = graph.model().threads();
  assignLargeOnThreads<uint32_t>(dfs.numbers, nodeCount, RetentionDfs::kNotReached, threads);
  dfs.preorder.reserve(nodeCount);
  dfs.parents.reserve(nodeCount);
  populateOnThreads(dfs.preorder.data(), dfs.preorder.data() + nodeCount, threads);
  populateOnThreads(dfs.parents.data(), dfs.parents.data() + nodeCount, threads);
  struct Frame {
    uint32_t number;
    uint32_t next;  // edge ordinal of the next edge to look at
    uint32_t end;
  };
  std::vector<Frame> stack;
  auto edgesOf = [&](uint32_t ordinal) {
    return std::make_pair(graph.firstEdge(ordinal), graph.firstEdge(ordinal + 1));
  };
  // The graph target of an edge, or kNotReached when the edge is not in the graph.
  auto successor = [&](uint32_t edge) {
    return retention.contains(edge) ? graph.target(edge) : RetentionDfs::kNotReached;
  };
  auto visit = [&](uint32_t ordinal, uint32_t parent) {
    const uint32_t number = static_cast<uint32_t>(dfs.preorder.size());
    dfs.numbers[ordinal] = number;
    dfs.preorder.push_back(ordinal);
    dfs.parents.push_back(parent);
    const auto edges = edgesOf(ordinal);
    stack.push_back({number, edges.first, edges.second});
    // The marks of its successors are read soon, each at random, and the
    // edge ranges of those not reached yet.
    const uint32_t prefetchEnd = std::min(edges.second, edges.first + kPrefetchedEdges);
    for (uint32_t edge = edges.first; edge < prefetchEnd; ++edge) {
      const uint32_t target = graph.target(edge);
      platform::prefetch(&dfs.numbers[target]);
      platform::prefetch(&firstEdgeIndexes[target]);
    }
  };
  auto walkFrom = [&](uint32_t child) {
    if (child == RetentionDfs::kNotReached || dfs.numbers[child] != RetentionDfs::kNotReached) return;
    visit(child, 0);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.end) {
        stack.pop_back();
        continue;
      }
      const uint32_t target = successor(top.next++);
      if (target != RetentionDfs::kNotReached && dfs.numbers[target] == RetentionDfs::kNotReached) {
        visit(target, top.number);
      }
    }
  };
  // The root stays off the stack, so that its extra successors follow its
  // own edges one at a time.
  dfs.numbers[rootOrdinal] = 0;
  dfs.preorder.push_back(rootOrdinal);
  dfs.parents.push_back(0);
  const auto rootEdges = edgesOf(rootOrdinal);
  for (uint32_t edge = rootEdges.first; edge < rootEdges.second; ++edge) walkFrom(successor(edge));
  dfs.reachedFromRoot = static_cast<uint32_t>(dfs.preorder.size());
  for (uint32_t ordinal : retention.rootOnlyHeld) walkFrom(ordinal);
  return dfs;
}

}  // namespace graph
}  // namespace ovrelin
