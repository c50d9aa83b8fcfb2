#include "leak_finder.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "../util.h"
#include "dom_class.h"
#include "node_reader.h"
#include "retention_queries.h"

namespace ovrelin {
namespace queries {

namespace {

constexpr uint32_t kNone = NodeReader::kNotFound;

uint64_t mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

uint64_t combine(uint64_t seed, uint64_t value) { return mix(seed ^ mix(value)); }

uint64_t hashText(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAllDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

// A name's hash with the digits after each "@" left out, so that names
// carrying an object's id are one step whatever the id.
uint64_t hashWithoutIds(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t at = 0; at < text.size(); ++at) {
    hash = (hash ^ static_cast<unsigned char>(text[at])) * 0x100000001B3ull;
    if (text[at] == '@') {
      while (at + 1 < text.size() && isDigit(text[at + 1])) ++at;
    }
  }
  return hash;
}

const char* textOrEmpty(const std::vector<const char*>& texts, uint32_t index) {
  return index < texts.size() ? texts[index] : "";
}

// The ids of a model's nodes, for membership tests: a bit per id for the
// dense ids V8 gives the objects of the heap (up to 8 bytes a node), and
// sorted the few above them (natives named by their address).
class IdSet {
 public:
  explicit IdSet(const snapshot::HeapSnapshot& model)
      : bitLimit_(static_cast<uint32_t>(std::min<uint64_t>(64ull * model.nodeCount, UINT32_MAX))) {
    bits_.assign(bitLimit_ / 64 + 1, 0);
    const uint32_t length = model.nodesLength();
    for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
      const uint32_t id = model.nodes[nodeIndex + model.nodeIdOffset];
      if (id < bitLimit_) {
        bits_[id / 64] |= uint64_t{1} << (id % 64);
      } else {
        sorted_.push_back(id);
      }
    }
    std::sort(sorted_.begin(), sorted_.end());
  }

  bool contains(uint32_t id) const {
    if (id < bitLimit_) return (bits_[id / 64] >> (id % 64) & 1) != 0;
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  const uint32_t bitLimit_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> sorted_;
};

// The shape of every node's shortest retainer path, as the path query walks
// it: the holder classes and edge names from the root, with indexes and ids
// abstracted, and a run of one step (a list's .next.next.next) read as one,
// so that a leaked list is one group. Each node's shape is its holder's
// extended by one step, so a node costs its retainers once, whatever the
// number of suspects below it.
class ShapeFinder {
 public:
  explicit ShapeFinder(NodeReader& reader)
      : reader_(reader),
        model_(reader.model()),
        shapes_(model_.nodeCount, Shape{0, 0}),
        states_(model_.nodeCount, kUnknown),
        propertyType_(indexOf(model_.edgeTypes, "property")) {
    shapeRootSteps();
  }

  // The shape of the node's path; kNoPath when no root reaches it strongly.
  static constexpr uint64_t kNoPath = 0;
  uint64_t shapeOf(uint32_t nodeIndex) {
    walk_.clear();
    uint32_t current = nodeIndex;
    while (states_[reader_.ordinal(current)] == kUnknown) {
      Link link{0, 0};
      if (walk_.size() > model_.nodeCount || !reader_.closestHolder(current, link)) {
        markNoPath(current);
        break;
      }
      walk_.push_back({current, link});
      current = link.holderIndex;
    }
    // Unwinds from the node closest to the root, each one step past its holder.
    for (auto step = walk_.rbegin(); step != walk_.rend(); ++step) {
      const uint32_t holderOrdinal = reader_.ordinal(step->link.holderIndex);
      if (states_[holderOrdinal] == kNoPathState) {
        markNoPath(step->nodeIndex);
      } else {
        setShape(step->nodeIndex, extend(shapes_[holderOrdinal], step->link));
      }
    }
    const uint32_t ordinal = reader_.ordinal(nodeIndex);
    return states_[ordinal] == kKnown ? shapes_[ordinal].hash : kNoPath;
  }

 private:
  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kKnown = 1;
  static constexpr uint8_t kNoPathState = 2;

  struct Step {
    uint32_t nodeIndex;
    Link link;
  };
  struct Shape {
    uint64_t hash;
    uint64_t lastStep;  // the holder class and edge of the path's last step
  };

