// Leaks across three snapshots, one finding per culprit: which objects are
// suspects, the owner each is charged to, what makes one finding, its cut
// and what cutting frees in each snapshot, the noise rule, the verdict and
// the JSON record; on small built heaps.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "findings/leak_finder.h"
#include "findings/owner_paths.h"
#include "json/json_writer.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using findings::Finding;
using findings::LeakOptions;
using findings::LeakReport;
using testing::SnapshotBuilder;

// One snapshot: a root (id 1) holding the GC roots and, by a shortcut, a
// Window (id 5). Tests add objects with fixed ids, the same in each snapshot.
struct Heap {
  SnapshotBuilder b;
  uint32_t root = b.node("synthetic", "", 0, 1);
  uint32_t gcRoots = b.node("synthetic", "(GC roots)", 0, 3);
  uint32_t window = b.node("object", "Window", 10, 5);

  Heap() { b.indexEdge(root, "element", 1, gcRoots).edge(root, "shortcut", "window", window); }

  uint32_t add(const std::string& type, const std::string& name, uint32_t selfSize, uint32_t id) {
    return b.node(type, name, selfSize, id);
  }
  uint32_t object(const std::string& name, uint32_t selfSize, uint32_t id) { return add("object", name, selfSize, id); }
  Heap& edge(uint32_t from, const std::string& name, uint32_t to, const std::string& type = "property") {
    b.edge(from, type, name, to);
    return *this;
  }
  Heap& element(uint32_t from, uint32_t index, uint32_t to) {
    b.indexEdge(from, "element", index, to);
    return *this;
  }
};

// The heap in each phase: 0 BASE, 1 TARGET, 2 FINAL.
using Build = std::function<void(Heap&, int phase)>;

LeakReport leaksOf(const Build& build, const LeakOptions& options = {}, bool withFinal = true) {
  Heap heaps[3];
  for (int phase = 0; phase < 3; ++phase) build(heaps[phase], phase);
  auto base = testing::loadOk(heaps[0].b);
  auto target = testing::loadOk(heaps[1].b);
  auto final = testing::loadOk(heaps[2].b);
  const auto result =
      findings::findLeaks(*base->model, *target->model, withFinal ? final->model.get() : nullptr, options);
  EXPECT_TRUE(result.ok()) << result.message();
  return result.ok() ? result.value() : LeakReport{};
}

std::vector<std::string> ownersOf(const LeakReport& report) {
  std::vector<std::string> owners;
  for (const Finding& finding : report.findings) owners.push_back(finding.owner.className);
  return owners;
}

// "Class count" per held class, the largest retained size first.
std::vector<std::string> classesOf(const Finding& finding) {
  std::vector<std::string> classes;
  for (const findings::HeldClass& held : finding.classes) {
    classes.push_back(held.className + " " + std::to_string(held.count));
  }
  return classes;
}

// window.list = [] (id 7); from TARGET on it holds Items 101, 103, 105 (10
// bytes each); FINAL has 101 and 103, and 107 made since TARGET.
void itemsInAList(Heap& heap, int phase) {
  const uint32_t list = heap.object("Array", 16, 7);
  heap.edge(heap.window, "list", list);
  std::vector<uint32_t> ids;
  if (phase == 1) ids = {101, 103, 105};
  if (phase == 2) ids = {101, 103, 107};
  for (uint32_t at = 0; at < ids.size(); ++at) heap.element(list, at, heap.object("Item", 10, ids[at]));
}

TEST(LeakFinder, SuspectsAreNewSinceBaseAndStillInFinal) {
  const LeakReport report = leaksOf(itemsInAList);
  EXPECT_EQ(report.suspects.count, 2u);
  EXPECT_EQ(report.suspects.retainedSize, 20u);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].count, 2u);
  EXPECT_EQ(report.findings[0].owner.id, 7u);
  EXPECT_TRUE(report.finalRelation.has_value());
  EXPECT_FALSE(report.relation.unrelated);
  // Without FINAL, the objects of TARGET not in BASE.
  const LeakReport twoSnapshots = leaksOf(itemsInAList, {}, false);
  EXPECT_EQ(twoSnapshots.suspects.count, 3u);
  EXPECT_FALSE(twoSnapshots.finalRelation.has_value());
}

