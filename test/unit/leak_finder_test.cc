// Leak suspects across three snapshots: which objects, how they group, what
// a group retains, their order, the stragglers and the verdict; on small
// built heaps and on snapshots that Node.js writes of known leaks.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "node_workload.h"
#include "queries/leak_finder.h"
#include "queries/retention_queries.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using queries::LeakOptions;
using queries::LeakReport;
using testing::Loaded;
using testing::SnapshotBuilder;

// One snapshot of a page: a root (id 1) that holds the GC roots and a
// Window (id 3), by a shortcut; tests add objects with fixed ids, shared by
// their snapshots.
struct Page {
  SnapshotBuilder b;
  uint32_t root = b.node("synthetic", "", 0, 1);
  uint32_t window = b.node("object", "Window", 10, 3);
  uint32_t gcRoots = b.node("synthetic", "(GC roots)", 0, 9999);

  Page() { b.indexEdge(root, "element", 0, gcRoots).edge(root, "shortcut", "window", window); }

  uint32_t add(const std::string& type, const std::string& name, uint32_t selfSize, uint32_t id) {
    return b.node(type, name, selfSize, id);
  }
  // window[property] = a new Array with the given id.
  uint32_t array(const std::string& property, uint32_t id) {
    const uint32_t array = add("object", "Array", 16, id);
    b.edge(window, "property", property, array);
    return array;
  }
  // `count` objects of `className` at array[0], array[1], ..., with ids from firstId.
  void fill(uint32_t array, const std::string& className, uint32_t count, uint32_t selfSize, uint32_t firstId) {
    for (uint32_t i = 0; i < count; ++i)
      b.indexEdge(array, "element", i, add("object", className, selfSize, firstId + 2 * i));
  }
};

std::unique_ptr<Loaded> load(Page& page) { return testing::loadOk(page.b); }

LeakReport findLeaks(Page& base, Page& target, Page* final, const LeakOptions& options = {}) {
  auto baseModel = load(base);
  auto targetModel = load(target);
  std::unique_ptr<Loaded> finalModel;
  if (final != nullptr) finalModel = load(*final);
  const auto result = queries::findLeaks(*baseModel->model, *targetModel->model,
                                         finalModel ? finalModel->model.get() : nullptr, options);
  EXPECT_TRUE(result.ok()) << result.message();
  return result.ok() ? result.value() : LeakReport{};
}

std::vector<std::string> classesOf(const LeakReport& report) {
  std::vector<std::string> classes;
  for (const queries::LeakGroup& group : report.groups) classes.push_back(group.className);
  return classes;
}

// The labels of a group's representative path, past the root's own step.
std::vector<std::string> labels(const queries::LeakGroup& group) {
  std::vector<std::string> result;
  if (group.representative.paths.empty()) return result;
  const queries::RetainerPath& path = group.representative.paths[0];
  for (size_t step = 1; step < path.size(); ++step)
    result.push_back(path[step].holder.className + " " + path[step].edge.label);
  return result;
}

// "Holder label" per step of a group's representative path past the root,
// the first holder (the global object) and digits left out, a repeated step
// once; with `whole`, from the root and every holder by its class.
std::vector<std::string> shape(const queries::LeakGroup& group, bool whole = false) {
  std::vector<std::string> result;
  if (group.representative.paths.empty()) return {"no strong path"};
  const queries::RetainerPath& path = group.representative.paths[0];
  for (size_t step = whole ? 0 : 1; step < path.size(); ++step) {
    std::string text = (step == 1 && !whole ? "global" : path[step].holder.className) + " ";
    for (char c : path[step].edge.label) {
      if (c < '0' || c > '9') {
        text += c;
      } else if (text.back() != 'n') {
        text += 'n';
      }
    }
    if (result.empty() || result.back() != text) result.push_back(text);
  }
  return result;
}

