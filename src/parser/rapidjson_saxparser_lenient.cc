/*
 * Makes the plain and gzip readers lenient purely by setting inherited flags at construction;
 * neither class overrides parse().
 */
#include "rapidjson_saxparser_lenient.h"

namespace ovrelin {
namespace parser {

RapidJsonSaxSnapshotLenient::RapidJsonSaxSnapshotLenient(std::istream& stream, uint32_t maxStringLength)
    : RapidJsonSaxSnapshot(stream, maxStringLength) {
  skipUnknownKeys_ = true;
  keepAllocationTraces_ = true;
  // Stays set: setKeepLocations() ORs its argument in, so passing false later changes nothing.
  keepLocations_ = true;
}

RapidJsonSaxSnapshotLenient::~RapidJsonSaxSnapshotLenient() = default;

RapidJsonSaxSnapshotZlibLenient::RapidJsonSaxSnapshotZlibLenient(std::istream& stream, uint32_t maxStringLength)
    : RapidJsonSaxSnapshotZlib(stream, maxStringLength) {
  // Repeats the flags above because the two lenient classes share no lenient base; change both
  // together.
  skipUnknownKeys_ = true;
  keepAllocationTraces_ = true;
  keepLocations_ = true;
}

RapidJsonSaxSnapshotZlibLenient::~RapidJsonSaxSnapshotZlibLenient() = default;

}  // namespace parser
}  // namespace ovrelin
