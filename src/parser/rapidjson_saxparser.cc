#include "rapidjson_saxparser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "../failures.h"
#include "../utf8.h"
#include "block_input_stream.h"
#include "plain_number_scan.h"

namespace ovrelin {
namespace parser {

namespace {

// Large enough that the per-block cost vanishes, small enough for the cache.
constexpr size_t kBlockSize = 64 * 1024;
// The limit covers the calling thread too, since it scans one of the pieces itself.
constexpr unsigned kMostScanThreads = 8;

// No larger than the input needs.
size_t splitBlockSize(uint64_t inputLimit) {
  // Zero means the length is unknown, so the largest block is taken.
  if (inputLimit == 0) return kLargestReadBlock;
  // An input of 100 characters still gets a block of 65536, the lower bound of the clamp.
  return static_cast<size_t>(std::clamp<uint64_t>(inputLimit + 1, kBlockSize, kLargestReadBlock));
}

// read() copies into a page-aligned block several times faster than into
// one a few bytes past a page boundary, where malloc puts a large block.
constexpr std::align_val_t kPageAlignment{4096};

struct PageAlignedDelete {
  void operator()(char* block) const { ::operator delete[](block, kPageAlignment); }
};

std::unique_ptr<char[], PageAlignedDelete> pageAlignedBlock(size_t size) {
  return std::unique_ptr<char[], PageAlignedDelete>(static_cast<char*>(::operator new[](size, kPageAlignment)));
}

const char kParserErrorPrefix[] =
    "A parser error occurred, this could be due to incomplete JSON or an invalid archive.\nError: [ ";
const char kParserErrorOffset[] = " ]\nThe error occured at file offset: ";

// The lists own their texts through raw pointers, so destroying a list alone would leak them.
// Clearing it leaves no pointer to freed memory.
void freeStrings(StringList* list) {
  if (list == nullptr) return;
  for (char* text : *list) delete[] text;
  list->clear();
}

// Both halves are allocated at once, so onString_() can append to either without a null check.
std::unique_ptr<TypeLists> newTypeLists() {
  return std::make_unique<TypeLists>(std::make_unique<StringList>(), std::make_unique<StringList>());
}

// RapidJSON's iterative parser keeps two 32-bit words on its stack for each
// open object or array, and grows the stack by half when it is full.
constexpr uint64_t kParserStackBytesPerLevel = 2 * sizeof(rapidjson::SizeType);
uint64_t grownParserStack(uint64_t capacity, uint64_t needed) {
  return std::max(capacity + (capacity + 1) / 2, needed);
}

}  // namespace

// The parser's stack, through malloc as RapidJSON's own allocator has it,
// with its size known to the read's budget. When memory runs out it throws
// std::bad_alloc, as new does, where RapidJSON's would hand back null.
class ParserStackAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }
  void* Realloc(void* block, size_t, size_t size) {
    if (size == 0) {
      std::free(block);
      capacity_ = 0;
      return nullptr;
    }
    void* grown = std::realloc(block, size);
    if (grown == nullptr) throw std::bad_alloc();
    capacity_ = size;
    return grown;
  }
  static void Free(void* block) { std::free(block); }
  uint64_t capacityBytes() const { return capacity_; }

 private:
  uint64_t capacity_ = 0;
};

// So a snapshot of a hundred million empty strings counts what it costs.
uint64_t heapBlockBytes(uint64_t bytes) { return std::max<uint64_t>(32, (bytes + 8 + 15) & ~uint64_t{15}); }

uint64_t heldBytes(const Snapshot& record) {
  uint64_t numbers = 0;
  for (const std::vector<uint32_t>* list :
       {record.edges.get(), record.nodes.get(), record.samples.get(), record.traceFunctionInfos.get(),
        record.traceTree.get(), record.traceTreeParents.get(), record.locations.get(), record.scopes.get(),
        record.scopeContextVars.get(), record.scopeUses.get()}) {
    numbers += list->capacity();
  }
  uint64_t texts = 0;
  for (const StringList* list :
       {record.strings.get(), record.nodeFields.get(), record.edgeFields.get(), record.traceFunctionInfoFields.get(),
        record.traceNodeFields.get(), record.sampleFields.get(), record.locationFields.get(), record.scopeFields.get(),
        record.scopeContextVarFields.get(), record.scopeUseFields.get(), record.metaNodeTypes->first.get(),
        record.metaNodeTypes->second.get(), record.metaEdgeTypes->first.get(), record.metaEdgeTypes->second.get()}) {
    texts += list->capacity();
  }
  return numbers * sizeof(uint32_t) + texts * sizeof(char*) + record.textBytes +
         record.wideNodeNumbers.capacity() * sizeof(WideNumber) +
         (record.wideSelfSizes.capacity() + record.wideIds.capacity()) * sizeof(WideNodeValue);
}

std::string parserErrorMessage(const char* text, uint64_t offset) {
  return std::string(kParserErrorPrefix) + text + kParserErrorOffset + std::to_string(offset);
}

bool isParserError(const std::string& message, const char* text) {
  const std::string start = std::string(kParserErrorPrefix) + text + kParserErrorOffset;
  return message.compare(0, start.size(), start) == 0;
}

// The copy ends at the first NUL within `length`: the five characters a, b, NUL, c, d give "ab".
// The zeroed array is one longer than the kept text, which supplies the terminator. The caller
// owns the result and frees it with delete[].
char* copyText(const char* text, size_t length) {
  const size_t kept = strnlen(text, length);
  char* copy = new char[kept + 1]();
  std::memcpy(copy, text, kept);
  return copy;
}

// Takes ownership of `text`. If push_back throws, `owned` frees it; it is released only once the
// list holds the pointer.
void appendText(StringList& list, char* text) {
  std::unique_ptr<char[]> owned(text);
  list.push_back(owned.get());
  owned.release();
}

