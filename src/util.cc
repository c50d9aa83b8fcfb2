#include "util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>

namespace ovrelin {

void abortExceededMaxValue() {
  std::fputs("Exceeded max expected value, aborting", stderr);
  std::fflush(stderr);
  std::abort();
}

void adviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
  if (data == nullptr || bytes < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  // Only a hint: where the kernel refuses, the pages stay small.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ovrelin
