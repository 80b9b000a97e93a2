#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorin::http {

struct FormField {
  std::string name;
  std::string value;
};

// "a=1&b=two+words&c=%2F": appends each field decoded. A bad percent escape
// stops there with an error; the fields before it stay appended.
bool parse_form_urlencoded(std::string_view text, std::vector<FormField>& fields, std::string& error);

}  // namespace quorin::http