TEST(LeakFinder, SuspectsAreNewSinceBaseAndStillInFinal) {
  // Ids far above the node count too, as natives named by their address.
  for (const uint32_t first : {101u, 3000000001u}) {
    SCOPED_TRACE(first);
    Page base, target, final;
    uint32_t list = 0;
    for (Page* page : {&base, &target, &final}) list = page->array("list", 5);
    target.fill(list, "Item", 3, 10, first);  // first, first + 2, first + 4
    final.fill(list, "Item", 2, 10, first);   // first + 4 was freed
    // New since TARGET: not the action's.
    final.b.indexEdge(list, "element", 2, final.add("object", "Item", 10, first + 6));

    const LeakReport withFinal = findLeaks(base, target, &final);
    EXPECT_EQ(withFinal.newObjects, 2u);
    ASSERT_EQ(withFinal.groups.size(), 1u);
    EXPECT_EQ(withFinal.groups[0].className, "Item");
    EXPECT_EQ(withFinal.groups[0].memberIds, (std::vector<uint32_t>{first, first + 2}));
    ASSERT_TRUE(withFinal.finalRelation.has_value());
    EXPECT_FALSE(withFinal.relation.unrelated);

    const LeakReport withoutFinal = findLeaks(base, target, nullptr);
    ASSERT_EQ(withoutFinal.groups.size(), 1u);
    EXPECT_EQ(withoutFinal.groups[0].memberIds, (std::vector<uint32_t>{first, first + 2, first + 4}));
    EXPECT_FALSE(withoutFinal.finalRelation.has_value());
  }
}

TEST(LeakFinder, LeavesOutTheEnginesKindsUnlessAskedFor) {
  Page base, target;
  const std::vector<std::pair<const char*, const char*>> kinds = {{"hidden", "system / Foo"},
                                                                  {"array", "(object elements)"},
                                                                  {"code", "f"},
                                                                  {"object shape", "system / Map"},
                                                                  {"synthetic", "(Handles)"},
                                                                  {"object", "system / Context"},
                                                                  {"native", "system / JSArrayBufferData"},
                                                                  {"object", "Item"},
                                                                  {"closure", "onTick"}};
  uint32_t id = 101;
  for (const auto& kind : kinds) {
    target.b.edge(target.window, "property", "p" + std::to_string(id), target.add(kind.first, kind.second, 8, id));
    id += 2;
  }
  struct Case {
    LeakOptions options;
    std::vector<std::string> classes;  // sorted
    uint64_t leftOut;
  };
  LeakOptions includeInternal;
  includeInternal.includeInternal = true;
  LeakOptions someClasses;
  someClasses.classes = {"(array)", "Item"};
  const std::vector<Case> cases = {
      {{}, {"(closure)", "Item"}, 7},
      {includeInternal,
       {"(array)", "(closure)", "(compiled code)", "(object shape)", "(synthetic)", "(system)", "Item",
        "system / Context", "system / JSArrayBufferData"},
       0},
      {someClasses, {"(array)", "Item"}, 7},
  };
  for (const Case& c : cases) {
    LeakOptions options = c.options;
    options.minGroupCount = 1;
    const LeakReport report = findLeaks(base, target, nullptr, options);
    std::vector<std::string> classes = classesOf(report);
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, c.classes);
    EXPECT_EQ(report.leftOut, c.leftOut);
    EXPECT_EQ(report.newObjects, kinds.size());
  }
}

