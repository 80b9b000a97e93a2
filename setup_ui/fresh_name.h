#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Unguessable names for what the setup session makes on disk.
namespace setup_ui {

// Eight characters drawn from a generator seeded afresh from the system's
// random device; nothing, with `error` set, when the device cannot be read,
// so a name never comes from an unseeded generator.
std::optional<std::string> random_name(std::string& error);

using NameSource = std::function<std::optional<std::string>(std::string& error)>;

// Makes the directory `parent`/`prefix``name` for a name from `draw`. A name
// that is taken belongs to someone else (another session, an earlier run):
// another is drawn, and nothing that exists is ever entered or replaced.
std::optional<std::filesystem::path> make_fresh_directory(const std::filesystem::path& parent,
                                                          std::string_view prefix, const NameSource& draw,
                                                          std::string& error);

}  // namespace setup_ui