  void setShape(uint32_t nodeIndex, Shape shape) {
    const uint32_t ordinal = reader_.ordinal(nodeIndex);
    if (shape.hash == kNoPath) shape.hash = 1;  // kNoPath stays apart
    shapes_[ordinal] = shape;
    states_[ordinal] = kKnown;
  }
  void markNoPath(uint32_t nodeIndex) { states_[reader_.ordinal(nodeIndex)] = kNoPathState; }
  bool isUnknownAt(uint32_t nodeIndex, int32_t distance) const {
    return states_[reader_.ordinal(nodeIndex)] == kUnknown && reader_.distance(nodeIndex) == distance;
  }

  Shape extend(const Shape& shape, const Link& link) const {
    const uint64_t step = combine(holderClass(link.holderIndex), edgeStep(link.edgeIndex));
    if (step == shape.lastStep) return shape;
    return {combine(shape.hash, step), step};
  }

  // The holder's class: DOM elements by tag, other objects and natives by
  // name, any other node by its type.
  uint64_t holderClass(uint32_t nodeIndex) const {
    const uint32_t type = reader_.typeWord(nodeIndex);
    if (type != static_cast<uint32_t>(model_.nodeObjectType) && type != static_cast<uint32_t>(model_.nodeNativeType)) {
      return mix(type);
    }
    const std::string_view name = textOrEmpty(model_.strings, reader_.nameWord(nodeIndex));
    const std::string_view tag = domElementTag(textOrEmpty(model_.nodeTypes, type), name);
    return hashText(tag.empty() ? name : tag);
  }

  // An edge as its label reads: a shortcut as the property it reads as;
  // element indexes, numbered edges and names that are numbers all as one
  // index step of their kind ([17] whether an element or a property "17").
  uint64_t edgeStep(uint32_t edgeIndex) const {
    static constexpr uint64_t kIndexStep = 0x1DE7;
    uint32_t type = reader_.edgeTypeWord(edgeIndex);
    if (type == static_cast<uint32_t>(model_.edgeElementType) || type == static_cast<uint32_t>(model_.edgeHiddenType)) {
      return combine(type, kIndexStep);
    }
    if (type == static_cast<uint32_t>(model_.edgeShortcutType)) type = propertyType_;
    const std::string_view name =
        textOrEmpty(model_.strings, model_.containmentEdges[edgeIndex + model_.edgeNameOffset]);
    if (!isAllDigits(name)) return combine(type, hashWithoutIds(name));
    if (type == static_cast<uint32_t>(propertyType_)) type = model_.edgeElementType;
    return combine(type, kIndexStep);
  }

  // The path query's steps from the synthetic root, done top-down once: a
  // root of the second pass is, in the order the roots were offered, a child
  // of a GC sub-root or a GC sub-root; any other root, or one not found so,
  // a child of the root.
  void shapeRootSteps() {
    const uint32_t root = model_.rootNodeIndex;
    const Shape rootShape{mix(0x5EED), 0};
    setShape(root, rootShape);
    const uint32_t gcRoots = reader_.gcRootsIndex();
    uint32_t gcRootsEdge = kNone;
    if (gcRoots != NodeReader::kNotFound) gcRootsEdge = reader_.firstEdgeTo(root, gcRoots);
    if (gcRootsEdge != kNone) {
      const Shape gcRootsShape = extend(rootShape, {root, gcRootsEdge});
      forEachEdge(gcRoots, [&](uint32_t subRootEdge) {
        const uint32_t subRoot = reader_.edgeTarget(subRootEdge);
        const Shape subRootShape = extend(gcRootsShape, {gcRoots, subRootEdge});
        forEachEdge(subRoot, [&](uint32_t edgeIndex) {
          const uint32_t child = reader_.edgeTarget(edgeIndex);
          if (isUnknownAt(child, kOtherRootsDistance)) setShape(child, extend(subRootShape, {subRoot, edgeIndex}));
        });
        if (isUnknownAt(subRoot, kOtherRootsDistance)) setShape(subRoot, subRootShape);
      });
    }
    forEachEdge(root, [&](uint32_t edgeIndex) {
      const uint32_t child = reader_.edgeTarget(edgeIndex);
      if (isUnknownAt(child, kUserRootsDistance) || isUnknownAt(child, kOtherRootsDistance)) {
        setShape(child, extend(rootShape, {root, edgeIndex}));
      }
    });
  }

