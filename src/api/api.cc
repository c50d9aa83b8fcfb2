/*
 * Carries a heap snapshot from an input stream to a JSON report of its classes.
 * aggregateSnapshotFile() runs the stages in a fixed order: readSnapshot() parses the raw record,
 * checkIndexable() bounds its lists, the model is built and initialised, and
 * extractAndSerializeAggregates() writes its class table. A stage that reports a failure ends the
 * road with a Failure naming its kind. The extraction functions can also be called alone, on a
 * model that is already initialised.
 */
#include "api.h"

#include <cstring>
#include <fstream>

#include "../json/json_writer.h"
#include "../parser/rapidjson_saxparser_lenient.h"
#include "../parser/rapidjson_saxparser_zlib.h"

namespace ovrelin {
namespace api {

namespace {

// The reader's failure: over the budget, damaged gzip data, else not a snapshot.
Failure readFailure(const std::string& message, uint64_t maxMemory) {
  // The reader reports a message without a kind, so the kind is recovered by rebuilding the budget
  // message with the same number and comparing. Changing that wording in one place only would turn
  // budget failures into Parse ones.
  if (maxMemory != 0 && message == failureText(FailureKind::MemoryBudget, {std::to_string(maxMemory)})) {
    return Failure(FailureKind::MemoryBudget, message);
  }
  if (parser::isParserError(message, failureRow(FailureKind::GzipDamaged).text)) {
    return Failure(FailureKind::GzipDamaged, message);
  }
  return Failure(FailureKind::Parse, message);
}

// A list of `words` words of `fields` words each, when it is past `mostWords`.
std::optional<Failure> tooLarge(uint64_t words, uint64_t fields, const char* what, uint64_t mostWords) {
  // Zero fields would divide by zero below, so such a list is not judged here.
  if (words <= mostWords || fields == 0) return std::nullopt;
  // Rounds up so that a partly filled last item counts: 4294967296 words of 3 fields give
  // 1431655766 items, one more than the 1431655765 that fit in 4294967295 words.
  const uint64_t count = (words + fields - 1) / fields;
  return Failure::of(FailureKind::TooLarge, {std::to_string(count), what, std::to_string(mostWords / fields)});
}

}  // namespace

std::unique_ptr<AggregateInfoTable> infoTable(const snapshot::Aggregates& classes) {
  auto table = std::make_unique<AggregateInfoTable>();
  for (const auto& entry : classes.byClassName) {
    (*table)[entry.first] = std::make_unique<AggregateInfo>(entry.first, *entry.second);
  }
  return table;
}

std::unique_ptr<AggregateInfoTable> extractAggregateInfo_(snapshot::JSHeapSnapshot& snapshot) {
  snapshot::PassThruNodeFilter allNodes;
  // The table keeps counts and sizes only: the node lists need no order.
  return infoTable(*snapshot.aggregates(false, "allObjects", allNodes));
}

std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot) {
  return extractAggregateInfo_(snapshot);
}

std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot, Scope scope,
                                                         const snapshot::ClassKeys* keys) {
  snapshot::PassThruNodeFilter allNodes;
  // Unlike the overload without a scope, this passes true as the first argument, and hands on the
  // scope and the keys; null keys are passed through as they are.
  return infoTable(*snapshot.aggregates(true, "allObjects", allNodes, scope, keys));
}

void serializeAggregateInfos(json::JsonWriter& writer, const AggregateInfoTable& table) {
  writer.StartArray();
  for (const auto& entry : table) entry.second->serialize(writer);
  writer.EndArray();
}

std::unique_ptr<std::string> extractAndSerializeAggregates(snapshot::JSHeapSnapshot& snapshot) {
  const std::unique_ptr<AggregateInfoTable> table = extractAggregateInfo(snapshot);
  rapidjson::StringBuffer buffer;
  json::JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("aggregate");
  serializeAggregateInfos(writer, *table);
  writer.EndObject();
  // The text is copied out by its size, because the buffer ends with this function.
  return std::make_unique<std::string>(buffer.GetString(), buffer.GetSize());
}

Result<std::unique_ptr<parser::Snapshot>> readSnapshot(std::istream& input, uint32_t maxStringLength, bool gzip,
                                                       bool lenient, uint64_t maxMemory, Diagnostics* diagnostics,
                                                       bool terminalSafeDiagnostics, unsigned threads,
                                                       bool checkedInput, bool keepLocations) {
  std::unique_ptr<parser::RapidJsonSaxSnapshot> reader;
  // The combined case has to come first: either of the next two branches would also match it and
  // drop the other choice.
  if (lenient && gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(input, maxStringLength);
  } else if (lenient) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, maxStringLength);
  } else if (gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, maxStringLength);
  } else {
    reader = std::make_unique<parser::RapidJsonSaxSnapshot>(input, maxStringLength);
  }
  // Every setting has to be in place before parse(), which does the whole read.
  reader->setMemoryBudget(maxMemory);
  reader->setCheckedInput(checkedInput);
  reader->setThreads(threads);
  reader->setTerminalSafeDiagnostics(terminalSafeDiagnostics);
  reader->setDiagnostics(diagnostics);
  reader->setKeepLocations(keepLocations);
  std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
  // On failure the reader is still owned here and is freed on return. On success ownership has
  // passed to the parsed value, and without the release below the record would be deleted twice.
  if (parsed->failed) return readFailure(parsed->message, maxMemory);
  // A succeeded parse owns the reader as its value.
  reader.release();
  return std::move(parsed->value);
}

std::optional<Failure> checkIndexable(const parser::Snapshot& record, uint64_t mostWords) {
  // The lists are checked in turn and the first one past the bound gives the failure.
  if (auto failure = tooLarge(record.nodes->size(), record.nodeFields->size(), "nodes", mostWords)) return failure;
  if (auto failure = tooLarge(record.edges->size(), record.edgeFields->size(), "edges", mostWords)) return failure;
  // Two words a sample, whatever the sample fields say.
  return tooLarge(record.samples->size(), 2, "samples", mostWords);
}

Result<std::string> aggregateSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                          bool verbose, uint64_t mostIndexedWords) {
  // Declared before the model, which borrows it, so that it is destroyed after it.
  snapshot::HeapSnapshotProgress progress;
  progress.verbose = verbose;

  // The lambda's scope closes the file as soon as parsing ends, before the analysis starts.
  Result<std::unique_ptr<parser::Snapshot>> parsed = [&] {
    std::ifstream file(path, std::ios::in);
    return readSnapshot(file, maxStringLength, inputFormat == kGzipInputFormat, false);
  }();
  if (!parsed.ok()) return parsed.failure();
  // Has to come before the model is built, since its 32-bit indexes could not hold positions in a
  // longer list.
  if (std::optional<Failure> failure = checkIndexable(*parsed.value(), mostIndexedWords)) return *failure;

  snapshot::JSHeapSnapshot model(*parsed.value(), progress);
  std::unique_ptr<MaybeError> initialized(model.initialize());
  // Classes are extracted only from a model that initialised. The report owns its text either way,
  // so it outlasts the record and the model.
  Result<std::string> report =
      initialized->failed ? Result<std::string>(Failure(FailureKind::InconsistentSnapshot, initialized->message))
                          : Result<std::string>(std::move(*extractAndSerializeAggregates(model)));
  // The record goes first; the model never touches it again.
  parsed.value().reset();
  return report;
}

}  // namespace api
}  // namespace ovrelin
