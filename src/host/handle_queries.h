// The queries of the snapshot handle, in one table (./handle_queries.cc):
// a new view of the snapshot is one more row.
#ifndef OVRELIN_HOST_HANDLE_QUERIES_H_
#define OVRELIN_HOST_HANDLE_QUERIES_H_

#include <vector>

#include "dispatch.h"

namespace ovrelin {
namespace host {

const std::vector<QueryRow>& handleQueries();

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_HANDLE_QUERIES_H_
