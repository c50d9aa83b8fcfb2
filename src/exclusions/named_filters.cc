/*
 * Turns a named filter into the node ordinals and edge indexes to leave out of the heap graph.
 * select() wraps the model in a Reader, lets the function for the filter append its matches to a
 * Selection, then sorts and deduplicates both lists. The select functions may therefore append a
 * node twice and in any order. Handlers, contexts and console walk the edges of each node and
 * match names by string index against bit tables built beforehand; detached reads one field per
 * node. An empty result gets its explanation from kFilters, the same table that maps filter names.
 */
#include "named_filters.h"

#include <algorithm>
#include <cstring>

namespace ovrelin {
namespace exclusions {

namespace {

constexpr uint32_t kDetached = 2;
// Outside the range of list positions, so a type the snapshot does not declare cannot be mistaken
// for type 0.
constexpr int64_t kNoType = -1;

struct FilterRow {
  NamedFilter filter;
  const char* name;
  const char* nothing;  // what the snapshot lacks when nothing is selected
};

// Each NamedFilter needs a row here, because rowOf() dereferences what it finds without testing
// for the end.
constexpr FilterRow kFilters[] = {
    {NamedFilter::Detached, "detached", "no DOM node of this snapshot is detached"},
    {NamedFilter::Handlers, "handlers",
     "this snapshot has no event handler (V8EventListener, or an emitter's _events)"},
    {NamedFilter::Contexts, "contexts", "this snapshot has no closure context"},
    {NamedFilter::Console, "console", "this snapshot has no DevTools console entry"},
};

const FilterRow& rowOf(NamedFilter filter) {
  return *std::find_if(std::begin(kFilters), std::end(kFilters),
                       [&](const FilterRow& row) { return row.filter == filter; });
}

// Type numbers are positions in the snapshot's own type lists, so they are looked up by name
// instead of being fixed here. The first match wins; kNoType when the list lacks the name.
int64_t typeIndex(const std::vector<const char*>& types, const char* name) {
  for (size_t type = 0; type < types.size(); ++type) {
    if (std::strcmp(types[type], name) == 0) return static_cast<int64_t>(type);
  }
  return kNoType;
}

bool endsWith(std::string_view text, std::string_view end) {
  // The size test has to come first: for a text shorter than the ending the subtraction would wrap
  // around.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Reads the nodes and edges of the model by ordinal and edge index.
class Reader {
 public:
  // Looks the type numbers up once, so the loops compare integers only. The model is held by
  // reference and must outlive the reader.
  explicit Reader(const snapshot::HeapSnapshot& model)
      : model_(model),
        closureType_(typeIndex(model.nodeTypes, "closure")),
        contextType_(typeIndex(model.edgeTypes, "context")),
        propertyType_(typeIndex(model.edgeTypes, "property")) {}

  uint32_t count() const { return model_.nodeCount; }
  uint32_t firstEdge(uint32_t ordinal) const { return model_.firstEdgeIndexes[ordinal]; }
  // The next node's first edge ends this node's range, so firstEdgeIndexes needs one entry beyond
  // the last node. A node without edges has both ends equal.
  uint32_t endEdge(uint32_t ordinal) const { return model_.firstEdgeIndexes[ordinal + 1]; }
  uint32_t step() const { return model_.edgeFieldsCount; }
  uint32_t target(uint32_t edgeIndex) const {
    // An edge stores its target as an index into the flat nodes array; dividing by the fields per
    // node gives the ordinal. With 7 fields, index 21 is ordinal 3.
    return model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / model_.nodeFieldCount;
  }
  int64_t edgeType(uint32_t edgeIndex) const { return model_.containmentEdges[edgeIndex + model_.edgeTypeOffset]; }
  // The edge's name; element and hidden edges are numbered, not named.
  std::string_view edgeName(uint32_t edgeIndex) const {
    const int64_t type = edgeType(edgeIndex);
    if (type == model_.edgeElementType || type == model_.edgeHiddenType) return {};
    const uint32_t word = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
    return word < model_.strings.size() ? model_.strings[word] : std::string_view();
  }
  int64_t nodeType(uint32_t ordinal) const {
    return model_.nodes[ordinal * model_.nodeFieldCount + model_.nodeTypeOffset];
  }
  std::string_view nodeName(uint32_t ordinal) const { return model_.strings[nodeNameWord(ordinal)]; }
  uint32_t nodeNameWord(uint32_t ordinal) const {
    return model_.nodes[ordinal * model_.nodeFieldCount + model_.nodeNameOffset];
  }
  // Whether the edge is named by one of `texts` (textsWhere()); numbered edges are named by none.
  bool edgeNamedBy(uint32_t edgeIndex, const std::vector<bool>& texts) const {
    const int64_t type = edgeType(edgeIndex);
    // The name word of a numbered edge is its number, not a string index: without this test
    // element 5 would match whenever string 5 is one of the texts.
    if (type == model_.edgeElementType || type == model_.edgeHiddenType) return false;
    const uint32_t word = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
    return word < texts.size() && texts[word];
  }
  bool nodeNamedBy(uint32_t ordinal, const std::vector<bool>& texts) const { return texts[nodeNameWord(ordinal)]; }
  // The texts of the snapshot that `matches`, a bit each: the loops over
  // every edge then compare no text.
  template <typename Matches>
  std::vector<bool> textsWhere(Matches matches) const {
    // Indexed like the string table, so a text that occurs there twice sets both bits and either
    // index matches.
    std::vector<bool> texts(model_.strings.size());
    for (size_t word = 0; word < texts.size(); ++word) texts[word] = matches(std::string_view(model_.strings[word]));
    return texts;
  }
  std::vector<bool> textsEqualTo(std::string_view text) const {
    return textsWhere([&](std::string_view each) { return each == text; });
  }
  // False for every node when the snapshot declares no closure type; the two edge tests below
  // treat their types the same way.
  bool isClosure(uint32_t ordinal) const { return closureType_ != kNoType && nodeType(ordinal) == closureType_; }
  bool isContextEdge(uint32_t edgeIndex) const {
    return contextType_ != kNoType && edgeType(edgeIndex) == contextType_;
  }
  bool isPropertyEdge(uint32_t edgeIndex) const {
    return propertyType_ != kNoType && edgeType(edgeIndex) == propertyType_;
  }

 private:
  const snapshot::HeapSnapshot& model_;
  const int64_t closureType_;
  const int64_t contextType_;
  const int64_t propertyType_;
};

// Node.js 20 marks some of its own native objects ("Node / BindingData")
// detached too: Node.js has no DOM, so they are no detached DOM node.
void selectDetached(const snapshot::HeapSnapshot& model, const Reader& read, int32_t detachednessOffset,
                    Selection& selection) {
  // Without the field there is nothing to read. The selection stays empty, and select() words this
  // case differently from a snapshot where no node is marked.
  if (detachednessOffset < 0) return;
  constexpr std::string_view kNodeOwn = "Node / ";
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    if (model.nodes[ordinal * model.nodeFieldCount + detachednessOffset] == kDetached &&
        read.nodeName(ordinal).substr(0, kNodeOwn.size()) != kNodeOwn) {
      selection.excluded.nodes.push_back(ordinal);
    }
  }
}

// The closures of `listeners`, an emitter's `_events`: each event's value
// is the listener itself or, from two on, an array of them.
void selectEmitterListeners(const Reader& read, uint32_t listeners, std::vector<uint32_t>& into) {
  for (uint32_t edge = read.firstEdge(listeners); edge < read.endEdge(listeners); edge += read.step()) {
    // The prototype link is a property edge too, but it is no event, so what it leads to must not
    // be taken for a listener.
    if (!read.isPropertyEdge(edge) || read.edgeName(edge) == "__proto__") continue;
    const uint32_t value = read.target(edge);
    if (read.isClosure(value)) {
      into.push_back(value);
    } else if (read.nodeName(value) == "Array") {
      // Being a closure is the only test here, whatever the type of the edge, and arrays inside
      // the array are not opened.
      for (uint32_t element = read.firstEdge(value); element < read.endEdge(value); element += read.step()) {
        if (read.isClosure(read.target(element))) into.push_back(read.target(element));
      }
    }
  }
}

// Collects from two independent sources in one pass over the edges. A closure found by both, or
// registered for several events, is appended each time; sortUnique() in select() reduces it to
// one.
void selectHandlers(const snapshot::HeapSnapshot& model, const Reader& read, Selection& selection) {
  std::vector<uint32_t>& nodes = selection.excluded.nodes;
  const std::vector<bool> listenerNames = read.textsEqualTo("V8EventListener");
  const std::vector<bool> eventsNames = read.textsEqualTo("_events");
  for (uint32_t ordinal = 0; ordinal < read.count(); ++ordinal) {
    // Type and name must both fit, so a node of another type that merely carries this name is not
    // a listener.
    const bool listener = read.nodeType(ordinal) == model.nodeNativeType && read.nodeNamedBy(ordinal, listenerNames);
    for (uint32_t edge = read.firstEdge(ordinal); edge < read.endEdge(ordinal); edge += read.step()) {
      // The closure is selected, not the native object that holds it.
      if (listener && read.isClosure(read.target(edge))) nodes.push_back(read.target(edge));
      // The holder's class is not checked: any node with a property edge of this name counts as an
      // emitter.
      if (read.isPropertyEdge(edge) && read.edgeNamedBy(edge, eventsNames)) {
        selectEmitterListeners(read, read.target(edge), nodes);
      }
    }
  }
}

// "system / Context" and "system / Context / scope @12" match, "system / ContextExtension" does
// not, since the character after the prefix must be a space.
bool isContextName(std::string_view name) {
  constexpr std::string_view kContext = "system / Context";
  // Chromium names a scope's context "system / Context / scope @N".
  return name.substr(0, kContext.size()) == kContext &&
         (name.size() == kContext.size() || name[kContext.size()] == ' ');
}

void selectContexts(const Reader& read, Selection& selection) {
  const std::vector<bool> contextEdgeNames = read.textsEqualTo("context");
  const std::vector<bool> contextNames = read.textsWhere(isContextName);
  for (uint32_t ordinal = 0; ordinal < read.count(); ++ordinal) {
    for (uint32_t edge = read.firstEdge(ordinal); edge < read.endEdge(ordinal); edge += read.step()) {
      // This test goes by the edge's type, the next one by its name and the name of its target.
      // They are independent, so one edge can add itself, its target, both or neither.
      if (read.isContextEdge(edge)) selection.excluded.edges.push_back(edge);
      if (read.edgeNamedBy(edge, contextEdgeNames) && read.nodeNamedBy(read.target(edge), contextNames)) {
        selection.excluded.nodes.push_back(read.target(edge));
      }
    }
  }
}

void selectConsole(const Reader& read, Selection& selection) {
  // The separator belongs to the ending: "3 / DevTools console" matches, a bare "DevTools console"
  // does not.
  const std::vector<bool> consoleNames =
      read.textsWhere([](std::string_view name) { return endsWith(name, " / DevTools console"); });
  for (uint32_t ordinal = 0; ordinal < read.count(); ++ordinal) {
    for (uint32_t edge = read.firstEdge(ordinal); edge < read.endEdge(ordinal); edge += read.step()) {
      if (read.edgeNamedBy(edge, consoleNames)) selection.excluded.edges.push_back(edge);
    }
  }
}

// std::unique drops only equal neighbours, so the sort must come first: 7, 3, 7 becomes 3, 7. The
// list sizes then count distinct nodes and edges, which retainedOnlyBy() reports.
void sortUnique(std::vector<uint32_t>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

// The match is exact, case included: "Console" names no filter.
std::optional<NamedFilter> namedFilter(std::string_view name) {
  for (const FilterRow& row : kFilters) {
    if (name == row.name) return row.filter;
  }
  return std::nullopt;
}

const char* filterName(NamedFilter filter) { return rowOf(filter).name; }

// Written out by hand, so a new row in kFilters needs its name added here as well.
const char* filterNames() { return "detached, handlers, contexts or console"; }

Selection select(const snapshot::HeapSnapshot& model, NamedFilter filter, int32_t detachednessOffset) {
  const Reader read(model);
  Selection selection;
  switch (filter) {
    case NamedFilter::Detached: selectDetached(model, read, detachednessOffset, selection); break;
    case NamedFilter::Handlers: selectHandlers(model, read, selection); break;
    case NamedFilter::Contexts: selectContexts(read, selection); break;
    case NamedFilter::Console: selectConsole(read, selection); break;
  }
  sortUnique(selection.excluded.nodes);
  sortUnique(selection.excluded.edges);
  // Either list is enough for a result: console selects edges only, detached and handlers nodes
  // only. The text is set just when both are empty, and callers may test it instead of the lists.
  if (selection.excluded.nodes.empty() && selection.excluded.edges.empty()) {
    selection.nothing = filter == NamedFilter::Detached && detachednessOffset < 0
                            ? "this snapshot's nodes have no detachedness field"
                            : rowOf(filter).nothing;
  }
  return selection;
}

}  // namespace exclusions
}  // namespace ovrelin
