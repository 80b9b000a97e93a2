/*
 * Turns a card identity into one readable line, writing the SHA-256 digest as hex; any
 * unrecognised kind reads "invalid".
 */
#include "runtime/psx/input/card_identity.h"

#include "quorin/digest.h"

namespace psx::input {

std::string CardIdentity::describe() const {
  switch (kind) {
    case kUnknown: return "unknown";
    case kNoImage: return "no card image";
    case kSha256: return "sha256 " + quorin::content::sha256_hex(digest);
    default: return "invalid";
  }
}

}  // namespace psx::input
