/*
 * Turns a heap snapshot stream into class tables and their JSON text. readSnapshot picks one of
 * four streaming readers and gives back the raw record; a JSHeapSnapshot built over that record
 * has to be initialised before the extract functions ask it for aggregates. infoTable converts
 * those aggregates into the records that the JSON writer prints. aggregateSnapshotFile runs the
 * whole chain, and a failed parse or initialisation ends it with a Failure carrying that stage's
 * message.
 */
#include "api.h"

#include <fstream>

#include "../parser/rapidjson_saxparser_lenient.h"
#include "../parser/rapidjson_saxparser_zlib.h"
#include "json_writer.h"

namespace ovrelin {
namespace api {

// The class name goes in twice, as the table's key and inside the record, because
// serializeAggregateInfos writes records without passing their keys. Each entry's aggregate must
// be non-null, since it is dereferenced here.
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

std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot,
                                                         snapshot::ObjectSet objects, const snapshot::ClassKeys* keys) {
  snapshot::PassThruNodeFilter allNodes;
  return infoTable(*snapshot.aggregates(true, "allObjects", allNodes, objects, keys));
}

void serializeAggregateInfos(JsonWriter& writer, const AggregateInfoTable& table) {
  writer.StartArray();
  for (const auto& entry : table) entry.second->serialize(writer);
  writer.EndArray();
}

std::unique_ptr<std::string> extractAndSerializeAggregates(snapshot::JSHeapSnapshot& snapshot) {
  ClassReport report;
  // Moves the table out of its unique_ptr, so the records change owner without being copied.
  report.classes = std::move(*extractAggregateInfo(snapshot));
  return std::make_unique<std::string>(toJson(report, false, Strings::AsRead));
}

Result<std::unique_ptr<parser::Snapshot>> readSnapshot(std::istream& input, uint32_t maxStringLength, bool gzip,
                                                       bool lenient, uint64_t maxMemory, Diagnostics* diagnostics,
                                                       bool terminalSafeDiagnostics, unsigned threads) {
  std::unique_ptr<parser::RapidJsonSaxSnapshot> reader;
  // The combined case is tested first; otherwise lenient gzip input would take the plain lenient
  // reader.
  if (lenient && gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(input, maxStringLength);
  } else if (lenient) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, maxStringLength);
  } else if (gzip) {
    reader = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(input, maxStringLength);
  } else {
    reader = std::make_unique<parser::RapidJsonSaxSnapshot>(input, maxStringLength);
  }
  // All settings have to be in place before parse(), which does the reading.
  reader->setMemoryBudget(maxMemory);
  reader->setThreads(threads);
  reader->setTerminalSafeDiagnostics(terminalSafeDiagnostics);
  reader->setDiagnostics(diagnostics);
  std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
  // The unique_ptr still owns the reader here and frees it on return.
  if (parsed->failed) return Failure{parsed->message};
  // A succeeded parse owns the reader as its value.
  reader.release();
  return std::move(parsed->value);
}

Result<std::string> aggregateSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                          bool verbose) {
  snapshot::HeapSnapshotProgress progress;
  progress.verbose = verbose;

  // The lambda ends the stream's life, so the file is closed before the model is built. An
  // inputFormat other than kGzipInputFormat selects the uncompressed reader.
  Result<std::unique_ptr<parser::Snapshot>> parsed = [&] {
    std::ifstream file(path, std::ios::in);
    return readSnapshot(file, maxStringLength, inputFormat == kGzipInputFormat, false);
  }();
  if (!parsed.ok()) return Failure{parsed.message()};

  snapshot::JSHeapSnapshot model(*parsed.value(), progress);
  std::unique_ptr<MaybeError> initialized(model.initialize());
  // Extraction needs an initialised model, so it runs only after initialize() succeeded.
  Result<std::string> report = initialized->failed ? Result<std::string>(Failure{initialized->message})
                                                   : Result<std::string>(std::move(*extractAndSerializeAggregates(model)));
  // The record goes first; the model never touches it again.
  parsed.value().reset();
  return report;
}

}  // namespace api
}  // namespace ovrelin