Snapshot::Snapshot()
    : edges(std::make_unique<std::vector<uint32_t>>()),
      nodes(std::make_unique<std::vector<uint32_t>>()),
      samples(std::make_unique<std::vector<uint32_t>>()),
      strings(std::make_unique<StringList>()),
      traceFunctionInfos(std::make_unique<std::vector<uint32_t>>()),
      nodeFields(std::make_unique<StringList>()),
      metaNodeTypes(newTypeLists()),
      edgeFields(std::make_unique<StringList>()),
      metaEdgeTypes(newTypeLists()),
      traceFunctionInfoFields(std::make_unique<StringList>()),
      traceNodeFields(std::make_unique<StringList>()),
      sampleFields(std::make_unique<StringList>()),
      traceTree(std::make_unique<std::vector<uint32_t>>()),
      traceTreeParents(std::make_unique<std::vector<uint32_t>>()),
      locations(std::make_unique<std::vector<uint32_t>>()),
      locationFields(std::make_unique<StringList>()),
      scopes(std::make_unique<std::vector<uint32_t>>()),
      scopeContextVars(std::make_unique<std::vector<uint32_t>>()),
      scopeUses(std::make_unique<std::vector<uint32_t>>()),
      scopeFields(std::make_unique<StringList>()),
      scopeContextVarFields(std::make_unique<StringList>()),
      scopeUseFields(std::make_unique<StringList>()) {}

Snapshot::~Snapshot() {
  freeStrings(strings.get());
  freeStrings(nodeFields.get());
  freeStrings(edgeFields.get());
  freeStrings(traceFunctionInfoFields.get());
  freeStrings(traceNodeFields.get());
  freeStrings(sampleFields.get());
  freeStrings(locationFields.get());
  freeStrings(scopeFields.get());
  freeStrings(scopeContextVarFields.get());
  freeStrings(scopeUseFields.get());
  for (TypeLists* types : {metaNodeTypes.get(), metaEdgeTypes.get()}) {
    if (types == nullptr) continue;
    freeStrings(types->first.get());
    freeStrings(types->second.get());
  }
}

const char* saxEventTypeName(SaxEventType type) {
  switch (type) {
    case SaxEventType::Null: return "null";
    case SaxEventType::Bool: return "bool";
    case SaxEventType::Int: return "int";
    case SaxEventType::Uint: return "uint";
    case SaxEventType::Int64: return "int64";
    case SaxEventType::Uint64: return "uint64";
    case SaxEventType::Double: return "double";
    case SaxEventType::RawNumber: return "number";
    case SaxEventType::String: return "string";
    case SaxEventType::Key: return "[key]";
    case SaxEventType::StartObject: return "[start object]";
    case SaxEventType::EndObject: return "[end object]";
    case SaxEventType::StartArray: return "[start array]";
    case SaxEventType::EndArray: return "[end array]";
  }
  return "";
}

// ---- SaxHandler ----

bool SaxHandler::Null() {
  type_ = SaxEventType::Null;
  string_ = std::string_view();
  return deliver_(0);
}
bool SaxHandler::Bool(bool value) {
  type_ = SaxEventType::Bool;
  bool_ = value;
  return deliver_(0);
}
bool SaxHandler::Int(int value) {
  type_ = SaxEventType::Int;
  int_ = value;
  return deliver_(0);
}
bool SaxHandler::Int64(int64_t value) {
  type_ = SaxEventType::Int64;
  int64_ = value;
  return deliver_(0);
}
bool SaxHandler::Uint64(uint64_t value) {
  type_ = SaxEventType::Uint64;
  uint64_ = value;
  return deliver_(0);
}
bool SaxHandler::Double(double value) {
  type_ = SaxEventType::Double;
  double_ = value;
  return deliver_(0);
}
bool SaxHandler::RawNumber(const char* text, rapidjson::SizeType length, bool) {
  type_ = SaxEventType::RawNumber;
  string_ = std::string_view(text, length);
  return deliver_(0);
}
bool SaxHandler::String(const char*, rapidjson::SizeType, bool) {
  type_ = SaxEventType::String;
  string_ = text_->text();
  return deliver_(0);
}
bool SaxHandler::StartObject() {
  armNumberRuns_(false);
  type_ = SaxEventType::StartObject;
  return deliver_(1);
}
bool SaxHandler::Key(const char*, rapidjson::SizeType, bool) {
  armNumberRuns_(false);
  type_ = SaxEventType::Key;
  string_ = text_->text();
  return deliver_(0);
}
bool SaxHandler::EndObject(rapidjson::SizeType memberCount) {
  armNumberRuns_(false);
  type_ = SaxEventType::EndObject;
  uint_ = memberCount;
  return deliver_(-1);
}
bool SaxHandler::StartArray() {
  type_ = SaxEventType::StartArray;
  const bool delivered = deliver_(1);
  armNumberRuns_(scansNumberRuns_());
  return delivered;
}
bool SaxHandler::EndArray(rapidjson::SizeType elementCount) {
  armNumberRuns_(false);
  type_ = SaxEventType::EndArray;
  uint_ = elementCount;
  return deliver_(-1);
}

// False means the budget refused the number; appendGrowing_() has then already recorded the error.
bool SaxHandler::appendToFullList_() { return reader_.appendGrowing_(*numberTarget_, uint_); }

// The pull parser reports text after the root value before the event that
// completed the root reaches the reader. So that event is held back: the
// reader handles it after RapidJSON has looked for trailing text.
bool SaxHandler::deliver_(int depthChange) {
  depth_ += depthChange;
  if (depth_ == 0) {
    pendingRootEvent_ = true;
    return true;
  }
  reader_.handleNext_();
  if (depthChange > 0 && !reader_.error_) reader_.allowsDeeperNesting_(depth_);
  return !reader_.error_;
}

