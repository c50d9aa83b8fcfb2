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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <zlib.h>

#include "api/api.h"
#include "api/diff.h"
#include "common.h"
#include "diagnose/diagnosis.h"
#include "failures.h"
#include "findings/leak_finder.h"
#include "json/json_writer.h"
#include "parser/rapidjson_parser.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "queries/class_queries.h"
#include "queries/duplicated_strings.h"
#include "queries/source_locations.h"
#include "structured_snapshot.h"
#include "utf8.h"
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
      case Reader::kPlain: streaming = std::make_unique<parser::RapidJsonSaxSnapshot>(input, maxStringLength); break;
      case Reader::kGzip: streaming = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, maxStringLength); break;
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
        analysis->parsed.reset(document->parse());
        document.release();  // the result owns it now
        break;
    }
    if (streaming) {
      analysis->parsed.reset(streaming->parse());
      if (!analysis->parsed->failed) streaming.release();  // the result owns it now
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

  const snapshot::SnapshotDiff objects =
      later->model->calculateSnapshotDiff("earlier", earlier->model->aggregatesForDiff());
  const snapshot::SnapshotDiff cached =
      later->model->calculateSnapshotDiff("earlier", earlier->model->aggregatesForDiff());
  if (objects.size() != cached.size()) return "the cached object diff has another size";
  const snapshot::SnapshotDiff itself =
      later->model->calculateSnapshotDiff("itself", later->model->aggregatesForDiff());
  if (!itself.empty()) return "the object diff of a model with itself is not empty";
  return std::string();
}

// Analyses three generated snapshots of `source`: what the body returns at
// once (a broken promise, or the empty text when one has no model), or
// nothing when all three are models.
inline std::optional<std::string> analyseThree(ByteSource& source, std::unique_ptr<Analysis> (&analyses)[3]) {
  for (std::unique_ptr<Analysis>& analysis : analyses) {
    analysis = analyse(generateSnapshot(source).json, Reader::kPlain, 0, true);
    const std::string problem = judge(analysis->outcome);
    if (!problem.empty()) return problem;
    if (!analysis->model) return std::string();
  }
  return std::nullopt;
}

// Three generated snapshots (whose node ids follow their positions, mostly,
// so that the later ones have objects new since the first), analysed and
// searched for leaks: every suspect is in one finding or in the noise, a
// finding's classes add up to it, its cut frees no more than the heap, and
// the report is JSON.
inline std::string fuzzLeaks(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  std::unique_ptr<Analysis> analyses[3];
  if (std::optional<std::string> early = analyseThree(source, analyses)) return *early;
  findings::LeakOptions options;
  options.includeInternal = source.chance(128);
  options.findingLimit = 0;  // every finding described, so that the sums can be checked
  if (source.chance(64)) options.failOverCount = source.below(8);
  snapshot::JSHeapSnapshot* final = source.chance(192) ? analyses[2]->model.get() : nullptr;
  const api::Result<findings::LeakReport> result =
      findings::findLeaks(*analyses[0]->model, *analyses[1]->model, final, options);
  if (!result.ok()) return "findLeaks failed on analysed models: " + result.message();
  const findings::LeakReport& report = result.value();
  const uint64_t heap = (final != nullptr ? *final : *analyses[1]->model).retainedSizes[0];
  uint64_t counted = report.noise.count;
  for (const findings::Finding& finding : report.findings) {
    counted += finding.count;
    uint64_t held = 0;
    for (const findings::HeldClass& each : finding.classes) held += each.count;
    if (held != finding.count) return "a finding's classes hold " + std::to_string(held) + " objects, not its count";
    if (finding.freedBytes > heap) return "a cut frees more than the heap";
  }
  if (counted != report.suspects.count) {
    return std::to_string(report.suspects.count) + " suspects, " + std::to_string(counted) +
           " in the findings and noise";
  }
  const std::string json = json::toJson(api::Result<findings::LeakReport>(report));
  rapidjson::Document parsed;
  parsed.Parse(json.c_str(), json.size());
  if (parsed.HasParseError() || !parsed.IsObject() || !parsed.HasMember("findings")) {
    return "the leak report is not {\"findings\":[...]}: " + json.substr(0, 200);
  }
  return std::string();
}

