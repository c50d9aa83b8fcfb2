// The bodies of the fuzz targets, shared with the unit test that replays
// their regression inputs (test/unit/fuzz_regressions_test.cc).
//
// Each body takes arbitrary bytes, runs them through a reader, the model and
// a report, as aggregate() does, and returns the empty text when the outcome
// keeps the promise of aggregate(): a report that is a JSON object, or a
// failure message that is not. Otherwise it returns what went wrong. The
// sanitizers catch the rest: a crash, a read or write outside an array, a
// leak, undefined behaviour.
#ifndef OVRELIN_TEST_FUZZ_TARGETS_H_
#define OVRELIN_TEST_FUZZ_TARGETS_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <zlib.h>

#include "api/api.h"
#include "api/diff.h"
#include "common.h"
#include "parser/rapidjson_parser.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "structured_snapshot.h"
#include "worker/js_heap_snapshot.h"

namespace ovrelin {
namespace fuzz {

enum class Reader { kPlain, kGzip, kPlainLenient, kGzipLenient, kDocument };

struct Outcome {
  bool failed = false;
  std::string text;
};

// A parsed record with the model built and initialised over it, kept for
// the reports that need a live model (the diffs).
struct Analysis {
  std::unique_ptr<Maybe<parser::Snapshot>> parsed;
  snapshot::HeapSnapshotProgress progress;
  std::unique_ptr<snapshot::JSHeapSnapshot> model;
  Outcome outcome;
};

// The gzip form of `text` (one member), as gzip(1) writes it.
inline std::string gzipText(const std::string& text, int level = 6) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Parses `bytes` with `reader`, then builds and initialises the model and
// writes the class report, as aggregate() does.
inline std::unique_ptr<Analysis> analyse(const std::string& bytes, Reader reader, uint32_t maxStringLength,
                                         bool keepModel = false) {
  auto analysis = std::make_unique<Analysis>();
  std::vector<char> text;  // the whole-document reader decodes in place
  {
    std::istringstream input(bytes);
    std::unique_ptr<parser::RapidJsonSaxSnapshot> streaming;
    std::unique_ptr<parser::RapidJsonSnapshot> document;
    switch (reader) {
      case Reader::kPlain:
        streaming = std::make_unique<parser::RapidJsonSaxSnapshot>(input, maxStringLength);
        break;
      case Reader::kGzip:
        streaming = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, maxStringLength);
        break;
      case Reader::kPlainLenient:
        streaming = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, maxStringLength);
        break;
      case Reader::kGzipLenient:
        streaming = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(input, maxStringLength);
        break;
      case Reader::kDocument:
        text.assign(bytes.begin(), bytes.end());
        text.push_back('\0');
        document = std::make_unique<parser::RapidJsonSnapshot>(text.data());
        break;
    }
    if (streaming) {
      analysis->parsed.reset(streaming->parse());
      if (!analysis->parsed->failed) streaming.release();  // the result owns it now
    } else {
      analysis->parsed.reset(document->parse());
      document.release();
    }
  }
  if (analysis->parsed->failed) {
    analysis->outcome = {true, analysis->parsed->message};
    analysis->parsed.reset();
    return analysis;
  }
  analysis->model = std::make_unique<snapshot::JSHeapSnapshot>(*analysis->parsed->value, analysis->progress);
  std::unique_ptr<MaybeError> initialized(analysis->model->initialize());
  if (initialized->failed) {
    analysis->outcome = {true, initialized->message};
  } else {
    analysis->outcome = {false, *api::extractAndSerializeAggregates(*analysis->model)};
  }
  if (!keepModel || analysis->outcome.failed) {
    // As aggregate() does: the record goes first, the model after it.
    analysis->parsed.reset();
    analysis->model.reset();
  }
  return analysis;
}

// Empty when `outcome` is a well-formed report or a failure message.
inline std::string judge(const Outcome& outcome) {
  if (outcome.text.empty()) return "the outcome is an empty text";
  if (outcome.failed) {
    return outcome.text[0] == '{' ? "a failure message that begins with {: " + outcome.text : std::string();
  }
  rapidjson::Document report;
  report.Parse(outcome.text.c_str(), outcome.text.size());
  if (report.HasParseError() || !report.IsObject() || !report.HasMember("aggregate") ||
      !report["aggregate"].IsArray()) {
    return "the report is not {\"aggregate\":[...]}: " + outcome.text.substr(0, 200);
  }
  return std::string();
}