// takePlainNumbers_() uses `input_` unchecked, so without a stream nothing may be armed.
void SaxHandler::armNumberRuns_(bool arm) { numberRunsArmed_ = arm && input_ != nullptr; }

// Called after a number of the armed array: the numbers that follow it go
// to the same list without one event each. Only the events of the silent
// path above are skipped, so nothing observable changes.
void SaxHandler::takePlainNumbers_() {
  input_->takePlainNumbers(*numberTarget_);
  // Leaves the handler as if the last number of the run had come as an event. back() is valid
  // because the number that led here is already in the list.
  uint_ = numberTarget_->back();
}

void SaxHandler::skipPlainNumbers_() {
  if (const std::optional<uint32_t> last = input_->skipPlainNumbers()) uint_ = *last;
}

// The large lists of numbers: "nodes", "edges" and "locations", kept or dropped.
bool SaxHandler::scansNumberRuns_() const {
  if (!reader_.numberScan_) return false;
  return dropsNumbers_ || numberTarget_ == reader_.nodes.get() || numberTarget_ == reader_.edges.get() ||
         numberTarget_ == reader_.locations.get();
}

// ---- RapidJsonSaxSnapshot ----

RapidJsonSaxSnapshot::RapidJsonSaxSnapshot(std::istream& stream, uint32_t maxStringLength)
    : stream_(stream), maxStringLength_(maxStringLength) {}

RapidJsonSaxSnapshot::~RapidJsonSaxSnapshot() = default;

const char* RapidJsonSaxSnapshot::snapshotKeyToString(SnapshotKey key) {
  switch (key) {
    case ROOT: return "root";
    case EDGES: return "edges";
    case NODES: return "nodes";
    case SAMPLES: return "samples";
    case STRINGS: return "strings";
    case TRACE_FUNCTION_INFOS: return "trace_function_infos";
    case SNAPSHOT: return "snapshot";
    case NODE_COUNT: return "node_count";
    case EDGE_COUNT: return "edge_count";
    case TRACE_FUNCTION_COUNT: return "trace_function_count";
    case META: return "meta";
    case NODE_FIELDS: return "node_fields";
    case NODE_TYPES: return "node_types";
    case EDGE_FIELDS: return "edge_fields";
    case EDGE_TYPES: return "edge_types";
    case TRACE_FUNCTION_INFO_FIELDS: return "trace_function_info_fields";
    case TRACE_NODE_FIELDS: return "trace_node_fields";
    case SAMPLE_FIELDS: return "sample_fields";
    case UNKNOWN: return "UNKNOWN";
    case TRACE_TREE: return "trace_tree";
    case LOCATION_FIELDS: return "location_fields";
    case LOCATIONS: return "locations";
    case SCOPE_FIELDS: return "scope_fields";
    case SCOPE_CONTEXT_VAR_FIELDS: return "scope_context_var_fields";
    case SCOPE_USE_FIELDS: return "scope_use_fields";
    case SCOPES: return "scopes";
    case SCOPE_CONTEXT_VARS: return "scope_context_vars";
    case SCOPE_USES: return "scope_uses";
  }
  return "UNKNOWN";
}

Maybe<Snapshot>* RapidJsonSaxSnapshot::parse() { return doParse_(stream_, remainingCharacters(stream_)); }

Maybe<Snapshot>* RapidJsonSaxSnapshot::doParse_(std::istream& input, uint64_t inputLimit, InputCheck* check) {
  inputLimit_ = inputLimit;
  ParserStackAllocator stackAllocator;
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ParserStackAllocator> reader(&stackAllocator);
  TextSink texts([this] { return textLimits_(); }, [this] { return heldBytes_() - textSink_->capacityBytes(); });
  SaxHandler handler(*this);
  handler_ = &handler;
  handler.text_ = &texts;
  textSink_ = &texts;
  parserStack_ = &stackAllocator;
  // A decoding layer inflates on a thread of its own when there are threads.
  const unsigned scanThreads = std::min(check != nullptr && threads_ > 1 ? threads_ - 1 : threads_, kMostScanThreads);
  std::unique_ptr<ParallelNumberScan> split;
  if (scanThreads > 1 && numberScan_) split = std::make_unique<ParallelNumberScan>(scanThreads, numberScanPiece_);
  const size_t blockSize = split != nullptr ? splitBlockSize(inputLimit) : kBlockSize;
  const std::unique_ptr<char[], PageAlignedDelete> block = pageAlignedBlock(blockSize);
  BlockInputStream is(input.rdbuf(), block.get(), blockSize);
  is.setParallelNumberScan(split.get());
  is.setTextSink(&texts);
  handler.input_ = &is;
  // In situ: the texts go to the sink, not to the parser's stack.
  reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(is, handler);
  handler.input_ = nullptr;
  if (check != nullptr) check->settle();
  peakHeld_ = std::max(peakHeld_, texts.peakBytes());
  textSink_ = nullptr;
  parserStack_ = nullptr;

  if (texts.overBudget()) {
    handler_ = nullptr;
    return Maybe<Snapshot>::Failure(failureText(FailureKind::MemoryBudget, {std::to_string(memoryBudget_)}));
  }
  if (reader.HasParseError() && reader.GetParseErrorCode() != rapidjson::kParseErrorTermination) {
    handler_ = nullptr;
    // The parser took the whole text and damage below it ended the text there.
    if (check != nullptr && check->damage() != nullptr && check->damageEndsText() &&
        is.Tell() == check->damageOffset()) {
      return Maybe<Snapshot>::Failure(parserErrorMessage(check->damage(), check->damageOffset()));
    }
    return Maybe<Snapshot>::Failure(parserErrorMessage(rapidjson::GetParseError_En(reader.GetParseErrorCode()),
                                                       static_cast<uint64_t>(reader.GetErrorOffset())));
  }
  // RapidJSON takes a NUL byte for the end of the input.
  if (!reader.HasParseError() && checkedInput_ && !is.atEnd()) {
    handler_ = nullptr;
    return Maybe<Snapshot>::Failure(
        parserErrorMessage(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular), is.Tell()));
  }
  if (!error_ && handler.hasPendingRootEvent()) handleNext_();
  handler_ = nullptr;
  if (error_) return Maybe<Snapshot>::Failure(errorMessage_);
  // A document that parsed in full is only as good as the input below it,
  // which may hold more after a NUL byte, where the parser stopped.
  if (check != nullptr) {
    check->readToEnd();
    if (check->damage() != nullptr) {
      return Maybe<Snapshot>::Failure(parserErrorMessage(check->damage(), check->damageOffset()));
    }
  }
  return verifyResult_();
}

