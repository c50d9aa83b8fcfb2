/*
 * Loads a snapshot file into a record and an analysed model, then answers class, detached,
 * allocation-site and diff queries from the two. Loading reads the file, checks the memory budget,
 * patches the node layout if asked and initialises the model, in that order, and gives an object
 * only when every stage succeeds. In the queries a scope becomes a set of objects through
 * objectSetOf() and a naming becomes class keys through classKeys(), where null stands for the
 * model's own; the model then does the grouping.
 */
#include "analysed_snapshot.h"

#include <algorithm>
#include <istream>
#include <string>
#include <thread>
#include <unordered_map>

#include "../parser/node_layout.h"
#include "../queries/allocation_stack.h"
#include "../queries/dom_class.h"
#include "../util.h"
#include "../worker/heap_snapshot_node.h"
#include "api.h"
#include "progress_line.h"
#include "snapshot_input.h"

namespace ovrelin {
namespace api {

const char* const kUnknownKeyMessage = "Snapshot JSON parser: encountered unknown key";

unsigned threadCount(const ReadOptions& options) {
  constexpr unsigned kDefaultMost = 8;
  // A count given by the caller is not capped; the limit of 8 binds only the default, so 32 cores
  // give 8 threads and 4 cores give 4.
  if (options.threads != 0) return options.threads;
  // hardware_concurrency() may not know (0): one thread then.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultMost);
}
const char* const kNoAllocationTracesMessage =
    "the snapshot has no allocation traces: take it with node --track-heap-objects, or with allocation tracking "
    "started before it (DevTools: Allocation instrumentation on timeline)";

namespace {

constexpr uint32_t kDetached = 2;

// Accepts the nodes whose detachedness word says detached.
class DetachedNodeFilter : public snapshot::HeapSnapshotNodeFilter {
 public:
  DetachedNodeFilter(const std::vector<uint32_t>& nodes, uint32_t offset) : nodes_(nodes), offset_(offset) {}
  // nodeIndex is where the node's fields start in the flat array, not its ordinal: with index 14
  // and offset 6 the word read is 20.
  bool operator()(snapshot::HeapSnapshotNode* node) override { return nodes_[node->nodeIndex + offset_] == kDetached; }

