#include "analysed_snapshot.h"

#include "../parser/node_layout.h"
#include "../util.h"
#include "../worker/heap_snapshot_node.h"
#include "api.h"

namespace ovrelin {
namespace api {

const char* const kUnknownKeyMessage = "Snapshot JSON parser: encountered unknown key";

namespace {

constexpr uint32_t kDetached = 2;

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

bool parseClassScope(const std::string& text, ClassScope& scope) {
  if (text == "page") {
    scope = ClassScope::Page;
  } else if (text == "all") {
    scope = ClassScope::All;
  } else if (text == "auto") {
    scope = ClassScope::Auto;
  } else {
    return false;
  }
  return true;
}

const char* classScopeName(ClassScope scope) {
  switch (scope) {
    case ClassScope::Page: return "page";
    case ClassScope::All: return "all";
    case ClassScope::Auto: return "auto";
  }
  return "page";
}

std::unique_ptr<AnalysedSnapshot> AnalysedSnapshot::load(const std::string& path, const ReadOptions& options,
                                                         std::string& error) {
  std::unique_ptr<AnalysedSnapshot> result(new AnalysedSnapshot());
  result->progress_.verbose = options.verbose;
  result->parsed_.reset(
      readSnapshotFile(path, options.maxStringLength, options.gzip ? kGzipInputFormat : 0, options.compat,
                       options.maxMemory));
  if (result->parsed_->failed) {
    error = result->parsed_->message;
    return nullptr;
  }
  parser::Snapshot& record = *result->parsed_->value;
  if (options.compat) parser::insertTraceNodeIdField(record);
  result->detachednessOffset_ = indexOf(*record.nodeFields, "detachedness");
  result->model_ = std::make_unique<snapshot::JSHeapSnapshot>(record, result->progress_);
  std::unique_ptr<MaybeError> initialized(result->model_->initialize());
  if (initialized->failed) {
    error = initialized->message;
    return nullptr;
  }
  return result;
}

bool AnalysedSnapshot::hasPageOwnedNodes() const {
  for (uint32_t flags : model_->flags) {
    if (flags & snapshot::nodeFlagPageObject) return true;
  }
  return false;
}

ClassScope AnalysedSnapshot::applyScope(ClassScope scope) {
  if (scope == ClassScope::Auto) scope = hasPageOwnedNodes() ? ClassScope::Page : ClassScope::All;
  model_->aggregateAllObjects = scope == ClassScope::All;
  return scope;
}

std::unique_ptr<AggregateInfoTable> AnalysedSnapshot::detachedClasses() {
  if (!hasDetachedness()) return std::make_unique<AggregateInfoTable>();
  const bool allObjects = model_->aggregateAllObjects;
  model_->aggregateAllObjects = true;  // detached nodes are owned by no page
  DetachedNodeFilter filter(model_->nodes, static_cast<uint32_t>(detachednessOffset_));
  std::unique_ptr<snapshot::Aggregates> classes = model_->aggregates(true, "detached", filter);
  model_->aggregateAllObjects = allObjects;
  return infoTable(*classes);
}

std::string serializeScopedReport(AnalysedSnapshot& snapshot, ClassScope scope) {
  return serializeReport(snapshot.model(), classScopeName(scope), true);
}

}  // namespace api
}  // namespace ovrelin