  template <typename Visit>
  void forEachEdge(uint32_t nodeIndex, Visit visit) const {
    const uint32_t ordinal = reader_.ordinal(nodeIndex);
    const uint32_t edgesEnd = model_.firstEdgeIndexes[ordinal + 1];
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < edgesEnd;
         edgeIndex += model_.edgeFieldsCount) {
      visit(edgeIndex);
    }
  }

  NodeReader& reader_;
  const snapshot::JSHeapSnapshot& model_;
  std::vector<Shape> shapes_;
  std::vector<uint8_t> states_;
  std::vector<Step> walk_;
  const int32_t propertyType_;
};

// Class names of suspects, interned, with whether the options look at the
// class; computed once per class key of the model.
class SuspectClasses {
 public:
  SuspectClasses(NodeReader& reader, const LeakOptions& options)
      : reader_(reader),
        model_(reader.model()),
        includeInternal_(options.includeInternal),
        listed_(options.classes),
        objectShapeType_(indexOf(model_.nodeTypes, "object shape")),
        detachednessOffset_(indexOf(model_.nodeFields, "detachedness")) {
    std::sort(listed_.begin(), listed_.end());
  }

  uint32_t classOf(uint32_t nodeIndex) {
    const uint32_t type = reader_.typeWord(nodeIndex);
    const bool named =
        type == static_cast<uint32_t>(model_.nodeObjectType) || type == static_cast<uint32_t>(model_.nodeNativeType);
    const uint32_t detachedness = detachednessOffset_ >= 0 ? model_.nodes[nodeIndex + detachednessOffset_] : 0;
    const uint64_t key =
        named
            ? (static_cast<uint64_t>(reader_.nameWord(nodeIndex)) << 24 | (type & 0xFFFF) << 8 | (detachedness & 0xFF))
            : (uint64_t{1} << 63 | type);
    auto found = byKey_.find(key);
    if (found != byKey_.end()) return found->second;
    std::string name = reader_.className(nodeIndex);
    if (type == static_cast<uint32_t>(model_.nodeNativeType)) {
      name = domClassName(textOrEmpty(model_.nodeTypes, type), name, detachedness, false);
    }
    const bool internal = isInternalType(type) || name.compare(0, 9, "system / ") == 0;
    return byKey_[key] = intern(std::move(name), internal);
  }

  const std::string& name(uint32_t classId) const { return names_[classId]; }
  // A class named by the options, or without names one not left out.
  bool isWanted(uint32_t classId) const { return wanted_[classId] != 0; }

 private:
  bool isInternalType(uint32_t type) const {
    for (int32_t leftOut : {model_.nodeHiddenType, model_.nodeArrayType, model_.nodeCodeType, objectShapeType_,
                            model_.nodeSyntheticType}) {
      if (leftOut >= 0 && type == static_cast<uint32_t>(leftOut)) return true;
    }
    return false;
  }

  bool isWanted(const std::string& name, bool internal) const {
    if (!listed_.empty()) return std::binary_search(listed_.begin(), listed_.end(), name);
    return includeInternal_ || !internal;
  }

  // A name that several keys give is internal only when all of them are.
  uint32_t intern(std::string name, bool internal) {
    auto found = byName_.find(name);
    if (found != byName_.end()) {
      wanted_[found->second] = wanted_[found->second] || isWanted(name, internal);
      return found->second;
    }
    const uint32_t classId = static_cast<uint32_t>(names_.size());
    wanted_.push_back(isWanted(name, internal));
    byName_.emplace(name, classId);
    names_.push_back(std::move(name));
    return classId;
  }

