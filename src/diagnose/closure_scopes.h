// The closures' scopes that current V8 writes (Chromium's snapshots; Node.js
// up to 26 writes none), as the lenient readers keep them: per scope, its
// script and id (the function's start in the script; -2 for the script's
// own), the names of its context variables in slot order, and the
// variables of enclosing scopes its code reads (declaring scope, slot).
#ifndef OVRELIN_DIAGNOSE_CLOSURE_SCOPES_H_
#define OVRELIN_DIAGNOSE_CLOSURE_SCOPES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "../parser/rapidjson_saxparser.h"
#include "../worker/js_heap_snapshot.h"

namespace ovrelin {
namespace diagnose {

class ClosureScopes {
 public:
  struct Use {
    int64_t declaringScope;
    uint32_t slot;
  };

  // The sections of `record`, or nothing when it has none or they do not
  // add up (their counts past the lists, a field missing, a script that is
  // no node of `model`).
  static std::optional<ClosureScopes> read(const parser::Snapshot& record, const snapshot::JSHeapSnapshot& model);

  // The scope of `scopeId` in the script node at `scriptIndex`, or -1.
  int64_t find(uint32_t scriptIndex, int64_t scopeId) const;
  // A scope's id, as uses name their declaring scope.
  int64_t idOf(int64_t scope) const { return scopes_[static_cast<size_t>(scope)].id; }
  // The string indexes of a scope's context variables, in slot order.
  std::vector<uint32_t> variables(int64_t scope) const;
  std::vector<Use> uses(int64_t scope) const;

 private:
  struct Scope {
    uint32_t scriptIndex;
    int64_t id;
    uint64_t firstVariable;
    uint32_t variableCount;
    uint64_t firstUse;
    uint32_t useCount;

    bool operator<(const Scope& other) const {
      return scriptIndex != other.scriptIndex ? scriptIndex < other.scriptIndex : id < other.id;
    }
  };

  const parser::Snapshot* record_ = nullptr;
  uint32_t variableFields_ = 1;
  uint32_t variableName_ = 0;
  uint32_t useFields_ = 2;
  uint32_t useDeclaring_ = 0;
  uint32_t useSlot_ = 1;
  std::vector<Scope> scopes_;  // sorted
};

}  // namespace diagnose
}  // namespace ovrelin

#endif  // OVRELIN_DIAGNOSE_CLOSURE_SCOPES_H_
