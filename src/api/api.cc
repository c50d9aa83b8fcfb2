#include "api.h"

#include <fstream>

#include "../parser/rapidjson_saxparser_lenient.h"
#include "../parser/rapidjson_saxparser_zlib.h"

namespace ovrelin {
namespace api {

std::unique_ptr<AggregateInfoTable> infoTable(const snapshot::Aggregates& classes) {
  auto table = std::make_unique<AggregateInfoTable>();
  for (const auto& entry : classes.byClassName) {
    (*table)[entry.first] = std::make_unique<AggregateInfo>(entry.first, *entry.second);
  }
  return table;
}

std::unique_ptr<AggregateInfoTable> extractAggregateInfo_(snapshot::JSHeapSnapshot& snapshot) {
  snapshot::HeapSnapshotNodeFilter allNodes;
  // The table keeps counts and sizes only: the node lists need no order.
  return infoTable(*snapshot.aggregates(false, "allObjects", allNodes));
}

std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot) {
  return extractAggregateInfo_(snapshot);
}

void serializeAggregateInfos(JsonWriter& writer, const AggregateInfoTable& table) {
  writer.StartArray();
  for (const auto& entry : table) entry.second->serialize(writer);
  writer.EndArray();
}

std::unique_ptr<std::string> extractAndSerializeAggregates(snapshot::JSHeapSnapshot& snapshot) {
  return std::make_unique<std::string>(serializeReport(snapshot, nullptr));
}

std::string serializeReport(snapshot::JSHeapSnapshot& snapshot, const char* scope) {
  std::unique_ptr<AggregateInfoTable> table = extractAggregateInfo(snapshot);
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("aggregate");
  serializeAggregateInfos(writer, *table);
  if (scope != nullptr) {
    writer.Key("scope");
    writer.String(scope);
  }
  writer.EndObject();
  table.reset();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Maybe<parser::Snapshot>* readSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                          bool lenient) {
  std::ifstream file(path, std::ios::in);
  const bool gzip = inputFormat == kGzipInputFormat;
  std::unique_ptr<parser::RapidJsonSaxSnapshot> reader;
  if (lenient && gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(file, maxStringLength);
  } else if (lenient) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(file, maxStringLength);
  } else if (gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(file, maxStringLength);
  } else {
    reader = std::make_unique<parser::RapidJsonSaxSnapshot>(file, maxStringLength);
  }
  Maybe<parser::Snapshot>* parsed = reader->parse();
  // A succeeded parse owns the reader as its value.
  if (!parsed->failed) reader.release();
  return parsed;
}

AggregateOutcome aggregateSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                       bool verbose) {
  AggregateOutcome outcome;
  snapshot::HeapSnapshotProgress progress;
  progress.verbose = verbose;

  std::unique_ptr<Maybe<parser::Snapshot>> parsed(readSnapshotFile(path, maxStringLength, inputFormat));
  if (parsed->failed) {
    outcome.failed = true;
    outcome.text = parsed->message;
    return outcome;
  }

  snapshot::JSHeapSnapshot model(*parsed->value, progress);
  std::unique_ptr<MaybeError> initialized(model.initialize());
  if (initialized->failed) {
    outcome.failed = true;
    outcome.text = initialized->message;
  } else {
    outcome.text = std::move(*extractAndSerializeAggregates(model));
  }
  // The record goes first; the model never touches it again.
  parsed.reset();
  return outcome;
}

}  // namespace api
}  // namespace ovrelin