// window.app (App 11) .responseCache (Map 13) (internal) table: the table
// is new whenever it grows; entries are CacheEntry (48 B) with a Buffer
// (1000 B) each. BASE has one entry, TARGET three, FINAL four.
void mapCache(Heap& heap, int phase) {
  const uint32_t app = heap.object("App", 32, 11);
  const uint32_t map = heap.object("Map", 32, 13);
  heap.edge(heap.window, "app", app).edge(app, "responseCache", map);
  const uint32_t table = heap.add("array", "", 100, 1000 + 2 * phase + 1);
  heap.edge(map, "table", table, "internal");
  const int entries = phase == 0 ? 1 : phase == 1 ? 3 : 4;
  for (int at = 0; at < entries; ++at) {
    const uint32_t entry = heap.object("CacheEntry", 48, 201 + 4 * at);
    heap.b.edge(table, "internal", std::to_string(260 + 3 * at), entry);
    heap.edge(entry, "body", heap.object("Buffer", 1000, 203 + 4 * at));
  }
}

TEST(LeakFinder, AMapCacheIsOneFindingOfTheMapThroughItsTable) {
  const LeakReport report = leaksOf(mapCache);
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& finding = report.findings[0];
  EXPECT_EQ(finding.kind, "leak");
  EXPECT_EQ(finding.owner.className, "Map");
  EXPECT_EQ(finding.owner.id, 13u);
  ASSERT_TRUE(finding.holderEdge.has_value());
  EXPECT_EQ(finding.holderEdge->label, ".responseCache");
  EXPECT_EQ(finding.cutEdge.label, "(internal) table");
  EXPECT_EQ(finding.cutHolder.id, 13u);
  // The two entries of TARGET and their Buffers; each byte once.
  EXPECT_EQ(finding.count, 4u);
  EXPECT_EQ(finding.retainedSize, 2096u);
  EXPECT_EQ(classesOf(finding), (std::vector<std::string>{"CacheEntry 2", "Buffer 2"}));
  EXPECT_EQ(finding.classes[0].retainedSize, 2096u);
  EXPECT_EQ(finding.classes[1].retainedSize, 0u);  // inside the entries
  EXPECT_EQ(finding.classes[1].selfSize, 2000u);
  // Cutting the table frees it and every entry: in each snapshot.
  EXPECT_EQ(finding.freedBytes, 100u + 4 * 1048);
  ASSERT_TRUE(finding.growth.base && finding.growth.target && finding.growth.final);
  EXPECT_EQ(finding.growth.base->retainedSize, 100u + 1048);
  EXPECT_EQ(finding.growth.target->retainedSize, 100u + 3 * 1048);
  EXPECT_EQ(finding.growth.final->retainedSize, finding.freedBytes);
  EXPECT_EQ(finding.growth.base->entries, 2u);
  EXPECT_EQ(finding.growth.final->entries, 8u);
  // The owner's path from the root.
  ASSERT_EQ(finding.path.size(), 3u);
  EXPECT_EQ(finding.path[1].edge.label, ".app");
}

// A shutdown hook wrapped by every job: window.hook → its context's
// onShutdown → a new closure → its context's prev → ... → the first one.
void closureChain(Heap& heap, int phase) {
  const uint32_t hook = heap.add("closure", "hook", 32, 11);
  const uint32_t moduleContext = heap.object("system / Context", 40, 13);
  heap.edge(heap.window, "hook", hook).edge(hook, "context", moduleContext, "internal");
  const uint32_t first = heap.add("closure", "initialShutdown", 32, 15);
  uint32_t previous = first;
  const int jobs = phase == 0 ? 0 : phase == 1 ? 3 : 5;
  for (int at = 0; at < jobs; ++at) {
    const uint32_t stop = heap.add("closure", "stopJob", 32, 101 + 6 * at);
    const uint32_t context = heap.object("system / Context", 24, 103 + 6 * at);
    heap.edge(stop, "context", context, "internal").edge(context, "prev", previous, "context");
    heap.edge(context, "job", heap.object("Job", 40, 105 + 6 * at), "context");
    previous = stop;
  }
  heap.edge(moduleContext, "onShutdown", previous, "context");
}