void RapidJsonSaxSnapshot::handleNext_() {
  if (skipping_) {
    skipValue_();
    return;
  }
  if (scopeKey_ != UNKNOWN && readScopeValue_()) return;
  if (readingTraceTree_) {
    readTraceTree_();
    return;
  }
  switch (handler_->type_) {
    case SaxEventType::Uint: onUint_(); break;
    case SaxEventType::String: onString_(); break;
    case SaxEventType::Key: onKey_(); break;
    case SaxEventType::StartObject: onStartObject_(); break;
    case SaxEventType::EndObject: onEndObject_(); break;
    case SaxEventType::StartArray: onStartArray_(); break;
    case SaxEventType::EndArray: onEndArray_(); break;
    case SaxEventType::Uint64: onUint64_(); break;
    case SaxEventType::Null:
    case SaxEventType::Bool:
    case SaxEventType::Int:
    case SaxEventType::Int64:
    case SaxEventType::Double:
    case SaxEventType::RawNumber: onUnhandled_(); break;
  }
}

// Records the failure and returns, so callers carry on to the end of the event. When several
// checks of one event fail, the last message wins: a "snapshot" object inside meta is reported as
// that and not as a nested snapshot.
void RapidJsonSaxSnapshot::verify_(bool condition, const char* message) {
  if (condition) return;
  error_ = true;
  errorMessage_ = message;
}

RapidJsonSaxSnapshot::SnapshotKey RapidJsonSaxSnapshot::knownKey_(std::string_view text) {
  static const SnapshotKey kKnown[] = {EDGES,
                                       NODES,
                                       SAMPLES,
                                       STRINGS,
                                       TRACE_FUNCTION_INFOS,
                                       SNAPSHOT,
                                       NODE_COUNT,
                                       EDGE_COUNT,
                                       TRACE_FUNCTION_COUNT,
                                       META,
                                       NODE_FIELDS,
                                       NODE_TYPES,
                                       EDGE_FIELDS,
                                       EDGE_TYPES,
                                       TRACE_FUNCTION_INFO_FIELDS,
                                       TRACE_NODE_FIELDS,
                                       SAMPLE_FIELDS,
                                       TRACE_TREE,
                                       LOCATION_FIELDS,
                                       LOCATIONS};
  for (SnapshotKey key : kKnown) {
    if (text == snapshotKeyToString(key)) return key;
  }
  return UNKNOWN;
}

RapidJsonSaxSnapshot::SnapshotKey RapidJsonSaxSnapshot::stringToSnapshotKey(std::string_view text) {
  const SnapshotKey key = knownKey_(text);
  if (key != UNKNOWN) return key;
  // As printf's %s writes it, up to a NUL the key may hold.
  const std::string shown =
      terminalSafeDiagnostics_ ? terminalSafe(std::string(text)) : std::string(text.substr(0, text.find('\0')));
  writeDiagnostic(diagnostics_, "Unknown key [" + shown + "]\n");
  verify_(false, "Snapshot JSON parser: encountered unknown key");
  return UNKNOWN;
}

// The keys that only the lenient readers take: the closures' scopes.
RapidJsonSaxSnapshot::SnapshotKey RapidJsonSaxSnapshot::lenientKey_(std::string_view text) {
  static const SnapshotKey kLenient[] = {SCOPE_FIELDS, SCOPE_CONTEXT_VAR_FIELDS, SCOPE_USE_FIELDS,
                                         SCOPES,       SCOPE_CONTEXT_VARS,       SCOPE_USES};
  for (SnapshotKey key : kLenient) {
    if (text == snapshotKeyToString(key)) return key;
  }
  return UNKNOWN;
}

void RapidJsonSaxSnapshot::onKey_() {
  const SnapshotKey lenient = skipUnknownKeys_ ? lenientKey_(handler_->string_) : UNKNOWN;
  if (lenient != UNKNOWN) {
    currentKey_ = lenient;
    scopeKey_ = lenient;
    scopeDepth_ = 0;
    scopeStarted_ = false;
  } else if (skipUnknownKeys_ && knownKey_(handler_->string_) == UNKNOWN) {
    currentKey_ = UNKNOWN;
    skipping_ = true;
    skippedDepth_ = 0;
    keepExtraNativeBytes_ = inSnapshot_ && !inMeta_ && handler_->string_ == "extra_native_bytes";
  } else {
    currentKey_ = stringToSnapshotKey(handler_->string_);
  }
  if (keepAllocationTraces_ && currentKey_ == TRACE_TREE) startTraceTree_();
  handler_->dropsNumbers_ = currentKey_ == LOCATIONS && !keepLocations_;
  switch (currentKey_) {
    case EDGES: handler_->numberTarget_ = edges.get(); break;
    case NODES: handler_->numberTarget_ = nodes.get(); break;
    case SAMPLES: handler_->numberTarget_ = samples.get(); break;
    case TRACE_FUNCTION_INFOS: handler_->numberTarget_ = traceFunctionInfos.get(); break;
    case LOCATIONS: handler_->numberTarget_ = keepLocations_ ? locations.get() : nullptr; break;
    case SCOPES:
    case SCOPE_CONTEXT_VARS:
    case SCOPE_USES: handler_->numberTarget_ = scopesDropped_ ? nullptr : scopeNumbers_(); break;
    default: handler_->numberTarget_ = nullptr; break;
  }
}