// Three generated snapshots, analysed and diagnosed, the last with the two
// before it: every detector runs, and its findings come the most freed
// first, each freeing no more than the heap (a string's copies but one), and
// the report is JSON.
inline std::string fuzzDiagnose(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  std::unique_ptr<Analysis> analyses[3];
  if (std::optional<std::string> early = analyseThree(source, analyses)) return *early;
  diagnose::DiagnoseOptions options;
  options.limit = source.chance(128) ? 0 : source.below(8);
  if (source.chance(64)) options.failOverBytes = source.below(4096);
  const std::vector<snapshot::JSHeapSnapshot*> earlier{analyses[0]->model.get(), analyses[1]->model.get()};
  const api::Result<diagnose::DiagnoseReport> result = diagnose::diagnose(*analyses[2]->model, earlier, options);
  if (!result.ok()) return "diagnose failed on analysed models: " + result.message();
  const diagnose::DiagnoseReport& report = result.value();
  const uint64_t heap = analyses[2]->model->totalSize();
  for (size_t at = 0; at < report.findings.size(); ++at) {
    const findings::Finding& finding = report.findings[at];
    if (finding.freedBytes > heap) return "a " + finding.kind + " finding frees more than the heap";
    if (at > 0 && finding.freedBytes > report.findings[at - 1].freedBytes) return "the findings are not ranked";
    if (finding.overThreshold != (options.failOverBytes && finding.freedBytes > *options.failOverBytes)) {
      return "a finding's threshold is wrong";
    }
  }
  if (options.limit != 0 && report.findings.size() > options.limit) return "more findings than the limit";
  const std::string json = json::toJson(api::Result<diagnose::DiagnoseReport>(report));
  rapidjson::Document parsed;
  parsed.Parse(json.c_str(), json.size());
  if (parsed.HasParseError() || !parsed.IsObject() || !parsed.HasMember("findings")) {
    return "the diagnoses are not JSON: " + json.substr(0, 200);
  }
  return std::string();
}

// One gzip member of `text`: a header with the header `flags` (name,
// comment, extra field, header CRC: 0x02 to 0x10), the deflate data at
// `level`, the CRC-32 and length.
inline std::string gzipMember(const std::string& text, int level, unsigned flags) {
  std::string member = {'\x1F', '\x8B', '\x08', static_cast<char>(flags & 0x1E), 0, 0, 0, 0, 0, '\x03'};
  if (flags & 0x04)
    member += std::string(
        "\x03\x00"
        "abc",
        5);
  if (flags & 0x08) member += std::string("snapshot\0", 9);
  if (flags & 0x10) member += std::string("comment\0", 8);
  if (flags & 0x02) member += std::string("\x00\x00", 2);  // not checked by gzip readers
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string data(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&data[0]);
  stream.avail_out = static_cast<uInt>(data.size());
  deflate(&stream, Z_FINISH);
  data.resize(stream.total_out);
  deflateEnd(&stream);
  member += data;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  for (const uint32_t field : {crc, static_cast<uint32_t>(text.size())}) {
    for (int shift = 0; shift < 32; shift += 8) member += static_cast<char>((field >> shift) & 0xFF);
  }
  return member;
}