// The report with its records in a fixed order (their order carries no
// meaning), or the failure message itself.
inline std::string canonical(const Outcome& outcome) {
  if (outcome.failed) return "failed: " + outcome.text;
  rapidjson::Document report;
  report.Parse(outcome.text.c_str(), outcome.text.size());
  if (report.HasParseError() || !report.IsObject() || !report.HasMember("aggregate")) return outcome.text;
  std::vector<std::string> records;
  for (const rapidjson::Value& record : report["aggregate"].GetArray()) {
    std::string line;
    for (const auto& member : record.GetObject()) {
      line += member.name.GetString();
      line += '=';
      line += member.value.IsString() ? member.value.GetString() : std::to_string(member.value.GetUint64());
      line += ';';
    }
    records.push_back(line);
  }
  std::sort(records.begin(), records.end());
  std::string text;
  for (const std::string& line : records) text += line + '\n';
  return text;
}

// Arbitrary bytes through the plain streaming reader and the whole pipeline.
inline std::string fuzzPlain(const uint8_t* data, size_t size) {
  return judge(analyse(std::string(reinterpret_cast<const char*>(data), size), Reader::kPlain, 0)->outcome);
}

// Arbitrary bytes through the gzip reader and the whole pipeline.
inline std::string fuzzGzip(const uint8_t* data, size_t size) {
  return judge(analyse(std::string(reinterpret_cast<const char*>(data), size), Reader::kGzip, 0)->outcome);
}

// Arbitrary bytes as the text of the whole-document reader.
inline std::string fuzzDocument(const uint8_t* data, size_t size) {
  return judge(analyse(std::string(reinterpret_cast<const char*>(data), size), Reader::kDocument, 0)->outcome);
}

// A well-formed snapshot document made from the bytes (structured_snapshot.h),
// read by the strict reader with the whole pipeline, then once more by
// another reader, which must agree: the lenient readers also over the text
// with an unknown section added, the gzip reader over its compressed form,
// the whole-document reader over the same text.
inline std::string fuzzStructured(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  const GeneratedSnapshot generated = generateSnapshot(source);
  const uint32_t maxStringLength = source.chance(32) ? source.below(6) : 0;
  const Outcome strict = analyse(generated.json, Reader::kPlain, maxStringLength)->outcome;
  std::string problem = judge(strict);
  if (!problem.empty()) return problem;

  Reader other = Reader::kPlainLenient;
  std::string otherText = generated.jsonWithUnknownKey;
  switch (source.below(4)) {
    case 0: break;
    case 1:
      other = Reader::kGzipLenient;
      otherText = gzipText(generated.jsonWithUnknownKey, 1 + static_cast<int>(source.below(9)));
      break;
    case 2:
      other = Reader::kGzip;
      otherText = gzipText(generated.json, 1 + static_cast<int>(source.below(9)));
      break;
    default:
      // It keeps every string whole.
      if (maxStringLength != 0) return std::string();
      other = Reader::kDocument;
      otherText = generated.json;
      break;
  }
  const Outcome second = analyse(otherText, other, maxStringLength)->outcome;
  problem = judge(second);
  if (!problem.empty()) return problem;
  if (canonical(second) != canonical(strict)) {
    return "reader " + std::to_string(static_cast<int>(other)) + " disagrees with the strict reader:\n" +
           canonical(second) + "\nagainst\n" + canonical(strict);
  }
  return std::string();
}

// Two generated snapshots (the second mostly sharing the first one's node
// ids), both analysed, compared by the diff engine and the object diff.
inline std::string fuzzDiff(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  const GeneratedSnapshot first = generateSnapshot(source);
  const GeneratedSnapshot second = generateSnapshot(source);
  std::unique_ptr<Analysis> earlier = analyse(first.json, Reader::kPlain, 0, true);
  std::unique_ptr<Analysis> later = analyse(second.json, Reader::kPlain, 0, true);
  for (const Analysis* analysis : {earlier.get(), later.get()}) {
    const std::string problem = judge(analysis->outcome);
    if (!problem.empty()) return problem;
  }
  if (!earlier->model || !later->model) return std::string();

  const std::unique_ptr<std::string> report = api::diffAndSerialize(*earlier->model, *later->model);
  rapidjson::Document parsed;
  parsed.Parse(report->c_str(), report->size());
  if (parsed.HasParseError() || !parsed.IsObject() || !parsed.HasMember("diffResult")) {
    return "the diff report is not {\"diffResult\":{...}}: " + report->substr(0, 200);
  }
  // A model compared with itself changed in nothing.
  const std::unique_ptr<api::DiffResult> same = api::Ovrelin(*later->model, *later->model).diff();
  if (!same->diff.empty()) return "a model differs from itself in " + std::to_string(same->diff.size()) + " classes";

  const snapshot::SnapshotDiff objects = later->model->calculateSnapshotDiff("earlier", earlier->model->aggregatesForDiff());
  const snapshot::SnapshotDiff cached = later->model->calculateSnapshotDiff("earlier", earlier->model->aggregatesForDiff());
  if (objects.size() != cached.size()) return "the cached object diff has another size";
  const snapshot::SnapshotDiff itself = later->model->calculateSnapshotDiff("itself", later->model->aggregatesForDiff());
  if (!itself.empty()) return "the object diff of a model with itself is not empty";
  return std::string();
}

