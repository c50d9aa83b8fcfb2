// Reads the "trace_tree" section of an allocation-tracked snapshot into flat
// lists. The section nests one array per trace node's children, as deep as
// the deepest recorded stack, so it is read here, apart from the reader's
// two-level state machine.
#ifndef OVRELIN_PARSER_TRACE_TREE_READER_H_
#define OVRELIN_PARSER_TRACE_TREE_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrelin {
namespace parser {

// The parent of a top-level trace node.
constexpr uint32_t kNoTraceParent = 0xFFFFFFFFu;

class TraceTreeReader {
 public:
  enum class Step { More, Done, Malformed };

  // Starts a tree whose nodes have `scalarFields` numbers besides their
  // children list, which comes after the first `childrenPosition` of them.
  // Each node's numbers go to `fields` in order, its parent's ordinal to
  // `parents`. Both lists are borrowed until Done or Malformed.
  void begin(std::vector<uint32_t>& fields, std::vector<uint32_t>& parents, uint32_t scalarFields,
             uint32_t childrenPosition);

  // One event of the section's value each.
  Step onStartArray();
  Step onEndArray();
  Step onUint(uint32_t value);
  // Any other event: the section is not a tree of numbers.
  Step onOther() { return finish_(Step::Malformed); }

  // The bytes its open levels take, and the new block the next
  // onStartArray() would allocate when they are full (0: there is room).
  uint64_t levelBytes() const { return levels_.capacity() * sizeof(Level); }
  uint64_t nextLevelBytes() const {
    if (levels_.size() < levels_.capacity()) return 0;
    return std::max<size_t>(2 * levels_.capacity(), 1) * sizeof(Level);
  }

 private:
  // One open array: the nodes listed in it and the one being read.
  struct Level {
    uint32_t node = kNoTraceParent;  // ordinal of the node being read
    uint32_t scalars = 0;            // its numbers read so far
    bool childrenRead = false;
  };

  bool nodeComplete_(const Level& level) const {
    return level.node == kNoTraceParent || (level.scalars == scalarFields_ && level.childrenRead);
  }
  Step finish_(Step step);

  std::vector<uint32_t>* fields_ = nullptr;
  std::vector<uint32_t>* parents_ = nullptr;
  uint32_t scalarFields_ = 0;
  uint32_t childrenPosition_ = 0;
  std::vector<Level> levels_;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_TRACE_TREE_READER_H_
