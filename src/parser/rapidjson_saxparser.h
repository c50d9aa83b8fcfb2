// The raw snapshot record and the streaming reader that fills it.
//
// The reader runs RapidJSON's iterative parser in push mode: every SAX
// callback records its event in SaxHandler and hands it to the reader's
// state machine, which is keyed on the last object key. A failed shape check
// stops the parse at that event.
#ifndef OVRELIN_PARSER_RAPIDJSON_SAXPARSER_H_
#define OVRELIN_PARSER_RAPIDJSON_SAXPARSER_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/rapidjson.h>

#include "../common.h"

namespace ovrelin {
namespace parser {

// Owned NUL-terminated texts allocated with new[].
using StringList = std::vector<char*>;
// first: the names of the nested type list; second: the top-level strings.
using TypeLists = std::pair<std::unique_ptr<StringList>, std::unique_ptr<StringList>>;

// A copy of `text` up to its first NUL byte (at most `length` bytes), in a
// zero-filled new[] block. Caller owns the result.
char* copyText(const char* text, size_t length);

// Appends `text`, a copyText() result, to `list`, which then owns it; when
// the list cannot grow (std::bad_alloc), the text is freed, not leaked.
void appendText(StringList& list, char* text);

// The file's contents, unchecked. Every list exists (empty) from construction.
class Snapshot {
 public:
  Snapshot();
  virtual ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  std::unique_ptr<std::vector<uint32_t>> edges;
  std::unique_ptr<std::vector<uint32_t>> nodes;
  std::unique_ptr<std::vector<uint32_t>> samples;
  std::unique_ptr<StringList> strings;
  std::unique_ptr<std::vector<uint32_t>> traceFunctionInfos;
  uint32_t nodeCount = 0;
  uint32_t edgeCount = 0;
  uint32_t traceFunctionCount = 0;
  std::unique_ptr<StringList> nodeFields;
  std::unique_ptr<TypeLists> metaNodeTypes;
  std::unique_ptr<StringList> edgeFields;
  std::unique_ptr<TypeLists> metaEdgeTypes;
  std::unique_ptr<StringList> traceFunctionInfoFields;
  std::unique_ptr<StringList> traceNodeFields;
  std::unique_ptr<StringList> sampleFields;
};

enum class SaxEventType {
  Null = 0,
  Bool = 1,
  Int = 2,
  Uint = 3,
  Int64 = 4,
  Uint64 = 5,
  Double = 6,
  RawNumber = 7,
  String = 8,
  Key = 9,
  StartObject = 10,
  EndObject = 11,
  StartArray = 12,
  EndArray = 13,
};

// The name printed in diagnostics ("uint", "[key]", ...).
const char* saxEventTypeName(SaxEventType type);

class RapidJsonSaxSnapshot;
class BlockInputStream;

// Keeps the last event. In push mode each callback also hands the event to
// the reader and returns false once a check has failed, which stops RapidJSON.
class SaxHandler {
 public:
  explicit SaxHandler(RapidJsonSaxSnapshot& reader) : reader_(reader) {}

  bool Null();
  bool Bool(bool value);
  bool Int(int value);
  bool Uint(unsigned value) {
    type_ = SaxEventType::Uint;
    uint_ = value;
    // Inside a number array the event only appends: take the short way.
    if (depth_ != 0 && numberTarget_ != nullptr) {
      numberTarget_->push_back(value);
      if (numberRunsArmed_) takePlainNumbers_();
      return true;
    }
    return deliver_(0);
  }
  bool Int64(int64_t value);
  bool Uint64(uint64_t value);
  bool Double(double value);
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType memberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elementCount);

  // The event that completed the root value, not yet handed to the reader.
  bool hasPendingRootEvent() const { return pendingRootEvent_; }

  SaxEventType type_ = SaxEventType::Null;
  std::string string_;
  bool bool_ = false;
  int32_t int_ = 0;
  uint32_t uint_ = 0;
  int64_t int64_ = 0;
  uint64_t uint64_ = 0;
  double double_ = 0;

 private:
  bool deliver_(int depthChange);
  // Arms the number scan for an array of "nodes" or "edges" just opened;
  // any other structural event disarms it, so the scan only ever runs
  // directly inside that array.
  void armNumberRuns_(bool arm);
  void takePlainNumbers_();

  friend class RapidJsonSaxSnapshot;

