#include "parallel.h"

namespace ovrelin {
namespace graph {

namespace {

// Below this, starting the threads costs more than the faults they share.
constexpr size_t kLeastPopulatedBytes = 4 * 1024 * 1024;

}  // namespace

void populateOnThreads(const void* from, const void* to, unsigned parts) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(from);
  const uintptr_t end = reinterpret_cast<uintptr_t>(to);
  if (parts <= 1 || end <= begin || end - begin < kLeastPopulatedBytes) return;
  const uintptr_t page = platform::pageSize();
  const uintptr_t length = end - begin;
  runParts(parts, [&](unsigned part) {
    // Each part from the start of its first page: madvise() takes whole pages.
    const uintptr_t partBegin = (begin + length / parts * part) / page * page;
    const uintptr_t partEnd = part + 1 == parts ? end : begin + length / parts * (part + 1);
    if (partEnd > partBegin) platform::populatePages(reinterpret_cast<void*>(partBegin), partEnd - partBegin);
  });
}

}  // namespace graph
}  // namespace ovrelin
