// Brings the node layout of newer V8 snapshots to the one the model reads.
#ifndef OVRELIN_PARSER_NODE_LAYOUT_H_
#define OVRELIN_PARSER_NODE_LAYOUT_H_

#include <optional>
#include <string>

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

// V8 writes "trace_node_id" only when allocation tracking was on. When the
// node fields lack it (and have the five before it), inserts a zero word at
// position 5 of every node and the name at position 5 of the fields, and
// moves every to_node word, every node index of the "locations" and every
// script node index of the "scopes", to the new node size. Later fields such as
// "detachedness" keep their values after it. Returns whether it changed
// the record.
bool insertTraceNodeIdField(Snapshot& record);

// What insertTraceNodeIdField() would allocate on top of what `record`
// holds while it works: the nodes' new block, when theirs has no room,
// and the field's name. 0 when it would not change the record.
uint64_t traceNodeIdFieldBytes(const Snapshot& record);

// Sorts the record's numbers of "nodes" past 32 bits into its wide self
// sizes and ids, by node ordinal, as the node fields name their positions
// (run it before the layout changes). Gives the failure's message when
// such a number is in another field: no type, name, count or trace index
// goes past 32 bits. O(wide numbers).
std::optional<std::string> resolveWideNodeNumbers(Snapshot& record);

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_NODE_LAYOUT_H_
