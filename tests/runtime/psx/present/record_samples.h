#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/present/frame_record.h"

namespace record_samples {

// A complete record with every kind of entry, pools, marks, a draw-entry
// field and windows, every field away from its default.
psx::present::FrameRecord sampleRecord();

std::vector<std::uint8_t> saved(const psx::present::FrameRecord& record);

// Loads from a heap copy of exactly the given bytes, so that a read past the
// end shows under the address sanitizer.
bool loadBytes(psx::present::FrameRecord& record, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace record_samples
