// zlib's inflate alone over a gzip file, 64 KiB in and out, the output
// thrown away: what decompression costs on its own.
//
//   inflate FILE.gz
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate FILE.gz\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "inflate: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> in(kBlock), out(kBlock);
  z_stream stream{};
  // 15 allows the largest window, 32 KiB, so any gzip member's back-references fit; the added 16
  // makes zlib take a gzip header and trailer and nothing else.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return 1;  // gzip wrapper
  uint64_t produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // inflate() also returns when the output block is full, with input still unread; reading the
    // file then would overwrite those bytes.
    if (stream.avail_in == 0) {
      const size_t got = std::fread(in.data(), 1, in.size(), file);
      // At the end of the file status keeps the last call's value, Z_OK for an empty file, so a
      // truncated member is reported below.
      if (got == 0) break;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    produced += out.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  std::fclose(file);
  if (status != Z_STREAM_END) {
    std::fprintf(stderr, "inflate: %s: not a whole gzip member (%d)\n", argv[1], status);
    return 1;
  }
  std::printf("bytes=%" PRIu64 "\n", produced);
  return 0;
}
