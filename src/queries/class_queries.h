// The class tables of an analysed snapshot as the host surfaces ask for
// them: by scope and by the naming of DOM classes, the detached nodes'
// classes, the classes by allocation site, and the diff of two snapshots.
#ifndef OVRELIN_QUERIES_CLASS_QUERIES_H_
#define OVRELIN_QUERIES_CLASS_QUERIES_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../api/aggregate.h"
#include "../api/analysed_snapshot.h"
#include "../api/diff.h"
#include "../api/result.h"
#include "../scope.h"
#include "allocation_stack.h"
#include "query_types.h"

namespace ovrelin {
namespace queries {

// How a query names classes: DOM elements as the model does (aggregate()'s
// names), or by tag or by their whole markup, detached ones apart; and,
// byLocation, objects of one name apart by their constructor's location,
// `Name (script:line:column)`, as the developer tools' class keys do.
struct ClassNaming {
  enum Dom { Model, DomTag, DomMarkup };
  // NOLINTNEXTLINE(google-explicit-constructor): a DOM naming alone is a naming.
  ClassNaming(Dom domNaming = Model, bool splitByLocation = false) : dom(domNaming), byLocation(splitByLocation) {}
  Dom dom;
  bool byLocation;
};

// The class table of one snapshot and the scope it counted, Page or All.
struct ClassReport {
  api::AggregateInfoTable classes;
  Scope scope = Scope::Page;
};

// The classes of the nodes marked detached.
struct DetachedReport {
  api::AggregateInfoTable classes;
};

// The objects of one class allocated at one site (the top frame of their
// allocation stack), and the whole stack of the first of them, top frame
// first; empty when they have no trace. The frames' texts are the record's.
struct AllocationSiteGroup {
  std::string className;
  uint32_t count = 0;
  uint64_t shallowSize = 0;
  // Where the objects' code is (a closure's function, an object's
  // constructor), when the snapshot records it and it is the same for all.
  std::optional<SourceLocation> location;
  std::vector<AllocationFrame> stack;
};

// Every class of a scope by allocation site, in no particular order.
struct AllocationSiteReport {
  std::vector<AllocationSiteGroup> groups;
  Scope scope = Scope::Page;  // Page or All
};

// The class diff of two snapshots and, when asked for, the object diff.
struct SnapshotDiffReport {
  Scope scope = Scope::Page;  // Page or All
  std::unique_ptr<api::DiffResult> classes;
  std::unique_ptr<snapshot::OwnedSnapshotDiff> objects;  // null: not asked for
};

// The failure of `tables` (with as many more records as `moreRecords`) as
// the answer of a query on `snapshot`, when they pass what its budget
// leaves or the longest string (AnalysedSnapshot::answerLimits()): a class
// table may hold a record for each node of the snapshot.
std::optional<api::Failure> classTablesRefusal(const api::AnalysedSnapshot& snapshot,
                                               std::initializer_list<const api::AggregateInfoTable*> tables,
                                               uint64_t moreRecords = 0);

// What `tables` (and `moreRecords` more records) make an answer of: its
// records and the bytes of the texts they copy, as the refusal counts them.
struct AnswerSize {
  uint64_t records = 0;
  uint64_t textBytes = 0;
};
AnswerSize classTablesSize(std::initializer_list<const api::AggregateInfoTable*> tables, uint64_t moreRecords = 0);

// The class keys of `naming`; null when they are the model's own.
// O(nodes) for DOM names, O(located nodes) for locations.
std::unique_ptr<snapshot::ClassKeys> classKeys(api::AnalysedSnapshot& snapshot, ClassNaming naming);

// The class table of the objects `scope` names (Auto resolved).
ClassReport classes(api::AnalysedSnapshot& snapshot, Scope scope, ClassNaming naming = ClassNaming::Model);
// The classes of the nodes marked detached (detachedness 2), counting every
// such node whoever owns it; fails when the nodes have no detachedness.
api::Result<DetachedReport> detachedClasses(api::AnalysedSnapshot& snapshot, ClassNaming naming = ClassNaming::Model);
// The objects of `scope`, each class grouped by allocation site; fails when
// the snapshot has no traces.
api::Result<AllocationSiteReport> allocationSites(api::AnalysedSnapshot& snapshot, Scope scope,
                                                  ClassNaming naming = ClassNaming::Model);

// `older` against `newer`, both counting the objects of `scope` (Page or
// All); with `objects`, the objects of each class matched by node id too.
SnapshotDiffReport diffSnapshots(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope, bool objects,
                                 ClassNaming naming = ClassNaming::Model);
// For each class of `newer` over the objects of `scope` (Page or All), the
// object whose retained size grew most since `older`, matched by node id:
// a new one by its whole retained size; ties by ascending id. In no
// particular order; an answer past what the budget leaves fails before it
// is built. O(nodes log nodes).
api::Result<std::vector<GrownObject>> grownObjects(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer,
                                                   Scope scope, ClassNaming naming = ClassNaming::Model);

// The objects of each class of `older` and `newer` matched by node id, over
// the objects of `scope` (Page or All); added ones as node indexes of `newer`.
snapshot::OwnedSnapshotDiff objectDiff(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope,
                                       ClassNaming naming = ClassNaming::Model);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_CLASS_QUERIES_H_