// A generated document compressed into several gzip members split at
// random points (some empty, with random header fields, now and then zero
// padding after the last), read by a gzip reader, strict or lenient: it
// must agree with the plain reader. Then one damage: a CRC or length byte
// changed, trailing bytes, which must fail with their message where the
// member's text ends; or a byte of the data changed or the file cut, which
// must only keep the promise of aggregate().
inline std::string fuzzGzipMembers(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  const GeneratedSnapshot generated = generateSnapshot(source);
  const bool lenient = source.chance(64);
  const std::string& json = lenient ? generated.jsonWithUnknownKey : generated.json;
  const Reader gzipReader = lenient ? Reader::kGzipLenient : Reader::kGzip;
  const Outcome plain = analyse(json, lenient ? Reader::kPlainLenient : Reader::kPlain, 0)->outcome;

  std::string file;
  std::vector<size_t> memberEnds;  // in the file: where each member's trailer ends
  std::vector<size_t> textEnds;    // in the text: where each member's text ends
  const uint32_t members = 1 + source.below(6);
  size_t at = 0;
  for (uint32_t i = 0; i < members; ++i) {
    const size_t left = json.size() - at;
    const size_t length =
        i + 1 == members ? left : std::min<size_t>(left, source.below(4) == 0 ? 0 : source.word() % (left + 1));
    file += gzipMember(json.substr(at, length), static_cast<int>(source.below(10)), source.byte());
    at += length;
    memberEnds.push_back(file.size());
    textEnds.push_back(at);
  }
  if (source.chance(48)) file += std::string(1 + source.below(64), '\0');
  const Outcome sound = analyse(file, gzipReader, 0)->outcome;
  if (canonical(sound) != canonical(plain)) {
    return "the gzip members read otherwise than the text:\n" + canonical(sound) + "\nagainst\n" + canonical(plain);
  }

  const uint32_t member = source.below(members);
  std::string expected;
  switch (source.below(6)) {
    case 0:
      file[memberEnds[member] - 8 + source.below(4)] ^= static_cast<char>(1 + source.below(255));
      expected = parser::parserErrorMessage(parser::kGzipCrcMismatch, textEnds[member]);
      break;
    case 1:
      file[memberEnds[member] - 4 + source.below(4)] ^= static_cast<char>(1 + source.below(255));
      expected = parser::parserErrorMessage(parser::kGzipLengthMismatch, textEnds[member]);
      break;
    case 2: {
      // Neither a member nor zero padding: the first byte is not 0 or 0x1F.
      std::string trailing(1, static_cast<char>(0x20 + source.below(0xC0)));
      for (uint32_t extra = source.below(16); extra > 0; --extra) trailing += static_cast<char>(source.byte());
      file.insert(memberEnds[member], trailing);
      expected = parser::parserErrorMessage(parser::kGzipTrailingBytes, textEnds[member]);
      break;
    }
    case 3: file[source.below(static_cast<uint32_t>(file.size()))] ^= static_cast<char>(1 + source.below(255)); break;
    default: file.resize(source.below(static_cast<uint32_t>(file.size()))); break;
  }
  const Outcome damaged = analyse(file, gzipReader, 0)->outcome;
  if (expected.empty()) return judge(damaged);
  if (!damaged.failed || damaged.text != expected) {
    return "damage read as:\n" + canonical(damaged) + "\ninstead of\n" + expected;
  }
  return std::string();
}

// Whether RapidJSON's own UTF-8 decoder takes `text` whole.
inline bool rapidJsonTakesUtf8(const std::string& text) {
  struct Discard {
    void Put(char) {}
  } ignored;
  // A sequence cut at the end reads on into the padding, which stops it.
  const std::string padded = text + std::string(4, '\0');
  rapidjson::StringStream input(padded.c_str());
  while (input.Tell() < text.size()) {
    if (!rapidjson::UTF8<>::Validate(input, ignored)) return false;
  }
  return true;
}

