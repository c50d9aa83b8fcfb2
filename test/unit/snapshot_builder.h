// Builds small V8 heap snapshot documents for tests: named nodes and edges
// in, snapshot JSON out, read back through the real streaming reader.
#ifndef OVRELIN_TEST_SNAPSHOT_BUILDER_H_
#define OVRELIN_TEST_SNAPSHOT_BUILDER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.h"
#include "parser/rapidjson_saxparser.h"
#include "worker/js_heap_snapshot.h"

namespace ovrelin {
namespace testing {

// The meta description that Node.js 20 writes.
inline const char* defaultMeta() {
  // json() writes its words in the order given here, seven per node and three per edge, and the
  // type lists must agree with the tables in nodeTypeCode() and edgeTypeCode(). withSampleFields()
  // in statistics_test.cc looks for the sample_fields text character by character, so a change
  // there has to be made in both places.
  return R"("meta":{"node_fields":["type","name","id","self_size","edge_count","trace_node_id","detachedness"],)"
         R"("node_types":[["hidden","array","string","object","code","closure","regexp","number","native",)"
         R"("synthetic","concatenated string","sliced string","symbol","bigint","object shape"],"string",)"
         R"("number","number","number","number","number"],"edge_fields":["type","name_or_index","to_node"],)"
         R"("edge_types":[["context","element","property","internal","hidden","shortcut","weak"],)"
         R"("string_or_number","node"],"trace_function_info_fields":["function_id","name","script_name",)"
         R"("script_id","line","column"],"trace_node_fields":["id","function_info_index","count","size",)"
         R"("children"],"sample_fields":["timestamp_us","last_assigned_id"],)"
         R"("location_fields":["object_index","script_id","line","column"]})";
}

// Nodes get ids 1, 3, 5, ... unless given; node 0 is the root.
class SnapshotBuilder {
 public:
  // Has to equal the number of node_fields in defaultMeta(). An edge's to_node is an offset in
  // words into the flat node array, so ordinal 3 is written as 3 * 7 = 21.
  static constexpr uint32_t kFieldsPerNode = 7;

