/*
 * Tests path_from_text, which turns typed, pasted or dropped text into a path. It trims whitespace
 * and strips quotes only when they match. It decodes file: URIs whose host is empty or localhost
 * and takes the first line of a URI list that is not a comment.
 */
#include "setup_ui/typed_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathFromText, ReadsWhatAPlayerTypesPastesOrDrops) {
  struct Case {
    std::string text;
    std::string path;
  };
  // A file URI naming another host is kept whole; a bad or trailing escape or an encoded NUL drops
  // the scheme but leaves the path undecoded.
  const Case cases[] = {
      {"/discs/game.chd", "/discs/game.chd"},
      {"  '/discs/my game.chd'  ", "/discs/my game.chd"},
      {"\"/discs/my game.chd\"", "/discs/my game.chd"},
      {"'/discs/unmatched.chd\"", "'/discs/unmatched.chd\""},
      {"file:///discs/my%20game%2B1.chd", "/discs/my game+1.chd"},
      {"file://localhost/discs/game.chd", "/discs/game.chd"},
      {"file:/discs/game.chd", "/discs/game.chd"},
      {"file://server/discs/game.chd", "file://server/discs/game.chd"},
      {"file:///discs/bad%zzescape%2", "/discs/bad%zzescape%2"},
      {"file:///discs/no%00nul", "/discs/no%00nul"},
      {"# a comment\r\nfile:///discs/first.chd\r\nfile:///discs/second.chd\r\n", "/discs/first.chd"},
      {"\n\n  relative/game.chd\n", "relative/game.chd"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(setup_ui::path_from_text(c.text), c.path);
  }
}

}  // namespace