TEST(LeakFinder, IndexesAndIdsAreOneStep) {
  Page base, target;
  uint32_t list = 0;
  uint32_t registry = 0;
  for (Page* page : {&base, &target}) {
    list = page->array("list", 5);
    registry = page->add("object", "Object", 8, 7);
    page->b.edge(page->window, "property", "registry", registry);
  }
  // The entries pushed into the list sit in its new backing store.
  const uint32_t store = target.add("array", "(object elements)", 64, 301);
  target.b.edge(list, "internal", "elements", store);
  target.b.indexEdge(store, "element", 17, target.add("object", "Item", 10, 101));
  target.b.indexEdge(store, "element", 4096, target.add("object", "Item", 10, 103));
  target.b.indexEdge(store, "element", 2, target.add("object", "Item", 10, 105));
  // Entries named by numbers and by ids.
  target.b.edge(registry, "property", "4711", target.add("object", "Item", 10, 107));
  target.b.edge(registry, "property", "4712", target.add("object", "Item", 10, 109));
  target.b.edge(registry, "internal", "entry @12", target.add("object", "Entry", 10, 111));
  target.b.edge(registry, "internal", "entry @3456", target.add("object", "Entry", 10, 113));

  const LeakReport report = findLeaks(base, target, nullptr);
  ASSERT_EQ(report.groups.size(), 3u) << ::testing::PrintToString(classesOf(report));
  EXPECT_EQ(report.groupCount, 3u);
  const queries::LeakGroup& stored = report.groups[0];
  EXPECT_EQ(stored.count, 3u);
  EXPECT_EQ(stored.memberIds, (std::vector<uint32_t>{101, 103, 105}));
  EXPECT_EQ(labels(stored), (std::vector<std::string>{"Window .list", "Array (internal) elements", "(array) [17]"}));
  EXPECT_EQ(stored.representative.object.id, 101u);
  for (size_t group = 1; group < 3; ++group) {
    EXPECT_EQ(report.groups[group].count, 2u) << report.groups[group].className;
  }
}

TEST(LeakFinder, AListIsOneGroupCountedOnce) {
  Page base, target;
  // window.head → ListNode .next → ListNode .next → ...: the nodes past the
  // head share a shape, and each is under the one before.
  uint32_t previous = target.window;
  std::string edge = "head";
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t node = target.add("object", "ListNode", 10, 101 + 2 * i);
    target.b.edge(previous, "property", edge, node);
    previous = node;
    edge = "next";
  }
  LeakOptions options;
  options.minGroupCount = 1;
  const LeakReport report = findLeaks(base, target, nullptr, options);
  ASSERT_EQ(report.groups.size(), 2u);
  const queries::LeakGroup& head = report.groups[0];
  EXPECT_EQ(head.count, 1u);
  EXPECT_EQ(head.retainedSize, 50u);
  const queries::LeakGroup& rest = report.groups[1];
  EXPECT_EQ(rest.count, 4u);
  EXPECT_EQ(rest.selfSize, 40u);
  EXPECT_EQ(rest.retainedSize, 40u);  // not 40 + 30 + 20 + 10
  EXPECT_EQ(rest.memberIds, (std::vector<uint32_t>{103, 105, 107, 109}));
  EXPECT_EQ(labels(rest), (std::vector<std::string>{"Window .head", "ListNode .next"}));
}

// Four groups: three Small (30 bytes), two Big (200), one Lonely (5, a
// straggler) and one Huge (2 MiB, kept although alone).
class RankedGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t small = 0;
    uint32_t big = 0;
    for (Page* page : {&base_, &target_}) {
      small = page->array("small", 5);
      big = page->array("big", 7);
    }
    target_.fill(small, "Small", 3, 10, 101);
    target_.fill(big, "Big", 2, 100, 201);
    target_.b.edge(target_.window, "property", "lonely", target_.add("object", "Lonely", 5, 301));
    target_.b.edge(target_.window, "property", "huge", target_.add("object", "Huge", 2 << 20, 303));
  }

  LeakReport find(const LeakOptions& options = {}) { return findLeaks(base_, target_, nullptr, options); }

  Page base_, target_;
};

TEST_F(RankedGroups, LargestRetainedFirstWithoutStragglers) {
  const LeakReport report = find();
  EXPECT_EQ(classesOf(report), (std::vector<std::string>{"Huge", "Big", "Small"}));
  EXPECT_EQ(report.groupCount, 3u);
  EXPECT_EQ(report.stragglerGroups, 1u);
  EXPECT_EQ(report.stragglerObjects, 1u);
  EXPECT_EQ(report.suspects, 7u);
  EXPECT_FALSE(report.failed);

  LeakOptions everyGroup;
  everyGroup.minGroupCount = 1;
  EXPECT_EQ(classesOf(find(everyGroup)), (std::vector<std::string>{"Huge", "Big", "Small", "Lonely"}));
  LeakOptions limits;
  limits.memberLimit = 2;
  EXPECT_EQ(find(limits).groups[2].memberIds, (std::vector<uint32_t>{101, 103}));
  limits.groupLimit = 1;
  const LeakReport limited = find(limits);
  EXPECT_EQ(limited.groupCount, 3u);
  EXPECT_EQ(classesOf(limited), (std::vector<std::string>{"Huge"}));
}