 private:
  // Borrowed, so the filter must not outlive the model whose array it reads.
  const std::vector<uint32_t>& nodes_;
  uint32_t offset_;
};

Result<std::unique_ptr<parser::Snapshot>> readInput(const std::string& path, const ReadOptions& options,
                                                    Diagnostics& diagnostics, ProgressLine* progress) {
  Result<std::unique_ptr<SnapshotInput>> input = SnapshotInput::open(path);
  if (!input.ok()) return Failure{input.message()};
  if (progress != nullptr) input.value()->reportTo(progress);
  // The first bytes are looked at only for Auto; Yes and No are taken at their word.
  const bool gzip = options.gzip == GzipChoice::Auto ? input.value()->startsWithGzipMagic()
                                                     : options.gzip == GzipChoice::Yes;
  // The stream uses the buffer that `input` owns without owning it, so `input` has to live until
  // readSnapshot() returns.
  std::istream stream(input.value().get());
  return readSnapshot(stream, options.maxStringLength, gzip, options.compat, options.maxMemory,
                      &diagnostics, options.terminalSafeDiagnostics, threadCount(options));
}

// About the bytes of the record's number arrays and of the model's own, one
// word per list for each node and edge (edge indexes, retainers, flags,
// retained sizes, dominators, distances): what the model needs at the
// least, known before it is built.
uint64_t modelBytes(const parser::Snapshot& record) {
  const uint64_t nodeFields = record.nodeFields ? record.nodeFields->size() : 0;
  const uint64_t edgeFields = record.edgeFields ? record.edgeFields->size() : 0;
  if (nodeFields == 0 || edgeFields == 0) return 0;  // initialize() refuses such a layout
  const uint64_t nodes = record.nodes->size() / nodeFields;
  const uint64_t edges = record.edges->size() / edgeFields;
  // Capacity rather than size, because room reserved by a growing vector is memory held too.
  const uint64_t recordWords = record.nodes->capacity() + record.edges->capacity();
  // For example 1000 nodes of 7 fields and 3000 edges of 3, with no spare capacity, are 16000
  // record words; 7000 and 6000 more make 29000 words, or 116000 bytes.
  return (recordWords + 7 * nodes + 2 * edges) * sizeof(uint32_t);
}

}  // namespace

Result<ClassScope> parseClassScope(const std::string& text) {
  if (text == "page") return ClassScope::Page;
  if (text == "all") return ClassScope::All;
  if (text == "auto") return ClassScope::Auto;
  return Failure{"needs page, all or auto, not '" + text + "'"};
}

snapshot::ObjectSet objectSetOf(ClassScope scope) {
  return scope == ClassScope::All ? snapshot::ObjectSet::All : snapshot::ObjectSet::PageOwned;
}

Result<std::unique_ptr<AnalysedSnapshot>> AnalysedSnapshot::load(const std::string& path, const ReadOptions& options,
                                                                std::vector<std::string>& warnings) {
  // The constructor is private, which rules out make_unique here.
  std::unique_ptr<AnalysedSnapshot> result(new AnalysedSnapshot());
  result->progress_.verbose = options.verbose;
  result->progress_.terminalSafeNames = options.terminalSafeDiagnostics;
  // This address stays good after load() returns: only the unique_ptr moves, not the object it
  // points to.
  result->progress_.diagnostics = &result->diagnostics_;
  std::unique_ptr<ProgressLine> progress;
  if (options.progress) {
    progress = std::make_unique<ProgressLine>();
    result->progress_.onStep = [line = progress.get()](const char* step) { line->step(step); };
  }
  // The lines are copied out because `result`, which owns them, is destroyed when the failure is
  // returned.
  const auto fail = [&](const std::string& message) {
    warnings = result->diagnostics_.lines();
    return Failure{message};
  };
  Result<std::unique_ptr<parser::Snapshot>> parsed = readInput(path, options, result->diagnostics_, progress.get());
  if (!parsed.ok()) return fail(parsed.message());
  result->record_ = std::move(parsed.value());
  parser::Snapshot& record = *result->record_;
  // The read kept to the budget; the model would take more besides.
  if (options.maxMemory != 0 && modelBytes(record) > options.maxMemory) {
    return Failure{parser::kMemoryBudgetMessage + std::to_string(options.maxMemory) + " bytes"};
  }
  // A field inserted into the layout can shift the ones after it, so this must come before the
  // detachedness lookup and before the model is built from the record.
  if (options.compat) parser::insertTraceNodeIdField(record);
  result->detachednessOffset_ = indexOf(*record.nodeFields, "detachedness");
  result->model_ = std::make_unique<snapshot::JSHeapSnapshot>(record, result->progress_);
  result->model_->setThreads(threadCount(options));
  std::unique_ptr<MaybeError> initialized(result->model_->initialize());
  // The callback holds a bare pointer to the progress line, which dies with this function while
  // progress_ lives on in the result. It must be cleared before the object is handed out.
  result->progress_.onStep = nullptr;
  if (initialized->failed) return fail(initialized->message);
  warnings = result->diagnostics_.lines();
  return result;
}

Result<std::unique_ptr<AnalysedSnapshot>> AnalysedSnapshot::load(const std::string& path, const ReadOptions& options) {
  std::vector<std::string> dropped;
  return load(path, options, dropped);
}

bool AnalysedSnapshot::hasPageOwnedNodes() const {
  // The answer is not kept: the scan stops at the first page object, but a snapshot without one is
  // read to the end on each call, and so on each resolve() of Auto.
  for (uint32_t flags : model_->flags) {
    if (flags & snapshot::nodeFlagPageObject) return true;
  }
  return false;
}

size_t AnalysedSnapshot::footprint() const {
  const snapshot::JSHeapSnapshot& model = *model_;
  size_t words = 0;
  for (const std::vector<uint32_t>* list :
       {&model.nodes, &model.containmentEdges, &model.firstEdgeIndexes, &model.retainingNodes, &model.retainingEdges,
        &model.firstRetainerIndex, &model.flags, &model.retainedSizes, &model.firstDominatedNodeIndex,
        &model.dominatedNodes}) {
    words += list->capacity();
  }
  // Added apart from the list above, which takes only uint32_t vectors; the return line still
  // counts a distance as four bytes.
  words += model.nodeDistances.capacity();
  return words * sizeof(uint32_t);
}

ClassScope AnalysedSnapshot::resolve(ClassScope scope) const {
  if (scope != ClassScope::Auto) return scope;
  return hasPageOwnedNodes() ? ClassScope::Page : ClassScope::All;
}

std::unique_ptr<snapshot::ClassKeys> AnalysedSnapshot::classKeys(ClassNaming naming) const {
  if (naming == ClassNaming::Model) return nullptr;
  auto keys = std::make_unique<snapshot::ClassKeys>(
      queries::domClassKeys(*model_, detachednessOffset_, naming == ClassNaming::DomMarkup));
  // No class renamed (no DOM element, as in Node.js snapshots): the model's own keys serve.
  if (keys->names.empty()) return nullptr;
  return keys;
}

ClassReport AnalysedSnapshot::classes(ClassScope scope, ClassNaming naming) {
  ClassReport report;
  report.scope = resolve(scope);
  // Held in a local so that the bare pointer passed below stays valid during the call.
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(naming);
  report.classes = std::move(*extractAggregateInfo(*model_, objectSetOf(report.scope), keys.get()));
  return report;
}

Result<DetachedReport> AnalysedSnapshot::detachedClasses(ClassNaming naming) {
  if (!hasDetachedness()) return Failure{"the snapshot has no detachedness field"};
  // The check above has ruled out -1, which this cast would turn into 4294967295.
  DetachedNodeFilter filter(model_->nodes, static_cast<uint32_t>(detachednessOffset_));
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(naming);
  // Detached nodes are owned by no page.
  std::unique_ptr<snapshot::Aggregates> classes =
      model_->aggregates(true, "detached", filter, snapshot::ObjectSet::All, keys.get());
  DetachedReport report;
  report.classes = std::move(*infoTable(*classes));
  return report;
}

Result<AllocationSiteReport> AnalysedSnapshot::allocationSites(ClassScope scope, ClassNaming naming) {
  // The stacks come from the record, not the model, so the record is needed after loading for this
  // query too.
  const queries::AllocationStacks stacks(*record_);
  if (!stacks.available()) return Failure{kNoAllocationTracesMessage};
  AllocationSiteReport report;
  report.scope = resolve(scope);
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(naming);
  snapshot::PassThruNodeFilter allNodes;
  const std::unique_ptr<snapshot::Aggregates> classes =
      model_->aggregates(false, "allocationSites", allNodes, objectSetOf(report.scope), keys.get());
  std::unordered_map<queries::AllocationSite, size_t> groupOfSite;
  for (const auto& entry : classes->byClassName) {
    // Sites are grouped within one class: the same site under two classes gives two groups.
    groupOfSite.clear();
    for (const uint32_t nodeIndex : entry.second->nodeIndexes) {
      const uint32_t traceNodeId = queries::traceNodeIdOf(*model_, nodeIndex);
      // The size is the index a new group would get. With three groups so far, a new site is
      // stored as 3 and the push below creates group 3; a later node of that site finds 3 and the
      // offered size is ignored. Nothing may be pushed between these two steps.
      const auto found = groupOfSite.emplace(stacks.siteOf(traceNodeId), report.groups.size());
      if (found.second) report.groups.push_back({entry.first, 0, 0, stacks.stackOf(traceNodeId)});
      // Taken after the push, which may move the groups in memory, and used only within this pass.
      AllocationSiteGroup& group = report.groups[found.first->second];
      ++group.count;
      group.shallowSize += model_->nodes[nodeIndex + model_->nodeSelfSizeOffset];
    }
  }
  return report;
}

SnapshotDiffReport diffSnapshots(AnalysedSnapshot& older, AnalysedSnapshot& newer, ClassScope scope, bool objects,
                                 ClassNaming naming) {
  // The scope is not resolved here, since Auto could mean Page for one snapshot and All for the
  // other; both sides must count by the same rule.
  const snapshot::ObjectSet counted = objectSetOf(scope);
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = older.classKeys(naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = newer.classKeys(naming);
  SnapshotDiffReport report;
  report.scope = scope;
  report.classes = Ovrelin(older.model(), newer.model()).diff(counted, olderKeys.get(), newerKeys.get());
  // objectDiff() builds both sets of class keys again, so asking for objects repeats the naming
  // work.
  if (objects) report.objects = std::make_unique<snapshot::OwnedSnapshotDiff>(objectDiff(older, newer, scope, naming));
  return report;
}

snapshot::OwnedSnapshotDiff objectDiff(AnalysedSnapshot& older, AnalysedSnapshot& newer, ClassScope scope,
                                      ClassNaming naming) {
  const snapshot::ObjectSet counted = objectSetOf(scope);
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = older.classKeys(naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = newer.classKeys(naming);
  const snapshot::OwnedAggregatesForDiff base = older.model().buildAggregatesForDiff(counted, olderKeys.get());
  // Holds bare pointers into `base`, which must therefore stay alive until buildSnapshotDiff() has
  // returned.
  snapshot::AggregatesForDiff borrowed;
  for (const auto& entry : base) borrowed.emplace(entry.first, entry.second.get());
  return newer.model().buildSnapshotDiff(borrowed, counted, newerKeys.get());
}

}  // namespace api
}  // namespace ovrelin