TEST(LeakFinder, AChainOfClosuresThroughTheirContextsIsOneFinding) {
  const LeakReport report = leaksOf(closureChain);
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& finding = report.findings[0];
  // The context is the closure's inner part: the closure owns, its slot is cut.
  EXPECT_EQ(finding.owner.id, 11u);
  EXPECT_EQ(finding.holderEdge->label, ".hook");
  EXPECT_EQ(finding.cutEdge.label, "onShutdown");
  EXPECT_EQ(finding.cutHolder.id, 13u);
  EXPECT_EQ(finding.count, 9u);  // three jobs of TARGET: closure, context, Job
  EXPECT_EQ(classesOf(finding)[0], "(closure) 3");
  // The first closure goes too: only the chain holds it.
  EXPECT_EQ(finding.freedBytes, 5u * 96 + 32);
  EXPECT_EQ(finding.growth.base->retainedSize, 32u);
}

// window.history (old) holds, from TARGET on, a new Array of the rows that
// were on the page in BASE; an old row's new data is the leak's too.
TEST(LeakFinder, OldObjectsMovedIntoANewOneStayWithIt) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    const uint32_t history = heap.object("Array", 16, 7);
    heap.edge(heap.window, "history", history);
    const uint32_t row = heap.object("Row", 64, 9);
    if (phase == 0) {
      heap.edge(heap.window, "row", row);
      return;
    }
    const uint32_t removed = heap.object("Array", 16, 101);
    heap.element(history, 0, removed).element(removed, 0, row);
    heap.edge(row, "rareData", heap.object("RareData", 24, 103));
  });
  EXPECT_EQ(ownersOf(report), (std::vector<std::string>{"Array"}));
  EXPECT_EQ(report.findings[0].owner.id, 7u);
  EXPECT_EQ(report.findings[0].count, 2u);
}

// A new Item that two old objects hold is dominated by the Window, which
// stands for a root: its owner is the first old object on its shortest
// path. A new object on that path makes it part of that object's finding.
TEST(LeakFinder, WhereARootDominatesTheShortestPathNamesTheOwner) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    const uint32_t near = heap.object("Registry", 16, 7);
    const uint32_t far = heap.object("Holder", 16, 9);
    const uint32_t farther = heap.object("Holder", 16, 11);
    const uint32_t farthest = heap.object("Holder", 16, 13);
    heap.edge(heap.window, "registry", near).edge(heap.window, "holder", far).edge(far, "inner", farther);
    heap.edge(farther, "inner", farthest);
    if (phase == 0) return;
    const uint32_t item = heap.object("Item", 100, 101);
    heap.edge(near, "item", item).edge(farther, "item", item);
    // Held by the Item and, further from the root, by the farther holder:
    // its shortest path meets the Item, so it goes with it.
    const uint32_t part = heap.object("Part", 50, 103);
    heap.edge(item, "part", part).edge(farthest, "part", part);
  });
  EXPECT_EQ(ownersOf(report), (std::vector<std::string>{"Registry"}));
  EXPECT_EQ(report.findings[0].count, 2u);
  EXPECT_EQ(report.findings[0].cutEdge.label, ".item");
  EXPECT_EQ(report.findings[0].retainedSize, 150u);
}

// window.widgets holds the keys; window.states, a WeakMap, their values.
TEST(LeakFinder, AWeakMapsValuesGoWithTheirKeysFinding) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    const uint32_t widgets = heap.object("Array", 16, 7);
    const uint32_t map = heap.object("WeakMap", 24, 9);
    const uint32_t table = heap.add("array", "", 64, 11);
    heap.edge(heap.window, "widgets", widgets).edge(heap.window, "states", map).edge(map, "table", table, "internal");
    for (uint32_t at = 0; phase > 0 && at < 3; ++at) {
      const uint32_t keyId = 101 + 4 * at;
      const uint32_t key = heap.object("Widget", 32, keyId);
      const uint32_t value = heap.object("WidgetState", 400, keyId + 2);
      heap.element(widgets, at, key);
      const std::string entry = " / part of key (Widget @" + std::to_string(keyId) + ") -> value (WidgetState @" +
                                std::to_string(keyId + 2) + ") pair in WeakMap (table @11)";
      heap.edge(key, "1" + entry, value, "internal").edge(table, std::to_string(3 * at + 3) + entry, value, "internal");
      heap.b.indexEdge(table, "weak", 3 * at, key);
    }
  });
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& finding = report.findings[0];
  EXPECT_EQ(finding.owner.id, 7u);
  EXPECT_EQ(finding.holderEdge->label, ".widgets");
  EXPECT_EQ(classesOf(finding), (std::vector<std::string>{"WidgetState 3", "Widget 3"}));
  EXPECT_EQ(finding.retainedSize, 3u * 432);
  EXPECT_EQ(finding.freedBytes, 3u * 432);  // the keys, and with them the values
}

