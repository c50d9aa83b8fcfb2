/*
 * Builds a RapidJSON tree over the writable text, then copies number arrays, strings and header
 * counts out of it into the record. The lookup helpers turn a missing or wrong-kind member into
 * null, zero or an empty list, so one lookup can feed the next unchecked. String copies are heap
 * arrays held by raw pointers, so a list is guarded while it fills and its old texts are freed
 * before it is replaced. The tree lives only inside parse(), so the record must hold copies and no
 * pointers into it.
 */
#include "rapidjson_parser.h"

#include <cstring>

namespace ovrelin {
namespace parser {

namespace {

// The first member of that exact name, or null (also when `object` is no object).
const rapidjson::Value* member(const rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  rapidjson::Value::ConstMemberIterator found = object->FindMember(name);
  return found != object->MemberEnd() ? &found->value : nullptr;
}

// Zero stands for a missing count and also for one that is no unsigned 32-bit number, such as -1,
// 2.5 or 4294967296.
uint32_t uintMember(const rapidjson::Value* object, const char* name) {
  const rapidjson::Value* value = member(object, name);
  return value != nullptr && value->IsUint() ? value->GetUint() : 0;
}

void releaseStrings(StringList* list) {
  if (list == nullptr) return;
  for (char* text : *list) delete[] text;
  list->clear();
}

// Frees the texts of a list being filled if a copy fails (std::bad_alloc);
// release() hands them on.
class PendingStrings {
 public:
  explicit PendingStrings(StringList& list) : list_(&list) {}
  ~PendingStrings() { releaseStrings(list_); }
  PendingStrings(const PendingStrings&) = delete;
  PendingStrings& operator=(const PendingStrings&) = delete;
  void release() { list_ = nullptr; }

 private:
  StringList* list_;
};

// The old texts go first: assigning the pointer destroys the old list but not the arrays its
// elements point to.
void replaceStrings(std::unique_ptr<StringList>& field, std::unique_ptr<StringList> list) {
  releaseStrings(field.get());
  field = std::move(list);
}

void replaceTypes(std::unique_ptr<TypeLists>& field, std::unique_ptr<TypeLists> types) {
  if (field) {
    releaseStrings(field->first.get());
    releaseStrings(field->second.get());
  }
  field = std::move(types);
}

}  // namespace

std::unique_ptr<std::vector<uint32_t>> RapidJsonSnapshot::parseNumberArray_(const rapidjson::Value* value) {
  auto list = std::make_unique<std::vector<uint32_t>>();
  if (value == nullptr || !value->IsArray()) return list;
  list->reserve(value->Size());
  // Elements that are not unsigned 32-bit numbers are dropped without a gap, so [1,-2,3] gives 1
  // and 3.
  for (const rapidjson::Value& element : value->GetArray()) {
    if (element.IsUint()) list->push_back(element.GetUint());
  }
  return list;
}

std::unique_ptr<StringList> RapidJsonSnapshot::parseStringArray_(const rapidjson::Value* value) {
  auto list = std::make_unique<StringList>();
  if (value == nullptr || !value->IsArray()) return list;
  // Declared after `list`, so when a copy throws this guard is destroyed first and still finds the
  // list alive.
  PendingStrings pending(*list);
  for (const rapidjson::Value& element : value->GetArray()) {
    if (element.IsString()) appendText(*list, copyText(element.GetString(), element.GetStringLength()));
  }
  pending.release();
  return list;
}

// Element 0, itself an array, fills the first list and the strings after it fill the second:
// [["a","b"],"c",7] gives a and b, then c.
std::unique_ptr<TypeLists> RapidJsonSnapshot::parseTypes(const rapidjson::Value* value) {
  auto types = std::make_unique<TypeLists>(std::make_unique<StringList>(), std::make_unique<StringList>());
  if (value == nullptr || !value->IsArray() || value->Empty()) return types;
  types->first = parseStringArray_(&(*value)[0]);
  // The guard is set only after `first` was replaced, as it keeps a pointer to the list it is
  // given.
  PendingStrings pendingFirst(*types->first);
  PendingStrings pendingSecond(*types->second);
  for (rapidjson::SizeType position = 1; position < value->Size(); ++position) {
    const rapidjson::Value& element = (*value)[position];
    if (element.IsString()) appendText(*types->second, copyText(element.GetString(), element.GetStringLength()));
  }
  pendingFirst.release();
  pendingSecond.release();
  return types;
}

Maybe<Snapshot>* RapidJsonSnapshot::parse() {
  {
    rapidjson::Document document;
    // Iterative parsing gives the same tree without recursing once per
    // nesting level, so a deeply nested text cannot exhaust the stack.
    document.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(json);
    // After a syntax error `root` is null, and the lookups below then yield empty lists and zero
    // counts.
    const rapidjson::Value* root = document.HasParseError() ? nullptr : &document;
    const rapidjson::Value* snapshot = member(root, "snapshot");
    const rapidjson::Value* meta = member(snapshot, "meta");

    edges = parseNumberArray_(member(root, "edges"));
    nodes = parseNumberArray_(member(root, "nodes"));
    samples = parseNumberArray_(member(root, "samples"));
    replaceStrings(strings, parseStringArray_(member(root, "strings")));
    traceFunctionInfos = parseNumberArray_(member(root, "trace_function_infos"));
    nodeCount = uintMember(snapshot, "node_count");
    edgeCount = uintMember(snapshot, "edge_count");
    traceFunctionCount = uintMember(snapshot, "trace_function_count");
    replaceStrings(nodeFields, parseStringArray_(member(meta, "node_fields")));
    replaceTypes(metaNodeTypes, parseTypes(member(meta, "node_types")));
    replaceStrings(edgeFields, parseStringArray_(member(meta, "edge_fields")));
    replaceTypes(metaEdgeTypes, parseTypes(member(meta, "edge_types")));
    replaceStrings(traceFunctionInfoFields, parseStringArray_(member(meta, "trace_function_info_fields")));
    replaceStrings(traceNodeFields, parseStringArray_(member(meta, "trace_node_fields")));
    replaceStrings(sampleFields, parseStringArray_(member(meta, "sample_fields")));
  }
  return Maybe<Snapshot>::Success(this);
}

}  // namespace parser
}  // namespace ovrelin