  // Returns the node's ordinal.
  // Sizes and ids past 32 bits are written as they are: only the lenient readers take them.
  uint32_t node(const std::string& type, const std::string& name, uint64_t selfSize = 0, int64_t id = -1) {
    nodes_.push_back({type, name, selfSize, id < 0 ? 2 * nodes_.size() + 1 : static_cast<uint64_t>(id)});
    edges_.emplace_back();
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  // A string-named edge ("property", "internal", "shortcut", "weak", "context").
  SnapshotBuilder& edge(uint32_t from, const std::string& type, const std::string& name, uint32_t to) {
    // The edge name enters the string table now, while node names are not entered before json()
    // runs. The target is stored as an ordinal and not checked.
    edges_[from].push_back({type, stringIndex(name), to});
    return *this;
  }

  // An edge whose name word is a number ("element", "hidden").
  SnapshotBuilder& indexEdge(uint32_t from, const std::string& type, uint32_t index, uint32_t to) {
    // The number goes out as the name_or_index word itself, with no entry in the string table.
    edges_[from].push_back({type, index, to});
    return *this;
  }

  // The node's "detachedness": 0 unknown, 1 attached, 2 detached.
  SnapshotBuilder& detachedness(uint32_t ordinal, uint32_t value) {
    nodes_[ordinal].detachedness = value;
    return *this;
  }

  // A record of "locations" for the node `ordinal`, in the default fields'
  // order (object_index, script_id, line, column), line and column from 0.
  SnapshotBuilder& location(uint32_t ordinal, uint32_t scriptId, uint32_t line, uint32_t column) {
    locations_.insert(locations_.end(), {ordinal * kFieldsPerNode, scriptId, line, column});
    return *this;
  }
  // Raw "locations" words laid out by `fields` (Chromium's has script_object_index).
  SnapshotBuilder& locations(std::vector<std::string> fields, std::vector<uint32_t> words) {
    locationFields_ = std::move(fields);
    locations_ = std::move(words);
    return *this;
  }

  // Makes the weak edges of the nodes that offer roots (the root, `gcRoots`
  // and its children) internal: for random graphs whose paths are checked
  // step by step, since the path query goes around a root's weak edge.
  SnapshotBuilder& strengthenRootOffers(uint32_t gcRoots) {
    std::vector<uint32_t> offers{0, gcRoots};
    for (const Edge& e : edges_[gcRoots]) offers.push_back(e.to);
    for (uint32_t holder : offers) {
      for (Edge& e : edges_[holder]) {
        if (e.type == "weak") e.type = "internal";
      }
    }
    return *this;
  }

  SnapshotBuilder& samples(std::vector<uint32_t> words) {
    // Replaces the earlier list. The words are pairs in sample_fields order, but neither the order
    // nor an even count is enforced, so tests can pass a broken list.
    samples_ = std::move(words);
    return *this;
  }

  // Writes "extra_native_bytes" into "snapshot", as current V8 does; only the lenient readers know the key.
  SnapshotBuilder& extraNativeBytes(uint64_t bytes) {
    extraNativeBytes_ = bytes;
    return *this;
  }

  uint32_t stringIndex(const std::string& text) {
    // A text's position in strings_ is its index, and equal texts share one: "a", "b", "a" give 0,
    // 1, 0. The map only saves searching the vector.
    auto found = stringIndexes_.find(text);
    if (found != stringIndexes_.end()) return found->second;
    strings_.push_back(text);
    return stringIndexes_[text] = static_cast<uint32_t>(strings_.size() - 1);
  }

  std::string json() {
    std::ostringstream out;
    size_t edgeCount = 0;
    for (const auto& list : edges_) edgeCount += list.size();
    std::string meta = defaultMeta();
    if (!locationFields_.empty()) {
      std::string fields;
      for (const std::string& field : locationFields_) fields += (fields.empty() ? "" : ",") + quote(field);
      const size_t at = meta.find(R"("location_fields":[)");
      meta = meta.substr(0, at) + R"("location_fields":[)" + fields + "]}";
    }
    out << R"({"snapshot":{)" << meta << R"(,"node_count":)" << nodes_.size() << R"(,"edge_count":)" << edgeCount
        << R"(,"trace_function_count":0)";
    if (extraNativeBytes_) out << R"(,"extra_native_bytes":)" << *extraNativeBytes_;
    out << R"(},"nodes":[)";
    for (size_t ordinal = 0; ordinal < nodes_.size(); ++ordinal) {
      const Node& n = nodes_[ordinal];
      out << (ordinal ? "," : "") << nodeTypeCode(n.type) << "," << stringIndex(n.name) << "," << n.id << ","
          << n.selfSize << "," << edges_[ordinal].size() << ",0," << n.detachedness;
    }
    out << R"(],"edges":[)";
    bool first = true;
    for (const auto& list : edges_) {
      for (const Edge& e : list) {
        out << (first ? "" : ",") << edgeTypeCode(e.type) << "," << e.nameOrIndex << "," << e.to * kFieldsPerNode;
        first = false;
      }
    }
    out << R"(],"trace_function_infos":[],"trace_tree":[],"samples":[)";
    for (size_t i = 0; i < samples_.size(); ++i) out << (i ? "," : "") << samples_[i];
    out << R"(],"locations":[)";
    for (size_t i = 0; i < locations_.size(); ++i) out << (i ? "," : "") << locations_[i];
    out << R"(],"strings":[)";
    for (size_t i = 0; i < strings_.size(); ++i) out << (i ? "," : "") << quote(strings_[i]);
    out << "]}";
    return out.str();
  }

  static uint32_t nodeTypeCode(const std::string& type) {
    static const char* kTypes[] = {"hidden",
                                   "array",
                                   "string",
                                   "object",
                                   "code",
                                   "closure",
                                   "regexp",
                                   "number",
                                   "native",
                                   "synthetic",
                                   "concatenated string",
                                   "sliced string",
                                   "symbol",
                                   "bigint",
                                   "object shape"};
    for (uint32_t code = 0; code < sizeof(kTypes) / sizeof(kTypes[0]); ++code) {
      if (type == kTypes[code]) return code;
    }
    return static_cast<uint32_t>(std::stoul(type));  // a raw code, for out-of-range tests
  }

  static uint32_t edgeTypeCode(const std::string& type) {
    static const char* kTypes[] = {"context", "element", "property", "internal", "hidden", "shortcut", "weak"};
    for (uint32_t code = 0; code < sizeof(kTypes) / sizeof(kTypes[0]); ++code) {
      if (type == kTypes[code]) return code;
    }
    // As for nodes, a number is taken as a raw code; the table ends at 6, so "7" is the first one
    // outside it.
    return static_cast<uint32_t>(std::stoul(type));
  }

  static std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      // Bytes from 0x20 up pass through unchanged, UTF-8 included. The cast to unsigned char in
      // the next test matters where char is signed: without it, bytes from 0x80 up would be
      // negative and be escaped as control characters.
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

 private:
  struct Node {
    std::string type;
    std::string name;
    uint64_t selfSize;
    uint64_t id;
    uint32_t detachedness = 0;
  };
  struct Edge {
    std::string type;
    // A string table index or a plain number, depending on which of edge() and indexEdge() added
    // it.
    uint32_t nameOrIndex;
    uint32_t to;
  };
  std::vector<Node> nodes_;
  std::vector<std::vector<Edge>> edges_;
  std::vector<std::string> strings_;
  std::unordered_map<std::string, uint32_t> stringIndexes_;
  std::vector<uint32_t> samples_;
  std::vector<std::string> locationFields_;  // empty: the default ones
  std::vector<uint32_t> locations_;
  std::optional<uint64_t> extraNativeBytes_;
};

// root -> A (10 bytes) -> B (20 bytes), the root's edge of type `rootEdge`:
// three nodes of seven words and two edges of three.
inline std::string chainOfTwo(const std::string& rootEdge = "property") {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A", 10);
  b.edge(root, rootEdge, "a", a).edge(a, "property", "b", b.node("object", "B", 20));
  return b.json();
}

// A parse of `json` with the streaming reader.
struct Parsed {
  bool failed = false;
  std::string message;
  std::unique_ptr<parser::Snapshot> record;  // set when the parse succeeded
};

inline Parsed parseJson(const std::string& json, uint32_t maxStringLength = 0) {
  std::istringstream input(json);
  auto reader = std::make_unique<parser::RapidJsonSaxSnapshot>(input, maxStringLength);
  std::unique_ptr<Maybe<parser::Snapshot>> result(reader->parse());
  Parsed parsed;
  parsed.failed = result->failed;
  parsed.message = result->message;
  // After a failed parse the reader stays with its unique_ptr and is freed on return. After a good
  // one it must be released first, or it would be deleted twice.
  if (!result->failed) {
    reader.release();  // the result owns the reader
    parsed.record = std::move(result->value);
  }
  return parsed;
}

// A parsed record and a model over it, initialised unless asked otherwise.
struct Loaded {
  Parsed parsed;
  snapshot::HeapSnapshotProgress progress;
  std::unique_ptr<snapshot::JSHeapSnapshot> model;
  std::string initializeMessage;  // empty when initialize() succeeded

