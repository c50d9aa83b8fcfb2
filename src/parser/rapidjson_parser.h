// The whole-document reader: parses a snapshot held in memory into a
// RapidJSON tree and copies the arrays the model needs into the record.
// Unlike the streaming reader it checks nothing; values of the wrong kind
// are skipped, so the model's checks report what is missing.
#ifndef OVRELIN_PARSER_RAPIDJSON_PARSER_H_
#define OVRELIN_PARSER_RAPIDJSON_PARSER_H_

#include <memory>
#include <vector>

#include <rapidjson/document.h>

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

class RapidJsonSnapshot : public Snapshot {
 public:
  // `json` is a writable NUL-terminated text that parse() decodes in place;
  // it is borrowed, not released.
  explicit RapidJsonSnapshot(char* json) : json(json) {}

  // Always succeeds; its value is this reader. Caller owns the result.
  Maybe<Snapshot>* parse();

  char* json;

 private:
  std::unique_ptr<std::vector<uint32_t>> parseNumberArray_(const rapidjson::Value* value);
  std::unique_ptr<StringList> parseStringArray_(const rapidjson::Value* value);
  std::unique_ptr<TypeLists> parseTypes(const rapidjson::Value* value);
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_PARSER_H_
