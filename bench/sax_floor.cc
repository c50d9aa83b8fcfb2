// The floor: what RapidJSON's SAX reader costs on a snapshot file when the
// handler does nothing but count, over a FileReadStream with a 64 KiB buffer.
// By default Reader::Parse with the default flags (recursive mode): the floor
// the targets are ratios of. --iterative adds kParseIterativeFlag, the mode
// the project's streaming reader runs in.
//
//   sax_floor [--iterative] FILE
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

namespace {

struct CountingHandler {
  uint64_t nulls = 0, bools = 0, ints = 0, uints = 0, int64s = 0, uint64s = 0, doubles = 0, numbers = 0;
  uint64_t strings = 0, keys = 0, objects = 0, arrays = 0;

  bool Null() {
    ++nulls;
    return true;
  }
  bool Bool(bool) {
    ++bools;
    return true;
  }
  bool Int(int) {
    ++ints;
    return true;
  }
  bool Uint(unsigned) {
    ++uints;
    return true;
  }
  bool Int64(int64_t) {
    ++int64s;
    return true;
  }
  bool Uint64(uint64_t) {
    ++uint64s;
    return true;
  }
  bool Double(double) {
    ++doubles;
    return true;
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    ++numbers;
    return true;
  }
  bool String(const char*, rapidjson::SizeType, bool) {
    ++strings;
    return true;
  }
  bool StartObject() {
    ++objects;
    return true;
  }
  bool Key(const char*, rapidjson::SizeType, bool) {
    ++keys;
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return true; }
  bool StartArray() {
    ++arrays;
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return true; }

  uint64_t total() const {
    // Every object and array is two events, its start and its end.
    return nulls + bools + ints + uints + int64s + uint64s + doubles + numbers + strings + keys +
           2 * (objects + arrays);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool iterative = argc == 3 && std::strcmp(argv[1], "--iterative") == 0;
  if (argc != 2 && !iterative) {
    std::fprintf(stderr, "usage: sax_floor [--iterative] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "sax_floor: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  static char buffer[64 * 1024];
  rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
  rapidjson::Reader reader;
  CountingHandler handler;
  if (iterative) {
    reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(stream, handler);
  } else {
    reader.Parse(stream, handler);
  }
  std::fclose(file);
  if (reader.HasParseError()) {
    std::fprintf(stderr, "sax_floor: parse error %d at offset %zu\n", static_cast<int>(reader.GetParseErrorCode()),
                 reader.GetErrorOffset());
    return 1;
  }
  std::printf("events=%" PRIu64 " uint=%" PRIu64 " int=%" PRIu64 " wide=%" PRIu64 " double=%" PRIu64 " string=%" PRIu64
              " key=%" PRIu64 " object=%" PRIu64 " array=%" PRIu64 "\n",
              handler.total(), handler.uints, handler.ints, handler.int64s + handler.uint64s, handler.doubles,
              handler.strings, handler.keys, handler.objects, handler.arrays);
  return 0;
}