TEST_F(RankedGroups, TheVerdictWeighsEachReportedGroup) {
  struct Case {
    std::optional<uint64_t> overBytes;
    std::optional<uint64_t> overCount;
    uint32_t minGroupCount;
    std::vector<std::string> over;  // the groups over a threshold
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 2, {}},
      {std::nullopt, 2, 2, {"Small"}},
      {std::nullopt, 3, 2, {}},  // equal is not over
      {200, std::nullopt, 2, {"Huge"}},
      {30, std::nullopt, 2, {"Huge", "Big"}},
      {3 << 20, std::nullopt, 2, {}},
      {4, std::nullopt, 2, {"Huge", "Big", "Small"}},  // not the straggler
      {4, std::nullopt, 1, {"Huge", "Big", "Small", "Lonely"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.overBytes.value_or(0)) + " " + std::to_string(c.overCount.value_or(0)));
    LeakOptions options;
    options.failOverBytes = c.overBytes;
    options.failOverCount = c.overCount;
    options.minGroupCount = c.minGroupCount;
    const LeakReport report = find(options);
    std::vector<std::string> over;
    for (const queries::LeakGroup& group : report.groups) {
      if (group.overThreshold) over.push_back(group.className);
    }
    EXPECT_EQ(over, c.over);
    EXPECT_EQ(report.failed, !c.over.empty());
  }
}

TEST_F(RankedGroups, WritesTheReportAsJson) {
  LeakOptions options;
  options.failOverCount = 2;
  rapidjson::Document json;
  json.Parse(json::toJson(api::Result<LeakReport>(find(options))).c_str());
  ASSERT_TRUE(json.IsObject());
  EXPECT_TRUE(json["failed"].GetBool());
  EXPECT_TRUE(json["thresholds"]["failOverBytes"].IsNull());
  EXPECT_EQ(json["thresholds"]["failOverCount"].GetUint64(), 2u);
  EXPECT_EQ(json["stragglers"]["objects"].GetUint64(), 1u);
  EXPECT_EQ(json["stragglers"]["minGroupCount"].GetUint(), 2u);
  EXPECT_EQ(json["stragglers"]["largeGroupBytes"].GetUint64(), 1u << 20);
  EXPECT_FALSE(json["relation"]["unrelated"].GetBool());
  EXPECT_FALSE(json.HasMember("finalRelation"));
  const auto& small = json["groups"][2];
  EXPECT_STREQ(small["className"].GetString(), "Small");
  EXPECT_EQ(small["count"].GetUint(), 3u);
  EXPECT_EQ(small["retainedSize"].GetUint64(), 30u);
  EXPECT_TRUE(small["overThreshold"].GetBool());
  EXPECT_EQ(small["memberIds"].Size(), 3u);
  EXPECT_EQ(small["representative"]["object"]["id"].GetUint(), 101u);
  EXPECT_EQ(small["representative"]["paths"][0].Size(), 3u);  // root .window, Window .small, Array [0]
}

TEST(LeakFinder, ReportsSnapshotsOfAnotherProcess) {
  Page base, target;
  for (uint32_t i = 0; i < 40; ++i)
    base.b.edge(base.window, "property", "p", base.add("object", "Item", 8, 501 + 2 * i));
  EXPECT_TRUE(findLeaks(base, target, nullptr).relation.unrelated);
  EXPECT_FALSE(findLeaks(target, target, nullptr).relation.unrelated);
}

TEST(LeakFinder, AModelNotAnalysedAnswersNothing) {
  Page page;
  auto analysed = load(page);
  auto raw = testing::load(page.b.json(), false);
  const auto result = queries::findLeaks(*analysed->model, *analysed->model, raw->model.get(), {});
  EXPECT_FALSE(result.ok());
}

