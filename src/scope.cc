/*
 * Maps each scope to its word and back; the lookup by name compares against scopeName, so the
 * words are spelled once.
 */
#include "scope.h"

namespace ovrelin {

const char* scopeName(Scope scope) {
  switch (scope) {
    case Scope::Page: return "page";
    case Scope::All: return "all";
    case Scope::Auto: return "auto";
  }
  return "page";
}

std::optional<Scope> scopeNamed(const std::string& name) {
  for (Scope scope : {Scope::Page, Scope::All, Scope::Auto}) {
    if (name == scopeName(scope)) return scope;
  }
  return std::nullopt;
}

}  // namespace ovrelin