// The number list of the scope section being read; null for the field lists.
std::vector<uint32_t>* RapidJsonSaxSnapshot::scopeNumbers_() {
  switch (scopeKey_) {
    case SCOPES: return scopes.get();
    case SCOPE_CONTEXT_VARS: return scopeContextVars.get();
    case SCOPE_USES: return scopeUses.get();
    default: return nullptr;
  }
}

// Consumes one event of a scope section's value, which must be an array of
// numbers (an id may be negative: -2 is a script's own scope) or of field
// names. A value of another shape drops every scope section, which a lenient
// read does not need: the read goes on. False when the value had ended
// before this event (a number the handler took, where a value was due).
bool RapidJsonSaxSnapshot::readScopeValue_() {
  const SaxEventType type = handler_->type_;
  std::vector<uint32_t>* numbers = scopeNumbers_();
  if (!scopeStarted_) {
    scopeStarted_ = true;
    if (type == SaxEventType::StartArray) {
      scopeDepth_ = 1;
      onStartArray_();
      return true;
    }
    if (type == SaxEventType::StartObject) {
      scopeDepth_ = 1;
      dropScopes_();
      return true;
    }
    dropScopes_();
    scopeKey_ = UNKNOWN;
    currentKey_ = UNKNOWN;
    handler_->numberTarget_ = nullptr;
    // A key or the end of the object: the value was a number, which the handler took.
    return type != SaxEventType::Key && type != SaxEventType::EndObject;
  }
  switch (type) {
    case SaxEventType::StartArray:
    case SaxEventType::StartObject:
      ++scopeDepth_;
      dropScopes_();
      break;
    case SaxEventType::EndArray:
    case SaxEventType::EndObject:
      // The section's own array ends as the reader's arrays do.
      if (--scopeDepth_ == 0 && type == SaxEventType::EndArray && !scopesDropped_) onEndArray_();
      break;
    case SaxEventType::String:
      if (scopeDepth_ == 1 && numbers == nullptr && !scopesDropped_) {
        onString_();
      } else {
        dropScopes_();
      }
      break;
    case SaxEventType::Int:
      if (scopeDepth_ == 1 && numbers != nullptr && !scopesDropped_) {
        appendNumber_(*numbers, static_cast<uint32_t>(handler_->int_));
      } else {
        dropScopes_();
      }
      break;
    case SaxEventType::Uint:
      // Only a field list's number reaches here: the handler appends the others.
      if (numbers == nullptr) dropScopes_();
      break;
    default: dropScopes_(); break;
  }
  if (scopeDepth_ == 0) {
    scopeKey_ = UNKNOWN;
    currentKey_ = UNKNOWN;
    handler_->numberTarget_ = nullptr;
  }
  return true;
}

// Forgets the scope sections read so far, and those to come.
void RapidJsonSaxSnapshot::dropScopes_() {
  if (scopesDropped_) return;
  scopesDropped_ = true;
  handler_->numberTarget_ = nullptr;
  for (std::vector<uint32_t>* list : {scopes.get(), scopeContextVars.get(), scopeUses.get()}) {
    std::vector<uint32_t>().swap(*list);
  }
  // The field names stay: they are texts the read counted, and without the
  // numbers they describe nothing.
  if (inArray_ && scopeDepth_ >= 1) inArray_ = inNestedArray_ = false;
}

// Consumes one event of a skipped value; the value ends when its depth is
// back to zero (at once for a scalar). "extra_native_bytes" keeps its number.
void RapidJsonSaxSnapshot::skipValue_() {
  if (keepExtraNativeBytes_) {
    keepExtraNativeBytes_ = false;
    if (handler_->type_ == SaxEventType::Uint) extraNativeBytes = handler_->uint_;
    if (handler_->type_ == SaxEventType::Uint64 && handler_->uint64_ <= kLargestWideNumber) {
      extraNativeBytes = handler_->uint64_;
    }
  }
  switch (handler_->type_) {
    case SaxEventType::StartObject:
    case SaxEventType::StartArray: ++skippedDepth_; break;
    case SaxEventType::EndObject:
    case SaxEventType::EndArray: --skippedDepth_; break;
    default: break;
  }
  if (skippedDepth_ == 0) skipping_ = false;
}

// A trace tree is read only with its layout known (V8 writes the meta
// first); otherwise it is skipped and the record has no allocation traces.
void RapidJsonSaxSnapshot::startTraceTree_() {
  const StringList& fields = *traceNodeFields;
  auto children =
      std::find_if(fields.begin(), fields.end(), [](const char* name) { return std::strcmp(name, "children") == 0; });
  if (children == fields.end() || fields.size() < 2) {
    skipping_ = true;
    skippedDepth_ = 0;
    return;
  }
  readingTraceTree_ = true;
  traceTreeReader_.begin(*traceTree, *traceTreeParents, static_cast<uint32_t>(fields.size() - 1),
                         static_cast<uint32_t>(children - fields.begin()));
}