  // Also true after load(json, false), when initialize() has not run, so it does not prove that
  // the model's results are there.
  bool ok() const { return !parsed.failed && initializeMessage.empty(); }
};

inline std::unique_ptr<Loaded> load(const std::string& json, bool initialize = true, bool verbose = false) {
  auto loaded = std::make_unique<Loaded>();
  loaded->parsed = parseJson(json);
  if (loaded->parsed.failed) return loaded;
  loaded->progress.verbose = verbose;
  loaded->model = std::make_unique<snapshot::JSHeapSnapshot>(*loaded->parsed.record, loaded->progress);
  if (initialize) {
    std::unique_ptr<MaybeError> result(loaded->model->initialize());
    if (result->failed) loaded->initializeMessage = result->message;
  }
  return loaded;
}

// load() of a document that must load, with the unreachable-node reports
// on standard error kept out of the test's output.
inline std::unique_ptr<Loaded> loadOk(SnapshotBuilder& builder) {
  ::testing::internal::CaptureStderr();
  auto loaded = load(builder.json());
  ::testing::internal::GetCapturedStderr();
  // ASSERT_TRUE needs a function returning void, so a failure is only recorded and the caller
  // still gets the object, possibly without a model.
  EXPECT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  return loaded;
}

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_SNAPSHOT_BUILDER_H_
