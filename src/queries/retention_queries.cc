#include "retention_queries.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

constexpr uint32_t kNone = NodeReader::kNotFound;

// Holders closest to a root first, those without a distance last; then by
// holder id, node index and edge index, so that the order is total.
auto closestFirst(const NodeReader& reader) {
  return [&reader](const Link& a, const Link& b) {
    const bool reachedA = reader.hasDistance(a.holderIndex);
    const bool reachedB = reader.hasDistance(b.holderIndex);
    if (reachedA != reachedB) return reachedA;
    const int32_t distanceA = reader.distance(a.holderIndex);
    const int32_t distanceB = reader.distance(b.holderIndex);
    if (distanceA != distanceB) return distanceA < distanceB;
    const uint64_t idA = reader.id(a.holderIndex);
    const uint64_t idB = reader.id(b.holderIndex);
    if (idA != idB) return idA < idB;
    if (a.holderIndex != b.holderIndex) return a.holderIndex < b.holderIndex;
    return a.edgeIndex < b.edgeIndex;
  };
}

// The retainer slots of a node, as links, optionally only those over weak edges.
std::vector<Link> retainerLinks(const NodeReader& reader, uint32_t nodeIndex, bool weakOnly) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  const uint32_t ordinal = reader.ordinal(nodeIndex);
  std::vector<Link> links;
  for (uint32_t slot = model.firstRetainerIndex[ordinal]; slot < model.firstRetainerIndex[ordinal + 1]; ++slot) {
    const Link link{model.retainingNodes[slot], model.retainingEdges[slot]};
    if (weakOnly && !reader.isWeakEdge(link.edgeIndex)) continue;
    links.push_back(link);
  }
  std::sort(links.begin(), links.end(), closestFirst(reader));
  return links;
}

// The texts the links' retainers will copy.
uint64_t retainerTextBytes(const NodeReader& reader, const std::vector<Link>& links) {
  uint64_t bytes = 0;
  for (const Link& link : links) bytes += reader.retainerTextBytes(link.holderIndex, link.edgeIndex);
  return bytes;
}

std::vector<Retainer> toRetainers(NodeReader& reader, const std::vector<Link>& links) {
  std::vector<Retainer> result;
  result.reserve(links.size());
  for (const Link& link : links) result.push_back(reader.retainer(link.holderIndex, link.edgeIndex));
  return result;
}

// Walks the distances back from a node to the root. Each step goes to a
// holder one closer to the roots over an edge that the distance step
// follows, the one with the smallest node index and then edge index; a root
// of either pass steps to the synthetic root the way the roots were offered.
class PathFinder {
 public:
  explicit PathFinder(NodeReader& reader) : reader_(reader), model_(reader.model()) {}

  // The links from the root to `nodeIndex`; false when the distances give none.
  bool shortestPath(uint32_t nodeIndex, std::vector<Link>& path) {
    path.clear();
    uint32_t current = nodeIndex;
    // Each step lowers the distance by one, so no walk is longer than the node count.
    for (uint32_t steps = 0; current != model_.rootNodeIndex; ++steps) {
      const int32_t distance = reader_.distance(current);
      if (steps > model_.nodeCount || distance == model_.noDistance) return false;
      if ((distance == kUserRootsDistance || distance == kOtherRootsDistance) && stepsFromRoot(current, path)) break;
      Link link;
      if (!reader_.closestHolder(current, link)) return false;
      path.push_back(link);
      current = link.holderIndex;
    }
    std::reverse(path.begin(), path.end());
    return true;
  }