void RapidJsonSaxSnapshot::readTraceTree_() {
  TraceTreeReader::Step step;
  switch (handler_->type_) {
    case SaxEventType::StartArray: step = traceTreeReader_.onStartArray(); break;
    case SaxEventType::EndArray: step = traceTreeReader_.onEndArray(); break;
    case SaxEventType::Uint:
      // A number may start a trace node: room for it in both lists.
      if (!makeRoom_(*traceTree) || !makeRoom_(*traceTreeParents)) return;
      step = traceTreeReader_.onUint(handler_->uint_);
      break;
    default: step = traceTreeReader_.onOther(); break;
  }
  if (step == TraceTreeReader::Step::More) return;
  readingTraceTree_ = false;
  verify_(step == TraceTreeReader::Step::Done, "Snapshot JSON parser: encountered malformed trace_tree");
}

void RapidJsonSaxSnapshot::onStartObject_() {
  switch (currentKey_) {
    case ROOT:
      verify_(!inRoot_, "Snapshot JSON parser: encountered a nested root");
      verify_(!inSnapshot_, "Snapshot JSON parser: encountered root inside snapshot");
      verify_(!inMeta_, "Snapshot JSON parser: encountered root inside meta");
      inRoot_ = hasRoot_ = true;
      break;
    case SNAPSHOT:
      verify_(inRoot_, "Snapshot JSON parser: encountered snapshot outside root");
      verify_(!inSnapshot_, "Snapshot JSON parser: encountered nested snapshot");
      verify_(!inMeta_, "Snapshot JSON parser: encountered snapshot inside meta");
      inSnapshot_ = hasSnapshot_ = true;
      break;
    case META:
      verify_(inRoot_, "Snapshot JSON parser: encountered meta outside root");
      verify_(inSnapshot_, "Snapshot JSON parser: encountered meta outside snapshot");
      verify_(!inMeta_, "Snapshot JSON parser: encountered nested meta");
      inMeta_ = hasMeta_ = true;
      break;
    default: break;
  }
}

void RapidJsonSaxSnapshot::onEndObject_() {
  // The objects nest as root, snapshot, meta, so the innermost flag still set names the one that
  // closes.
  if (inMeta_) {
    inMeta_ = false;
  } else if (inSnapshot_) {
    inSnapshot_ = false;
  } else {
    verify_(inRoot_, "Snapsthot JSON parser: cannot exit past the root object");
    inRoot_ = false;
  }
}

void RapidJsonSaxSnapshot::onStartArray_() {
  verify_(!inNestedArray_, "Snapshot JSON parser: encountered double nested array in meta");
  const bool outer = !inArray_;
  if (inArray_) {
    inNestedArray_ = true;
  } else {
    inArray_ = true;
  }
  switch (currentKey_) {
    case EDGES:
      hasEdges_ = true;
      if (outer) reserveFromHeader_(*edges, edgeCount, edgeFields->size());
      break;
    case NODES:
      hasNodes_ = true;
      // A lenient read may get "trace_node_id" inserted afterwards: leave it room.
      if (outer) {
        const auto isTraceNodeId = [](const char* field) { return std::strcmp(field, "trace_node_id") == 0; };
        const bool mayGrow = skipUnknownKeys_ && std::none_of(nodeFields->begin(), nodeFields->end(), isTraceNodeId);
        reserveFromHeader_(*nodes, nodeCount, nodeFields->size() + (mayGrow ? 1 : 0));
      }
      break;
    case SAMPLES: hasSamples_ = true; break;
    case STRINGS:
      hasStrings_ = true;
      if (outer) stringsDepth_ = handler_->depth_;
      break;
    case TRACE_FUNCTION_INFOS: hasTraceFunctionInfos_ = true; break;
    case NODE_FIELDS: hasNodeFields_ = true; break;
    case EDGE_FIELDS: hasEdgeFields_ = true; break;
    case TRACE_FUNCTION_INFO_FIELDS: hasTraceFunctionInfoFields_ = true; break;
    case TRACE_NODE_FIELDS: hasTraceNodeFields_ = true; break;
    case SAMPLE_FIELDS: hasSampleFields_ = true; break;
    case NODE_TYPES:
      if (outer) hasMetaNodeTypes_ = true;
      break;
    case EDGE_TYPES:
      if (outer) hasMetaEdgeTypes_ = true;
      break;
    case TRACE_TREE:
    case LOCATION_FIELDS:
    case LOCATIONS:
    case SCOPE_FIELDS:
    case SCOPE_CONTEXT_VAR_FIELDS:
    case SCOPE_USE_FIELDS:
    case SCOPES:
    case SCOPE_CONTEXT_VARS:
    case SCOPE_USES: break;
    default:
      writeDiagnostic(diagnostics_, std::string("Unknown array ") + snapshotKeyToString(currentKey_) + "\n");
      verify_(false, "Unknown array");
      break;
  }
}

// The counts of the header are hints: reserve from them only as much as the
// input could hold (each number takes at least two characters).
void RapidJsonSaxSnapshot::reserveFromHeader_(std::vector<uint32_t>& list, uint32_t count, size_t fieldCount) {
  if (inputLimit_ == 0 || count == 0 || fieldCount == 0) return;
  const uint64_t claimed = static_cast<uint64_t>(count) * fieldCount;
  uint64_t wanted = std::min<uint64_t>(claimed, inputLimit_ / 2);
  if (wanted <= list.capacity()) return;
  // Within the budget, the list's block before counted with the new one:
  // the numbers themselves fail the read if they need more.
  if (memoryBudget_ != 0) {
    const uint64_t held = heldBytes_();
    wanted = std::min<uint64_t>(wanted, held < memoryBudget_ ? (memoryBudget_ - held) / sizeof(uint32_t) : 0);
    if (wanted <= list.capacity()) return;
    notePeak_(held + wanted * sizeof(uint32_t));
  }
  list.reserve(static_cast<size_t>(wanted));
}