// The code points of valid UTF-8.
inline size_t codePointsOf(const std::string& valid) {
  return static_cast<size_t>(
      std::count_if(valid.begin(), valid.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Why `shown`, the duplicated strings' form of `text`, is not the cleaned
// text cut after its first kShownCodePoints code points with "…", or empty.
inline std::string shownTextFault(const std::string& text, const std::string& shown) {
  const std::string cleaned = toValidUtf8(text);
  if (codePointsOf(cleaned) <= queries::kShownCodePoints) return shown == cleaned ? "" : "a short text was changed";
  const std::string ellipsis = "\xE2\x80\xA6";
  const size_t kept = shown.size() - std::min(shown.size(), ellipsis.size());
  if (shown.compare(kept, std::string::npos, ellipsis) != 0) return "a long text does not end in an ellipsis";
  if (codePointsOf(shown.substr(0, kept)) != queries::kShownCodePoints) return "a long text is not cut at its limit";
  return cleaned.compare(0, kept, shown, 0, kept) == 0 ? "" : "a long text's beginning was changed";
}

// Arbitrary bytes through the UTF-8 cleaner: the result is valid UTF-8 (as
// RapidJSON's decoder judges it too), cleaning it again changes nothing,
// and valid input comes back unchanged. As a class name, the host report
// then equals aggregate()'s report cleaned as a whole. Shown terminal-safe,
// the bytes are valid UTF-8 with no byte below 0x20 and no DEL, and showing
// them again changes nothing. As a duplicated string's value, they are the
// cleaned text, cut after its first 200 code points.
inline std::string fuzzUtf8(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string valid = toValidUtf8(bytes);
  const bool wasValid = isValidUtf8(bytes);
  if (wasValid != rapidJsonTakesUtf8(bytes)) {
    return "RapidJSON judges the bytes otherwise";
  }
  if (!isValidUtf8(valid) || !rapidJsonTakesUtf8(valid)) return "the cleaned text is not valid UTF-8";
  if (toValidUtf8(valid) != valid) return "cleaning twice changes the text";
  if (wasValid && valid != bytes) return "valid UTF-8 was changed";
  const std::string shown = terminalSafe(bytes);
  if (!isValidUtf8(shown) || terminalSafe(shown) != shown) return "the terminal-safe text is not final";
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::any_of(shown.begin(), shown.end(), isControl)) return "the terminal-safe text holds a control character";
  const std::string text = bytes.substr(0, bytes.find('\0'));
  const std::string value = queries::shownText(text.c_str());
  if (!isValidUtf8(value)) return "a duplicated string's value is not valid UTF-8";
  if (const std::string fault = shownTextFault(text, value); !fault.empty()) return fault;

  const std::string name = detail::quoted(text);
  const std::string json =
      R"({"snapshot":{"meta":{"node_fields":["type","name","id","self_size","edge_count","trace_node_id"],)"
      R"("node_types":[["synthetic","object"],"string","number","number","number","number"],)"
      R"("edge_fields":["type","name_or_index","to_node"],"edge_types":[["shortcut","property"],"string_or_number","node"],)"
      R"("trace_function_info_fields":[],"trace_node_fields":[],"sample_fields":[]},"node_count":2,"edge_count":1},)"
      R"("nodes":[0,0,1,0,1,0,1,1,3,8,0,0],"edges":[0,2,6],"samples":[],"trace_function_infos":[],)"
      R"("strings":["",)" +
      name + R"(,"window"]})";
  const std::unique_ptr<Analysis> analysis = analyse(json, Reader::kPlain, 0, true);
  if (!analysis->model) return judge(analysis->outcome);
  queries::ClassReport report;
  report.classes = std::move(*api::extractAggregateInfo(*analysis->model));
  const std::string host = json::toJson(report, false, json::Strings::ValidUtf8);
  if (host != toValidUtf8(analysis->outcome.text)) return "the host report is not the report cleaned: " + host;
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
// `scanPiece`, when not 0, splits the number scan over threads in pieces of
// that many characters or more.
inline std::string readRecord(const std::string& bytes, Reader reader, bool numberScan, uint64_t memoryBudget = 0,
                              size_t scanPiece = 0) {
  std::istringstream input(bytes);
  std::unique_ptr<parser::RapidJsonSaxSnapshot> streaming;
  switch (reader) {
    case Reader::kGzip: streaming = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, 0); break;
    case Reader::kPlainLenient: streaming = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, 0); break;
    default: streaming = std::make_unique<parser::RapidJsonSaxSnapshot>(input, 0); break;
  }
  streaming->setNumberScan(numberScan);
  streaming->setMemoryBudget(memoryBudget);
  if (scanPiece != 0) {
    streaming->setThreads(3);
    streaming->setNumberScanPiece(scanPiece);
  }
  const std::unique_ptr<Maybe<parser::Snapshot>> parsed(streaming->parse());
  if (parsed->failed) return "failed: " + parsed->message;
  streaming.release();  // the result owns it now
  const parser::Snapshot& record = *parsed->value;
  std::string text = "nodes:";
  for (uint32_t word : *record.nodes) text += std::to_string(word) + ',';
  text += "\nedges:";
  for (uint32_t word : *record.edges) text += std::to_string(word) + ',';
  text += "\nsamples:" + std::to_string(record.samples->size()) + " strings:" + std::to_string(record.strings->size()) +
          " counts:" + std::to_string(record.nodeCount) + '/' + std::to_string(record.edgeCount);
  return text;
}

// Bytes as the whole text, or put into the text of "nodes" or "edges" of a
// small snapshot (before its numbers, after them, or instead of them), read
// with the number scan (in one piece and split over threads in pieces of a
// few characters) and without it, by the plain, lenient and gzip readers:
// each must give the same outcome to the byte, every message with its
// offset included; under a small memory budget too, which the scan's
// appends must meet where RapidJSON's path meets it.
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
  const Reader reader = (mode >> 3) % 3 == 0   ? Reader::kPlain
                        : (mode >> 3) % 3 == 1 ? Reader::kPlainLenient
                                               : Reader::kGzip;
  const std::string input = reader == Reader::kGzip ? gzipText(text, 1 + (mode >> 5)) : text;
  const size_t piece = 1 + size % 5;
  // The small snapshot alone takes about 1 KB.
  constexpr uint64_t kBudget = 2048;
  for (uint64_t budget : {uint64_t{0}, kBudget}) {
    const std::string plain = readRecord(input, reader, false, budget);
    const std::string where = budget == 0 ? "" : " within a budget";
    const std::string scanned = readRecord(input, reader, true, budget);
    if (scanned != plain) {
      return "the number scan changed the outcome" + where + ":\n" + scanned + "\nagainst\n" + plain;
    }
    const std::string split = readRecord(input, reader, true, budget, piece);
    if (split != plain) {
      return "the number scan split over threads changed the outcome" + where + ":\n" + split + "\nagainst\n" + plain;
    }
  }
  return std::string();
}

