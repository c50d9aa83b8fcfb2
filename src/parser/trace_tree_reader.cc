/*
 * Turns the nested arrays of a trace tree, fed in as parse events, into two flat lists without
 * recursion. Each open array has a level on a stack, which tracks one node at a time. After begin,
 * a number starts or extends the innermost node, and an opening array becomes its children list.
 * Closing the outermost array gives Done; a node out of shape gives Malformed.
 */
#include "trace_tree_reader.h"

namespace ovrelin {
namespace parser {

void TraceTreeReader::begin(std::vector<uint32_t>& fields, std::vector<uint32_t>& parents, uint32_t scalarFields,
                            uint32_t childrenPosition) {
  fields_ = &fields;
  parents_ = &parents;
  scalarFields_ = scalarFields;
  childrenPosition_ = childrenPosition;
  levels_.clear();
}

TraceTreeReader::Step TraceTreeReader::onStartArray() {
  if (!levels_.empty()) {
    // A children list: it belongs to the node being read at this level and
    // sits where the fields put it.
    Level& level = levels_.back();
    if (level.node == kNoTraceParent || level.childrenRead || level.scalars != childrenPosition_) {
      return finish_(Step::Malformed);
    }
    level.childrenRead = true;
  }
  levels_.emplace_back();
  return Step::More;
}

TraceTreeReader::Step TraceTreeReader::onEndArray() {
  // An empty list passes too, since a level with no node yet counts as complete.
  if (levels_.empty() || !nodeComplete_(levels_.back())) return finish_(Step::Malformed);
  levels_.pop_back();
  return levels_.empty() ? finish_(Step::Done) : Step::More;
}

TraceTreeReader::Step TraceTreeReader::onUint(uint32_t value) {
  if (levels_.empty()) return finish_(Step::Malformed);
  Level& level = levels_.back();
  if (nodeComplete_(level)) {
    const size_t depth = levels_.size();
    // The next level out holds the node whose children list is open; its ordinal is already given,
    // so parents precede their children.
    const uint32_t parent = depth == 1 ? kNoTraceParent : levels_[depth - 2].node;
    level.node = static_cast<uint32_t>(parents_->size());
    level.scalars = 0;
    level.childrenRead = false;
    parents_->push_back(parent);
  } else if (level.scalars == childrenPosition_ && !level.childrenRead) {
    return finish_(Step::Malformed);  // a number where the children list belongs
  }
  fields_->push_back(value);
  ++level.scalars;
  return Step::More;
}

TraceTreeReader::Step TraceTreeReader::finish_(Step step) {
  fields_ = nullptr;
  parents_ = nullptr;
  levels_.clear();
  levels_.shrink_to_fit();
  return step;
}

}  // namespace parser
}  // namespace ovrelin
