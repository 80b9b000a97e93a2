#pragma once
#include <string>

class Core;

namespace psx::present {

class OwnerJournal;
struct OwnerRow;

// One row of the journal file: a compact JSON object, without its line end.
// Every string is valid JSON whatever bytes it came from (screen names are
// read from guest memory).
std::string ownerRowJson(Core& core, const OwnerJournal& journal, const OwnerRow& row);
// A command line pointing the guest-code analysis tool at the row's
// routine, each argument quoted for a POSIX shell where it needs it; empty
// when the row's code lies outside the title's boot executable.
std::string ownerDecompCommand(Core& core, const OwnerRow& row);

}  // namespace psx::present