// window.bus, an EventEmitter: _events.tick lists the listeners.
TEST(LeakFinder, AnEmittersListenerListIsItsInnerPart) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    const uint32_t bus = heap.object("EventEmitter", 56, 7);
    const uint32_t events = heap.object("Object", 24, 9);
    const uint32_t listeners = heap.object("Array", 16, 11);
    heap.edge(heap.window, "bus", bus).edge(bus, "_events", events).edge(events, "tick", listeners);
    heap.element(listeners, 0, heap.add("closure", "old", 32, 13));
    for (uint32_t at = 0; phase > 0 && at < 4; ++at) {
      heap.element(listeners, at + 1, heap.add("closure", "onTick", 32, 101 + 2 * at));
    }
  });
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& finding = report.findings[0];
  EXPECT_EQ(finding.owner.className, "EventEmitter");
  EXPECT_EQ(finding.holderEdge->label, ".bus");
  EXPECT_EQ(finding.cutEdge.label, ".tick");
  EXPECT_EQ(finding.cutHolder.id, 9u);
  EXPECT_EQ(finding.freedBytes, 16u + 5 * 32);
}

// window.rows: three old Rows whose caches take new entries; and a tree of
// old Nodes (.left, .right) whose lists take new entries: the owners of one
// class reached one way are one finding, however long the way.
TEST(LeakFinder, OwnersOfOneClassReachedOneWayAreOneFinding) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    const uint32_t rows = heap.object("Array", 16, 7);
    heap.edge(heap.window, "rows", rows);
    for (uint32_t at = 0; at < 3; ++at) {
      const uint32_t row = heap.object("Row", 32, 11 + 4 * at);
      const uint32_t cache = heap.object("Cache", 16, 13 + 4 * at);
      heap.element(rows, at, row).edge(row, "cache", cache);
      if (phase > 0) heap.edge(cache, "entry", heap.object("Entry", 10 + at, 101 + 2 * at));
    }
    // window.tree → Node 51 (.left → Node 53 (.right → Node 55), .right → Node 57).
    const uint32_t nodes[] = {heap.object("Node", 8, 51), heap.object("Node", 8, 53), heap.object("Node", 8, 55),
                              heap.object("Node", 8, 57)};
    heap.edge(heap.window, "tree", nodes[0]).edge(nodes[0], "left", nodes[1]).edge(nodes[1], "right", nodes[2]);
    heap.edge(nodes[0], "right", nodes[3]);
    for (uint32_t at = 0; at < 4; ++at) {
      const uint32_t list = heap.object("List", 16, 61 + 2 * at);
      heap.edge(nodes[at], "list", list);
      if (phase > 0) heap.edge(list, "value", heap.object("Value", 100, 201 + 2 * at));
    }
  });
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].owner.className, "List");
  EXPECT_EQ(report.findings[0].owners, 4u);
  EXPECT_EQ(report.findings[0].count, 4u);
  EXPECT_EQ(report.findings[0].cutEdges, 4u);  // each owner's own
  EXPECT_EQ(report.findings[0].freedBytes, 400u);
  EXPECT_EQ(report.findings[1].owner.className, "Cache");
  EXPECT_EQ(report.findings[1].owners, 3u);
  EXPECT_EQ(report.findings[1].retainedSize, 33u);
}

