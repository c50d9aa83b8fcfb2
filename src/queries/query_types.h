// The results of the queries over an analysed snapshot: plain values that
// copy the model's facts, so they outlive the model and cross threads.
#ifndef OVRELIN_QUERIES_QUERY_TYPES_H_
#define OVRELIN_QUERIES_QUERY_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrelin {
namespace queries {

// The node field "detachedness"; Absent when the snapshot has no such field.
enum class Detachedness { Absent, Unknown, Attached, Detached };

// What "largest" means for the objects of a class.
enum class ObjectOrder { RetainedSize, SelfSize };

// The roots an object's distance counts from: the user's (the global
// object, a page's document), or only the engine's (GC roots, embedder
// roots: every root of a Chromium snapshot), or none strongly.
enum class DistanceFrom { None, UserRoots, EngineRoots };

// A position in a script as editors show it: line and column from 1.
struct SourceLocation {
  uint32_t scriptId = 0;
  std::string script;  // as the snapshot names it; empty for eval code or a script no node names
  uint64_t line = 0;
  uint64_t column = 0;
};

struct ObjectInfo {
  uint32_t nodeIndex = 0;  // into the model's nodes, for follow-up queries; not serialised
  uint64_t id = 0;
  std::string className;  // as the class table names it
  std::string name;
  std::string type;
  uint64_t selfSize = 0;
  uint64_t retainedSize = 0;
  // Edges from the roots it counts from, as users read it: the model's
  // distance without the base of the engine's roots; 0 with DistanceFrom::None.
  uint32_t distance = 0;
  DistanceFrom distanceFrom = DistanceFrom::None;
  Detachedness detachedness = Detachedness::Absent;
  std::optional<SourceLocation> location;  // a closure's function, an object's constructor
};

struct EdgeInfo {
  std::string type;    // the edge type's name, "N/A" when the snapshot names none
  std::string name;    // for edges named by a string
  uint32_t index = 0;  // for "element" and "hidden" edges, which are numbered
  bool hasIndex = false;
  std::string label;  // the step as a JavaScript user reads it: .handlers, [3], ctx, (internal) context
};

// One holder and the edge by which it holds the next object.
struct Retainer {
  ObjectInfo holder;
  EdgeInfo edge;
};

struct ClassObjects {
  std::string className;
  uint32_t count = 0;  // every object of the class in scope; `objects` may list fewer
  std::vector<ObjectInfo> objects;
};

struct LargestObject {
  ObjectInfo object;
  uint64_t dominatorId = 0;
};

struct ObjectRetainers {
  ObjectInfo object;
  std::vector<Retainer> retainers;
};

// A path runs from the synthetic root: each step is a holder and the edge to
// the next step's holder, the last step's edge leading to the object.
using RetainerPath = std::vector<Retainer>;

struct RetainerPaths {
  ObjectInfo object;
  // The shortest path first, then those through other first retainers. Empty
  // when no root reaches the object strongly; weakRetainers say what holds it.
  std::vector<RetainerPath> paths;
  bool strong = true;
  std::vector<Retainer> weakRetainers;
  std::vector<uint64_t> ignored;  // the ids the paths avoid
};

// A primitive that an object holds, as JavaScript shows it: a string's
// text, a number's value (when the snapshot names heap numbers by value),
// true or false.
struct PrimitiveValue {
  enum class Kind { None, String, Number, Boolean };
  Kind kind = Kind::None;
  std::string text;  // a string's
  double number = 0;
  bool boolean = false;
};

// One edge of an object and what it leads to.
struct OutgoingEdge {
  EdgeInfo edge;
  ObjectInfo target;
  PrimitiveValue value;
};

struct ObjectEdges {
  ObjectInfo object;
  std::vector<OutgoingEdge> edges;  // a page of them, by the target's retained size
  uint32_t count = 0;               // every edge of the object
};

struct DominatorChain {
  ObjectInfo object;
  std::vector<ObjectInfo> dominators;  // the immediate dominator first, the root last
};

// A class of the newer of two snapshots and its object whose retained size
// grew most since the older: a new object by all of it, one matched by id
// by the change of its own.
struct GrownObject {
  std::string className;
  uint32_t newObjects = 0;  // of the class, with ids the older snapshot has not
  int64_t growth = 0;       // the object's retained size less what it retained before
  bool isNew = false;
  ObjectInfo object;
};

// The objects of one class that a later snapshot has and an earlier one
// has not (new), and the other way (deleted), matched by node id.
struct ClassChanges {
  std::string className;
  uint32_t newCount = 0;
  uint32_t deletedCount = 0;
  std::vector<ObjectInfo> newObjects;      // of the later snapshot, largest retained size first
  std::vector<ObjectInfo> deletedObjects;  // of the earlier one, likewise
};

// Sizes in bytes over every node of the snapshot, whatever the class table's
// scope, each node counted by its type.
struct HeapStatistics {
  uint64_t totalSize = 0;
  uint32_t objectCount = 0;
  uint64_t nativeSize = 0;
  uint64_t codeSize = 0;
  uint64_t stringsSize = 0;
  uint64_t jsArraysSize = 0;
  uint64_t systemSize = 0;  // the engine's own objects, of type "hidden"
  int64_t otherSize = 0;    // the total less the five parts; arrays may count a backing store twice
  // Native memory that the snapshot says no node accounts for ("extra_native_bytes"); not in the total.
  uint64_t extraNativeBytes = 0;
};

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_QUERY_TYPES_H_
