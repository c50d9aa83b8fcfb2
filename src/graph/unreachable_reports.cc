/*
 * Turns the result of the retention search into diagnostic text. reportUnreachableNodes() sorts
 * nodes into two lists by their preorder numbers and hands each list to its writer. A writer moves
 * one node view from ordinal to ordinal, adds a line per node, and lets flushReportBatch() write
 * out full batches; what remains goes out after the loop. Only the report on weakly held nodes
 * depends on verbose.
 */
#include "unreachable_reports.h"

#include <cstring>
#include <memory>
#include <string>

#include "../diagnostics.h"
#include "../utf8.h"
#include "../worker/heap_snapshot_node.h"
#include "../worker/heap_snapshot_retainer_edge.h"
#include "../worker/heap_snapshot_retainer_edge_iterator.h"

namespace ovrelin {
namespace graph {

namespace {

// V8 writes at most 1024 characters of a string as its name (up to 3072
// bytes of UTF-8), so no name of a snapshot it wrote is cut.
constexpr size_t kReportNameLimit = 4096;
// Counts lines, the title among them: the first batch is the title and 1023 nodes, a later full
// one 1024 nodes.
constexpr size_t kReportBatchLines = 1024;

// A name of the string table, read in place so that a long one costs only
// what is kept of it.
std::string reportName(const char* name) { return std::string(name, strnlen(name, kReportNameLimit)); }
std::string reportName(const std::string& name) { return name.substr(0, kReportNameLimit); }

// Keeps a reference to the model, which must outlive it.
class ReportNames {
 public:
  explicit ReportNames(const snapshot::HeapSnapshot& model) : model_(model) {}

  template <typename Name>
  std::string shown(const Name& name) const {
    // The cut comes first, so terminalSafe() gets 4096 bytes at most, however long the name is.
    return model_.progress.terminalSafeNames ? terminalSafe(reportName(name)) : reportName(name);
  }
  // Takes the position of the node's first field in `nodes`, not its ordinal.
  std::string ofNode(uint32_t nodeIndex) const {
    return shown(model_.strings[model_.nodes[nodeIndex + model_.nodeNameOffset]]);
  }

 private:
  const snapshot::HeapSnapshot& model_;
};

// Writes the lines so far and drops them, once there are enough of them;
// the title is the first line and goes with the first batch.
void flushReportBatch(snapshot::HeapSnapshotProblemReport& report, Diagnostics* sink) {
  if (report.lines.size() < kReportBatchLines) return;
  writeDiagnostic(sink, report.toString());
  report.lines.clear();
}

}  // namespace

void reportWeaklyHeldNodes(snapshot::HeapSnapshot& model, uint32_t unreachedCount,
                           const std::vector<uint32_t>& weaklyHeld) {
  // Repeats the test of reportUnreachableNodes() for callers that come here directly.
  if (!model.progress.verbose) return;
  const ReportNames names(model);
  std::unique_ptr<snapshot::HeapSnapshotNode> node = model.createNode(0);
  snapshot::HeapSnapshotProblemReport weakReport("Heap snashot: " + std::to_string(unreachedCount) +
                                                 " nodes are unreachable " +
                                                 "from the root. The following nodes have only weak retainers:");
  for (uint32_t ordinal : weaklyHeld) {
    // Moves the one view instead of creating a node per line: with 7 fields per node, ordinal 3
    // starts at index 21.
    node->nodeIndex = ordinal * model.nodeFieldCount;
    std::string line = names.ofNode(node->nodeIndex) + " @" + std::to_string(node->id()) + " weak retainers: ";
    for (std::unique_ptr<snapshot::HeapSnapshotRetainerEdgeIterator> retainers = node->retainers();
         retainers->hasNext(); retainers->next()) {
      auto* retainer = static_cast<snapshot::HeapSnapshotRetainerEdge*>(retainers->item());
      snapshot::HeapSnapshotNode* retainingNode = retainer->node();
      line += names.ofNode(retainingNode->nodeIndex) + " @" + std::to_string(retainingNode->id()) + "." +
              names.shown(retainer->name()) + ", ";
    }
    weakReport.addError(std::move(line));
    flushReportBatch(weakReport, model.progress.diagnostics);
  }
  // Writes what the last flush left, fewer than 1024 lines.
  writeDiagnostic(model.progress.diagnostics, weakReport.toString() + "\n");
}

// Has no test of verbose: these nodes are reported either way.
void reportLeftOverNodes(snapshot::HeapSnapshot& model, const std::vector<uint32_t>& leftOver) {
  const ReportNames names(model);
  std::unique_ptr<snapshot::HeapSnapshotNode> node = model.createNode(0);
  snapshot::HeapSnapshotProblemReport leftReport("Still found " + std::to_string(leftOver.size()) +
                                                 " unreachable nodes in heap snapshot:");
  for (uint32_t ordinal : leftOver) {
    node->nodeIndex = ordinal * model.nodeFieldCount;
    leftReport.addError(names.ofNode(node->nodeIndex) + " @" + std::to_string(node->id()));
    flushReportBatch(leftReport, model.progress.diagnostics);
  }
  writeDiagnostic(model.progress.diagnostics, leftReport.toString());
}

// With 10 nodes, reachedFromRoot 7 and 9 preorder entries, the first title says 3 nodes are
// unreachable. Numbers 7 and 8 came through the root's extra successors, and the one node without
// a number is left over.
void reportUnreachableNodes(snapshot::HeapSnapshot& model, const RetentionDfs& search) {
  const uint32_t nodeCount = model.nodeCount;
  if (search.reachedFromRoot == nodeCount) return;
  // The retainers are looked at only when the report will be written.
  if (model.progress.verbose) {
    std::vector<uint32_t> weaklyHeld;
    for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
      const uint32_t number = search.numbers[ordinal];
      const bool reachedFromRoot = number != RetentionDfs::kNotReached && number < search.reachedFromRoot;
      if (!reachedFromRoot && model.hasOnlyWeakRetainers_(ordinal)) weaklyHeld.push_back(ordinal);
    }
    reportWeaklyHeldNodes(model, nodeCount - search.reachedFromRoot, weaklyHeld);
  }
  // The preorder has one entry per numbered node, so at full length no node is left over.
  if (search.preorder.size() == nodeCount) return;
  std::vector<uint32_t> leftOver;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (search.numbers[ordinal] == RetentionDfs::kNotReached) leftOver.push_back(ordinal);
  }
  reportLeftOverNodes(model, leftOver);
}

}  // namespace graph
}  // namespace ovrelin