  // The shortest path from the root over edges that are not weak and that
  // the distance step follows, found breadth-first, holders and edges in
  // node and edge order; false when there is none. For the objects whose
  // distance a root's weak edge gave (a sub-root offers every child as a
  // root, as the internalized strings' table does): the distances then lead
  // through that edge. Nodes without a distance are left out. O(nodes + edges).
  bool strongPath(uint32_t nodeIndex, std::vector<Link>& path) {
    path.clear();
    std::vector<Link> reachedBy(model_.nodeCount, Link{kNone, kNone});
    std::vector<uint32_t> queue{model_.rootNodeIndex};
    reachedBy[reader_.ordinal(model_.rootNodeIndex)] = Link{model_.rootNodeIndex, kNone};
    for (size_t next = 0; next < queue.size() && reachedBy[reader_.ordinal(nodeIndex)].holderIndex == kNone; ++next) {
      const uint32_t holder = queue[next];
      const uint32_t ordinal = reader_.ordinal(holder);
      for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < model_.firstEdgeIndexes[ordinal + 1];
           edgeIndex += model_.edgeFieldsCount) {
        const uint32_t target = reader_.edgeTarget(edgeIndex);
        Link& reached = reachedBy[reader_.ordinal(target)];
        // A node without a distance is one the paths avoid, as an ignored one is.
        if (reached.holderIndex != kNone || !reader_.hasDistance(target) ||
            !reader_.isDistanceEdge(holder, edgeIndex)) {
          continue;
        }
        reached = Link{holder, edgeIndex};
        queue.push_back(target);
      }
    }
    if (reachedBy[reader_.ordinal(nodeIndex)].holderIndex == kNone) return false;
    for (uint32_t current = nodeIndex; current != model_.rootNodeIndex;) {
      const Link link = reachedBy[reader_.ordinal(current)];
      path.push_back(link);
      current = link.holderIndex;
    }
    std::reverse(path.begin(), path.end());
    return true;
  }

 private:
  // Appends, nearest first, the links from the synthetic root to a root of
  // the distance step: a user root hangs off the root; another root is, in
  // the order the roots were offered, a child of a GC sub-root, a GC
  // sub-root, or a child of the root.
  bool stepsFromRoot(uint32_t nodeIndex, std::vector<Link>& reversed) const {
    const uint32_t root = model_.rootNodeIndex;
    if (reader_.distance(nodeIndex) == kOtherRootsDistance) {
      const uint32_t gcRoots = reader_.gcRootsIndex();
      const uint32_t gcRootsEdge = gcRoots != NodeReader::kNotFound ? reader_.firstEdgeTo(root, gcRoots) : kNone;
      if (gcRootsEdge != kNone) {
        const uint32_t ordinal = reader_.ordinal(gcRoots);
        const uint32_t edgesEnd = model_.firstEdgeIndexes[ordinal + 1];
        for (uint32_t subRootEdge = model_.firstEdgeIndexes[ordinal]; subRootEdge < edgesEnd;
             subRootEdge += model_.edgeFieldsCount) {
          const uint32_t subRoot = reader_.edgeTarget(subRootEdge);
          // Every sub-root has a distance, but one that the paths avoid.
          if (!reader_.hasDistance(subRoot)) continue;
          const uint32_t childEdge = reader_.firstEdgeTo(subRoot, nodeIndex);
          if (childEdge == kNone && subRoot != nodeIndex) continue;
          if (childEdge != kNone) reversed.push_back({subRoot, childEdge});
          reversed.push_back({gcRoots, subRootEdge});
          reversed.push_back({root, gcRootsEdge});
          return true;
        }
      }
    }
    const uint32_t edgeIndex = reader_.firstEdgeTo(root, nodeIndex);
    if (edgeIndex == kNone) return false;
    reversed.push_back({root, edgeIndex});
    return true;
  }

  NodeReader& reader_;
  const snapshot::JSHeapSnapshot& model_;
};

bool hasWeakEdge(const NodeReader& reader, const std::vector<Link>& links) {
  return std::any_of(links.begin(), links.end(),
                     [&reader](const Link& link) { return reader.isWeakEdge(link.edgeIndex); });
}

// The first retainers of the other paths: strong holders with a distance,
// other than the object and the shortest path's own, one link per holder.
std::vector<Link> otherFirstRetainers(NodeReader& reader, uint32_t nodeIndex, uint32_t shortestHolder) {
  std::vector<Link> links;
  for (const Link& link : retainerLinks(reader, nodeIndex, false)) {
    if (link.holderIndex == nodeIndex || link.holderIndex == shortestHolder) continue;
    if (!reader.hasDistance(link.holderIndex) || !reader.isDistanceEdge(link.holderIndex, link.edgeIndex)) continue;
    if (!links.empty() && links.back().holderIndex == link.holderIndex) continue;  // sorted: same holders adjoin
    links.push_back(link);
  }
  return links;
}

