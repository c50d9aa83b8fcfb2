// What a query's answer may take, told before the answer is built.
//
// An answer costs memory well past its records: it is written as JSON,
// made a JavaScript string, parsed, passed from the Worker to its caller
// and shown. So each record counts kAnswerBytesPerRecord and each byte of
// the texts it copies from the snapshot kAnswerBytesPerTextByte, measured
// on the command's text output (about 950 bytes an object, 400 written as
// JSON). Its JSON takes at the least kLeastJsonPerRecord characters a
// record and a third of one for each byte of text (three bytes of UTF-8
// are one UTF-16 unit), which must fit the longest JavaScript string.
#ifndef OVRELIN_API_ANSWER_LIMITS_H_
#define OVRELIN_API_ANSWER_LIMITS_H_

#include <cstdint>
#include <optional>

#include "result.h"

namespace ovrelin {
namespace api {

constexpr uint64_t kAnswerBytesPerRecord = 1024;
constexpr uint64_t kAnswerBytesPerTextByte = 8;
constexpr uint64_t kLeastJsonPerRecord = 48;

struct AnswerLimits {
  uint64_t budget = 0;                // the memory budget, 0: none
  uint64_t room = UINT64_MAX;         // what it leaves an answer once the snapshot is loaded
  uint64_t longestText = UINT64_MAX;  // the longest JavaScript string, in UTF-16 units

  // The failure of an answer of `records` records that copy `textBytes`
  // bytes of texts, when it passes the room or the longest string: with
  // AnswerOverBudget's or ReportTooLong's message.
  std::optional<Failure> refusal(uint64_t records, uint64_t textBytes = 0) const;
  // The most records an answer may hold, their texts not counted: a query
  // that collects more, before it has their texts, can stop there.
  uint64_t mostRecords() const;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_ANSWER_LIMITS_H_