  NodeReader& reader_;
  const snapshot::JSHeapSnapshot& model_;
  const bool includeInternal_;
  std::vector<std::string> listed_;  // sorted
  const int32_t objectShapeType_;
  const int32_t detachednessOffset_;
  std::unordered_map<uint64_t, uint32_t> byKey_;
  std::unordered_map<std::string, uint32_t> byName_;
  std::vector<std::string> names_;
  std::vector<uint8_t> wanted_;
};

struct GroupKey {
  uint32_t classId;
  uint64_t shape;
  bool operator==(const GroupKey& other) const { return classId == other.classId && shape == other.shape; }
};
struct GroupKeyHash {
  size_t operator()(const GroupKey& key) const { return static_cast<size_t>(combine(key.shape, key.classId)); }
};

struct Group {
  uint32_t classId = 0;
  std::vector<uint32_t> members;  // node indexes
  uint32_t largest = 0;           // the member retaining the most, the smallest id among equals
  uint64_t selfSize = 0;
  uint64_t retainedSize = 0;
};

struct Grouping {
  std::vector<Group> groups;
  std::vector<uint32_t> groupOf;  // by node ordinal, kNone for a node of no group
};

// Adds each member's retained size unless a member of its own group
// dominates it, in one depth-first walk of the dominator tree: a group's
// count of members on the walk's current branch says whether one does.
void addRetainedSizes(const snapshot::HeapSnapshot& model, const std::vector<uint32_t>& groupOf,
                      std::vector<Group>& groups) {
  std::vector<uint32_t> onBranch(groups.size(), 0);
  // Node ordinals to visit; an entry with the top bit set leaves a member's subtree.
  constexpr uint32_t kLeave = 0x80000000u;
  std::vector<uint32_t> stack{model.rootNodeIndex / model.nodeFieldCount};
  while (!stack.empty()) {
    const uint32_t entry = stack.back();
    stack.pop_back();
    if (entry & kLeave) {
      --onBranch[groupOf[entry & ~kLeave]];
      continue;
    }
    const uint32_t group = groupOf[entry];
    const uint32_t from = model.firstDominatedNodeIndex[entry];
    const uint32_t to = model.firstDominatedNodeIndex[entry + 1];
    if (group != kNone) {
      if (onBranch[group] == 0) groups[group].retainedSize += model.retainedSizes[entry];
      if (from != to) {
        ++onBranch[group];
        stack.push_back(entry | kLeave);
      }
    }
    for (uint32_t position = from; position < to; ++position) {
      stack.push_back(model.dominatedNodes[position] / model.nodeFieldCount);
    }
  }
}

bool retainsMore(const NodeReader& reader, uint32_t a, uint32_t b) {
  const uint32_t sizeA = reader.retainedSize(a);
  const uint32_t sizeB = reader.retainedSize(b);
  if (sizeA != sizeB) return sizeA > sizeB;
  return reader.id(a) < reader.id(b);
}

bool isStraggler(const Group& group, const LeakOptions& options) {
  return group.members.size() < options.minGroupCount && group.retainedSize < options.largeGroupBytes;
}

bool isOverThreshold(const Group& group, const LeakOptions& options) {
  return (options.failOverBytes && group.retainedSize > *options.failOverBytes) ||
         (options.failOverCount && group.members.size() > *options.failOverCount);
}

LeakGroup describe(NodeReader& reader, SuspectClasses& classes, Group& group, const LeakOptions& options) {
  LeakGroup result;
  result.className = classes.name(group.classId);
  result.count = static_cast<uint32_t>(group.members.size());
  result.selfSize = group.selfSize;
  result.retainedSize = group.retainedSize;
  std::vector<uint32_t>& members = group.members;
  const size_t listed =
      options.memberLimit == 0 ? members.size() : std::min<size_t>(options.memberLimit, members.size());
  auto order = [&reader](uint32_t a, uint32_t b) { return retainsMore(reader, a, b); };
  std::partial_sort(members.begin(), members.begin() + listed, members.end(), order);
  result.memberIds.reserve(listed);
  for (size_t position = 0; position < listed; ++position) result.memberIds.push_back(reader.id(members[position]));
  const auto paths = retainerPathsOfNode(reader.model(), group.largest, 0, reader.locations());
  if (paths.ok()) result.representative = paths.value();
  result.overThreshold = isOverThreshold(group, options);
  return result;
}

// The suspects of `last` by class and path shape, with their sizes.
Grouping groupSuspects(NodeReader& reader, SuspectClasses& classes, const IdSet& baseIds, const IdSet* targetIds,
                       LeakReport& report) {
  const snapshot::JSHeapSnapshot& last = reader.model();
  ShapeFinder shapes(reader);
  Grouping grouping;
  std::vector<Group>& groups = grouping.groups;
  grouping.groupOf.assign(last.nodeCount, kNone);
  std::unordered_map<GroupKey, uint32_t, GroupKeyHash> groupByKey;
  const uint32_t length = last.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += last.nodeFieldCount) {
    const uint32_t id = reader.id(nodeIndex);
    if (baseIds.contains(id) || (targetIds != nullptr && !targetIds->contains(id))) continue;
    ++report.newObjects;
    const uint32_t classId = classes.classOf(nodeIndex);
    if (!classes.isWanted(classId)) {
      ++report.leftOut;
      continue;
    }
    ++report.suspects;
    const auto found =
        groupByKey.emplace(GroupKey{classId, shapes.shapeOf(nodeIndex)}, static_cast<uint32_t>(groups.size()));
    if (found.second) {
      groups.emplace_back().classId = classId;
      groups.back().largest = nodeIndex;
    }
    Group& group = groups[found.first->second];
    group.members.push_back(nodeIndex);
    group.selfSize += reader.selfSize(nodeIndex);
    if (retainsMore(reader, nodeIndex, group.largest)) group.largest = nodeIndex;
    grouping.groupOf[reader.ordinal(nodeIndex)] = found.first->second;
  }
  addRetainedSizes(last, grouping.groupOf, groups);
  return grouping;
}

// The groups past the straggler rule, the largest retained size first;
// counts the stragglers.
std::vector<uint32_t> rankGroups(const NodeReader& reader, const SuspectClasses& classes,
                                 const std::vector<Group>& groups, const LeakOptions& options, LeakReport& report) {
  std::vector<uint32_t> ranked;
  for (uint32_t group = 0; group < groups.size(); ++group) {
    if (isStraggler(groups[group], options)) {
      ++report.stragglerGroups;
      report.stragglerObjects += groups[group].members.size();
    } else {
      ranked.push_back(group);
    }
  }
  std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
    const Group& groupA = groups[a];
    const Group& groupB = groups[b];
    if (groupA.retainedSize != groupB.retainedSize) return groupA.retainedSize > groupB.retainedSize;
    if (groupA.members.size() != groupB.members.size()) return groupA.members.size() > groupB.members.size();
    const int byName = classes.name(groupA.classId).compare(classes.name(groupB.classId));
    if (byName != 0) return byName < 0;
    return reader.id(groupA.largest) < reader.id(groupB.largest);
  });
  return ranked;
}

}  // namespace

