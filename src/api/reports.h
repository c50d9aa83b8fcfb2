// The typed results of the host programs' queries. The JSON writer
// (json_writer.h) turns each into its text.
#ifndef OVRELIN_API_REPORTS_H_
#define OVRELIN_API_REPORTS_H_

#include <memory>
#include <string>
#include <vector>

#include "../queries/allocation_stack.h"
#include "../worker/heap_snapshot.h"
#include "aggregate.h"
#include "diff.h"

namespace ovrelin {
namespace api {

// Which objects the class table counts: those the page owns, all of them,
// or (auto) all of them when the page owns none.
enum class ClassScope { Page, All, Auto };

// How a query names classes: as the model does (aggregate()'s names), or
// DOM elements by tag or by their whole markup, detached ones apart.
enum class ClassNaming { Model, DomTag, DomMarkup };

// The class table of one snapshot and the scope it counted, Page or All.
struct ClassReport {
  AggregateInfoTable classes;
  ClassScope scope = ClassScope::Page;
};

// The classes of the nodes marked detached.
struct DetachedReport {
  AggregateInfoTable classes;
};

// The objects of one class allocated at one site (the top frame of their
// allocation stack), and the whole stack of the first of them, top frame
// first; empty when they have no trace. The frames' texts are the record's.
struct AllocationSiteGroup {
  std::string className;
  uint32_t count = 0;
  uint64_t shallowSize = 0;
  std::vector<queries::AllocationFrame> stack;
};

// Every class of a scope by allocation site, in no particular order.
struct AllocationSiteReport {
  std::vector<AllocationSiteGroup> groups;
  ClassScope scope = ClassScope::Page;  // Page or All
};

// The class diff of two snapshots and, when asked for, the object diff.
struct SnapshotDiffReport {
  ClassScope scope = ClassScope::Page;  // Page or All
  std::unique_ptr<DiffResult> classes;
  std::unique_ptr<snapshot::OwnedSnapshotDiff> objects;  // null: not asked for
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_REPORTS_H_