// Everything a read leaves in the record, or its message.
inline std::string recordText(const Maybe<parser::Snapshot>& parsed) {
  if (parsed.failed) return "failed: " + parsed.message;
  const parser::Snapshot& record = *parsed.value;
  std::string text;
  const auto numbers = [&text](const char* name, const std::vector<uint32_t>& list) {
    text += name;
    for (uint32_t word : list) text += ' ' + std::to_string(word);
    text += '\n';
  };
  const auto texts = [&text](const char* name, const parser::StringList& list) {
    text += name;
    for (const char* entry : list) text += " [" + std::string(entry) + ']';
    text += '\n';
  };
  numbers("nodes:", *record.nodes);
  numbers("edges:", *record.edges);
  numbers("samples:", *record.samples);
  numbers("traceFunctionInfos:", *record.traceFunctionInfos);
  numbers("traceTree:", *record.traceTree);
  numbers("traceTreeParents:", *record.traceTreeParents);
  numbers("locations:", *record.locations);
  texts("strings:", *record.strings);
  texts("nodeFields:", *record.nodeFields);
  texts("nodeTypes:", *record.metaNodeTypes->first);
  texts("edgeFields:", *record.edgeFields);
  texts("edgeTypes:", *record.metaEdgeTypes->first);
  texts("traceNodeFields:", *record.traceNodeFields);
  texts("locationFields:", *record.locationFields);
  text += "counts: " + std::to_string(record.nodeCount) + ' ' + std::to_string(record.edgeCount) + ' ' +
          std::to_string(record.traceFunctionCount);
  return text;
}

// Arbitrary bytes through a lenient reader (gzip when they start with its
// magic bytes) under a memory budget of 1 to 64 KiB and a string limit,
// both taken from the first two bytes: the most the reader held at once,
// as it counts it, stays within the budget, and a read the budget lets
// through leaves the record and the message a read without one leaves.
inline std::string fuzzBudget(const uint8_t* data, size_t size) {
  if (size < 2) return std::string();
  const uint64_t budget = 1024 + uint64_t{data[0]} * 252;
  const uint32_t maxStringLength = data[1] % 4 == 0 ? data[1] / 4 : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool gzip =
      bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x1F && static_cast<uint8_t>(bytes[1]) == 0x8B;
  uint64_t peak = 0;
  const auto read = [&](uint64_t memoryBudget) {
    std::istringstream input(bytes);
    std::unique_ptr<parser::RapidJsonSaxSnapshot> reader;
    if (gzip) {
      reader = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(input, maxStringLength);
    } else {
      reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, maxStringLength);
    }
    reader->setMemoryBudget(memoryBudget);
    reader->setCheckedInput(true);
    const std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
    peak = reader->peakHeldBytes();
    if (!parsed->failed) reader.release();  // the result owns it now
    return recordText(*parsed);
  };
  const std::string bounded = read(budget);
  if (peak > budget) {
    return "the reader held " + std::to_string(peak) + " bytes under a budget of " + std::to_string(budget);
  }
  if (bounded == "failed: " + failureText(FailureKind::MemoryBudget, {std::to_string(budget)})) return std::string();
  const std::string unbounded = read(0);
  if (bounded != unbounded) return "the budget changed the read:\n" + bounded + "\nagainst\n" + unbounded;
  return std::string();
}

