#include "leak_finder.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "../graph/cut_reachability.h"
#include "../queries/dom_class.h"
#include "../queries/node_reader.h"
#include "../queries/retention_queries.h"
#include "../util.h"
#include "id_set.h"
#include "node_kinds.h"
#include "owner_paths.h"
#include "ownership.h"

namespace ovrelin {
namespace findings {

namespace {

constexpr uint32_t kNone = Ownership::kNone;
// Chains weighed for a finding's cut, the largest units first.
constexpr size_t kMostUnitsWeighed = 1000;
// Owners whose cuts a finding of many owners weighs.
constexpr size_t kMostOwnersWeighed = 100;

// Class names of suspects, interned, with whether the options look at the
// class; computed once per class key of the model.
class SuspectClasses {
 public:
  SuspectClasses(queries::NodeReader& reader, const LeakOptions& options)
      : reader_(reader),
        model_(reader.model()),
        listed_(options.classes),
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
      name = queries::domClassName(model_.nodeTypes[type], name, detachedness, false);
    }
    return byKey_[key] = intern(std::move(name));
  }

  const std::string& name(uint32_t classId) const { return names_[classId]; }
  bool isWanted(uint32_t classId) const { return wanted_[classId] != 0; }

 private:
  uint32_t intern(std::string name) {
    auto found = byName_.find(name);
    if (found != byName_.end()) return found->second;
    const uint32_t classId = static_cast<uint32_t>(names_.size());
    wanted_.push_back(listed_.empty() || std::binary_search(listed_.begin(), listed_.end(), name));
    byName_.emplace(name, classId);
    names_.push_back(std::move(name));
    return classId;
  }

  queries::NodeReader& reader_;
  const snapshot::JSHeapSnapshot& model_;
  std::vector<std::string> listed_;  // sorted
  const int32_t detachednessOffset_;
  std::unordered_map<uint64_t, uint32_t> byKey_;
  std::unordered_map<std::string, uint32_t> byName_;
  std::vector<std::string> names_;
  std::vector<uint8_t> wanted_;
};

struct ClassSums {
  uint64_t count = 0;
  uint64_t selfSize = 0;
  uint64_t retainedSize = 0;
  uint32_t largest = kNone;  // node index
};

struct OwnerSums {
  uint32_t ordinal = 0;
  uint32_t finding = 0;
  uint64_t retainedSize = 0;
};

// A finding while the suspects are counted.
struct Candidate {
  std::vector<uint32_t> owners;  // owner slots
  uint64_t count = 0;
  uint64_t retainedSize = 0;
  bool holdsProgramObjects = false;
  bool holdsBuiltinModule = false;  // a script of Node.js's own, compiled since BASE
  std::unordered_map<uint32_t, ClassSums> classes;
};

// A step of a cut, so that it can be found again in another snapshot of
// the process: its holder's id, its type and its name or index.
struct CutStep {
  uint32_t holderOrdinal = 0;  // in the last snapshot
  uint64_t holderId = 0;
  const char* type = "";
  std::string name;       // for a named edge
  uint32_t index = 0;     // for an element or hidden edge
  bool anyIndex = false;  // every indexed (or number-named) edge of the type
};

// The failures of an answer too large to make.
bool isRefusal(FailureKind kind) { return kind == FailureKind::AnswerOverBudget || kind == FailureKind::ReportTooLong; }

bool isIndexedType(const snapshot::HeapSnapshot& model, uint32_t type) {
  return type == static_cast<uint32_t>(model.edgeElementType) || type == static_cast<uint32_t>(model.edgeHiddenType);
}

bool isNumberName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// One snapshot's tools for weighing cuts: its node kinds (its own, or the
// finder's for the last snapshot), what cutting frees there, and where the
// cuts' holders are in it.
struct Weighing {
  Weighing(snapshot::JSHeapSnapshot& model, const NodeKinds* borrowed)
      : model(model),
        ownKinds(borrowed != nullptr ? std::nullopt : std::make_optional<NodeKinds>(model)),
        kinds(borrowed != nullptr ? *borrowed : *ownKinds),
        reachability(model) {}

