// Which objects a query counts: those the page owns (what aggregate()
// reports), every object of the snapshot, or, before it is resolved, every
// object when the page owns none. The one place that resolves Auto is
// api::AnalysedSnapshot::resolve(); the model and the queries take Page or All.
#ifndef OVRELIN_SCOPE_H_
#define OVRELIN_SCOPE_H_

#include <optional>
#include <string>

namespace ovrelin {

enum class Scope { Page, All, Auto };

// "page", "all" or "auto".
const char* scopeName(Scope scope);
// The scope `name` names, or none.
std::optional<Scope> scopeNamed(const std::string& name);

}  // namespace ovrelin

#endif  // OVRELIN_SCOPE_H_