// For the fuzzers: a broken promise is a finding like a crash.
inline void abortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "ovrelin fuzz: %s\n", problem.c_str());
  std::abort();
}

// ---- Source locations ----

// A generated document whose "locations" come from the bytes, in Node's
// layout or Chromium's (with script_object_index): node indexes that name
// nodes, others past or between them, any script ids, lines and columns.
// Read leniently and analysed, its locations are read without a fault:
// every position is 1-based, each node has at most one, and two nodes
// have the same location exactly when their records say so.
inline std::string fuzzLocations(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  const GeneratedSnapshot generated = generateSnapshot(source);
  const bool chromium = source.chance(96);
  const uint32_t width = chromium ? 5 : 4;
  std::string words;
  const uint32_t records = source.below(64);
  for (uint32_t record = 0; record < records * width; ++record) {
    const uint32_t field = record % width;
    const bool nodeIndex = field == 0 || (chromium && field == 2);
    uint32_t word = source.word();
    if (nodeIndex && source.chance(200)) word = source.below(64) * (6 + source.below(2));
    if (!nodeIndex && source.chance(128)) word = source.below(8);
    words += (words.empty() ? "" : ",") + std::to_string(word);
  }
  std::string json = generated.json;
  const std::string empty = "\"locations\":[]";
  const size_t at = json.find(empty);
  if (at == std::string::npos) return std::string();
  json.replace(at, empty.size(), "\"locations\":[" + words + "]");
  if (chromium) {
    const std::string nodeFields = "\"location_fields\":[\"object_index\",\"script_id\",\"line\",\"column\"]";
    const size_t fieldsAt = json.find(nodeFields);
    if (fieldsAt == std::string::npos) return std::string();
    json.replace(fieldsAt, nodeFields.size(),
                 "\"location_fields\":[\"object_index\",\"script_id\",\"script_object_index\",\"line\",\"column\"]");
  }
  const std::unique_ptr<Analysis> analysis = analyse(json, Reader::kPlainLenient, 0, true);
  if (!analysis->model) return judge(analysis->outcome);
  const snapshot::JSHeapSnapshot& model = *analysis->model;
  const queries::SourceLocations locations(*analysis->parsed->value, model);
  if (locations.size() > records) return "more located nodes than records";
  for (size_t record = 0; record < locations.size(); ++record) {
    const uint32_t ordinal = locations.nodeOrdinalAt(record);
    if (ordinal >= model.nodeCount) return "a location of no node";
    if (record > 0 && locations.nodeOrdinalAt(record - 1) >= ordinal)
      return "the records are not one per node, in order";
    const std::optional<queries::SourceLocation> location = locations.locationOf(ordinal * model.nodeFieldCount);
    if (!location || location->line == 0 || location->column == 0) return "a location that is not 1-based";
    if (locations.recordOf(ordinal) != record) return "a node's record is not found again";
  }
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    const uint32_t nodeIndex = ordinal * model.nodeFieldCount;
    const bool located = locations.locationOf(nodeIndex).has_value();
    if (located != (locations.recordOf(ordinal) != queries::SourceLocations::kNone))
      return "locationOf and recordOf differ";
    if (!locations.sameLocation(nodeIndex, nodeIndex)) return "a node's location is not its own";
  }
  return std::string();
}

}  // namespace fuzz
}  // namespace ovrelin

#endif  // OVRELIN_TEST_FUZZ_TARGETS_H_
