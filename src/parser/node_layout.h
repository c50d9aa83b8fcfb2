// Brings the node layout of newer V8 snapshots to the one the model reads.
#ifndef OVRELIN_PARSER_NODE_LAYOUT_H_
#define OVRELIN_PARSER_NODE_LAYOUT_H_

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

// V8 writes "trace_node_id" only when allocation tracking was on. When the
// node fields lack it (and have the five before it), inserts a zero word at
// position 5 of every node and the name at position 5 of the fields, and
// moves every to_node word, and every node index of the "locations", to
// the new node size. Later fields such as
// "detachedness" keep their values after it. Returns whether it changed
// the record.
bool insertTraceNodeIdField(Snapshot& record);

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_NODE_LAYOUT_H_