// The distance step again, from the same roots over the same edges, with
// the nodes of `avoided` (ordinals) taken away: no root among them is
// offered and no walk enters one. Each is held at a distance no node has
// while the walk runs, then given none.
std::vector<int32_t> distancesAvoiding(NodeReader& reader, const std::vector<uint32_t>& avoided) {
  snapshot::JSHeapSnapshot& model = reader.model();
  const int32_t noDistance = model.noDistance;
  const int32_t held = noDistance - 1;
  std::vector<int32_t> distances(model.nodeCount, noDistance);
  for (const uint32_t ordinal : avoided) distances[ordinal] = held;
  std::vector<uint32_t> queue(model.nodeCount);
  for (const auto& [userRootsOnly, base] : {std::pair{true, kUserRootsDistance}, {false, kOtherRootsDistance}}) {
    uint32_t queued = 0;
    snapshot::EnqueueNodeAction enqueue(distances, queue, noDistance, queued, base);
    model.forEachRoot(enqueue, userRootsOnly);
    // Each node is queued once, when it first gets a distance.
    for (uint32_t at = 0; at < queued; ++at) {
      const uint32_t holderIndex = queue[at];
      const uint32_t holderOrdinal = reader.ordinal(holderIndex);
      const uint32_t edgesEnd = model.firstEdgeIndexes[holderOrdinal + 1];
      for (uint32_t edgeIndex = model.firstEdgeIndexes[holderOrdinal]; edgeIndex < edgesEnd;
           edgeIndex += model.edgeFieldsCount) {
        const uint32_t targetIndex = reader.edgeTarget(edgeIndex);
        const uint32_t targetOrdinal = reader.ordinal(targetIndex);
        if (distances[targetOrdinal] != noDistance || !reader.isDistanceEdge(holderIndex, edgeIndex)) continue;
        distances[targetOrdinal] = distances[holderOrdinal] + 1;
        queue[queued++] = targetIndex;
      }
    }
  }
  for (const uint32_t ordinal : avoided) distances[ordinal] = noDistance;
  return distances;
}

// Retainers of `nodeIndex`, all or the weak ones, within `limits`.
api::Result<std::vector<Retainer>> retainersWithin(NodeReader& reader, uint32_t nodeIndex, bool weakOnly,
                                                   const api::AnswerLimits& limits) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  const uint32_t ordinal = reader.ordinal(nodeIndex);
  const uint64_t slots = model.firstRetainerIndex[ordinal + 1] - model.firstRetainerIndex[ordinal];
  if (slots > limits.mostRecords()) return *limits.refusal(slots);
  const std::vector<Link> links = retainerLinks(reader, nodeIndex, weakOnly);
  if (auto refused = limits.refusal(links.size() + 1, retainerTextBytes(reader, links))) return *refused;
  return toRetainers(reader, links);
}

// The links of the paths, shortest first, each counted against `limits` as
// it is found, before any retainer is made.
api::Result<std::vector<std::vector<Link>>> pathLinks(NodeReader& reader, uint32_t nodeIndex, uint32_t morePaths,
                                                      const api::AnswerLimits& limits) {
  PathFinder finder(reader);
  std::vector<std::vector<Link>> paths(1);
  uint64_t steps = 0;
  uint64_t textBytes = 0;
  const auto counted = [&](const std::vector<Link>& path) {
    steps += path.size();
    textBytes += retainerTextBytes(reader, path);
    return limits.refusal(steps + 1, textBytes);
  };
  // A path called strong holds no weak edge. The distances give none to a
  // child of an ignored sub-root, which is offered as a root all the same.
  const bool byDistances = finder.shortestPath(nodeIndex, paths[0]) && !hasWeakEdge(reader, paths[0]);
  if (!byDistances && !finder.strongPath(nodeIndex, paths[0])) return std::vector<std::vector<Link>>();
  if (auto refused = counted(paths[0])) return *refused;
  // Sorting every retainer is what the other paths cost, not the shortest.
  if (morePaths == 0) return paths;
  const uint32_t shortestHolder = paths[0].back().holderIndex;
  std::vector<Link> links;
  for (const Link& first : otherFirstRetainers(reader, nodeIndex, shortestHolder)) {
    if (paths.size() > morePaths) break;
    if (!finder.shortestPath(first.holderIndex, links) || hasWeakEdge(reader, links)) continue;
    const bool throughObject = std::any_of(links.begin(), links.end(),
                                           [nodeIndex](const Link& link) { return link.holderIndex == nodeIndex; });
    if (throughObject) continue;
    links.push_back(first);
    if (auto refused = counted(links)) return *refused;
    paths.push_back(links);
  }
  return paths;
}

api::Result<RetainerPaths> pathsTo(NodeReader& reader, uint32_t nodeIndex, uint32_t morePaths,
                                   const api::AnswerLimits& limits) {
  RetainerPaths result;
  result.object = reader.object(nodeIndex);
  if (nodeIndex == reader.model().rootNodeIndex) {
    result.paths.emplace_back();
    return result;
  }
  api::Result<std::vector<std::vector<Link>>> paths =
      reader.hasDistance(nodeIndex) ? pathLinks(reader, nodeIndex, morePaths, limits)
                                    : api::Result<std::vector<std::vector<Link>>>(std::vector<std::vector<Link>>());
  if (!paths.ok()) return paths.failure();
  if (paths.value().empty()) {
    result.strong = false;
    api::Result<std::vector<Retainer>> weak = retainersWithin(reader, nodeIndex, true, limits);
    if (!weak.ok()) return weak.failure();
    result.weakRetainers = std::move(weak.value());
    return result;
  }
  for (const std::vector<Link>& links : paths.value()) result.paths.push_back(toRetainers(reader, links));
  return result;
}