void RapidJsonSaxSnapshot::appendNumber_(std::vector<uint32_t>& list, uint32_t value) {
  if (makeRoom_(list)) list.push_back(value);
}

// The cold path of an append: `list` is full.
bool RapidJsonSaxSnapshot::appendGrowing_(std::vector<uint32_t>& list, uint32_t value) {
  if (!makeRoom_(list)) return false;
  list.push_back(value);
  return true;
}

// Room for one more entry in `list`. Without a budget it grows as
// push_back grows it; with one, a full list doubles, or grows less to stay
// within the budget, its old block counted with the new one while the
// entries are copied over. False, with the budget's failure, when there is
// no room.
template <typename T>
bool RapidJsonSaxSnapshot::makeRoom_(std::vector<T>& list) {
  if (memoryBudget_ == 0 || list.size() < list.capacity()) return true;
  const uint64_t held = heldBytes_();
  const uint64_t room = held < memoryBudget_ ? (memoryBudget_ - held) / sizeof(T) : 0;
  const uint64_t wanted = std::min<uint64_t>(std::max<uint64_t>(2 * uint64_t{list.size()}, 16), room);
  if (wanted <= list.size()) {
    failOverBudget_();
    return false;
  }
  notePeak_(held + wanted * sizeof(T));
  list.reserve(static_cast<size_t>(wanted));
  return true;
}

// Called as an object or array opens, `depth` of them open now: the next
// one would grow the parser's stack (and the trace tree's levels, in one)
// when full, which the budget must leave room for.
bool RapidJsonSaxSnapshot::allowsDeeperNesting_(uint64_t depth) {
  if (memoryBudget_ == 0) return true;
  const uint64_t stack = parserStack_->capacityBytes();
  const uint64_t needed = (depth + 1) * kParserStackBytesPerLevel;
  uint64_t more = needed > stack ? grownParserStack(stack, needed) : 0;
  if (readingTraceTree_) more += traceTreeReader_.nextLevelBytes();
  const uint64_t held = heldBytes_();
  if (held + more > memoryBudget_) {
    failOverBudget_();
    return false;
  }
  notePeak_(held + more);
  return true;
}

// What the next text may keep: nothing of a skipped value or of a trace
// tree (no text belongs there), the string limit's share of an entry of
// "strings" (directly in its array, or in an array in it), the rest whole.
TextLimits RapidJsonSaxSnapshot::textLimits_() const {
  TextLimits limits;
  if (skipping_ || readingTraceTree_) {
    limits.keep = 0;
  } else if (maxStringLength_ != 0 && currentKey_ == STRINGS && stringsDepth_ != 0) {
    const uint64_t depth = handler_->depth_;
    if (depth == stringsDepth_ || (depth == stringsDepth_ + 1 && inNestedArray_)) limits.keep = maxStringLength_;
  }
  limits.budget = memoryBudget_;
  return limits;
}

// What the read holds: the record, the trace tree's levels, and during a
// parse the text being read and the parser's stack.
uint64_t RapidJsonSaxSnapshot::heldBytes_() const {
  uint64_t held = heldBytes(*this) + traceTreeReader_.levelBytes();
  if (textSink_ != nullptr) held += textSink_->capacityBytes();
  if (parserStack_ != nullptr) held += parserStack_->capacityBytes();
  return held;
}

void RapidJsonSaxSnapshot::notePeak_(uint64_t bytes) { peakHeld_ = std::max(peakHeld_, bytes); }

void RapidJsonSaxSnapshot::failOverBudget_() {
  verify_(false, failureText(FailureKind::MemoryBudget, {std::to_string(memoryBudget_)}));
}

void RapidJsonSaxSnapshot::onEndArray_() {
  if (inNestedArray_) {
    inNestedArray_ = false;
  } else {
    inArray_ = false;
    stringsDepth_ = 0;
  }
}

void RapidJsonSaxSnapshot::onUint_() {
  const uint32_t value = handler_->uint_;
  switch (currentKey_) {
    case EDGES: appendNumber_(*edges, value); break;
    case NODES: appendNumber_(*nodes, value); break;
    case SAMPLES: appendNumber_(*samples, value); break;
    case TRACE_FUNCTION_INFOS: appendNumber_(*traceFunctionInfos, value); break;
    case NODE_COUNT:
      verify_(inSnapshot_, "Snapshot JSON parser: encountered node_count outside snapshot");
      nodeCount = value;
      break;
    case EDGE_COUNT:
      verify_(inSnapshot_, "Snapshot JSON parser: encountered edge_count outside snapshot");
      edgeCount = value;
      break;
    case TRACE_FUNCTION_COUNT:
      verify_(inSnapshot_, "Snapshot JSON parser: encountered trace_function_count outside snapshot");
      traceFunctionCount = value;
      break;
    case LOCATIONS:
    case SCOPES:
    case SCOPE_CONTEXT_VARS:
    case SCOPE_USES: break;
    default:
      writeDiagnostic(diagnostics_, std::string("Snapshot Property: ") + snapshotKeyToString(currentKey_) +
                                        " should have no Uint.\n");
      verify_(false, "Snapshot JSON parser: encountered unexpected Uint property");
      break;
  }
}

// A number past 32 bits: refused as aggregate() refuses it, but in "nodes"
// the lenient readers keep it up to 2^53, a word standing in for it.
void RapidJsonSaxSnapshot::onUint64_() {
  if (!skipUnknownKeys_ || currentKey_ != NODES) {
    onUnhandled_();
    return;
  }
  const uint64_t value = handler_->uint64_;
  if (value > kLargestWideNumber) {
    verify_(false, "Snapshot JSON parser: encountered a number in nodes larger than 2^53");
    return;
  }
  if (!makeRoom_(wideNodeNumbers)) return;
  wideNodeNumbers.push_back({nodes->size(), value});
  appendNumber_(*nodes, kWideNumberWord);
}