  RapidJsonSaxSnapshot& reader_;
  std::vector<uint32_t>* numberTarget_ = nullptr;  // the list the current key appends numbers to
  BlockInputStream* input_ = nullptr;              // the stream being parsed, for the number scan
  bool numberRunsArmed_ = false;
  uint64_t depth_ = 0;
  bool pendingRootEvent_ = false;
};

class RapidJsonSaxSnapshot : public Snapshot {
 public:
  enum SnapshotKey {
    ROOT = 0,
    EDGES = 1,
    NODES = 2,
    SAMPLES = 3,
    STRINGS = 4,
    TRACE_FUNCTION_INFOS = 5,
    SNAPSHOT = 6,
    NODE_COUNT = 7,
    EDGE_COUNT = 8,
    TRACE_FUNCTION_COUNT = 9,
    META = 10,
    NODE_FIELDS = 11,
    NODE_TYPES = 12,
    EDGE_FIELDS = 13,
    EDGE_TYPES = 14,
    TRACE_FUNCTION_INFO_FIELDS = 15,
    TRACE_NODE_FIELDS = 16,
    SAMPLE_FIELDS = 17,
    UNKNOWN = 18,
    TRACE_TREE = 19,
    LOCATION_FIELDS = 20,
    LOCATIONS = 21,
  };

  static const char* snapshotKeyToString(SnapshotKey key);

  // Borrows `stream`, which must outlive parse(); reads nothing yet.
  RapidJsonSaxSnapshot(std::istream& stream, uint32_t maxStringLength);
  ~RapidJsonSaxSnapshot() override;

  // Reads the whole stream once. Caller owns the result; when it succeeded,
  // its value is this reader. Call once.
  virtual Maybe<Snapshot>* parse();

  // Whether the runs of plain numbers in "nodes" and "edges" are read
  // straight from the input block (the default) or number by number by
  // RapidJSON; the outcome is the same to the byte. For the tests that
  // check that.
  void setNumberScan(bool enabled) { numberScan_ = enabled; }

 protected:
  // Parses `input` with the reader's state machine. `inputLimit` is the most
  // characters the input can yield (0: unknown); it caps capacity reserved
  // from the counts the header claims.
  Maybe<Snapshot>* doParse_(std::istream& input, uint64_t inputLimit);

  std::istream& stream_;
  uint32_t maxStringLength_;
  // Set by the lenient readers: a key the reader does not know is skipped
  // with its whole value instead of failing the parse.
  bool skipUnknownKeys_ = false;

 private:
  friend class SaxHandler;

  void handleNext_();
  void onKey_();
  void onStartObject_();
  void onEndObject_();
  void onStartArray_();
  void onEndArray_();
  void onUint_();
  void onString_();
  void onUnhandled_();
  SnapshotKey stringToSnapshotKey(const std::string& text);
  static SnapshotKey knownKey_(const std::string& text);
  void skipValue_();
  char* captureString_(const std::string& text);
  void verify_(bool condition, const char* message);
  void verify_(bool condition, const std::string& message) { verify_(condition, message.c_str()); }
  Maybe<Snapshot>* verifyResult_();
  void reserveFromHeader_(std::vector<uint32_t>& list, uint32_t count, size_t fieldCount);

  SaxHandler* handler_ = nullptr;
  SnapshotKey currentKey_ = ROOT;
  bool inArray_ = false;
  bool inNestedArray_ = false;
  bool inRoot_ = false;
  bool inSnapshot_ = false;
  bool inMeta_ = false;
  bool hasRoot_ = false;
  bool hasSnapshot_ = false;
  bool hasMeta_ = false;
  bool hasEdges_ = false;
  bool hasNodes_ = false;
  bool hasSamples_ = false;
  bool hasStrings_ = false;
  bool hasTraceFunctionInfos_ = false;
  bool hasNodeFields_ = false;
  bool hasMetaNodeTypes_ = false;
  bool hasEdgeFields_ = false;
  bool hasMetaEdgeTypes_ = false;
  bool hasTraceFunctionInfoFields_ = false;
  bool hasTraceNodeFields_ = false;
  bool hasSampleFields_ = false;
  bool error_ = false;
  bool numberScan_ = true;
  std::string errorMessage_;
  uint64_t inputLimit_ = 0;
  bool skipping_ = false;       // inside the value of a skipped key
  uint64_t skippedDepth_ = 0;   // its open objects and arrays
};

// Characters left in `stream` from its current position, or 0 when the
// stream cannot tell.
uint64_t remainingCharacters(std::istream& stream);

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_SAXPARSER_H_