TEST(OwnerPaths, ChainsOfAnyPeriodAndNumbersInNamesReadAsOne) {
  Heap heap;
  // window.onShutdown → closure → (internal) context → Context → prev → closure → ...
  uint32_t previous = heap.window;
  std::string edge = "onShutdown";
  std::string type = "property";
  std::vector<uint32_t> closures;
  for (uint32_t at = 0; at < 4; ++at) {
    const uint32_t closure = heap.add("closure", "stop", 8, 101 + 4 * at);
    const uint32_t context = heap.object("system / Context", 8, 103 + 4 * at);
    heap.edge(previous, edge, closure, type).edge(closure, "context", context, "internal");
    closures.push_back(closure);
    previous = context;
    edge = "prev";
    type = "context";
  }
  // window.map's table holds entries in slots "260", "1577", ...
  const uint32_t map = heap.object("Map", 8, 7);
  const uint32_t table = heap.add("array", "", 8, 9);
  heap.edge(heap.window, "map", map).edge(map, "table", table, "internal");
  const uint32_t first = heap.object("Entry", 8, 201);
  const uint32_t second = heap.object("Entry", 8, 203);
  heap.edge(table, "260", first, "internal").edge(table, "1577", second, "internal");
  const uint32_t other = heap.object("Entry", 8, 205);
  heap.edge(heap.window, "other", other);
  auto loaded = testing::loadOk(heap.b);
  queries::NodeReader reader(*loaded->model);
  findings::OwnerPaths paths(reader);
  const auto key = [&](uint32_t ordinal) { return paths.keyOf(ordinal * loaded->model->nodeFieldCount); };
  EXPECT_EQ(key(closures[1]), key(closures[3]));
  EXPECT_NE(key(closures[0]), key(closures[1]));  // reached by onShutdown itself
  EXPECT_EQ(key(first), key(second));
  EXPECT_NE(key(first), key(other));
  EXPECT_EQ(findings::hashWithoutNumbers("12 / part of key (Widget @79257)"),
            findings::hashWithoutNumbers("3 / part of key (Widget @1)"));
}

// The noise rule: a finding of fewer than 2 objects and under 64 KiB, or of
// the engine's own objects only (lazily compiled code, its constants), or a
// module of Node.js's own that its first use loaded, is noise; --class and
// --include-internal keep what they name.
TEST(LeakFinder, TheNoiseRule) {
  // window.holder, a closure, and its shared function info.
  const auto heapWith = [](const std::function<void(Heap&, uint32_t holder, uint32_t shared)>& leak) {
    return [leak](Heap& heap, int phase) {
      const uint32_t holder = heap.add("closure", "holder", 32, 7);
      const uint32_t shared = heap.add("code", "(shared function info)", 32, 9);
      heap.edge(heap.window, "holder", holder).edge(holder, "shared", shared, "internal");
      if (phase > 0) leak(heap, holder, shared);
    };
  };
  const auto oneSmall =
      heapWith([](Heap& heap, uint32_t holder, uint32_t) { heap.edge(holder, "a", heap.object("Item", 100, 101)); });
  const auto twoSmall = heapWith([](Heap& heap, uint32_t holder, uint32_t) {
    heap.edge(holder, "a", heap.object("Item", 100, 101)).edge(holder, "b", heap.object("Item", 100, 103));
  });
  const auto oneLarge = heapWith(
      [](Heap& heap, uint32_t holder, uint32_t) { heap.edge(holder, "a", heap.object("Item", 64 * 1024, 101)); });
  // Bytecode of the closure, compiled after BASE, with its constants.
  const auto compiled = heapWith([](Heap& heap, uint32_t, uint32_t shared) {
    const uint32_t code = heap.add("code", "system / BytecodeArray", 300, 101);
    const uint32_t pool = heap.add("code", "(constant pool)", 40, 103);
    heap.edge(shared, "bytecode", code, "internal").edge(code, "constant_pool", pool, "internal");
    heap.edge(pool, "0", heap.add("string", "tick", 20, 105), "internal");
  });
  // A module of Node.js's own, loaded on first use, and what it made.
  const auto builtinModule = heapWith([](Heap& heap, uint32_t holder, uint32_t) {
    const uint32_t script = heap.add("code", "node:internal/fs/sync_write_stream", 144, 101);
    const uint32_t stream = heap.object("SyncWriteStream", 192, 103);
    heap.edge(holder, "stream", stream).edge(stream, "script", script, "internal");
    heap.edge(stream, "state", heap.object("WritableState", 152, 105));
  });
  LeakOptions includeInternal;
  includeInternal.includeInternal = true;
  LeakOptions items;
  items.classes = {"Item"};
  struct Case {
    const char* name;
    Build build;
    LeakOptions options;
    uint64_t findings;
    uint64_t noiseObjects;
  };
  const std::vector<Case> cases = {
      {"one small object", oneSmall, {}, 0, 1},
      {"two small objects", twoSmall, {}, 1, 0},
      {"one object of 64 KiB", oneLarge, {}, 1, 0},
      {"compiled code and its constants", compiled, {}, 0, 3},
      {"compiled code, --include-internal", compiled, includeInternal, 1, 0},
      {"a module of Node.js's own", builtinModule, {}, 0, 3},
      {"a module of Node.js's own, --include-internal", builtinModule, includeInternal, 1, 0},
      {"one small object, --class", oneSmall, items, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LeakReport report = leaksOf(c.build, c.options);
    EXPECT_EQ(report.findingCount, c.findings);
    EXPECT_EQ(report.findings.size(), c.findings);
    EXPECT_EQ(report.noise.count, c.noiseObjects);
    EXPECT_EQ(report.noiseFindings, c.noiseObjects > 0 ? 1u : 0u);
  }
}

// Three findings: Small (3 objects, 30 bytes), Big (2, 200), Huge (1, 2 MiB).
void threeFindings(Heap& heap, int phase) {
  const char* names[] = {"small", "big", "huge"};
  const uint32_t counts[] = {3, 2, 1};
  const uint32_t sizes[] = {10, 100, 2 << 20};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    const uint32_t list = heap.object("Array", 16, 7 + 2 * kind);
    heap.edge(heap.window, names[kind], list);
    for (uint32_t at = 0; phase > 0 && at < counts[kind]; ++at) {
      heap.element(list, at, heap.object(names[kind], sizes[kind], 101 + 100 * kind + 2 * at));
    }
  }
}

