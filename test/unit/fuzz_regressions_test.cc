// Replays every input under test/fuzz/regressions/<target>/ through the body
// of that fuzz target (test/fuzz/targets.h): each once crashed, hung, leaked
// or broke the promise of aggregate() there, and must now give a report or
// a failure message. Under OVRELIN_SANITIZE the sanitizers watch the replay
// as they watched the fuzzer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/targets.h"

namespace ovrelin {
namespace {

struct Target {
  const char* name;
  std::string (*body)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"plain", fuzz::fuzzPlain},       {"gzip", fuzz::fuzzGzip},
    {"document", fuzz::fuzzDocument}, {"structured", fuzz::fuzzStructured},
    {"diff", fuzz::fuzzDiff},         {"leaks", fuzz::fuzzLeaks},
    {"diagnose", fuzz::fuzzDiagnose}, {"gzip_members", fuzz::fuzzGzipMembers},
    {"utf8", fuzz::fuzzUtf8},         {"number_scan", fuzz::fuzzNumberScan},
    {"budget", fuzz::fuzzBudget},     {"locations", fuzz::fuzzLocations},
};

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name[0] != '.') files.push_back(dir + "/" + name);
    }
    closedir(listing);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EveryInputGivesAReportOrAMessage) {
  // The tests run from the project's root.
  for (const std::string& file : filesIn(std::string("test/fuzz/regressions/") + GetParam().name)) {
    SCOPED_TRACE(file);
    std::ifstream input(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetParam().body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// The structure-aware generator is the fuzzers' way into the analyses: with
// no flags its graphs must pass initialize() and give a report.
TEST(StructuredSnapshot, ConsistentGraphsAreAnalysed) {
  int reports = 0;
  for (uint32_t seed = 0; seed < 64; ++seed) {
    std::vector<uint8_t> bytes(200);
    for (size_t position = 0; position < bytes.size(); ++position) {
      bytes[position] = static_cast<uint8_t>((seed * 131 + position * 29 + (position * position) % 17) & 0xFF);
    }
    bytes[0] = 0;  // no inconsistency allowed
    fuzz::ByteSource source(bytes.data(), bytes.size());
    const fuzz::GeneratedSnapshot generated = fuzz::generateSnapshot(source);
    const std::unique_ptr<fuzz::Analysis> analysis = fuzz::analyse(generated.json, fuzz::Reader::kPlain, 0);
    EXPECT_EQ(fuzz::judge(analysis->outcome), "") << generated.json;
    if (!analysis->outcome.failed) ++reports;
  }
  EXPECT_EQ(reports, 64);
}

}  // namespace
}  // namespace ovrelin
