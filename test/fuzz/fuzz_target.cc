// One libFuzzer target; OVRELIN_FUZZ_BODY names its body in targets.h
// (fuzzPlain, fuzzGzip, fuzzDocument, fuzzStructured, fuzzDiff, fuzzLeaks,
// fuzzDiagnose, fuzzGzipMembers, fuzzUtf8, fuzzNumberScan, fuzzBudget,
// fuzzLocations).
#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovrelin::fuzz::abortOnProblem(ovrelin::fuzz::OVRELIN_FUZZ_BODY(data, size));
  return 0;
}