  // Finds the node of each holder of `cuts` by its id, in one pass over the nodes.
  void locateHolders(const std::vector<std::vector<CutStep>>& cuts) {
    std::vector<uint64_t> ids;
    for (const std::vector<CutStep>& cut : cuts) {
      for (const CutStep& step : cut) ids.push_back(step.holderId);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const uint32_t length = model.nodesLength();
    for (uint32_t nodeIndex = 0; nodeIndex < length && holders.size() < ids.size(); nodeIndex += model.nodeFieldCount) {
      const uint64_t id = model.nodeId(nodeIndex);
      if (std::binary_search(ids.begin(), ids.end(), id)) holders.emplace(id, nodeIndex);
    }
  }

  snapshot::JSHeapSnapshot& model;
  const std::optional<NodeKinds> ownKinds;  // when the kinds are not borrowed
  const NodeKinds& kinds;
  graph::CutReachability reachability;
  std::unordered_map<uint64_t, uint32_t> holders;  // by id, the node index
};

class LeakFinder {
 public:
  LeakFinder(snapshot::JSHeapSnapshot& base, snapshot::JSHeapSnapshot& target, snapshot::JSHeapSnapshot* final,
             const LeakOptions& options, const queries::SourceLocations* lastLocations, const api::AnswerLimits& limits)
      : base_(base),
        target_(target),
        last_(final != nullptr ? *final : target),
        hasFinal_(final != nullptr),
        options_(options),
        baseIds_(base),
        limits_(limits),
        reader_(last_, lastLocations),
        kinds_(last_),
        classes_(reader_, options),
        objectShapeType_(static_cast<uint32_t>(indexOf(last_.nodeTypes, "object shape"))) {
    if (hasFinal_) targetIds_.emplace(target);
  }

  api::Result<LeakReport> run();

 private:
  bool isNew_(uint32_t ordinal) const { return !baseIds_.contains(reader_.id(ordinal * last_.nodeFieldCount)); }
  void chargeSuspects_(Ownership& ownership);
  void groupOwners_();
  void addRetainedSizes_();
  bool isNoise_(const Candidate& candidate) const;
  bool isCompiled_(uint32_t nodeIndex) const;
  bool isProgramObject_(uint32_t nodeIndex);
  bool isBuiltinModuleScript_(uint32_t nodeIndex) const;
  bool isOverThreshold_(const Candidate& candidate) const;
  std::optional<api::Failure> refusal_(const std::vector<uint32_t>& ranked, size_t listed);
  api::Result<Finding> describe_(uint32_t candidate, const std::vector<std::pair<uint32_t, uint32_t>>& units,
                                 std::vector<CutStep>& cut);
  std::vector<CutStep> cutOf_(uint32_t ownerOrdinal, const std::vector<uint32_t>& units);
  std::vector<uint32_t> chainOf_(uint32_t unit, uint32_t ownerOrdinal, bool& complete);
  uint32_t directEdge_(uint32_t holderOrdinal, uint32_t ordinal) const;
  CutStep stepOf_(uint32_t edgeIndex, uint32_t holderOrdinal, bool anyIndex) const;
  // `ownEdges`, when given, counts the steps' own edges, which come first.
  std::vector<uint32_t> resolve_(Weighing& weighing, const std::vector<CutStep>& cut, size_t* ownEdges = nullptr);
  std::optional<Holding> holding_(Weighing& weighing, const std::vector<CutStep>& cut);
  std::vector<std::optional<Holding>> weigh_(Weighing& weighing, const std::vector<std::vector<CutStep>>& cuts);
  void weighCuts_(std::vector<Finding>& findings, const std::vector<std::vector<CutStep>>& cuts);
  Weighing& lastWeighing_();

  snapshot::JSHeapSnapshot& base_;
  snapshot::JSHeapSnapshot& target_;
  snapshot::JSHeapSnapshot& last_;
  const bool hasFinal_;
  const LeakOptions& options_;
  const IdSet baseIds_;
  const api::AnswerLimits& limits_;
  std::optional<IdSet> targetIds_;
  queries::NodeReader reader_;
  NodeKinds kinds_;
  SuspectClasses classes_;
  const uint32_t objectShapeType_;

