/*
 * Turns snapshot aggregates and diffs into aligned text tables on standard output. Each table is
 * built in the same order: pointers to the entries are sorted, each entry becomes a row of
 * finished strings, and the rows are then measured and printed in two passes. Names from the data
 * are cleaned before they enter a row, so the width calculation and the terminal see the same
 * text. No state is kept between calls, and the sorted pointers refer into the caller's table,
 * which must stay unchanged while it is printed.
 */
#include "tables.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "api/api.h"

namespace ovrelin {
namespace cli {

namespace {

using Row = std::vector<std::string>;

// Longer names are printed whole and push their line to the right.
constexpr size_t kMaxNameWidth = 48;

// Characters on a terminal: every byte but UTF-8 continuation bytes.
size_t displayWidth(const std::string& text) {
  // A two-byte "é" (C3 A9) counts as one, because A9 & C0 is 80. The cast keeps the test
  // independent of whether char is signed.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Class names come from the snapshot: control bytes would break the table.
std::string printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    // Without the cast, UTF-8 bytes could be negative where char is signed and would be replaced
    // as well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// Zero gets a plus, "+0"; negative values already carry their minus from std::to_string.
std::string signedCount(int64_t value) { return (value < 0 ? "" : "+") + std::to_string(value); }

std::string padded(const std::string& text, size_t width, bool left) {
  const size_t length = displayWidth(text);
  if (length >= width) return text;
  const std::string fill(width - length, ' ');
  return left ? text + fill : fill + text;
}

// The first column is left-aligned, the others right-aligned.
void printRows(const std::vector<Row>& rows) {
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    // Rows may differ in length, as the totals row does. Widths only grow, so every cell has one
    // in the second pass.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], displayWidth(row[column]));
    }
  }
  // A 60-character name still prints in full: padded() adds no fill, and the rest of its line
  // moves 12 places right.
  if (!widths.empty()) widths[0] = std::min(widths[0], kMaxNameWidth);
  for (const Row& row : rows) {
    std::string line;
    for (size_t column = 0; column < row.size(); ++column) {
      if (column > 0) line += "  ";
      line += padded(row[column], widths[column], column == 0);
    }
    // If the line holds nothing but spaces, npos + 1 wraps to 0 and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
  }
}

std::vector<const api::AggregateInfo*> byRetainedSize(const api::AggregateInfoTable& classes) {
  std::vector<const api::AggregateInfo*> sorted;
  for (const auto& entry : classes) sorted.push_back(entry.second.get());
  std::sort(sorted.begin(), sorted.end(), [](const api::AggregateInfo* a, const api::AggregateInfo* b) {
    if (a->retainedSize != b->retainedSize) return a->retainedSize > b->retainedSize;
    // std::sort is not stable, so equal sizes are ordered by name to keep the output repeatable.
    return a->name < b->name;
  });
  return sorted;
}

using DiffEntry = snapshot::OwnedSnapshotDiff::value_type;

std::vector<const DiffEntry*> bySizeChange(const snapshot::OwnedSnapshotDiff& diffs) {
  std::vector<const DiffEntry*> sorted;
  for (const DiffEntry& entry : diffs) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const DiffEntry* a, const DiffEntry* b) {
    // The delta is signed: growth comes first, shrinkage last.
    if (a->second->sizeDelta != b->second->sizeDelta) return a->second->sizeDelta > b->second->sizeDelta;
    return a->first < b->first;
  });
  return sorted;
}

}  // namespace

std::string humanSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": move on to the next unit.
  while (value >= 1023.95 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    // 1048530 bytes are about 1023.955 KiB; this step makes them 0.99995 MiB, printed as "1.0
    // MiB". TiB is the last unit, so larger values just keep growing there.
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string signedHumanSize(int64_t bytes) {
  // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit in
  // int64_t.
  const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  return (bytes < 0 ? "-" : "+") + humanSize(magnitude);
}

void printClassTable(const api::AggregateInfoTable& classes, uint32_t top) {
  const std::vector<const api::AggregateInfo*> sorted = byRetainedSize(classes);
  const size_t shown = top == 0 ? sorted.size() : std::min<size_t>(top, sorted.size());
  std::vector<Row> rows{{"Class", "Objects", "Shallow size", "Retained size"}};
  uint64_t objects = 0;
  uint64_t shallowSize = 0;
  // The loop runs past the shown rows so that the totals include the classes cut off by `top`.
  for (size_t position = 0; position < sorted.size(); ++position) {
    const api::AggregateInfo& info = *sorted[position];
    objects += info.count;
    shallowSize += info.shallowSize;
    if (position < shown) {
      rows.push_back({printable(info.name), std::to_string(info.count), humanSize(info.shallowSize),
                      humanSize(info.retainedSize)});
    }
  }
  const std::string label = "Total, " + std::to_string(sorted.size()) + (sorted.size() == 1 ? " class" : " classes");
  // Only three cells: retained sizes of different classes can overlap, so their sum could count
  // the same bytes twice.
  rows.push_back({label, std::to_string(objects), humanSize(shallowSize)});
  printRows(rows);
  if (shown < sorted.size()) {
    std::printf("%zu of %zu classes shown (--top 0 shows all)\n", shown, sorted.size());
  }
}

void printObjectDiff(const snapshot::OwnedSnapshotDiff& diffs) {
  std::printf("\nObjects matched by node id:\n");
  if (diffs.empty()) {
    std::printf("no object was added or deleted\n");
    return;
  }
  std::vector<Row> rows{{"Class", "New", "Deleted", "Count change", "Allocated", "Freed", "Size change"}};
  for (const DiffEntry* entry : bySizeChange(diffs)) {
    const snapshot::Diff& diff = *entry->second;
    rows.push_back({printable(entry->first), std::to_string(diff.addedCount), std::to_string(diff.removedCount),
                    signedCount(diff.countDelta), humanSize(diff.addedSize), humanSize(diff.removedSize),
                    signedHumanSize(diff.sizeDelta)});
  }
  printRows(rows);
}

}  // namespace cli
}  // namespace ovrelin
