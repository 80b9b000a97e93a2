#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a bug report says, as "report.json" and "README.md" record it.
namespace bug_report {

// Values above 2 are all context (the capture's own files use 3).
enum class AttachmentRole : std::uint8_t { screenshot = 0, reference = 1, reproduction = 2, context = 3 };

// "screenshot", "reference", "reproduction", or "context" for any other value.
std::string_view roleName(AttachmentRole role);
// Screenshots and references are pictures the form and the README show.
bool isPicture(AttachmentRole role);

struct Attachment {
  std::string file;  // a plain file name inside the report directory
  AttachmentRole role = AttachmentRole::context;
  std::string label;
};

struct Fact {
  std::string name;
  std::string value;
};

struct Reproduction {
  std::string summary;
  std::vector<std::string> steps;
  std::string command;
};

// The two texts the player types.
struct PlayerText {
  std::string summary;
  std::string description;
};

struct Report {
  std::string application;
  std::string created;  // "%Y-%m-%dT%H:%M:%SZ", UTC
  std::string summary;
  std::string description;
  std::vector<Fact> facts;  // in the order added, duplicates kept
  std::vector<Attachment> attachments;
  Reproduction reproduction;
};

}  // namespace bug_report
