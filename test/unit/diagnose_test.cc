// The diagnoses' rules on small built graphs, where each figure is known:
// a Map's entries from its table's slots and their growth across snapshots,
// a sliced string's parent that only slices keep, and the detectors' names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnose/diagnosis.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// The root, with the "(GC roots)" the distances start from.
uint32_t rootOf(testing::SnapshotBuilder& b) {
  const uint32_t root = b.node("synthetic", "", 0, 1);
  b.indexEdge(root, "element", 0, b.node("synthetic", "(GC roots)", 0, 99999));
  return root;
}

// A root holding `registry`, which holds a Map by `.byId` whose table has
// numbered slots: from `firstSlot` on, every `stride`-th slot holds an
// object of 64 bytes, `entries` of them (with `paired`, two adjacent slots
// per entry, a key and its value). The Map's id is 11, every id but the
// root's moved by `idShift`.
std::unique_ptr<testing::Loaded> mapModel(uint32_t entries, bool paired = false, uint32_t idShift = 0) {
  testing::SnapshotBuilder b;
  const uint32_t root = rootOf(b);
  const uint32_t registry = b.node("object", "Object", 32, 3 + idShift);
  const uint32_t map = b.node("object", "Map", 32, 11 + idShift);
  const uint32_t table = b.node("array", "", 16 + 24 * entries, 13 + idShift);
  b.edge(root, "property", "registry", registry)
      .edge(registry, "property", "byId", map)
      .edge(map, "internal", "table", table);
  constexpr uint32_t firstSlot = 259;
  for (uint32_t entry = 0; entry < entries; ++entry) {
    const uint32_t slot = firstSlot + 3 * entry;
    if (paired) {
      b.edge(table, "internal", std::to_string(slot), b.node("object", "Key", 64, 101 + 4 * entry + idShift));
    }
    b.edge(table, "internal", std::to_string(slot + 1), b.node("object", "Entry", 64, 103 + 4 * entry + idShift));
  }
  return testing::loadOk(b);
}

const findings::Finding* findingOf(const diagnose::DiagnoseReport& report, const std::string& kind) {
  for (const findings::Finding& finding : report.findings) {
    if (finding.kind == kind) return &finding;
  }
  return nullptr;
}

TEST(Diagnose, MapEntriesCountOnePerEntryWhetherOrNotTheKeysAreObjects) {
  for (const bool paired : {false, true}) {
    auto earlier = mapModel(5, paired);
    auto middle = mapModel(12, paired);
    auto last = mapModel(20, paired);
    diagnose::DiagnoseOptions options;
    options.only = {"collections"};
    const auto result = diagnose::diagnose(*last->model, {earlier->model.get(), middle->model.get()}, options);
    ASSERT_TRUE(result.ok()) << result.message();
    const findings::Finding* map = findingOf(result.value(), "collections");
    ASSERT_NE(map, nullptr) << "paired " << paired;
    EXPECT_EQ(map->owner.id, 11u);
    EXPECT_EQ(map->count, 20u);
    ASSERT_EQ(map->perSnapshot.size(), 3u);
    EXPECT_EQ(map->perSnapshot[0].entries, 5u);
    EXPECT_EQ(map->perSnapshot[1].entries, 12u);
    EXPECT_NE(map->why.find("unbounded"), std::string::npos);
    EXPECT_EQ(map->cutEdge.label, ".byId");
    // The Map, its table and every entry's objects.
    EXPECT_EQ(map->freedBytes, 32 + 16 + 24 * 20 + (paired ? 2 : 1) * 64 * 20u);
  }
}

TEST(Diagnose, WhereTheIdsChangeAMapIsMatchedByItsPathWhenItHasAHundredEntries) {
  for (const uint32_t entries : {100u, 99u}) {
    auto earlier = mapModel(entries - 50, false, 100000);
    auto last = mapModel(entries);
    diagnose::DiagnoseOptions options;
    options.only = {"collections"};
    const auto result = diagnose::diagnose(*last->model, {earlier->model.get()}, options);
    ASSERT_TRUE(result.ok()) << result.message();
    const findings::Finding* map = findingOf(result.value(), "collections");
    if (entries < 100) {
      EXPECT_EQ(map, nullptr) << "too few entries to look for by path";
      continue;
    }
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->perSnapshot.size(), 2u);
    EXPECT_EQ(map->perSnapshot[0].entries, entries - 50);
  }
}

TEST(Diagnose, AMapThatStopsGrowingIsNoFindingUnderAThousandEntries) {
  auto earlier = mapModel(20);
  auto last = mapModel(20);
  const auto result = diagnose::diagnose(*last->model, {earlier->model.get()}, diagnose::DiagnoseOptions());
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(findingOf(result.value(), "collections"), nullptr);
}

TEST(Diagnose, ASlicedStringCountsItsParentOnlyWhenOnlySlicesHoldIt) {
  for (const bool sharedParent : {false, true}) {
    testing::SnapshotBuilder b;
    const uint32_t root = rootOf(b);
    const uint32_t sessions = b.node("object", "Map", 32, 3);
    const uint32_t parent = b.node("string", "a page of text", 200 * 1024, 5);
    b.edge(root, "property", "sessions", sessions);
    for (uint32_t at = 0; at < 2; ++at) {
      const uint32_t slice = b.node("sliced string", "(sliced string)", 32, 7 + 2 * at);
      b.edge(sessions, "internal", std::to_string(260 + 3 * at), slice).edge(slice, "internal", "parent", parent);
    }
    if (sharedParent) {
      const uint32_t page = b.node("object", "Page", 32, 21);
      b.edge(root, "property", "page", page).edge(page, "property", "text", parent);
    }
    auto loaded = testing::loadOk(b);
    diagnose::DiagnoseOptions options;
    options.only = {"sliced-strings"};
    const auto result = diagnose::diagnose(*loaded->model, {}, options);
    ASSERT_TRUE(result.ok()) << result.message();
    const findings::Finding* sliced = findingOf(result.value(), "sliced-strings");
    if (sharedParent) {
      EXPECT_EQ(sliced, nullptr);
      continue;
    }
    ASSERT_NE(sliced, nullptr);
    EXPECT_EQ(sliced->owner.id, 3u);
    EXPECT_EQ(sliced->count, 2u);
    EXPECT_EQ(sliced->cutEdges, 2u);
    EXPECT_EQ(sliced->freedBytes, 200 * 1024 + 2 * 32u);
  }
}

TEST(Diagnose, AnUnknownDetectorIsAnInvalidArgument) {
  auto loaded = mapModel(1);
  diagnose::DiagnoseOptions options;
  options.only = {"strings", "leaks"};
  const auto result = diagnose::diagnose(*loaded->model, {}, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.kind(), FailureKind::InvalidArgument);
  EXPECT_EQ(result.message(), "no detector leaks");
  EXPECT_EQ(diagnose::detectorNames().size(), 7u);
}

}  // namespace
}  // namespace ovrelin