// The list a string of the current key goes to, or null when it is dropped
// or has no place here.
StringList* RapidJsonSaxSnapshot::textList_() {
  switch (currentKey_) {
    case STRINGS: return strings.get();
    case NODE_FIELDS: return nodeFields.get();
    case EDGE_FIELDS: return edgeFields.get();
    case TRACE_FUNCTION_INFO_FIELDS: return traceFunctionInfoFields.get();
    case TRACE_NODE_FIELDS: return traceNodeFields.get();
    case SAMPLE_FIELDS: return sampleFields.get();
    case NODE_TYPES: return inNestedArray_ ? metaNodeTypes->first.get() : metaNodeTypes->second.get();
    case EDGE_TYPES: return inNestedArray_ ? metaEdgeTypes->first.get() : metaEdgeTypes->second.get();
    case LOCATION_FIELDS: return keepLocations_ ? locationFields.get() : nullptr;
    case SCOPE_FIELDS: return scopeFields.get();
    case SCOPE_CONTEXT_VAR_FIELDS: return scopeContextVarFields.get();
    case SCOPE_USE_FIELDS: return scopeUseFields.get();
    default: return nullptr;
  }
}

void RapidJsonSaxSnapshot::onString_() {
  const std::string_view text = handler_->string_;
  verify_(inArray_, "Snapshot JSON parser: encountered string outside of an array");
  if (currentKey_ == LOCATIONS || (currentKey_ == LOCATION_FIELDS && !keepLocations_)) return;
  StringList* list = textList_();
  if (list == nullptr) {
    verify_(false, std::string("Snapshot Property: ") + snapshotKeyToString(currentKey_) + " should have no String.\n");
    return;
  }
  const bool cut = currentKey_ == STRINGS && maxStringLength_ != 0;
  const size_t kept = strnlen(text.data(), cut ? std::min<size_t>(maxStringLength_, text.size()) : text.size());
  const uint64_t block = heapBlockBytes(uint64_t{kept} + 1);
  if (memoryBudget_ != 0 && (!makeRoom_(*list) || heldBytes_() + block > memoryBudget_)) {
    if (!error_) failOverBudget_();
    return;
  }
  textBytes += block;
  appendText(*list, currentKey_ == STRINGS ? captureString_(text) : copyText(text.data(), text.size()));
  if (memoryBudget_ != 0) notePeak_(heldBytes_());
}

char* RapidJsonSaxSnapshot::captureString_(std::string_view text) {
  size_t length = text.size();
  if (maxStringLength_ != 0) length = std::min<size_t>(maxStringLength_, length);
  return copyText(text.data(), length);
}

// Null, booleans, negative or fractional numbers and integers above 4294967295 come here, so under
// a known key even a null fails the read.
void RapidJsonSaxSnapshot::onUnhandled_() {
  writeDiagnostic(diagnostics_, std::string("Don't know how to handle: ") + saxEventTypeName(handler_->type_) +
                                    " for key: " + snapshotKeyToString(currentKey_) + "\n");
  verify_(false, "Snapshot JSON parser: encountered unknown key");
}

// The first missing section in this order is the one reported. The flags are set when a section
// opens, so an empty array counts as present.
Maybe<Snapshot>* RapidJsonSaxSnapshot::verifyResult_() {
  const std::pair<bool, const char*> required[] = {
      {hasRoot_, "Supplied snapshot is missing root node"},
      {hasSnapshot_, "Supplied snapshot is missing snapshot node"},
      {hasMeta_, "Supplied snapshot is missing meta node"},
      {hasEdges_, "Supplied snapshot is missing edges"},
      {hasNodes_, "Supplied snapshot is missing nodes"},
      {hasSamples_, "Supplied snapshot is missing samples"},
      {hasStrings_, "Supplied snapshot is missing strings"},
      {hasTraceFunctionInfos_, "Supplied snapshot is missing traceFunctionInfos"},
      {hasNodeFields_, "Supplied snapshot is missing nodeFields"},
      {hasMetaNodeTypes_, "Supplied snapshot is missing metaNodeTypes"},
      {hasEdgeFields_, "Supplied snapshot is missing edgeFields"},
      {hasMetaEdgeTypes_, "Supplied snapshot is missing metaEdgeTypes"},
      {hasTraceFunctionInfoFields_, "Supplied snapshot is missing traceFunctionInfoFields"},
      {hasTraceNodeFields_, "Supplied snapshot is missing traceNodeFields"},
      {hasSampleFields_, "Supplied snapshot is missing sampleFields"},
  };
  for (const auto& section : required) {
    if (!section.first) return Maybe<Snapshot>::Failure(section.second);
  }
  return Maybe<Snapshot>::Success(this);
}

// Measures what is left by seeking to the end and back: 1000 characters with 200 already read give
// 800. Zero is also the answer when there is no buffer or it cannot seek, so callers must take it
// as unknown rather than empty.
uint64_t remainingCharacters(std::istream& stream) {
  std::streambuf* buffer = stream.rdbuf();
  if (buffer == nullptr) return 0;
  const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here == std::streampos(-1)) return 0;
  const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  // The position is restored before the end is judged, so the stream is moved back even when the
  // seek to the end failed.
  buffer->pubseekpos(here, std::ios::in);
  if (end == std::streampos(-1) || end < here) return 0;
  return static_cast<uint64_t>(end - here);
}

}  // namespace parser
}  // namespace ovrelin