// ---- The number scan ----

// The smallest snapshot the readers accept, split where fuzz bytes go into
// the text of "nodes" or "edges".
constexpr const char kScanHead[] =
    "{\"snapshot\":{\"meta\":{\"node_fields\":[\"type\",\"name\",\"id\",\"self_size\",\"edge_count\","
    "\"trace_node_id\"],\"node_types\":[[\"hidden\",\"array\",\"string\",\"object\",\"code\",\"closure\","
    "\"regexp\",\"number\",\"native\",\"synthetic\",\"concatenated string\",\"sliced string\"],\"string\","
    "\"number\"],\"edge_fields\":[\"type\",\"name_or_index\",\"to_node\"],\"edge_types\":[[\"context\","
    "\"element\",\"property\",\"internal\",\"hidden\",\"shortcut\",\"weak\"],\"string_or_number\",\"node\"],"
    "\"trace_function_info_fields\":[],\"trace_node_fields\":[],\"sample_fields\":[],\"location_fields\":[]},"
    "\"node_count\":2,\"edge_count\":1,\"trace_function_count\":0},\n\"nodes\":[";
constexpr const char kScanNodes[] = "9,0,1,0,1,0\n,3,1,3,16,0,0";
constexpr const char kScanMiddle[] = "],\n\"edges\":[";
constexpr const char kScanEdges[] = "1,0,6";
constexpr const char kScanTail[] =
    "],\n\"trace_function_infos\":[],\"trace_tree\":[],\"samples\":[],\"locations\":[],\"strings\":[\"\",\"A\"]}";

// What a streaming read leaves: its message, or the record's contents.
inline std::string readRecord(const std::string& bytes, Reader reader, bool numberScan) {
  std::istringstream input(bytes);
  std::unique_ptr<parser::RapidJsonSaxSnapshot> streaming;
  switch (reader) {
    case Reader::kGzip: streaming = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, 0); break;
    case Reader::kPlainLenient: streaming = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, 0); break;
    default: streaming = std::make_unique<parser::RapidJsonSaxSnapshot>(input, 0); break;
  }
  streaming->setNumberScan(numberScan);
  const std::unique_ptr<Maybe<parser::Snapshot>> parsed(streaming->parse());
  if (parsed->failed) return "failed: " + parsed->message;
  streaming.release();  // the result owns it now
  const parser::Snapshot& record = *parsed->value;
  std::string text = "nodes:";
  for (uint32_t word : *record.nodes) text += std::to_string(word) + ',';
  text += "\nedges:";
  for (uint32_t word : *record.edges) text += std::to_string(word) + ',';
  text += "\nsamples:" + std::to_string(record.samples->size()) +
          " strings:" + std::to_string(record.strings->size()) +
          " counts:" + std::to_string(record.nodeCount) + '/' + std::to_string(record.edgeCount);
  return text;
}

// Bytes as the whole text, or put into the text of "nodes" or "edges" of a
// small snapshot (before its numbers, after them, or instead of them), read
// with the number scan and without it, by the plain, lenient and gzip
// readers: each must give the same outcome to the byte, every message with
// its offset included.
inline std::string fuzzNumberScan(const uint8_t* data, size_t size) {
  if (size == 0) return std::string();
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string nodes = kScanNodes;
  std::string edges = kScanEdges;
  std::string& target = (mode & 1) ? edges : nodes;
  switch ((mode >> 1) % 4) {
    case 0: target = bytes + target; break;
    case 1: target += bytes; break;
    case 2: target = bytes; break;
    default: break;
  }
  const std::string text =
      (mode >> 1) % 4 == 3 ? bytes : std::string(kScanHead) + nodes + kScanMiddle + edges + kScanTail;
  const Reader reader = (mode >> 3) % 3 == 0 ? Reader::kPlain : (mode >> 3) % 3 == 1 ? Reader::kPlainLenient
                                                                                     : Reader::kGzip;
  const std::string input = reader == Reader::kGzip ? gzipText(text, 1 + (mode >> 5)) : text;
  const std::string scanned = readRecord(input, reader, true);
  const std::string plain = readRecord(input, reader, false);
  if (scanned != plain) return "the number scan changed the outcome:\n" + scanned + "\nagainst\n" + plain;
  return std::string();
}

// For the fuzzers: a broken promise is a finding like a crash.
inline void abortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "ovrelin fuzz: %s\n", problem.c_str());
  std::abort();
}

}  // namespace fuzz
}  // namespace ovrelin

#endif  // OVRELIN_TEST_FUZZ_TARGETS_H_
