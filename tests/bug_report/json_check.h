#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A strict reader of JSON (objects, arrays, strings, and numbers and the
// literals kept as their text), independent of the writers: it refuses what RFC 8259 refuses
// (raw control characters, bad escapes, text that is not UTF-8, anything
// after the value) so a report it reads is a report any reader takes.
namespace bug_report_test {

struct JsonValue {
  enum class Kind { string, array, object, literal } kind = Kind::string;
  std::string text;                                        // a string's decoded bytes, a literal's text
  std::vector<JsonValue> items;                            // an array's elements
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's members, in order

  const JsonValue& operator[](std::string_view key) const;  // aborts the test when missing
};

std::optional<JsonValue> parseJson(std::string_view text, std::string& error);

}  // namespace bug_report_test
