#include "class_queries.h"

#include <cstring>

#include <unordered_map>

#include "../api/api.h"
#include "../worker/heap_snapshot_node.h"
#include "dom_class.h"

namespace ovrelin {
namespace queries {

namespace {

// Accepts the nodes whose detachedness word says detached.
class DetachedNodeFilter : public snapshot::HeapSnapshotNodeFilter {
 public:
  DetachedNodeFilter(const std::vector<uint32_t>& nodes, uint32_t offset) : nodes_(nodes), offset_(offset) {}
  bool operator()(snapshot::HeapSnapshotNode* node) override { return nodes_[node->nodeIndex + offset_] == kDetached; }

 private:
  const std::vector<uint32_t>& nodes_;
  uint32_t offset_;
};

}  // namespace

std::unique_ptr<snapshot::ClassKeys> classKeys(const api::AnalysedSnapshot& snapshot, ClassNaming naming) {
  if (naming == ClassNaming::Model) return nullptr;
  auto keys = std::make_unique<snapshot::ClassKeys>(
      domClassKeys(snapshot.model(), snapshot.detachednessOffset(), naming == ClassNaming::DomMarkup));
  // No class renamed (no DOM element, as in Node.js snapshots): the model's own keys serve.
  if (keys->names.empty()) return nullptr;
  return keys;
}

ClassReport classes(api::AnalysedSnapshot& snapshot, Scope scope, ClassNaming naming) {
  ClassReport report;
  report.scope = snapshot.resolve(scope);
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  report.classes = std::move(*api::extractAggregateInfo(snapshot.model(), report.scope, keys.get()));
  return report;
}

std::optional<api::Failure> classTablesRefusal(const api::AnalysedSnapshot& snapshot,
                                               std::initializer_list<const api::AggregateInfoTable*> tables,
                                               uint64_t moreRecords) {
  uint64_t records = moreRecords;
  uint64_t textBytes = 0;
  for (const api::AggregateInfoTable* table : tables) {
    records += table->size();
    for (const auto& entry : *table) textBytes += 2 * entry.first.size();
  }
  return snapshot.answerLimits().refusal(records, textBytes);
}

api::Result<DetachedReport> detachedClasses(api::AnalysedSnapshot& snapshot, ClassNaming naming) {
  if (!snapshot.hasDetachedness()) return api::Failure::of(FailureKind::NoDetachedness);
  DetachedNodeFilter filter(snapshot.model().nodes, static_cast<uint32_t>(snapshot.detachednessOffset()));
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  // Detached nodes are owned by no page.
  std::unique_ptr<snapshot::Aggregates> classes =
      snapshot.model().aggregates(true, "detached", filter, Scope::All, keys.get());
  DetachedReport report;
  report.classes = std::move(*api::infoTable(*classes));
  if (std::optional<api::Failure> refused = classTablesRefusal(snapshot, {&report.classes})) return *refused;
  return report;
}

api::Result<AllocationSiteReport> allocationSites(api::AnalysedSnapshot& snapshot, Scope scope, ClassNaming naming) {
  const AllocationStacks stacks(snapshot.record());
  if (!stacks.available()) return api::Failure::of(FailureKind::NoAllocationTraces);
  snapshot::JSHeapSnapshot& model = snapshot.model();
  AllocationSiteReport report;
  report.scope = snapshot.resolve(scope);
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  snapshot::PassThruNodeFilter allNodes;
  const std::unique_ptr<snapshot::Aggregates> classes =
      model.aggregates(false, "allocationSites", allNodes, report.scope, keys.get());
  std::unordered_map<AllocationSite, size_t> groupOfSite;
  for (const auto& entry : classes->byClassName) {
    groupOfSite.clear();
    for (const uint32_t nodeIndex : entry.second->nodeIndexes) {
      const uint32_t traceNodeId = traceNodeIdOf(model, nodeIndex);
      const auto found = groupOfSite.emplace(stacks.siteOf(traceNodeId), report.groups.size());
      if (found.second) report.groups.push_back({entry.first, 0, 0, stacks.stackOf(traceNodeId)});
      AllocationSiteGroup& group = report.groups[found.first->second];
      ++group.count;
      group.shallowSize += model.nodeSelfSize(nodeIndex);
    }
  }
  uint64_t records = 0;
  uint64_t textBytes = 0;
  for (const AllocationSiteGroup& group : report.groups) {
    records += 1 + group.stack.size();
    textBytes += group.className.size();
    for (const AllocationFrame& frame : group.stack) {
      textBytes += std::strlen(frame.functionName) + std::strlen(frame.scriptName);
    }
  }
  if (std::optional<api::Failure> refused = snapshot.answerLimits().refusal(records, textBytes)) return *refused;
  return report;
}

SnapshotDiffReport diffSnapshots(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope,
                                 bool objects, ClassNaming naming) {
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = classKeys(older, naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = classKeys(newer, naming);
  SnapshotDiffReport report;
  report.scope = scope;
  report.classes = api::Ovrelin(older.model(), newer.model()).diff(scope, olderKeys.get(), newerKeys.get());
  if (objects) report.objects = std::make_unique<snapshot::OwnedSnapshotDiff>(objectDiff(older, newer, scope, naming));
  return report;
}

snapshot::OwnedSnapshotDiff objectDiff(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope,
                                       ClassNaming naming) {
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = classKeys(older, naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = classKeys(newer, naming);
  const snapshot::OwnedAggregatesForDiff base = older.model().buildAggregatesForDiff(scope, olderKeys.get());
  snapshot::AggregatesForDiff borrowed;
  for (const auto& entry : base) borrowed.emplace(entry.first, entry.second.get());
  return newer.model().buildSnapshotDiff(borrowed, scope, newerKeys.get());
}

}  // namespace queries
}  // namespace ovrelin
