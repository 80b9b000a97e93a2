#pragma once
#include "runtime/psx/hle/hle.h"

class Core;

namespace psx::cd {
class Disc;
}

namespace psx::hle {

// A0:51 LoadExec (name a0, stack base a1, stack offset a2): loads the PS-X
// EXE from the disc and ends the current execution so that the run goes on
// at its entry. A refusal answers v0 = -1 and the guest goes on after its
// call; either way the call counts as served.
bool dispatchLoadExec(Core& core, const Hle::DiscFileReader& reader);

// Reads files by name from the disc image, for LoadExec.
Hle::DiscFileReader discFileReader(psx::cd::Disc& disc);

}  // namespace psx::hle
