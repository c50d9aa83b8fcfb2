// DOM element classes: by tag, by whole markup on request, detached ones
// apart; every other node keeps its name.
#include <gtest/gtest.h>

#include "queries/dom_class.h"

namespace ovrelin {
namespace {

TEST(DomClass, ElementsByTag) {
  struct Case {
    const char* type;
    const char* name;
    uint32_t detachedness;
    const char* byTag;
    const char* withAttributes;
  };
  const Case cases[] = {
      {"native", "<a href=\"#item-17\">", 1, "<a>", "<a href=\"#item-17\">"},
      {"native", "<div>", 0, "<div>", "<div>"},
      {"native", "<td class=\"x\">", 2, "Detached <td>", "Detached <td class=\"x\">"},
      {"native", "<td>", 2, "Detached <td>", "Detached <td>"},
      {"native", "<my-widget data-x=\"1\">", 1, "<my-widget>", "<my-widget data-x=\"1\">"},
      {"native", "<svg:rect>", 0, "<svg:rect>", "<svg:rect>"},
      {"native", "<linearGradient id=\"g\">", 0, "<linearGradient>", "<linearGradient id=\"g\">"},
      {"native", "<br/>", 0, "<br>", "<br/>"},
      // Cut by the string length limit inside the attributes.
      {"native", "<a href=\"#it", 0, "<a>", "<a href=\"#it"},
      {"native", "<h1\tid=\"t\">", 0, "<h1>", "<h1\tid=\"t\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queries::domClassName(c.type, c.name, c.detachedness, false), c.byTag);
    EXPECT_EQ(queries::domClassName(c.type, c.name, c.detachedness, true), c.withAttributes);
  }
}

TEST(DomClass, OtherNodesKeepTheirNames) {
  struct Case {
    const char* type;
    const char* name;
  };
  const Case cases[] = {
      {"object", "<a href=\"#x\">"},  // a JavaScript object, whatever its name
      {"string", "<div>"},            // markup in a string
      {"native", "HTMLDivElement"},
      {"native", "#text"},
      {"native", "Detached <div>"},
      {"native", "</div>"},
      {"native", "<1abc>"},
      {"native", "<>"},
      {"native", "<a"},  // nothing after the tag: not markup
      {"native", "<a>b"},
      {"native", "<a\"x\">"},
      {"native", "<"},
      {"native", ""},
      {"synthetic", "(Document DOM trees)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(queries::domElementTag(c.type, c.name).empty());
    // Detached or not, with or without attributes.
    EXPECT_EQ(queries::domClassName(c.type, c.name, 2, false), c.name);
    EXPECT_EQ(queries::domClassName(c.type, c.name, 0, true), c.name);
  }
}

}  // namespace
}  // namespace ovrelin