TEST(LeakFinder, FindingsLargestFirstTheVerdictWeighsEach) {
  const LeakReport report = leaksOf(threeFindings);
  ASSERT_EQ(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[0].classes[0].className, "huge");
  EXPECT_EQ(report.findings[1].classes[0].className, "big");
  EXPECT_EQ(report.findings[2].classes[0].className, "small");
  EXPECT_FALSE(report.failed);
  LeakOptions limited;
  limited.findingLimit = 1;
  const LeakReport one = leaksOf(threeFindings, limited);
  EXPECT_EQ(one.findingCount, 3u);
  EXPECT_EQ(one.findings.size(), 1u);

  struct Case {
    std::optional<uint64_t> overBytes;
    std::optional<uint64_t> overCount;
    std::vector<bool> over;  // of each finding, largest first
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2, {false, false, true}},        {std::nullopt, 3, {false, false, false}},  // equal is not over
      {200, std::nullopt, {true, false, false}},      {199, std::nullopt, {true, true, false}},
      {3 << 20, std::nullopt, {false, false, false}}, {29, 5, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.overBytes.value_or(0)) + " " + std::to_string(c.overCount.value_or(0)));
    LeakOptions options;
    options.failOverBytes = c.overBytes;
    options.failOverCount = c.overCount;
    const LeakReport verdict = leaksOf(threeFindings, options);
    std::vector<bool> over;
    for (const Finding& finding : verdict.findings) over.push_back(finding.overThreshold);
    EXPECT_EQ(over, c.over);
    EXPECT_EQ(verdict.failed, std::find(c.over.begin(), c.over.end(), true) != c.over.end());
  }
}

