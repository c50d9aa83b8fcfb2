/*
 * Turns the snapshot's flat number lists of scopes, context variables and uses into a sorted table
 * that can be searched by script and scope id. `read` checks the lists against each other once and
 * notes where each scope's entries begin; `variables` and `uses` rely on that and index without
 * further checks. `find` gives the scope number that the other methods take. The lists themselves
 * stay in the record, which must outlive the object.
 */
#include "closure_scopes.h"

#include <algorithm>
#include <cstring>

namespace ovrelin {
namespace diagnose {

namespace {

// The position of `name` in `fields`, or -1.
int64_t fieldOf(const parser::StringList& fields, const char* name) {
  for (size_t at = 0; at < fields.size(); ++at) {
    if (std::strcmp(fields[at], name) == 0) return static_cast<int64_t>(at);
  }
  return -1;
}

// A number of "scopes" as the file wrote it: the readers keep a negative
// one as its two's complement.
int64_t signedNumber(uint32_t word) { return static_cast<int32_t>(word); }

}  // namespace

std::optional<ClosureScopes> ClosureScopes::read(const parser::Snapshot& record,
                                                 const snapshot::JSHeapSnapshot& model) {
  const std::vector<uint32_t>& numbers = *record.scopes;
  if (numbers.empty() || model.nodeFieldCount == 0) return std::nullopt;
  const int64_t script = fieldOf(*record.scopeFields, "script_node_index");
  const int64_t id = fieldOf(*record.scopeFields, "scope_id");
  const int64_t variableCount = fieldOf(*record.scopeFields, "scope_context_vars_count");
  const int64_t useCount = fieldOf(*record.scopeFields, "scope_uses_count");
  const int64_t variableName = fieldOf(*record.scopeContextVarFields, "name");
  const int64_t declaring = fieldOf(*record.scopeUseFields, "declaring_scope_id");
  const int64_t slot = fieldOf(*record.scopeUseFields, "slot_index");
  // Field positions come from the snapshot's own field lists, so their order may differ between
  // files. Finding the fields also proves those lists are not empty, which the division by
  // `fields` below needs.
  if (script < 0 || id < 0 || variableCount < 0 || useCount < 0 || variableName < 0 || declaring < 0 || slot < 0) {
    return std::nullopt;
  }
  ClosureScopes scopes;
  scopes.record_ = &record;
  scopes.variableFields_ = static_cast<uint32_t>(record.scopeContextVarFields->size());
  scopes.variableName_ = static_cast<uint32_t>(variableName);
  scopes.useFields_ = static_cast<uint32_t>(record.scopeUseFields->size());
  scopes.useDeclaring_ = static_cast<uint32_t>(declaring);
  scopes.useSlot_ = static_cast<uint32_t>(slot);
  const size_t fields = record.scopeFields->size();
  if (numbers.size() % fields != 0) return std::nullopt;
  uint64_t variables = 0;
  uint64_t uses = 0;
  for (size_t at = 0; at < numbers.size(); at += fields) {
    const uint32_t scriptIndex = numbers[at + static_cast<size_t>(script)];
    // A script is given as an index into the node array, so it must fall on the first field of a
    // node: with 7 fields per node, 14 is a node and 15 is not.
    if (scriptIndex >= model.nodesLength() || scriptIndex % model.nodeFieldCount != 0) return std::nullopt;
    // The file gives only counts, so a scope's entries begin where those of the scopes before it
    // end. With one field per variable and counts 2 and 3, the scopes begin at 0 and 2 and the
    // total is 5. The id goes through `signedNumber`: 4294967294 becomes -2.
    const Scope scope{scriptIndex, signedNumber(numbers[at + static_cast<size_t>(id)]),
                      variables,   numbers[at + static_cast<size_t>(variableCount)],
                      uses,        numbers[at + static_cast<size_t>(useCount)]};
    // Multiplied in 64 bits, since a count from the file times the field count may pass 32 bits.
    variables += uint64_t{scope.variableCount} * scopes.variableFields_;
    uses += uint64_t{scope.useCount} * scopes.useFields_;
    scopes.scopes_.push_back(scope);
  }
  // Every variable and use is some scope's, and no scope's lies past the lists.
  if (variables != record.scopeContextVars->size() || uses != record.scopeUses->size()) return std::nullopt;
  // Only after the loop, because the running offsets depend on the file's order; each scope
  // carries its own, so sorting does not disturb them.
  std::sort(scopes.scopes_.begin(), scopes.scopes_.end());
  return scopes;
}

int64_t ClosureScopes::find(uint32_t scriptIndex, int64_t scopeId) const {
  // The order compares only script and id, so the zeros do not matter.
  const Scope wanted{scriptIndex, scopeId, 0, 0, 0, 0};
  const auto found = std::lower_bound(scopes_.begin(), scopes_.end(), wanted);
  if (found == scopes_.end() || found->scriptIndex != scriptIndex || found->id != scopeId) return -1;
  // A position in the sorted table, not in the file. Callers must rule out -1 before passing it
  // on, as the other methods use it as an index unchecked.
  return found - scopes_.begin();
}

std::vector<uint32_t> ClosureScopes::variables(int64_t scope) const {
  const Scope& of = scopes_[static_cast<size_t>(scope)];
  std::vector<uint32_t> names;
  for (uint32_t at = 0; at < of.variableCount; ++at) {
    // The position in the result is the slot. The string indexes are passed on unchecked; `slotOf`
    // in closures.cc compares them with the string table's size.
    names.push_back((*record_->scopeContextVars)[of.firstVariable + uint64_t{at} * variableFields_ + variableName_]);
  }
  return names;
}

std::vector<ClosureScopes::Use> ClosureScopes::uses(int64_t scope) const {
  const Scope& of = scopes_[static_cast<size_t>(scope)];
  std::vector<Use> uses;
  for (uint32_t at = 0; at < of.useCount; ++at) {
    const uint64_t use = of.firstUse + uint64_t{at} * useFields_;
    // The declaring id is made signed like the ids in the table, so that a use of the script's own
    // scope, -2, compares equal to `idOf`. The slot may lie past the declaring scope's variables;
    // `readSlots` tests for that.
    uses.push_back({signedNumber((*record_->scopeUses)[use + useDeclaring_]), (*record_->scopeUses)[use + useSlot_]});
  }
  return uses;
}

}  // namespace diagnose
}  // namespace ovrelin
