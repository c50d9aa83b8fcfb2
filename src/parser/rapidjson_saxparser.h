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
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/rapidjson.h>

#include "../common.h"
#include "../diagnostics.h"
#include "text_sink.h"
#include "trace_tree_reader.h"

namespace ovrelin {
namespace parser {

// The reader's largest block: with threads, the number scan splits each
// block, and larger blocks mean fewer hand-overs.
constexpr size_t kLargestReadBlock = 8 * 1024 * 1024;

// Owned NUL-terminated texts allocated with new[].
using StringList = std::vector<char*>;

// The largest number the lenient readers take in place of a 32-bit word:
// every integer up to it is exact in a JavaScript number.
constexpr uint64_t kLargestWideNumber = 9007199254740992ull;  // 2^53
// The word that stands in "nodes" for a number past 32 bits; the number
// itself is in the record's wide numbers.
constexpr uint32_t kWideNumberWord = 0xFFFFFFFFu;

// A number of "nodes" past 32 bits (some producers write 64-bit ids, and a
// node may hold more than 4 GiB), where `position` is its word's.
struct WideNumber {
  uint64_t position;
  uint64_t value;
};

// A node's value past 32 bits, by node ordinal.
struct WideNodeValue {
  uint32_t ordinal;
  uint64_t value;
};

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
  // The allocation traces, kept by the lenient readers only. traceTree holds
  // each trace node's numbers in "trace_node_fields" order without
  // "children", preorder; traceTreeParents the parent ordinal of each
  // (kNoTraceParent at the top).
  std::unique_ptr<std::vector<uint32_t>> traceTree;
  std::unique_ptr<std::vector<uint32_t>> traceTreeParents;
  std::unique_ptr<std::vector<uint32_t>> locations;
  std::unique_ptr<StringList> locationFields;
  // The closures' scopes, kept by the lenient readers only (current V8
  // writes them): per scope its "scope_fields" numbers (a negative one as
  // its 32-bit two's complement), the names of its context variables (string
  // indexes) and the variables of enclosing scopes its code reads.
  std::unique_ptr<std::vector<uint32_t>> scopes;
  std::unique_ptr<std::vector<uint32_t>> scopeContextVars;
  std::unique_ptr<std::vector<uint32_t>> scopeUses;
  std::unique_ptr<StringList> scopeFields;
  std::unique_ptr<StringList> scopeContextVarFields;
  std::unique_ptr<StringList> scopeUseFields;
  // Kept by the lenient readers only: the numbers of "nodes" past 32 bits,
  // in file order, then (resolveWideNodeNumbers) the self sizes and ids
  // among them by ordinal.
  std::vector<WideNumber> wideNodeNumbers;
  std::vector<WideNodeValue> wideSelfSizes;
  std::vector<WideNodeValue> wideIds;
  // "snapshot" / "extra_native_bytes", kept by the lenient readers only:
  // native memory that no node accounts for.
  uint64_t extraNativeBytes = 0;
  // What the heap holds for the texts above, as the streaming readers count
  // it for a memory budget (heapBlockBytes() of each).
  uint64_t textBytes = 0;
};

// What the heap takes for a block of `bytes`, as glibc's malloc rounds it:
// its 8-byte header, 16-byte steps, 32 bytes at the least.
uint64_t heapBlockBytes(uint64_t bytes);

// The bytes `record` holds, as a memory budget counts them: its lists as
// allocated and its texts.
uint64_t heldBytes(const Snapshot& record);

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
class ParserStackAllocator;

// A decoding layer under the text (gzip) that can find its input damaged.
// The reader consults it when the text has ended.
class InputCheck {
 public:
  virtual ~InputCheck() = default;
  // The parser reads no more: a layer that works ahead stops, so that its
  // damage may be read.
  virtual void settle() {}
  // Reads and checks whatever input is left after the text the parser took.
  virtual void readToEnd() = 0;
  // The damage found so far (a text of the parser-error form), or null.
  virtual const char* damage() const = 0;
  // Characters of text delivered before the damage.
  virtual uint64_t damageOffset() const = 0;
  // Whether the damage cut the text short there, so that a parse error at
  // the end of the text is its consequence.
  virtual bool damageEndsText() const = 0;
};

// The reader's parse-error message: "A parser error occurred, ..." with
// `text` in the brackets and `offset` as the file offset.
std::string parserErrorMessage(const char* text, uint64_t offset);
// Whether `message` is a parse-error message with `text` in the brackets.
bool isParserError(const std::string& message, const char* text);

// Keeps the last event. In push mode each callback also hands the event to
// the reader and returns false once a check has failed, which stops RapidJSON.
// The text of a String or Key event is the text sink's, valid until the
// next text starts.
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
      if (numberTarget_->size() == numberTarget_->capacity()) return appendToFullList_();
      numberTarget_->push_back(value);
      if (numberRunsArmed_) takePlainNumbers_();
      return true;
    }
    // The reader drops these: no event needed either.
    if (depth_ != 0 && dropsNumbers_) {
      if (numberRunsArmed_) skipPlainNumbers_();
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
  std::string_view string_;
  bool bool_ = false;
  int32_t int_ = 0;
  uint32_t uint_ = 0;
  int64_t int64_ = 0;
  uint64_t uint64_ = 0;
  double double_ = 0;

 private:
  bool deliver_(int depthChange);
  bool appendToFullList_();
  // Arms the number scan for an array of "nodes", "edges" or "locations" just opened;
  // any other structural event disarms it, so the scan only ever runs
  // directly inside that array.
  void armNumberRuns_(bool arm);
  void takePlainNumbers_();
  void skipPlainNumbers_();
  // Whether the list just opened has its runs of plain numbers scanned.
  bool scansNumberRuns_() const;

  friend class RapidJsonSaxSnapshot;

  RapidJsonSaxSnapshot& reader_;
  std::vector<uint32_t>* numberTarget_ = nullptr;  // the list the current key appends numbers to
  bool dropsNumbers_ = false;                      // the current key's numbers are read and dropped
  BlockInputStream* input_ = nullptr;              // the stream being parsed, for the number scan
  const TextSink* text_ = nullptr;                 // where the texts of the parse are kept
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
    // Read by the lenient readers only; the strict one refuses them as unknown.
    SCOPE_FIELDS = 22,
    SCOPE_CONTEXT_VAR_FIELDS = 23,
    SCOPE_USE_FIELDS = 24,
    SCOPES = 25,
    SCOPE_CONTEXT_VARS = 26,
    SCOPE_USES = 27,
  };

  static const char* snapshotKeyToString(SnapshotKey key);

  // Borrows `stream`, which must outlive parse(); reads nothing yet.
  RapidJsonSaxSnapshot(std::istream& stream, uint32_t maxStringLength);
  ~RapidJsonSaxSnapshot() override;

  // Reads the whole stream once. Caller owns the result; when it succeeded,
  // its value is this reader. Call once.
  virtual Maybe<Snapshot>* parse();

  // The most bytes the read may hold at once (0: no limit): the record's
  // arrays and texts, the text being read and the parser's stack, each
  // growth counted with the block it leaves while it copies. Past it the
  // parse fails with the failure table's MemoryBudget text.
  void setMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }
  // The most bytes the read held at once, as the budget counts them; kept
  // only under a budget.
  uint64_t peakHeldBytes() const { return peakHeld_; }
  // Whether the input is checked as the host programs check it: a NUL byte
  // after the document is refused like any other trailing byte, and gzip
  // input has its header CRC checked and damaged data named. Off, as for
  // aggregate(), the reader keeps to its specified rules.
  void setCheckedInput(bool checked) { checkedInput_ = checked; }
  // How many threads the read may use (gzip input: inflating on one of its
  // own when more than 1); the outcome is the same to the byte.
  void setThreads(unsigned threads) { threads_ = threads; }
  // Whether a key named on standard error is shown terminal-safe (the host
  // programs); off, it is written as read, as aggregate() does.
  void setTerminalSafeDiagnostics(bool safe) { terminalSafeDiagnostics_ = safe; }
  // Where the diagnostic lines go; null (the default): standard error.
  void setDiagnostics(Diagnostics* sink) { diagnostics_ = sink; }
  // Keep "locations" and "location_fields" (the lenient readers always do).
  void setKeepLocations(bool keep) { keepLocations_ = keepLocations_ || keep; }
  // Whether the runs of plain numbers in "nodes", "edges" and "locations" are read
  // straight from the input block (the default) or number by number by
  // RapidJSON; the outcome is the same to the byte. For the tests that
  // check that.
  void setNumberScan(bool enabled) { numberScan_ = enabled; }
  // With threads, the least text one thread of the number scan takes: the
  // tests split small inputs.
  void setNumberScanPiece(size_t characters) { numberScanPiece_ = characters; }

 protected:
  // Parses `input` with the reader's state machine. `inputLimit` is the most
  // characters the input can yield (0: unknown); it caps capacity reserved
  // from the counts the header claims. `check`, when given, is the layer
  // that decodes `input`: the text is then read and checked through its end.
  Maybe<Snapshot>* doParse_(std::istream& input, uint64_t inputLimit, InputCheck* check = nullptr);

  std::istream& stream_;
  uint32_t maxStringLength_;
  // Set by the lenient readers: a key the reader does not know is skipped
  // with its whole value instead of failing the parse.
  bool skipUnknownKeys_ = false;
  // Set by the lenient readers: keep "trace_tree" instead of refusing it.
  bool keepAllocationTraces_ = false;
  // Keep "locations" and "location_fields": the lenient readers do, and the
  // strict ones when a host program asks (aggregate() reads past them).
  bool keepLocations_ = false;
  // A scope section being read (UNKNOWN: none), how deep in its value, and
  // whether its value has begun; dropped once one had another shape.
  SnapshotKey scopeKey_ = UNKNOWN;
  uint64_t scopeDepth_ = 0;
  bool scopeStarted_ = false;
  bool scopesDropped_ = false;
  Diagnostics* diagnostics_ = nullptr;
  unsigned threads_ = 1;
  bool checkedInput_ = false;

 private:
  friend class SaxHandler;

  void handleNext_();
  void onKey_();
  void onStartObject_();
  void onEndObject_();
  void onStartArray_();
  void onEndArray_();
  void onUint_();
  void onUint64_();
  void onString_();
  void onUnhandled_();
  SnapshotKey stringToSnapshotKey(std::string_view text);
  static SnapshotKey lenientKey_(std::string_view text);
  static SnapshotKey knownKey_(std::string_view text);
  void skipValue_();
  bool readScopeValue_();
  void dropScopes_();
  std::vector<uint32_t>* scopeNumbers_();
  void startTraceTree_();
  void readTraceTree_();
  char* captureString_(std::string_view text);
  void verify_(bool condition, const char* message);
  void verify_(bool condition, const std::string& message) { verify_(condition, message.c_str()); }
  Maybe<Snapshot>* verifyResult_();
  void reserveFromHeader_(std::vector<uint32_t>& list, uint32_t count, size_t fieldCount);
  void appendNumber_(std::vector<uint32_t>& list, uint32_t value);
  bool appendGrowing_(std::vector<uint32_t>& list, uint32_t value);
  StringList* textList_();
  template <typename T>
  bool makeRoom_(std::vector<T>& list);
  bool allowsDeeperNesting_(uint64_t depth);
  TextLimits textLimits_() const;
  uint64_t heldBytes_() const;
  void notePeak_(uint64_t bytes);
  void failOverBudget_();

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
  size_t numberScanPiece_ = 64 * 1024;
  std::string errorMessage_;
  uint64_t inputLimit_ = 0;
  uint64_t memoryBudget_ = 0;
  uint64_t peakHeld_ = 0;
  bool terminalSafeDiagnostics_ = false;
  // During a parse: where its texts are kept, and the parser's stack.
  const TextSink* textSink_ = nullptr;
  const ParserStackAllocator* parserStack_ = nullptr;
  // The depth of the open "strings" array, whose entries the string limit
  // cuts as they are read; 0: none is open.
  uint64_t stringsDepth_ = 0;
  bool skipping_ = false;              // inside the value of a skipped key
  bool keepExtraNativeBytes_ = false;  // the skipped value is "extra_native_bytes"
  uint64_t skippedDepth_ = 0;          // its open objects and arrays
  bool readingTraceTree_ = false;
  TraceTreeReader traceTreeReader_;
};

// Characters left in `stream` from its current position, or 0 when the
// stream cannot tell.
uint64_t remainingCharacters(std::istream& stream);

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_SAXPARSER_H_