api::Result<DominatorChain> dominatorsOf(NodeReader& reader, uint32_t nodeIndex, const api::AnswerLimits& limits) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  const std::vector<uint32_t>& dominatorOf = *model.dominatorsTree;
  const uint32_t rootOrdinal = reader.ordinal(model.rootNodeIndex);
  // The tree ends at the root; the bound only guards a broken tree.
  std::vector<uint32_t> chain;
  uint64_t textBytes = 0;
  for (uint32_t ordinal = reader.ordinal(nodeIndex), steps = 0; ordinal != rootOrdinal && steps < model.nodeCount;
       ++steps) {
    ordinal = dominatorOf[ordinal];
    chain.push_back(ordinal * model.nodeFieldCount);
    textBytes += reader.objectTextBytes(chain.back());
    if (auto refused = limits.refusal(chain.size() + 1, textBytes)) return *refused;
  }
  DominatorChain result;
  result.object = reader.object(nodeIndex);
  result.dominators.reserve(chain.size());
  for (uint32_t dominatorIndex : chain) result.dominators.push_back(reader.object(dominatorIndex));
  return result;
}

}  // namespace

api::Result<ObjectRetainers> retainersOf(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                         const SourceLocations* locations, const api::AnswerLimits& limits) {
  return aboutObject<ObjectRetainers>(model, ids, id, locations, [&limits](NodeReader& reader, uint32_t nodeIndex) {
    api::Result<std::vector<Retainer>> retainers = retainersWithin(reader, nodeIndex, false, limits);
    if (!retainers.ok()) return api::Result<ObjectRetainers>(retainers.failure());
    ObjectRetainers result;
    result.object = reader.object(nodeIndex);
    result.retainers = std::move(retainers.value());
    return api::Result<ObjectRetainers>(std::move(result));
  });
}

api::Result<RetainerPaths> retainerPaths(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                         uint32_t morePaths, const SourceLocations* locations,
                                         const api::AnswerLimits& limits, const std::vector<uint64_t>& ignore) {
  if (ignore.empty()) {
    return aboutObject<RetainerPaths>(model, ids, id, locations,
                                      [morePaths, &limits](NodeReader& reader, uint32_t nodeIndex) {
                                        return pathsTo(reader, nodeIndex, morePaths, limits);
                                      });
  }
  const auto avoiding = [&](NodeReader& reader, uint32_t nodeIndex) -> api::Result<RetainerPaths> {
    std::vector<uint32_t> avoided;
    std::vector<uint64_t> ignored;
    for (const uint64_t ignoredId : ignore) {
      const uint32_t ignoredIndex = ids.find(ignoredId);
      if (ignoredIndex == NodeIdIndex::kNotFound) {
        return api::Failure::of(FailureKind::NoObject, {std::to_string(ignoredId)});
      }
      if (ignoredIndex == nodeIndex || ignoredIndex == model.rootNodeIndex) continue;
      if (std::find(ignored.begin(), ignored.end(), ignoredId) != ignored.end()) continue;
      avoided.push_back(reader.ordinal(ignoredIndex));
      ignored.push_back(ignoredId);
    }
    if (avoided.empty()) return pathsTo(reader, nodeIndex, morePaths, limits);
    const std::vector<int32_t> distances = distancesAvoiding(reader, avoided);
    reader.readDistances(distances);
    api::Result<RetainerPaths> result = pathsTo(reader, nodeIndex, morePaths, limits);
    if (result.ok()) result.value().ignored = std::move(ignored);
    return result;
  };
  return aboutObject<RetainerPaths>(model, ids, id, locations, avoiding);
}

api::Result<RetainerPaths> retainerPathsOfNode(snapshot::JSHeapSnapshot& model, uint32_t nodeIndex, uint32_t morePaths,
                                               const SourceLocations* locations, const api::AnswerLimits& limits) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  NodeReader reader(model, locations);
  return pathsTo(reader, nodeIndex, morePaths, limits);
}

api::Result<DominatorChain> dominatorChain(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                           const SourceLocations* locations, const api::AnswerLimits& limits) {
  return aboutObject<DominatorChain>(model, ids, id, locations, [&limits](NodeReader& reader, uint32_t nodeIndex) {
    return dominatorsOf(reader, nodeIndex, limits);
  });
}

}  // namespace queries
}  // namespace ovrelin
