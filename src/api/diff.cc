/*
 * Compares the class tables of two models and gives the changes as JSON or as a printed table.
 * Ovrelin::diff() extracts a table from each model, pairs the classes by name, drops those without
 * a change and moves what is left into a DiffResult. That result owns its tables, so it can be
 * serialised or printed after the Ovrelin object is gone. Classes are matched by name alone, so
 * both sides should be keyed in the same way.
 */
#include "diff.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../json/json_writer.h"
#include "api.h"

namespace ovrelin {
namespace api {

namespace {

// Stands for a class that one of the snapshots does not have. Caller owns the result.
std::unique_ptr<AggregateInfo> zero() { return std::make_unique<AggregateInfo>("", snapshot::Aggregate()); }

// The unsigned subtraction wraps and the cast reads it back as signed: 10 before and 4 after give
// 2^64 - 6, which becomes -6. Casting to a narrower type would lose large changes.
int64_t difference(uint64_t before, uint64_t after) { return static_cast<int64_t>(after - before); }

}  // namespace

// The name comes from the caller because a summary does not hold it; it is the key in the
// DiffTable.
void DiffSummary::serialize(json::JsonWriter& writer, const std::string& name) const {
  writer.StartObject();
  writer.Key("constructor");
  writer.writeString(name);
  writer.Key("count");
  writer.Int64(count);
  writer.Key("shallowSize");
  writer.Int64(shallowSize);
  writer.Key("retainedSize");
  writer.Int64(retainedSize);
  writer.EndObject();
}

void serializeDiffs(json::JsonWriter& writer, const DiffTable& table) {
  writer.StartArray();
  for (const auto& entry : table) entry.second->serialize(writer, entry.first);
  writer.EndArray();
}

void DiffResult::serialize(json::JsonWriter& writer) const {
  writer.StartObject();
  writer.Key("aggregate1");
  serializeAggregateInfos(writer, aggregate1);
  writer.Key("aggregate2");
  serializeAggregateInfos(writer, aggregate2);
  writer.Key("diff");
  serializeDiffs(writer, diff);
  writer.EndObject();
}

std::unique_ptr<DiffSummary> Ovrelin::calcDiff_(const AggregateInfo& a, const AggregateInfo& b) {
  // Argument order sets the sign: a is the earlier side, so growth is positive.
  return std::make_unique<DiffSummary>(difference(a.count, b.count), difference(a.shallowSize, b.shallowSize),
                                       difference(a.retainedSize, b.retainedSize));
}

std::unique_ptr<DiffTable> Ovrelin::diffAggregateInfos_(const AggregateInfoTable& infos1,
                                                        const AggregateInfoTable& infos2) {
  auto diffs = std::make_unique<DiffTable>();
  // One all-zero record serves for every missing class, on either side. A class of 3 objects found
  // only in the first table gives a count of -3, and one found only in the second gives +3.
  std::unique_ptr<AggregateInfo> none = zero();
  for (const auto& entry : infos1) {
    auto other = infos2.find(entry.first);
    (*diffs)[entry.first] = calcDiff_(*entry.second, other != infos2.end() ? *other->second : *none);
  }
  for (const auto& entry : infos2) {
    // Classes present in both tables were compared in the first loop; only those new in the second
    // are added here.
    if (diffs->count(entry.first) == 0) (*diffs)[entry.first] = calcDiff_(*none, *entry.second);
  }
  return diffs;
}

std::unique_ptr<DiffTable> Ovrelin::relevantDiff_(const DiffTable& diffs) {
  auto kept = std::make_unique<DiffTable>();
  for (const auto& entry : diffs) {
    const DiffSummary& summary = *entry.second;
    // One changed figure is enough: a class that stays at 5 objects while its retained size goes
    // from 100 to 140 is kept.
    if (summary.count != 0 || summary.shallowSize != 0 || summary.retainedSize != 0) {
      (*kept)[entry.first] = std::make_unique<DiffSummary>(summary);
    }
  }
  return kept;
}

std::unique_ptr<DiffResult> Ovrelin::diff() { return diff(Scope::Page); }

std::unique_ptr<DiffResult> Ovrelin::diff(Scope scope, const snapshot::ClassKeys* keys1,
                                          const snapshot::ClassKeys* keys2) {
  // The two key sets are independent; each goes only with its own snapshot.
  std::unique_ptr<AggregateInfoTable> infos1 = extractAggregateInfo(snapshot1, scope, keys1);
  std::unique_ptr<AggregateInfoTable> infos2 = extractAggregateInfo(snapshot2, scope, keys2);
  std::unique_ptr<DiffTable> all = diffAggregateInfos_(*infos1, *infos2);
  std::unique_ptr<DiffTable> kept = relevantDiff_(*all);
  all.reset();
  auto result = std::make_unique<DiffResult>();
  // The tables are moved, not copied, so this must follow the comparison that reads them. Both
  // stay complete in the result, unchanged classes included; only the diff is filtered.
  result->aggregate1 = std::move(*infos1);
  result->aggregate2 = std::move(*infos2);
  result->diff = std::move(*kept);
  return result;
}

void Ovrelin::printDiff(const DiffResult& result) {
  // Widths are minimums: a name over 20 characters is printed whole and pushes the rest of its row
  // to the right.
  std::printf("%20s%10s %15s %15s%15s %15s %15s%10s %15s %15s\n", "constructor", "Count", "Shallow Size",
              "Retained Size", "Count diff", "Shallow diff", "Retained diff", "Count", "Shallow Size", "Retained Size");
  std::printf("%20s%10s %15s %15s%15s %15s %15s%10s %15s %15s\n", "-----------", "-----", "------------",
              "-------------", "----------", "------------", "-------------", "-----", "------------", "-------------");
  // Pointers to the entries are sorted because a hash table has no order of its own. They stay
  // valid as the result is not modified here.
  std::vector<const DiffTable::value_type*> lines;
  for (const auto& entry : result.diff) lines.push_back(&entry);
  std::sort(lines.begin(), lines.end(), [](const DiffTable::value_type* a, const DiffTable::value_type* b) {
    // Signed comparison puts +500 before 0 and 0 before -200. Equal changes fall back to the name,
    // which is unique, so the order does not depend on hashing.
    if (a->second->retainedSize != b->second->retainedSize) return a->second->retainedSize > b->second->retainedSize;
    return a->first < b->first;
  });
  for (const DiffTable::value_type* line : lines) {
    const std::string& name = line->first;
    const DiffSummary& summary = *line->second;
    auto found1 = result.aggregate1.find(name);
    auto found2 = result.aggregate2.find(name);
    std::unique_ptr<AggregateInfo> zero1 = found1 == result.aggregate1.end() ? zero() : nullptr;
    std::unique_ptr<AggregateInfo> zero2 = found2 == result.aggregate2.end() ? zero() : nullptr;
    const AggregateInfo& info1 = zero1 ? *zero1 : *found1->second;
    const AggregateInfo& info2 = zero2 ? *zero2 : *found2->second;
    // The plus flag prints a sign on growth too, which tells the three change columns from the
    // plain totals.
    std::printf("%20s%10d %15llu %15llu%+15lld %+15lld %+15lld%10d %15lld %15lld\n", name.c_str(),
                static_cast<int>(info1.count), static_cast<unsigned long long>(info1.shallowSize),
                static_cast<unsigned long long>(info1.retainedSize), static_cast<long long>(summary.count),
                static_cast<long long>(summary.shallowSize), static_cast<long long>(summary.retainedSize),
                static_cast<int>(info2.count), static_cast<long long>(info2.shallowSize),
                static_cast<long long>(info2.retainedSize));
  }
}

std::unique_ptr<std::string> diffAndSerialize(snapshot::JSHeapSnapshot& snapshot1,
                                              snapshot::JSHeapSnapshot& snapshot2) {
  std::unique_ptr<DiffResult> result = Ovrelin(snapshot1, snapshot2).diff();
  rapidjson::StringBuffer buffer;
  json::JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("diffResult");
  result->serialize(writer);
  writer.EndObject();
  // The JSON is already in the buffer, so both tables are freed before the text is copied into the
  // returned string.
  result.reset();
  return std::make_unique<std::string>(buffer.GetString(), buffer.GetSize());
}

}  // namespace api
}  // namespace ovrelin