// Random graphs: the members of a group are exactly the suspects whose own
// retainer paths, as the path query gives them, read alike.
TEST(LeakFinderFuzz, GroupsAreThePathsThatReadAlike) {
  std::mt19937 random(16);
  const char* edgeTypes[] = {"property", "element", "internal", "hidden", "shortcut", "weak", "context"};
  const char* names[] = {"a", "b", "7"};
  SnapshotBuilder emptyBase;  // the ids of the root and the GC roots only
  emptyBase.indexEdge(emptyBase.node("synthetic", ""), "element", 0, emptyBase.node("synthetic", "(GC roots)"));
  auto base = testing::loadOk(emptyBase);
  LeakOptions everything;
  everything.includeInternal = true;
  everything.minGroupCount = 1;
  everything.groupLimit = 0;
  everything.memberLimit = 0;
  for (int round = 0; round < 300; ++round) {
    SnapshotBuilder b;
    const uint32_t count = 3 + random() % 40;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
    b.indexEdge(root, "element", 0, gcRoots);
    for (uint32_t ordinal = 2; ordinal < count; ++ordinal) {
      // One draw per statement, so that every compiler builds the same graphs.
      const char* type = random() % 4 == 0 ? "synthetic" : "object";
      const std::string name = "C" + std::to_string(random() % 3);
      b.node(type, name, random() % 50);
    }
    for (uint32_t edge = 0; edge < 3 * count; ++edge) {
      const uint32_t from = random() % count;
      const uint32_t to = random() % count;
      const std::string type = edgeTypes[random() % 7];
      if (type == "element" || type == "hidden") {
        b.indexEdge(from, type, random() % 10, to);
      } else {
        b.edge(from, type, names[random() % 3], to);
      }
    }
    b.strengthenRootOffers(gcRoots);  // the path query goes around a root's weak edge
    auto target = testing::loadOk(b);
    const auto result = queries::findLeaks(*base->model, *target->model, nullptr, everything);
    ASSERT_TRUE(result.ok());
    std::set<std::pair<std::string, std::vector<std::string>>> kinds;
    const queries::NodeIdIndex ids(*target->model);
    for (uint32_t ordinal = 2; ordinal < count; ++ordinal) {
      const auto paths = queries::retainerPaths(*target->model, ids, 2 * ordinal + 1, 0);
      ASSERT_TRUE(paths.ok());
      queries::LeakGroup alone;
      alone.representative = paths.value();
      kinds.emplace(paths.value().object.className, shape(alone, true));
    }
    EXPECT_EQ(result.value().groups.size(), kinds.size()) << "round " << round;
    for (const queries::LeakGroup& group : result.value().groups) {
      for (uint32_t id : group.memberIds) {
        queries::LeakGroup member;
        member.representative = queries::retainerPaths(*target->model, ids, id, 0).value();
        EXPECT_EQ(shape(member, true), shape(group, true)) << "round " << round << " @" << id;
        EXPECT_EQ(member.representative.object.className, group.className);
      }
    }
  }
}

// Known leaks in Node.js: each workload writes base, target and final
// snapshots around its action. Skipped where no `node` is on the path.
constexpr const char* kSnapshots = R"(
  const snap = (name) => require('v8').writeHeapSnapshot(require('path').join(process.argv[2], name));
)";

struct Workload {
  const char* name;
  const char* script;  // between the base and target snapshots the action; then the undo and the final
};

LeakReport findLeaksOf(const Workload& workload, const LeakOptions& options = {}) {
  const testing::NodeWorkload run(std::string(kSnapshots) + workload.script);
  EXPECT_TRUE(run.ok()) << workload.name;
  if (!run.ok()) return {};
  auto base = run.load("base");
  auto target = run.load("target");
  auto final = run.load("final");
  if (!base || !target || !final) return {};
  const auto result = queries::findLeaks(base->model(), target->model(), &final->model(), options);
  EXPECT_TRUE(result.ok()) << result.message();
  if (!result.ok()) return {};
  // Every listed member's own path has its group's shape.
  for (const queries::LeakGroup& group : result.value().groups) {
    for (uint32_t id : group.memberIds) {
      const auto paths = queries::retainerPaths(final->model(), final->nodeIds(), id, 0);
      EXPECT_TRUE(paths.ok());
      if (!paths.ok()) continue;
      queries::LeakGroup member;
      member.representative = paths.value();
      EXPECT_EQ(shape(member), shape(group)) << workload.name << " " << group.className << " @" << id;
    }
  }
  return result.value();
}

