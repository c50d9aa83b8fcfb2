/*
 * Inverts the edge lists into retainer lists in rounds of threads, each round joined before the
 * next begins. The first counts and checks targets, the next ones turn counts into range starts
 * and then into fill cursors, and the last writes the slots. The table of counts per chunk carries
 * the state between rounds, so the fill must cut the sources exactly as the count did.
 */
#include "parallel_retainers.h"

#include <algorithm>

#include "../util.h"
#include "parallel.h"

namespace ovrelin {
namespace graph {

uint64_t retainersBytesPerThread(uint64_t nodeCount) { return nodeCount * sizeof(uint32_t); }

// The sequential slot order, built by chunks of sources in edge order: each
// chunk counts its edges per target, then fills, from the top of each target's
// range downwards, the slots below those of the chunks before it.
bool buildRetainersInParallel(const snapshot::HeapSnapshot& model, unsigned threads,
                              std::vector<uint32_t>& firstRetainerIndex, std::vector<uint32_t>& retainingNodes,
                              std::vector<uint32_t>& retainingEdges) {
  const unsigned chunks = chunkedThreads(threads);
  const uint32_t nodeCount = model.nodeCount;
  const uint32_t nodeFieldCount = model.nodeFieldCount;
  const uint32_t edgeFieldsCount = model.edgeFieldsCount;
  const uint32_t toNodeOffset = static_cast<uint32_t>(model.edgeToNodeOffset);
  const std::vector<uint32_t>& edges = model.containmentEdges;
  const std::vector<uint32_t>& firstEdgeIndexes = model.firstEdgeIndexes;
  const FastDivider ordinalOf(nodeFieldCount);
  const uint32_t edgesLength = checked_static_cast(edges.size());
  // Chunk c's sources are [firstSource[c], firstSource[c + 1]), near equal in edges.
  std::vector<uint32_t> firstSource(chunks + 1, nodeCount);
  firstSource[0] = 0;
  // A cut moves up to the next node's first edge, so no node's edges are split. With node starts
  // 0, 9, 9 and 12 words in two chunks, the aim is 6 and chunk 1 begins at node 1. A node with
  // very many edges can leave a chunk empty.
  for (unsigned c = 1; c < chunks; ++c) {
    const uint32_t edgeIndex = static_cast<uint32_t>(static_cast<uint64_t>(edgesLength) * c / chunks);
    firstSource[c] = static_cast<uint32_t>(
        std::lower_bound(firstEdgeIndexes.begin(), firstEdgeIndexes.begin() + nodeCount, edgeIndex) -
        firstEdgeIndexes.begin());
  }

  // counts[c][target]: chunk c's edges to the target, later its fill cursor.
  std::vector<std::vector<uint32_t>> counts(chunks);
  auto releaseCounts = [&counts] {
    for (std::vector<uint32_t>& count : counts) releaseScratch(count);
  };
  // A char for each chunk, not vector<bool>, whose packed bits would make neighbouring chunks
  // write the same word.
  std::vector<char> badTarget(chunks, 0);
  const uint32_t length = nodeCount * nodeFieldCount;
  runParts(chunks, [&](unsigned c) {
    std::vector<uint32_t>& count = counts[c];
    count.assign(nodeCount, 0);
    const uint32_t end = firstEdgeIndexes[firstSource[c + 1]];
    for (uint32_t edgeIndex = firstEdgeIndexes[firstSource[c]]; edgeIndex < end; edgeIndex += edgeFieldsCount) {
      const uint32_t toNodeIndex = edges[edgeIndex + toNodeOffset];
      if (ordinalOf.remainder(toNodeIndex) != 0 || toNodeIndex >= length) {
        badTarget[c] = 1;
        return;
      }
      ++count[ordinalOf.quotient(toNodeIndex)];
    }
  });
  // Checked before the output lists are touched, so a failure leaves them as they came.
  if (std::find(badTarget.begin(), badTarget.end(), 1) != badTarget.end()) {
    releaseCounts();
    return false;
  }

  // Targets split evenly for the passes over them.
  auto targetsOf = [&](unsigned part) { return partOf(nodeCount, part, chunks); };
  runParts(chunks, [&](unsigned part) {
    const auto [begin, end] = targetsOf(part);
    for (uint32_t target = begin; target < end; ++target) {
      uint32_t total = 0;
      for (unsigned c = 0; c < chunks; ++c) total += counts[c][target];
      firstRetainerIndex[target] = total;
    }
  });
  // Turns totals into starts in place, on one thread since each start needs the sum before it. A
  // target without retainers gets the same start as the next one.
  uint32_t slot = 0;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    const uint32_t retainerCount = firstRetainerIndex[ordinal];
    firstRetainerIndex[ordinal] = slot;
    slot += retainerCount;
  }
  // The end of the last target's range, which the next round reads as its top.
  firstRetainerIndex[nodeCount] = checked_static_cast(retainingNodes.size());

  runParts(chunks, [&](unsigned part) {
    const auto [begin, end] = targetsOf(part);
    for (uint32_t target = begin; target < end; ++target) {
      // For a range of slots 10 to 14 with counts 2 and 3, chunk 0's cursor starts at 15 and chunk
      // 1's at 13. Chunk 0 then fills 14 and 13, chunk 1 fills 12, 11 and 10.
      uint32_t top = firstRetainerIndex[target + 1];
      for (unsigned c = 0; c < chunks; ++c) {
        const uint32_t count = counts[c][target];
        counts[c][target] = top;
        top -= count;
      }
    }
  });

  runParts(chunks, [&](unsigned c) {
    std::vector<uint32_t>& cursor = counts[c];
    for (uint32_t ordinal = firstSource[c]; ordinal < firstSource[c + 1]; ++ordinal) {
      const uint32_t sourceIndex = ordinal * nodeFieldCount;
      const uint32_t edgesEnd = firstEdgeIndexes[ordinal + 1];
      for (uint32_t edgeIndex = firstEdgeIndexes[ordinal]; edgeIndex < edgesEnd; edgeIndex += edgeFieldsCount) {
        // The cursor stands one past the next free slot, so it steps down first. Chunks own
        // separate slots of a target, so these writes need no lock.
        const uint32_t targetSlot = --cursor[ordinalOf.quotient(edges[edgeIndex + toNodeOffset])];
        retainingNodes[targetSlot] = sourceIndex;
        retainingEdges[targetSlot] = edgeIndex;
      }
    }
  });
  releaseCounts();
  return true;
}

}  // namespace graph
}  // namespace ovrelin
