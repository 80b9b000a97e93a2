/*
 * Checks copy_bounded_text: it returns the source's full length, writes at most capacity bytes
 * ending in a terminating zero, and writes nothing at all when capacity is 0.
 */
#include "devices/state/bounded_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(CopyBoundedText, CopiesWhatFitsAndAlwaysTerminates) {
  struct Case {
    const char* source;
    std::size_t capacity;
    std::string copied;
  };
  const Case cases[] = {{"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
                        {"hello", 1, ""},       {"", 4, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.capacity));
    char buffer[24];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(copy_bounded_text(buffer, c.source, c.capacity), std::string(c.source).size());
    EXPECT_EQ(std::string(buffer), c.copied);
    // The byte just past what the call may touch must still be 'x'.
    EXPECT_EQ(buffer[std::max<std::size_t>(c.capacity, c.copied.size() + 1)], 'x');
  }
}

TEST(CopyBoundedText, ZeroCapacityWritesNothing) {
  char untouched = 'x';
  EXPECT_EQ(copy_bounded_text(&untouched, "abc", 0), 3u);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
