// The memory bound of a graph walk: `reads` reads of 4-byte words at random
// positions of an array of `words` words (independent reads, as a walk's
// edges give them), then the same reads in order, for comparison.
//
//   random_reads WORDS READS      e.g. random_reads 9313170 31137733
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: random_reads WORDS READS\n");
    return 2;
  }
  const uint32_t words = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const uint32_t reads = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (words == 0) return 2;
  std::vector<uint32_t> array(words, 1);
  std::vector<uint32_t> positions(reads);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (uint32_t& position : positions) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    position = static_cast<uint32_t>(state % words);
  }
  auto time = [&](const char* what) {
    const auto started = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t position : positions) sum += array[position];
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("%s: %u reads of %u words: %.3f s (sum %llu)\n", what, reads, words, elapsed.count(),
                static_cast<unsigned long long>(sum));
  };
  time("random");
  for (uint32_t i = 0; i < reads; ++i) positions[i] = static_cast<uint32_t>(static_cast<uint64_t>(i) * words / reads);
  time("in order");
  return 0;
}
