/*
 * Reports an oversized value, flushing first since abort need not flush streams.
 */
#include "util.h"

#include <cstdio>
#include <cstdlib>

namespace ovrelin {

void abortExceededMaxValue() {
  std::fputs("Exceeded max expected value, aborting", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ovrelin