  // By ordinal of the last snapshot: the suspect's owner slot, or kNone.
  std::vector<uint32_t> ownerSlotOf_;
  std::vector<uint32_t> unitOf_;  // the suspect's unit head
  std::vector<OwnerSums> owners_;
  std::unordered_map<uint32_t, uint32_t> slotOfOwner_;
  std::vector<Candidate> candidates_;
  Totals suspects_;
  std::unique_ptr<Weighing> weighingOfLast_;  // made when the first cut is looked for
};

// Whether the node is code or an object shape: what compiling makes, whose
// constants, literal boilerplates and feedback are the engine's too.
bool LeakFinder::isCompiled_(uint32_t nodeIndex) const {
  const uint32_t type = reader_.typeWord(nodeIndex);
  return type == static_cast<uint32_t>(last_.nodeCodeType) || type == objectShapeType_;
}

// Node.js loads its own modules when first used (its stdout stream at the
// first console.log): a script named node:... is one, compiled since BASE.
bool LeakFinder::isBuiltinModuleScript_(uint32_t nodeIndex) const {
  if (reader_.typeWord(nodeIndex) != static_cast<uint32_t>(last_.nodeCodeType)) return false;
  return std::strncmp(last_.strings[reader_.nameWord(nodeIndex)], "node:", 5) == 0;
}

// An object of the program's kinds that compiled code dominates (a
// constant, a literal's boilerplate) is the engine's; so is a string or a
// number that an object of the engine's own (code, Blink's, "system / ")
// dominates or holds nearest to the root: a constant shared by code, an
// attribute's value that Blink keeps.
bool LeakFinder::isProgramObject_(uint32_t nodeIndex) {
  const uint32_t ordinal = reader_.ordinal(nodeIndex);
  if (kinds_.of(ordinal) != NodeKind::User) return false;
  const uint32_t dominator = (*last_.dominatorsTree)[ordinal];
  if (isCompiled_(dominator * last_.nodeFieldCount)) return false;
  const uint32_t typeWord = reader_.typeWord(nodeIndex);
  const char* type = typeWord < last_.nodeTypes.size() ? last_.nodeTypes[typeWord] : "";
  const bool constant = std::strstr(type, "string") != nullptr || std::strcmp(type, "number") == 0;
  if (!constant) return true;
  if (kinds_.of(dominator) == NodeKind::Engine) return false;
  queries::Link link{};
  return !reader_.closestHolder(nodeIndex, link) || kinds_.of(reader_.ordinal(link.holderIndex)) != NodeKind::Engine;
}

void LeakFinder::chargeSuspects_(Ownership& ownership) {
  ownerSlotOf_.assign(last_.nodeCount, kNone);
  unitOf_.assign(last_.nodeCount, kNone);
  const uint32_t length = last_.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += last_.nodeFieldCount) {
    const uint64_t id = reader_.id(nodeIndex);
    if (baseIds_.contains(id) || (targetIds_ && !targetIds_->contains(id))) continue;
    if (!classes_.isWanted(classes_.classOf(nodeIndex))) continue;
    const uint32_t ordinal = reader_.ordinal(nodeIndex);
    const uint32_t unit = ownership.unitOf(ordinal);
    const uint32_t owner = ownership.ownerOf(unit);
    const auto slot = slotOfOwner_.emplace(owner, static_cast<uint32_t>(owners_.size()));
    if (slot.second) owners_.push_back({owner, 0, 0});
    ownerSlotOf_[ordinal] = slot.first->second;
    unitOf_[ordinal] = unit;
    ++suspects_.count;
  }
}

// Owners of one class reached by one normalised path make one finding.
void LeakFinder::groupOwners_() {
  OwnerPaths paths(reader_);
  std::unordered_map<uint64_t, uint32_t> byKey;
  for (uint32_t slot = 0; slot < owners_.size(); ++slot) {
    const uint32_t nodeIndex = owners_[slot].ordinal * last_.nodeFieldCount;
    const uint32_t ownerClass = classes_.classOf(nodeIndex);
    const uint64_t pathKey = paths.keyOf(nodeIndex);
    const uint64_t key = pathKey ^ (static_cast<uint64_t>(ownerClass) * 0x9E3779B97F4A7C15ull);
    const auto found = byKey.emplace(key, static_cast<uint32_t>(candidates_.size()));
    if (found.second) candidates_.emplace_back();
    owners_[slot].finding = found.first->second;
    candidates_[found.first->second].owners.push_back(slot);
  }
}

// Counts each suspect, and its retained size unless a suspect of its own
// finding dominates it, in one depth-first walk of the dominator tree: a
// finding's count of suspects on the walk's current branch says whether one does.
void LeakFinder::addRetainedSizes_() {
  std::vector<uint32_t> onBranch(candidates_.size(), 0);
  uint32_t suspectsOnBranch = 0;
  constexpr uint32_t kLeave = 0x80000000u;
  std::vector<uint32_t> stack{reader_.ordinal(last_.rootNodeIndex)};
  while (!stack.empty()) {
    const uint32_t entry = stack.back();
    stack.pop_back();
    if (entry & kLeave) {
      --onBranch[owners_[ownerSlotOf_[entry & ~kLeave]].finding];
      --suspectsOnBranch;
      continue;
    }
    const uint32_t slot = ownerSlotOf_[entry];
    if (slot != kNone) {
      OwnerSums& owner = owners_[slot];
      Candidate& candidate = candidates_[owner.finding];
      const uint32_t nodeIndex = entry * last_.nodeFieldCount;
      const uint64_t retained = reader_.retainedSize(nodeIndex);
      ClassSums& sums = candidate.classes[classes_.classOf(nodeIndex)];
      ++sums.count;
      sums.selfSize += reader_.selfSize(nodeIndex);
      if (sums.largest == kNone || retained > reader_.retainedSize(sums.largest)) sums.largest = nodeIndex;
      ++candidate.count;
      candidate.holdsProgramObjects = candidate.holdsProgramObjects || isProgramObject_(nodeIndex);
      candidate.holdsBuiltinModule = candidate.holdsBuiltinModule || isBuiltinModuleScript_(nodeIndex);
      if (onBranch[owner.finding] == 0) {
        sums.retainedSize += retained;
        candidate.retainedSize += retained;
        owner.retainedSize += retained;
      }
      if (suspectsOnBranch == 0) suspects_.retainedSize += retained;
      ++onBranch[owner.finding];
      ++suspectsOnBranch;
      stack.push_back(entry | kLeave);
    }
    for (uint32_t position = last_.firstDominatedNodeIndex[entry]; position < last_.firstDominatedNodeIndex[entry + 1];
         ++position) {
      stack.push_back(reader_.ordinal(last_.dominatedNodes[position]));
    }
  }
}

bool LeakFinder::isNoise_(const Candidate& candidate) const {
  if (!options_.classes.empty()) return false;
  if (candidate.count < kNoiseObjects && candidate.retainedSize < kNoiseBytes) return true;
  return !options_.includeInternal && (!candidate.holdsProgramObjects || candidate.holdsBuiltinModule);
}

bool LeakFinder::isOverThreshold_(const Candidate& candidate) const {
  return (options_.failOverBytes && candidate.retainedSize > *options_.failOverBytes) ||
         (options_.failOverCount && candidate.count > *options_.failOverCount);
}

// The retention edge by which `holderOrdinal` holds `ordinal` directly, or kNone.
uint32_t LeakFinder::directEdge_(uint32_t holderOrdinal, uint32_t ordinal) const {
  for (uint32_t slot = last_.firstRetainerIndex[ordinal]; slot < last_.firstRetainerIndex[ordinal + 1]; ++slot) {
    if (reader_.ordinal(last_.retainingNodes[slot]) != holderOrdinal) continue;
    const uint32_t edgeIndex = last_.retainingEdges[slot];
    if (last_.isEssentialEdge_(last_.retainingNodes[slot], reader_.edgeTypeWord(edgeIndex))) return edgeIndex;
  }
  return kNone;
}

// The edges from the owner down to the unit's head, the owner's first: down
// the dominator tree where the owner dominates the unit, else down its
// shortest path. `complete` is false when neither leads from the owner.
std::vector<uint32_t> LeakFinder::chainOf_(uint32_t unit, uint32_t ownerOrdinal, bool& complete) {
  std::vector<uint32_t> chain;
  complete = false;
  const graph::CutReachability& reachability = lastWeighing_().reachability;
  const std::vector<uint32_t>& dominatorOf = *last_.dominatorsTree;
  uint32_t current = unit;
  if (reachability.isDominatedBy(unit, ownerOrdinal)) {
    while (current != ownerOrdinal) {
      const uint32_t holder = dominatorOf[current];
      const uint32_t edgeIndex = directEdge_(holder, current);
      if (edgeIndex == kNone) return chain;
      chain.push_back(edgeIndex);
      current = holder;
    }
  } else {
    for (uint32_t steps = 0; current != ownerOrdinal; ++steps) {
      queries::Link link{};
      if (steps > last_.nodeCount || !reader_.closestHolder(current * last_.nodeFieldCount, link)) return chain;
      chain.push_back(link.edgeIndex);
      current = reader_.ordinal(link.holderIndex);
    }
  }
  std::reverse(chain.begin(), chain.end());
  complete = true;
  return chain;
}

CutStep LeakFinder::stepOf_(uint32_t edgeIndex, uint32_t holderOrdinal, bool anyIndex) const {
  CutStep step;
  const uint32_t type = reader_.edgeTypeWord(edgeIndex);
  step.holderOrdinal = holderOrdinal;
  step.holderId = reader_.id(holderOrdinal * last_.nodeFieldCount);
  step.type = type < last_.edgeTypes.size() ? last_.edgeTypes[type] : "";
  const uint32_t nameWord = last_.containmentEdges[edgeIndex + last_.edgeNameOffset];
  if (isIndexedType(last_, type)) {
    step.index = nameWord;
  } else {
    step.name = last_.strings[nameWord];
  }
  step.anyIndex = anyIndex && (isIndexedType(last_, type) || isNumberName(step.name.c_str()));
  return step;
}

// The owner's cut: the deepest step, of a holder that is not new, that all
// its units' chains share; else every first step of theirs (for an array,
// its elements, each of any index) and its steps into the storage that
// holds them.
std::vector<CutStep> LeakFinder::cutOf_(uint32_t ownerOrdinal, const std::vector<uint32_t>& units) {
  std::vector<std::vector<uint32_t>> chains;
  for (const uint32_t unit : units) {
    bool complete = false;
    std::vector<uint32_t> chain = chainOf_(unit, ownerOrdinal, complete);
    if (complete && !chain.empty()) chains.push_back(std::move(chain));
  }
  std::vector<CutStep> cut;
  if (chains.empty()) return cut;
  size_t shared = 0;
  while (shared < chains[0].size() &&
         std::all_of(chains.begin(), chains.end(), [&](const std::vector<uint32_t>& chain) {
           return shared < chain.size() && chain[shared] == chains[0][shared];
         })) {
    ++shared;
  }
  // The holder of each shared step is the target of the one before.
  uint32_t holder = ownerOrdinal;
  uint32_t deepest = kNone;
  uint32_t deepestHolder = kNone;
  for (size_t step = 0; step < shared && !isNew_(holder); ++step) {
    deepest = chains[0][step];
    deepestHolder = holder;
    holder = reader_.ordinal(reader_.edgeTarget(deepest));
  }
  if (deepest != kNone) return {stepOf_(deepest, deepestHolder, false)};
  std::vector<uint32_t> firstSteps;
  for (const std::vector<uint32_t>& chain : chains) firstSteps.push_back(chain.front());
  // Storage of the owner's that holds a unit directly: an array's elements.
  for (const uint32_t unit : units) {
    for (uint32_t slot = last_.firstRetainerIndex[unit]; slot < last_.firstRetainerIndex[unit + 1]; ++slot) {
      const uint32_t storage = reader_.ordinal(last_.retainingNodes[slot]);
      if (kinds_.of(storage) != NodeKind::Storage) continue;
      const uint32_t edgeIndex = directEdge_(ownerOrdinal, storage);
      if (edgeIndex != kNone) firstSteps.push_back(edgeIndex);
    }
  }
  std::sort(firstSteps.begin(), firstSteps.end());
  firstSteps.erase(std::unique(firstSteps.begin(), firstSteps.end()), firstSteps.end());
  for (const uint32_t edgeIndex : firstSteps) {
    CutStep step = stepOf_(edgeIndex, ownerOrdinal, true);
    const bool known = std::any_of(cut.begin(), cut.end(), [&](const CutStep& each) {
      return each.anyIndex && step.anyIndex && std::strcmp(each.type, step.type) == 0;
    });
    if (!known) cut.push_back(std::move(step));
  }
  return cut;
}

Weighing& LeakFinder::lastWeighing_() {
  if (!weighingOfLast_) weighingOfLast_ = std::make_unique<Weighing>(last_, &kinds_);
  return *weighingOfLast_;
}

// The edges of `cut` in the weighing's snapshot: each step's holder by its
// id, its edges of the step's type and name or index; and the same objects'
// edges from the holder's storage, which holds them too (an array's
// elements, the properties of an object in dictionary mode).
std::vector<uint32_t> LeakFinder::resolve_(Weighing& weighing, const std::vector<CutStep>& cut, size_t* ownEdges) {
  const snapshot::JSHeapSnapshot& model = weighing.model;
  const uint32_t fieldCount = model.nodeFieldCount;
  std::vector<uint32_t> edges;
  std::vector<uint32_t> fromStorage;
  for (const CutStep& step : cut) {
    uint32_t holderIndex = kNone;
    if (&model == &last_) {
      holderIndex = step.holderOrdinal * fieldCount;
    } else {
      const auto found = weighing.holders.find(step.holderId);
      if (found != weighing.holders.end()) holderIndex = found->second;
    }
    if (holderIndex == kNone) continue;
    const uint32_t ordinal = holderIndex / fieldCount;
    for (uint32_t edgeIndex = model.firstEdgeIndexes[ordinal]; edgeIndex < model.firstEdgeIndexes[ordinal + 1];
         edgeIndex += model.edgeFieldsCount) {
      const uint32_t type = model.containmentEdges[edgeIndex + model.edgeTypeOffset];
      if (type >= model.edgeTypes.size() || std::strcmp(model.edgeTypes[type], step.type) != 0) continue;
      const uint32_t nameWord = model.containmentEdges[edgeIndex + model.edgeNameOffset];
      const bool indexed = isIndexedType(model, type);
      const bool matches = step.anyIndex ? (indexed || isNumberName(model.strings[nameWord]))
                                         : (indexed ? nameWord == step.index : step.name == model.strings[nameWord]);
      if (!matches) continue;
      edges.push_back(edgeIndex);
      const uint32_t target = model.containmentEdges[edgeIndex + model.edgeToNodeOffset] / fieldCount;
      for (uint32_t slot = model.firstRetainerIndex[target]; slot < model.firstRetainerIndex[target + 1]; ++slot) {
        const uint32_t storage = model.retainingNodes[slot] / fieldCount;
        if (storage != ordinal && weighing.kinds.of(storage) == NodeKind::Storage &&
            (*model.dominatorsTree)[storage] == ordinal) {
          fromStorage.push_back(model.retainingEdges[slot]);
        }
      }
    }
  }
  if (ownEdges != nullptr) *ownEdges = edges.size();
  edges.insert(edges.end(), fromStorage.begin(), fromStorage.end());
  return edges;
}

std::optional<Holding> LeakFinder::holding_(Weighing& weighing, const std::vector<CutStep>& cut) {
  const std::vector<uint32_t> edges = resolve_(weighing, cut);
  if (edges.empty()) return std::nullopt;
  const graph::Freed freed = weighing.reachability.freedBy(edges);
  Holding holding;
  holding.retainedSize = freed.bytes;
  for (const uint32_t ordinal : freed.ordinals) {
    if (!weighing.kinds.isPart(ordinal)) ++holding.entries;
  }
  return holding;
}

// `units`: the finding's unit heads with their owner slots, the largest
// first. The finding's cut goes to `cut`, to be weighed in each snapshot.
// The answer's findings counted as the other queries count theirs: a
// record for each finding, its owner, its cut and each of its classes,
// with their texts; each path is counted as it is found.
std::optional<api::Failure> LeakFinder::refusal_(const std::vector<uint32_t>& ranked, size_t listed) {
  uint64_t records = 1;
  uint64_t textBytes = 0;
  for (size_t position = 0; position < listed; ++position) {
    const Candidate& candidate = candidates_[ranked[position]];
    records += 3 + candidate.classes.size();
    textBytes += 2 * reader_.objectTextBytes(owners_[candidate.owners.front()].ordinal * last_.nodeFieldCount);
    for (const auto& [classId, sums] : candidate.classes) {
      textBytes += classes_.name(classId).size() + reader_.objectTextBytes(sums.largest);
    }
  }
  return limits_.refusal(records, textBytes);
}

api::Result<Finding> LeakFinder::describe_(uint32_t index, const std::vector<std::pair<uint32_t, uint32_t>>& units,
                                           std::vector<CutStep>& cut) {
  const Candidate& candidate = candidates_[index];
  Finding finding;
  finding.kind = "leak";
  finding.why = std::string("new since BASE and still alive in ") + (hasFinal_ ? "FINAL" : "TARGET");
  finding.count = candidate.count;
  finding.retainedSize = candidate.retainedSize;
  finding.owners = static_cast<uint32_t>(candidate.owners.size());
  finding.overThreshold = isOverThreshold_(candidate);

  // The owners that hold the most first; the first stands for them all.
  std::vector<uint32_t> owners = candidate.owners;
  std::sort(owners.begin(), owners.end(), [&](uint32_t a, uint32_t b) {
    if (owners_[a].retainedSize != owners_[b].retainedSize) return owners_[a].retainedSize > owners_[b].retainedSize;
    return reader_.id(owners_[a].ordinal * last_.nodeFieldCount) <
           reader_.id(owners_[b].ordinal * last_.nodeFieldCount);
  });
  if (owners.size() > kMostOwnersWeighed) owners.resize(kMostOwnersWeighed);
  const uint32_t ownerIndex = owners_[owners.front()].ordinal * last_.nodeFieldCount;
  finding.owner = reader_.object(ownerIndex);
  const auto paths = queries::retainerPathsOfNode(last_, ownerIndex, 0, reader_.locations(), limits_);
  if (!paths.ok() && isRefusal(paths.kind())) return paths.failure();
  if (paths.ok() && !paths.value().paths.empty()) finding.path = paths.value().paths.front();
  if (!finding.path.empty()) finding.holderEdge = finding.path.back().edge;

  // Each owner's cut, weighed as one in each snapshot.
  for (const uint32_t slot : owners) {
    std::vector<uint32_t> own;
    // The program's units say where the cut is, when there are any: the
    // engine's own (compiled code) hang from other steps of the owner.
    std::vector<uint32_t> others;
    for (const auto& [unit, unitOwner] : units) {
      if (unitOwner != slot) continue;
      (isProgramObject_(unit * last_.nodeFieldCount) ? own : others).push_back(unit);
    }
    if (own.empty()) own = std::move(others);
    for (CutStep& step : cutOf_(owners_[slot].ordinal, own)) cut.push_back(std::move(step));
  }
  size_t ownEdges = 0;
  const std::vector<uint32_t> lastEdges = resolve_(lastWeighing_(), cut, &ownEdges);
  finding.cutEdges = static_cast<uint32_t>(ownEdges);
  if (!lastEdges.empty()) {
    // The step into storage stands for an array's elements; else the first.
    uint32_t shown = lastEdges.front();
    for (const uint32_t edgeIndex : lastEdges) {
      if (kinds_.of(reader_.ordinal(reader_.edgeTarget(edgeIndex))) == NodeKind::Storage &&
          !isIndexedType(last_, reader_.edgeTypeWord(edgeIndex))) {
        shown = edgeIndex;
        break;
      }
    }
    finding.cutEdge = reader_.edge(shown);
    for (const CutStep& step : cut) {
      if (last_.firstEdgeIndexes[step.holderOrdinal] <= shown &&
          shown < last_.firstEdgeIndexes[step.holderOrdinal + 1]) {
        finding.cutHolder = reader_.object(step.holderOrdinal * last_.nodeFieldCount);
        break;
      }
    }
  }

  for (const auto& [classId, sums] : candidate.classes) {
    HeldClass held;
    held.className = classes_.name(classId);
    held.count = sums.count;
    held.selfSize = sums.selfSize;
    held.retainedSize = sums.retainedSize;
    held.largest = reader_.object(sums.largest);
    finding.classes.push_back(std::move(held));
  }
  std::sort(finding.classes.begin(), finding.classes.end(), [](const HeldClass& a, const HeldClass& b) {
    if (a.retainedSize != b.retainedSize) return a.retainedSize > b.retainedSize;
    if (a.count != b.count) return a.count > b.count;
    return a.className < b.className;
  });
  return finding;
}

std::vector<std::optional<Holding>> LeakFinder::weigh_(Weighing& weighing,
                                                       const std::vector<std::vector<CutStep>>& cuts) {
  if (&weighing.model != &last_) weighing.locateHolders(cuts);
  std::vector<std::optional<Holding>> holdings;
  for (const std::vector<CutStep>& cut : cuts) holdings.push_back(holding_(weighing, cut));
  return holdings;
}

// What each cut frees in each snapshot: the growth of what the owner held,
// the last snapshot's the bytes freed. The three snapshots are weighed on
// threads beside one another when the models may use threads.
void LeakFinder::weighCuts_(std::vector<Finding>& findings, const std::vector<std::vector<CutStep>>& cuts) {
  auto weighIn = [&](snapshot::JSHeapSnapshot& model) {
    Weighing weighing(model, nullptr);
    return weigh_(weighing, cuts);
  };
  std::vector<std::optional<Holding>> base;
  std::vector<std::optional<Holding>> target;
  if (last_.threads() > 1) {
    std::future<std::vector<std::optional<Holding>>> baseAside =
        std::async(std::launch::async, weighIn, std::ref(base_));
    std::future<std::vector<std::optional<Holding>>> targetAside;
    if (hasFinal_) targetAside = std::async(std::launch::async, weighIn, std::ref(target_));
    const std::vector<std::optional<Holding>> last = weigh_(lastWeighing_(), cuts);
    for (size_t at = 0; at < findings.size(); ++at) findings[at].growth.final = last[at];
    base = baseAside.get();
    if (hasFinal_) target = targetAside.get();
  } else {
    const std::vector<std::optional<Holding>> last = weigh_(lastWeighing_(), cuts);
    for (size_t at = 0; at < findings.size(); ++at) findings[at].growth.final = last[at];
    base = weighIn(base_);
    if (hasFinal_) target = weighIn(target_);
  }
  for (size_t at = 0; at < findings.size(); ++at) {
    Finding& finding = findings[at];
    finding.freedBytes = finding.growth.final ? finding.growth.final->retainedSize : 0;
    finding.growth.base = base[at];
    if (hasFinal_) finding.growth.target = target[at];
  }
}

api::Result<LeakReport> LeakFinder::run() {
  LeakReport report;
  report.relation = queries::relateSnapshots(base_, target_);
  if (hasFinal_) report.finalRelation = queries::relateSnapshots(target_, last_);
  report.failOverBytes = options_.failOverBytes;
  report.failOverCount = options_.failOverCount;
  {
    Ownership ownership(reader_, kinds_, baseIds_);
    chargeSuspects_(ownership);
  }
  groupOwners_();
  addRetainedSizes_();
  report.suspects = suspects_;

  std::vector<uint32_t> ranked;
  for (uint32_t index = 0; index < candidates_.size(); ++index) {
    const Candidate& candidate = candidates_[index];
    if (isNoise_(candidate)) {
      ++report.noiseFindings;
      report.noise.count += candidate.count;
      report.noise.retainedSize += candidate.retainedSize;
      continue;
    }
    ranked.push_back(index);
    report.failed = report.failed || isOverThreshold_(candidate);
  }
  const auto ownerId = [&](const Candidate& candidate) {
    return reader_.id(owners_[candidate.owners.front()].ordinal * last_.nodeFieldCount);
  };
  std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
    const Candidate& first = candidates_[a];
    const Candidate& second = candidates_[b];
    if (first.retainedSize != second.retainedSize) return first.retainedSize > second.retainedSize;
    if (first.count != second.count) return first.count > second.count;
    return ownerId(first) < ownerId(second);
  });
  report.findingCount = ranked.size();
  const size_t listed =
      options_.findingLimit == 0 ? ranked.size() : std::min<size_t>(options_.findingLimit, ranked.size());

  if (std::optional<api::Failure> refused = refusal_(ranked, listed)) return *refused;

  // The units of the listed findings, the largest first.
  std::unordered_map<uint32_t, uint32_t> listedAt;
  for (size_t position = 0; position < listed; ++position) listedAt.emplace(ranked[position], position);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> units(listed);
  std::vector<std::vector<CutStep>> cuts(listed);
  std::vector<uint8_t> seen(last_.nodeCount, 0);
  for (uint32_t ordinal = 0; ordinal < last_.nodeCount; ++ordinal) {
    const uint32_t slot = ownerSlotOf_[ordinal];
    if (slot == kNone || seen[unitOf_[ordinal]]) continue;
    const auto found = listedAt.find(owners_[slot].finding);
    if (found == listedAt.end()) continue;
    seen[unitOf_[ordinal]] = 1;
    units[found->second].emplace_back(unitOf_[ordinal], slot);
  }
  for (size_t position = 0; position < listed; ++position) {
    std::vector<std::pair<uint32_t, uint32_t>>& own = units[position];
    std::sort(own.begin(), own.end(), [&](const auto& a, const auto& b) {
      return reader_.retainedSize(a.first * last_.nodeFieldCount) >
             reader_.retainedSize(b.first * last_.nodeFieldCount);
    });
    if (own.size() > kMostUnitsWeighed) own.resize(kMostUnitsWeighed);
    api::Result<Finding> finding = describe_(ranked[position], own, cuts[position]);
    if (!finding.ok()) return finding.failure();
    report.findings.push_back(std::move(finding.value()));
  }
  weighCuts_(report.findings, cuts);
  return report;
}

}  // namespace

api::Result<LeakReport> findLeaks(snapshot::JSHeapSnapshot& base, snapshot::JSHeapSnapshot& target,
                                  snapshot::JSHeapSnapshot* final, const LeakOptions& options,
                                  const queries::SourceLocations* lastLocations, const api::AnswerLimits& limits) {
  if (!queries::isAnalysed(base) || !queries::isAnalysed(target) ||
      (final != nullptr && !queries::isAnalysed(*final))) {
    return api::Failure::of(FailureKind::NotAnalysed);
  }
  return LeakFinder(base, target, final, options, lastLocations, limits).run();
}

}  // namespace findings
}  // namespace ovrelin