TEST(LeakFinder, WritesTheFindingsAsJson) {
  LeakOptions options;
  options.failOverCount = 2;
  rapidjson::Document json;
  json.Parse(json::toJson(api::Result<LeakReport>(leaksOf(mapCache, options))).c_str());
  ASSERT_TRUE(json.IsObject());
  EXPECT_STREQ(json["scope"].GetString(), "all");
  EXPECT_EQ(json["suspects"]["count"].GetUint64(), 4u);
  EXPECT_EQ(json["findingCount"].GetUint64(), 1u);
  EXPECT_TRUE(json["failed"].GetBool());
  EXPECT_TRUE(json["thresholds"]["failOverBytes"].IsNull());
  EXPECT_EQ(json["noise"]["rule"]["fewerObjectsThan"].GetUint64(), 2u);
  EXPECT_EQ(json["noise"]["rule"]["underBytes"].GetUint64(), 65536u);
  EXPECT_EQ(json["unrelated"].Size(), 0u);
  const auto& finding = json["findings"][0];
  EXPECT_STREQ(finding["kind"].GetString(), "leak");
  EXPECT_EQ(finding["owner"]["id"].GetUint(), 13u);
  EXPECT_STREQ(finding["owner"]["className"].GetString(), "Map");
  EXPECT_STREQ(finding["holderEdge"]["label"].GetString(), ".responseCache");
  EXPECT_STREQ(finding["cutEdge"]["label"].GetString(), "(internal) table");
  EXPECT_EQ(finding["cutEdge"]["holder"]["id"].GetUint(), 13u);
  EXPECT_EQ(finding["freedBytes"].GetUint64(), 4292u);
  EXPECT_EQ(finding["classes"][0]["count"].GetUint64(), 2u);
  EXPECT_EQ(finding["path"].Size(), 3u);
  EXPECT_EQ(finding["growth"]["base"]["retainedSize"].GetUint64(), 1148u);
  EXPECT_TRUE(finding["overThreshold"].GetBool());
  // Without FINAL there is no TARGET of its own to weigh.
  json.Parse(json::toJson(api::Result<LeakReport>(leaksOf(mapCache, {}, false))).c_str());
  EXPECT_TRUE(json["findings"][0]["growth"]["target"].IsNull());
}

TEST(LeakFinder, SnapshotsOfAnotherProcessAreNamed) {
  const LeakReport report = leaksOf([](Heap& heap, int phase) {
    for (uint32_t at = 0; phase == 0 && at < 40; ++at)
      heap.edge(heap.window, "p", heap.object("Item", 8, 501 + 2 * at));
  });
  EXPECT_TRUE(report.relation.unrelated);
  rapidjson::Document json;
  json.Parse(json::toJson(api::Result<LeakReport>(report)).c_str());
  ASSERT_EQ(json["unrelated"].Size(), 1u);
  EXPECT_STREQ(json["unrelated"][0]["older"].GetString(), "baseline");
  EXPECT_STREQ(json["unrelated"][0]["newer"].GetString(), "target");
}

// As the other queries: an answer past what the budget leaves, or past the
// longest string, is refused before it is made.
TEST(LeakFinder, AReportPastItsLimitsIsRefused) {
  Heap heaps[3];
  for (int phase = 0; phase < 3; ++phase) mapCache(heaps[phase], phase);
  auto base = testing::loadOk(heaps[0].b);
  auto target = testing::loadOk(heaps[1].b);
  auto final = testing::loadOk(heaps[2].b);
  struct Case {
    api::AnswerLimits limits;
    std::optional<FailureKind> refused;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{1u << 20, 1u << 20, UINT64_MAX}, std::nullopt},
      {{1u << 20, 2048, UINT64_MAX}, FailureKind::AnswerOverBudget},
      {{0, UINT64_MAX, 100}, FailureKind::ReportTooLong},
  };
  for (const Case& each : cases) {
    const auto result = findings::findLeaks(*base->model, *target->model, final->model.get(), {}, nullptr, each.limits);
    EXPECT_EQ(result.ok(), !each.refused) << each.limits.room;
    if (!result.ok() && each.refused) {
      EXPECT_EQ(result.kind(), *each.refused);
    }
  }
}

TEST(LeakFinder, AModelNotAnalysedAnswersNothing) {
  Heap heap;
  auto analysed = testing::loadOk(heap.b);
  auto raw = testing::load(heap.b.json(), false);
  EXPECT_FALSE(findings::findLeaks(*analysed->model, *analysed->model, raw->model.get(), {}).ok());
}

}  // namespace
}  // namespace ovrelin
