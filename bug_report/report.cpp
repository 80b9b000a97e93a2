/*
 * Maps attachment roles to their report names and tells which roles are pictures; any value but
 * the first three, context included, falls to "context".
 */
#include "bug_report/report.h"

namespace bug_report {

std::string_view roleName(AttachmentRole role) {
  switch (role) {
    case AttachmentRole::screenshot: return "screenshot";
    case AttachmentRole::reference: return "reference";
    case AttachmentRole::reproduction: return "reproduction";
    default: return "context";
  }
}

bool isPicture(AttachmentRole role) {
  return role == AttachmentRole::screenshot || role == AttachmentRole::reference;
}

}  // namespace bug_report
