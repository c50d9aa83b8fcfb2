// The named filters against a heap of each thing they name: what each
// selects, and what taking it away frees; a filter that selects nothing
// says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exclusions/named_filters.h"
#include "graph/cut_reachability.h"
#include "snapshot_builder.h"
#include "util.h"

namespace ovrelin {
namespace {

using exclusions::NamedFilter;
using testing::SnapshotBuilder;

// Builds small heaps with the snapshot builder, loads them and runs exclusions::select once for
// each row of a table. The first test then passes the selection to graph::CutReachability and
// compares what is freed with a list written by hand, so it covers both the choice and its effect.
// The second uses a heap of near misses, where each filter must come back empty with a reason of
// its own. The tables list nodes in reading order, so they are sorted before they are compared.
// The position of the detachedness field is looked up in the model and handed to select by the
// caller.
std::vector<uint32_t> sorted(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Signed, because select takes -1 to mean that the nodes have no such field; the second test
// passes that value by hand.
int32_t detachednessOf(const snapshot::HeapSnapshot& model) {
  return static_cast<int32_t>(indexOf(model.nodeFields, "detachedness"));
}

// A window with an emitter whose listeners share a context, a detached
// <div> with a click listener over a context of its own, and a console
// entry in the global handles.
struct Heap {
  SnapshotBuilder b;
  uint32_t root, window, emitter, events, onData, list, onEnd, onEnd2, proto, sharedContext, big;
  uint32_t div, span, listener, onClick, scope, payload, handles, logged, logData;

  Heap() {
    // node() returns ordinals in call order, so the root is 0 and the window 1. The edges below
    // and the expected lists both use these ordinals.
    root = b.node("synthetic", "");
    window = b.node("object", "Window", 40);
    emitter = b.node("object", "EventEmitter", 40);
    events = b.node("object", "Object", 24);
    onData = b.node("closure", "onData", 32);
    list = b.node("object", "Array", 16);
    onEnd = b.node("closure", "onEnd", 32);
    onEnd2 = b.node("closure", "onEnd2", 32);
    proto = b.node("object", "Object", 8);
    sharedContext = b.node("object", "system / Context", 48);
    big = b.node("object", "Array", 1000);
    div = b.node("native", "<div>", 100);
    span = b.node("native", "<span>", 80);
    listener = b.node("native", "V8EventListener", 40);
    onClick = b.node("closure", "onClick", 32);
    scope = b.node("object", "system / Context / scope @9", 28);
    payload = b.node("object", "Array", 500);
    handles = b.node("synthetic", "(Global handles)");
    logged = b.node("object", "Object", 64);
    logData = b.node("object", "Array", 128);
    // The window carries the value 1 and must stay out of the Detached selection, which expects
    // just the two nodes marked 2.
    b.detachedness(div, 2).detachedness(span, 2).detachedness(window, 1);
    b.edge(root, "property", "window", window).indexEdge(root, "element", 1, handles);
    b.edge(window, "property", "bus", emitter).edge(window, "property", "el", div);
    b.edge(emitter, "property", "_events", events);
    b.edge(events, "property", "data", onData).edge(events, "property", "end", list);
    // The prototype hangs off _events beside the listeners but is no handler. It stays reachable
    // through events when the handlers are cut, so it is missing from their freed list.
    b.edge(events, "property", "__proto__", proto);
    b.indexEdge(list, "element", 0, onEnd).indexEdge(list, "element", 1, onEnd2);
    // Two closures share this context, so it and big are freed only when both are cut. Excluding
    // onData alone would leave them held by onEnd.
    b.edge(onData, "internal", "context", sharedContext).edge(onEnd, "internal", "context", sharedContext);
    b.edge(sharedContext, "context", "big", big);
    b.indexEdge(div, "element", 1, listener).indexEdge(div, "element", 2, span);
    b.indexEdge(listener, "element", 1, onClick);
    b.edge(onClick, "internal", "context", scope).edge(scope, "context", "payload", payload);
    // The order matters: the console entry is edge 0 of the handles, which the Console row names
    // by position. Edge 1 leads to the window and must not be selected.
    b.edge(handles, "internal", "5 / DevTools console", logged)
        .edge(handles, "internal", "6 / gin::ContextHolder::context_", window);
    b.edge(logged, "property", "data", logData);
  }
};

TEST(NamedFilters, EachSelectsWhatItNamesAndFreesWhatOnlyThatHolds) {
  Heap heap;
  auto loaded = testing::loadOk(heap.b);
  const snapshot::JSHeapSnapshot& model = *loaded->model;
  const uint32_t step = model.edgeFieldsCount;
  // Turns a node's ordinal and the position among its own edges into an index of the flat edge
  // array, where each edge takes `step` numbers. Position 0 of the scope is its payload edge.
  const auto edgeOf = [&](uint32_t from, uint32_t position) { return model.firstEdgeIndexes[from] + position * step; };
  const struct {
    NamedFilter filter;
    std::vector<uint32_t> nodes;
    std::vector<uint32_t> edges;
    std::vector<uint32_t> freed;
  } cases[] = {
      {NamedFilter::Detached,
       {heap.div, heap.span},
       {},
       {heap.div, heap.span, heap.listener, heap.onClick, heap.scope, heap.payload}},
      // The emitter's listener, the array's two, and the V8EventListener's; not the prototype.
      {NamedFilter::Handlers,
       {heap.onData, heap.onEnd, heap.onEnd2, heap.onClick},
       {},
       {heap.onData, heap.onEnd, heap.onEnd2, heap.sharedContext, heap.big, heap.onClick, heap.scope, heap.payload}},
      {NamedFilter::Contexts,
       {heap.sharedContext, heap.scope},
       {edgeOf(heap.sharedContext, 0), edgeOf(heap.scope, 0)},
       {heap.sharedContext, heap.big, heap.scope, heap.payload}},
      {NamedFilter::Console, {}, {edgeOf(heap.handles, 0)}, {heap.logged, heap.logData}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(exclusions::filterName(c.filter));
    // A fresh selection for each row, because the last check moves its exclusions away.
    exclusions::Selection selection = exclusions::select(model, c.filter, detachednessOf(model));
    EXPECT_EQ(selection.excluded.nodes, sorted(c.nodes));
    EXPECT_EQ(selection.excluded.edges, sorted(c.edges));
    EXPECT_EQ(selection.nothing, "");
    graph::CutReachability reachability(model);
    // Comes last in the loop: the move hands the excluded lists to the reachability run, so
    // nothing may read them afterwards.
    EXPECT_EQ(sorted(reachability.freedWithout(std::move(selection.excluded)).ordinals), sorted(c.freed));
  }
}

TEST(NamedFilters, AFilterThatSelectsNothingSaysWhy) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t holder = b.node("object", "Holder", 8);
  // The edge to this object is called "context" and its name begins like a closure context's, yet
  // Contexts must pass it over.
  const uint32_t context = b.node("object", "system / ContextCell", 8);
  // Node.js 20 marks some of its own natives detached; they are no DOM node.
  const uint32_t bindingData = b.node("native", "Node / BindingData", 8);
  b.detachedness(bindingData, 2);
  b.edge(root, "property", "holder", holder).edge(holder, "internal", "context", context);
  b.edge(root, "property", "binding", bindingData);
  auto loaded = testing::loadOk(b);
  const snapshot::JSHeapSnapshot& model = *loaded->model;
  // The first two rows ask the same filter of the same model and differ in the field position
  // alone, which must change the reason given. The other rows pass -1 although the field exists,
  // so their answers must not depend on it.
  const struct {
    NamedFilter filter;
    int32_t detachedness;
    std::string nothing;
  } cases[] = {
      {NamedFilter::Detached, detachednessOf(model), "no DOM node of this snapshot is detached"},
      {NamedFilter::Detached, -1, "this snapshot's nodes have no detachedness field"},
      {NamedFilter::Handlers, -1, "this snapshot has no event handler (V8EventListener, or an emitter's _events)"},
      // A "context" edge into what is no closure context selects nothing.
      {NamedFilter::Contexts, -1, "this snapshot has no closure context"},
      {NamedFilter::Console, -1, "this snapshot has no DevTools console entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(exclusions::filterName(c.filter));
    const exclusions::Selection selection = exclusions::select(model, c.filter, c.detachedness);
    EXPECT_TRUE(selection.excluded.nodes.empty());
    EXPECT_TRUE(selection.excluded.edges.empty());
    EXPECT_EQ(selection.nothing, c.nothing);
  }
}

}  // namespace
}  // namespace ovrelin
