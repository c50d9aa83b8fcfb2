#include "analysed_snapshot.h"

#include <algorithm>
#include <istream>
#include <string>
#include <thread>

#include "../graph/parallel.h"
#include "../graph/pipeline.h"
#include "../parser/node_layout.h"
#include "../queries/allocation_stack.h"
#include "../util.h"
#include "api.h"
#include "progress_line.h"
#include "snapshot_input.h"

namespace ovrelin {
namespace api {

const char* const kUnknownKeyMessage = "Snapshot JSON parser: encountered unknown key";

unsigned threadCount(const ReadOptions& options) {
  // hardware_concurrency() may not know (0): one thread then.
  const unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  return graph::chunkedThreads(threads);
}

namespace {

Result<std::unique_ptr<parser::Snapshot>> readInput(const std::string& path, const ReadOptions& options,
                                                    Diagnostics& diagnostics, ProgressLine* progress) {
  Result<std::unique_ptr<SnapshotInput>> input = SnapshotInput::open(path);
  if (!input.ok()) return input.failure();
  if (progress != nullptr) input.value()->reportTo(progress);
  const bool gzip =
      options.gzip == GzipChoice::Auto ? input.value()->startsWithGzipMagic() : options.gzip == GzipChoice::Yes;
  std::istream stream(input.value().get());
  return readSnapshot(stream, options.maxStringLength, gzip, options.compat, options.maxMemory, &diagnostics,
                      options.terminalSafeDiagnostics, threadCount(options), true, true);
}

// The nodes and edges of `record`, as the model will count them.
uint64_t nodeCountOf(const parser::Snapshot& record) {
  const uint64_t fields = record.nodeFields->size();
  return fields == 0 ? 0 : record.nodes->size() / fields;
}
uint64_t edgeCountOf(const parser::Snapshot& record) {
  const uint64_t fields = record.edgeFields->size();
  return fields == 0 ? 0 : record.edges->size() / fields;
}

// The most a load holds with one thread once `record` is read: the record,
// what the model allocates beyond it, and the location table that the
// first query showing a location builds.
uint64_t loadPeakBytes(const parser::Snapshot& record) {
  return parser::heldBytes(record) +
         graph::modelBytesBeyondRecord(nodeCountOf(record), edgeCountOf(record), record.strings->size()) +
         queries::SourceLocations::mostBytes(record);
}

// As many of `threads` as the budget has room for, with their scratch
// besides the model; one thread needs none.
unsigned threadsWithinBudget(unsigned threads, const parser::Snapshot& record, uint64_t maxMemory) {
  if (maxMemory == 0 || record.nodeFields->empty()) return threads;
  const uint64_t classSlots = record.strings->size() + record.metaNodeTypes->first->size();
  const uint64_t least = loadPeakBytes(record);
  while (threads > 1 && least + graph::threadScratchBytes(threads, nodeCountOf(record), classSlots) > maxMemory) {
    --threads;
  }
  return threads;
}

bool anyPageOwned(const snapshot::HeapSnapshot& model) {
  for (uint32_t flags : model.flags) {
    if (flags & snapshot::nodeFlagPageObject) return true;
  }
  return false;
}

// The answer cache's bound when a sixteenth of the model is less.
constexpr uint64_t kLeastAnswerCacheBytes = 1 << 20;

}  // namespace

Result<Scope> parseScope(const std::string& text) {
  if (const std::optional<Scope> scope = scopeNamed(text)) return *scope;
  return Failure("needs page, all or auto, not '" + text + "'");
}

Result<std::unique_ptr<AnalysedSnapshot>> AnalysedSnapshot::load(const std::string& path, const ReadOptions& options,
                                                                 std::vector<std::string>& warnings) {
  std::unique_ptr<AnalysedSnapshot> result(new AnalysedSnapshot());
  result->maxMemory_ = options.maxMemory;
  result->longestAnswerText_ = options.longestAnswerText;
  result->progress_.verbose = options.verbose;
  result->progress_.terminalSafeNames = options.terminalSafeDiagnostics;
  result->progress_.diagnostics = &result->diagnostics_;
  std::unique_ptr<ProgressLine> progress;
  if (options.progress) {
    progress = std::make_unique<ProgressLine>();
    result->progress_.onStep = [line = progress.get()](const char* step) { line->step(step); };
  }
  const auto fail = [&](const Failure& failure) {
    warnings = result->diagnostics_.lines();
    return failure;
  };
  Result<std::unique_ptr<parser::Snapshot>> parsed = readInput(path, options, result->diagnostics_, progress.get());
  if (!parsed.ok()) return fail(parsed.failure());
  result->record_ = std::move(parsed.value());
  parser::Snapshot& record = *result->record_;
  // While the node fields still name the positions the reader saw.
  if (std::optional<std::string> wide = parser::resolveWideNodeNumbers(record)) {
    return fail(Failure(FailureKind::Parse, *wide));
  }
  // The read kept to the budget; the inserted node field and then the
  // model would take more besides.
  const auto overBudget = [&](uint64_t bytes) { return options.maxMemory != 0 && bytes > options.maxMemory; };
  const Failure budgetFailure = Failure::of(FailureKind::MemoryBudget, {std::to_string(options.maxMemory)});
  if (options.compat) {
    if (overBudget(parser::heldBytes(record) + parser::traceNodeIdFieldBytes(record))) return fail(budgetFailure);
    parser::insertTraceNodeIdField(record);
  }
  if (std::optional<Failure> tooLarge = checkIndexable(record, options.mostIndexedWords)) return fail(*tooLarge);
  if (overBudget(loadPeakBytes(record))) return fail(budgetFailure);
  result->detachednessOffset_ = indexOf(*record.nodeFields, "detachedness");
  // Before the model takes the record's arrays over.
  const unsigned threads = threadsWithinBudget(threadCount(options), record, options.maxMemory);
  result->model_ = std::make_unique<snapshot::JSHeapSnapshot>(record, result->progress_);
  result->model_->setThreads(threads);
  std::unique_ptr<MaybeError> initialized(result->model_->initialize());
  result->progress_.onStep = nullptr;
  if (initialized->failed) return fail(Failure(FailureKind::InconsistentSnapshot, initialized->message));
  // Otherwise they would read as "no allocation trace" without a word.
  if (!queries::AllocationStacks(record).indexesInRange(*result->model_)) {
    result->diagnostics_.add(std::string(queries::kTraceIndexOutOfRange) + "\n");
  }
  result->hasPageOwnedNodes_ = anyPageOwned(*result->model_);
  result->answers_ = AnswerCache(std::max<uint64_t>(kLeastAnswerCacheBytes, result->footprint() / 16));
  result->indexNodeIds_(options.indexNodeIds);
  warnings = result->diagnostics_.lines();
  return result;
}

Result<std::unique_ptr<AnalysedSnapshot>> AnalysedSnapshot::load(const std::string& path, const ReadOptions& options) {
  std::vector<std::string> dropped;
  return load(path, options, dropped);
}

void AnalysedSnapshot::indexNodeIds_(bool sorted) {
  using Lookup = queries::NodeIdIndex::Lookup;
  const bool room = queries::NodeIdIndex::buildBytes(model_->nodeCount) <= answerLimits().room;
  nodeIds_ = std::make_unique<const queries::NodeIdIndex>(*model_, sorted && room ? Lookup::Sorted : Lookup::Walk);
}

size_t AnalysedSnapshot::footprint() const {
  const snapshot::JSHeapSnapshot& model = *model_;
  size_t words = 0;
  for (const std::vector<uint32_t>* list :
       {&model.nodes, &model.containmentEdges, &model.firstEdgeIndexes, &model.retainingNodes, &model.retainingEdges,
        &model.firstRetainerIndex, &model.flags, &model.firstDominatedNodeIndex, &model.dominatedNodes}) {
    words += list->capacity();
  }
  words += model.nodeDistances.capacity();
  if (model.dominatorsTree) words += model.dominatorsTree->capacity();
  return words * sizeof(uint32_t) + model.retainedSizes.capacity() * sizeof(uint64_t);
}

uint64_t AnalysedSnapshot::heldBytes() const {
  // The location table once built, else the most its build will hold.
  const uint64_t locations = locations_ ? locations_->heldBytes() : queries::SourceLocations::mostBytes(*record_);
  const uint64_t nodeIds = nodeIds_ != nullptr ? nodeIds_->bytes() : 0;
  return footprint() + model_->strings.capacity() * sizeof(char*) + parser::heldBytes(*record_) + locations + nodeIds +
         answers_.bytes();
}

AnswerLimits AnalysedSnapshot::answerLimits() const {
  AnswerLimits limits;
  limits.budget = maxMemory_;
  limits.longestText = longestAnswerText_;
  if (maxMemory_ != 0) {
    const uint64_t held = heldBytes();
    limits.room = held < maxMemory_ ? maxMemory_ - held : 0;
  }
  return limits;
}

const queries::SourceLocations& AnalysedSnapshot::locations() const {
  if (!locations_) {
    locations_ = std::make_unique<queries::SourceLocations>(*record_, *model_);
    // Read into the table: the record's words are not needed again.
    std::vector<uint32_t>().swap(*record_->locations);
  }
  return *locations_;
}

Scope AnalysedSnapshot::resolve(Scope scope) const {
  if (scope != Scope::Auto) return scope;
  return hasPageOwnedNodes() ? Scope::Page : Scope::All;
}

}  // namespace api
}  // namespace ovrelin
