// Lenient streaming readers for host programs: they skip every key they do
// not know together with its whole value (newer V8 versions add sections),
// keep the allocation traces of tracked snapshots, and otherwise read
// exactly as the strict readers do.
#ifndef OVRELIN_PARSER_RAPIDJSON_SAXPARSER_LENIENT_H_
#define OVRELIN_PARSER_RAPIDJSON_SAXPARSER_LENIENT_H_

#include "rapidjson_saxparser.h"
#include "rapidjson_saxparser_zlib.h"

namespace ovrelin {
namespace parser {

class RapidJsonSaxSnapshotLenient : public RapidJsonSaxSnapshot {
 public:
  RapidJsonSaxSnapshotLenient(std::istream& stream, uint32_t maxStringLength);
  ~RapidJsonSaxSnapshotLenient() override;
};

class RapidJsonSaxSnapshotZlibLenient : public RapidJsonSaxSnapshotZlib {
 public:
  RapidJsonSaxSnapshotZlibLenient(std::istream& stream, uint32_t maxStringLength);
  ~RapidJsonSaxSnapshotZlibLenient() override;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_SAXPARSER_LENIENT_H_
