/*
 * Builds synthetic XA audio sectors in which every sound group repeats one header byte and one
 * data byte.
 */
#include "tests/runtime/psx/audio/xa_sector.h"

#include <algorithm>

namespace audio_test {

std::vector<std::uint8_t> xaPayload(std::uint8_t header, std::uint8_t data) {
  std::vector<std::uint8_t> payload(test_support::kForm2Payload, 0);
  // 18 sound groups of 128 bytes: 16 header bytes, then 112 data bytes; any payload bytes after
  // them stay zero.
  for (int g = 0; g < 18; ++g) {
    std::uint8_t* group = payload.data() + g * 128;
    std::fill_n(group, 16, header);
    std::fill_n(group + 16, 112, data);
  }
  return payload;
}

test_support::Subheader audioSubheader(std::uint8_t coding, std::uint8_t channel, std::uint8_t file) {
  return {.file = file, .channel = channel, .submode = kAudioSubmode, .coding = coding};
}

test_support::RawSector audioSector(std::uint8_t coding, std::uint8_t data, std::int32_t lba, std::uint8_t header) {
  // The subheader takes channel 0 and file 1 from the header's defaults.
  return test_support::mode2Sector(lba, audioSubheader(coding), xaPayload(header, data));
}

}  // namespace audio_test
