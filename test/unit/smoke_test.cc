/*
 * Builds a four-node heap snapshot in memory, takes it through the reader, the model's
 * initialisation and the aggregate report, and looks for one exact entry in the resulting JSON.
 */
#include <gtest/gtest.h>

#include "api/api.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

TEST(Pipeline, PageOwnedClassesAreReported) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t global = b.node("object", "Window", 10);
  const uint32_t foo = b.node("object", "Foo", 32);
  b.edge(root, "shortcut", "window", global).indexEdge(root, "element", 1, gcRoots);
  b.edge(global, "property", "foo", foo);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  std::unique_ptr<std::string> report = api::extractAndSerializeAggregates(*loaded->model);
  // Foo has no outgoing edges, so it retains nothing beyond its own 32 bytes.
  EXPECT_NE(report->find(R"({"constructor":"Foo","count":1,"shallowSize":32,"retainedSize":32})"), std::string::npos)
      << *report;
}

}  // namespace
}  // namespace ovrelin