TEST(LeaksInNode, EachKnownLeakIsOneGroupRankedFirst) {
  if (!testing::NodeWorkload::nodeAvailable()) GTEST_SKIP() << "node is not on PATH";
  struct Case {
    Workload workload;
    std::string className;
    uint32_t count;
    std::vector<std::string> path;  // past the root, digits read as n
  };
  const std::vector<Case> cases = {
      {{"listeners on an emitter", R"(
         const bus = new (require('events').EventEmitter)();
         bus.setMaxListeners(0);
         globalThis.bus = bus;
         bus.on('tick', () => {});
         bus.on('tick', () => {});
         snap('base');
         for (let i = 0; i < 200; i++) { const state = { i }; bus.on('tick', function onTick() { return state; }); }
         snap('target');
         snap('final');
       )"},
       "(closure)",
       200,
       {"global .bus", "EventEmitter ._events", "Object .tick", "Array [n]"}},
      {{"a growing Map as a cache", R"(
         class CacheValue { constructor(i) { this.payload = new Array(64).fill(i); } }
         globalThis.cache = new Map();
         snap('base');
         for (let i = 0; i < 300; i++) globalThis.cache.set('key' + i, new CacheValue(i));
         snap('target');
         snap('final');
       )"},
       "CacheValue",
       300,
       {"global .cache", "Map (internal) table", "(array) (internal) n"}},
      {{"a closure that captures a large buffer", R"(
         globalThis.handlers = [];
         snap('base');
         (function () {
           const big = Buffer.alloc(8 * 1024 * 1024, 1);
           globalThis.handlers.push(function keepsBuffer() { return big.length; });
         })();
         snap('target');
         snap('final');
       )"},
       "(closure)",
       1,
       {"global .handlers", "Array [n]"}},
      {{"entries pushed into an array", R"(
         class LeakedEntry { constructor(i) { this.index = i; this.label = 'entry ' + i; } }
         globalThis.store = { entries: [] };
         snap('base');
         for (let i = 0; i < 500; i++) globalThis.store.entries.push(new LeakedEntry(i));
         snap('target');
         snap('final');
       )"},
       "LeakedEntry",
       500,
       {"global .store", "Object .entries", "Array [n]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workload.name);
    const LeakReport report = findLeaksOf(c.workload);
    ASSERT_FALSE(report.groups.empty());
    const queries::LeakGroup& first = report.groups[0];
    EXPECT_EQ(first.className, c.className);
    EXPECT_EQ(first.count, c.count);
    EXPECT_EQ(shape(first), c.path);
    EXPECT_FALSE(report.relation.unrelated);
  }
}

TEST(LeaksInNode, AnActionThatFreesWhatItMadePasses) {
  if (!testing::NodeWorkload::nodeAvailable()) GTEST_SKIP() << "node is not on PATH";
  const Workload freesAll{"allocates and frees", R"(
    class Temporary { constructor(i) { this.data = new Array(32).fill(i); } }
    const action = () => { globalThis.temp = []; for (let i = 0; i < 2000; i++) globalThis.temp.push(new Temporary(i)); };
    const undo = () => { globalThis.temp = null; };
    action();
    undo();  // a first run compiles the code, as a warm-up
    snap('base');
    action();
    snap('target');
    undo();
    snap('final');
  )"};
  LeakOptions options;
  options.failOverBytes = 16 * 1024;
  options.failOverCount = 20;
  const LeakReport report = findLeaksOf(freesAll, options);
  EXPECT_FALSE(report.failed) << ::testing::PrintToString(classesOf(report));
  EXPECT_FALSE(report.relation.unrelated);
}

}  // namespace
}  // namespace ovrelin
