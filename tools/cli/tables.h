// What the ovrelin command prints: sizes for people, the class table of one
// snapshot and the object view of a diff.
#ifndef OVRELIN_TOOLS_CLI_TABLES_H_
#define OVRELIN_TOOLS_CLI_TABLES_H_

#include <cstdint>
#include <string>

#include "api/aggregate.h"
#include "worker/heap_snapshot.h"

namespace ovrelin {
namespace cli {

// "512 B", "1.5 KiB", "3.0 MiB", ...
std::string humanSize(uint64_t bytes);
// The same with a sign: "+1.5 KiB", "-20 B", "+0 B".
std::string signedHumanSize(int64_t bytes);

// The classes by retained size, largest first, at most `top` of them (0:
// all), then the totals over every class.
void printClassTable(const api::AggregateInfoTable& classes, uint32_t top);

// Per class, the objects added and deleted since the base snapshot, by size
// change, largest growth first.
void printObjectDiff(const snapshot::OwnedSnapshotDiff& diffs);

}  // namespace cli
}  // namespace ovrelin

#endif  // OVRELIN_TOOLS_CLI_TABLES_H_
