/*
 * Weighs an answer against the longest text and the memory room, from its record count and text
 * bytes alone.
 */
#include "answer_limits.h"

#include <algorithm>
#include <string>

namespace ovrelin {
namespace api {

std::optional<Failure> AnswerLimits::refusal(uint64_t records, uint64_t textBytes) const {
  // Past 2^53 records or bytes no answer is made; the sums stay exact below.
  const uint64_t leastLength = records * kLeastJsonPerRecord + textBytes / 3;
  if (records > longestText / kLeastJsonPerRecord || leastLength > longestText) {
    return Failure::of(FailureKind::ReportTooLong);
  }
  if (budget == 0) return std::nullopt;
  // 1000 records with 3000 text bytes come to 49000 characters above and 1048000 bytes here. Each
  // factor is also tested by division, so a product that wraps cannot pass for a small one.
  const uint64_t bytes = records * kAnswerBytesPerRecord + textBytes * kAnswerBytesPerTextByte;
  if (records > room / kAnswerBytesPerRecord || textBytes > room / kAnswerBytesPerTextByte || bytes > room) {
    return Failure::of(FailureKind::AnswerOverBudget, {std::to_string(budget)});
  }
  return std::nullopt;
}

uint64_t AnswerLimits::mostRecords() const {
  // A longest text of 4800 allows 100 records; a room of 51200 allows 50, and the smaller wins.
  const uint64_t byLength = longestText / kLeastJsonPerRecord;
  return budget == 0 ? byLength : std::min(byLength, room / kAnswerBytesPerRecord);
}

}  // namespace api
}  // namespace ovrelin