api::Result<LeakReport> findLeaks(snapshot::JSHeapSnapshot& base, snapshot::JSHeapSnapshot& target,
                                  snapshot::JSHeapSnapshot* final, const LeakOptions& options,
                                  const SourceLocations* lastLocations) {
  if (!isAnalysed(base) || !isAnalysed(target) || (final != nullptr && !isAnalysed(*final))) {
    return api::Failure::of(FailureKind::NotAnalysed);
  }
  snapshot::JSHeapSnapshot& last = final != nullptr ? *final : target;
  LeakReport report;
  report.relation = relateSnapshots(base, target);
  if (final != nullptr) report.finalRelation = relateSnapshots(target, *final);
  report.minGroupCount = options.minGroupCount;
  report.largeGroupBytes = options.largeGroupBytes;
  report.failOverBytes = options.failOverBytes;
  report.failOverCount = options.failOverCount;

  const IdSet baseIds(base);
  std::optional<IdSet> targetIds;
  if (final != nullptr) targetIds.emplace(target);
  NodeReader reader(last, lastLocations);
  SuspectClasses classes(reader, options);
  Grouping grouping = groupSuspects(reader, classes, baseIds, targetIds ? &*targetIds : nullptr, report);
  std::vector<Group>& groups = grouping.groups;
  const std::vector<uint32_t> ranked = rankGroups(reader, classes, groups, options, report);
  report.groupCount = static_cast<uint32_t>(ranked.size());
  for (uint32_t group : ranked) report.failed = report.failed || isOverThreshold(groups[group], options);
  const size_t listed = options.groupLimit == 0 ? ranked.size() : std::min<size_t>(options.groupLimit, ranked.size());
  report.groups.reserve(listed);
  for (size_t position = 0; position < listed; ++position) {
    report.groups.push_back(describe(reader, classes, groups[ranked[position]], options));
  }
  return report;
}

}  // namespace queries
}  // namespace ovrelin
