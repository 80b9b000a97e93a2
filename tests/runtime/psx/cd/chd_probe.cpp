// A child program for the tests of libchdr's own defences: it hands an image
// straight to the library, without the disc's structure check, so a damaged
// image that hangs or crashes the library ends this process, not the tests.
//   chd_probe <image>
// Prints "open: <libchdr's answer>"; after a successful open also
// "metadata: <CD track entries found, at most 99>, CHTR <the answer for the
// older entry form>" and "hunks: <failed> of <count> failed (<first
// failure>)", then closes the image. The disc asks the same questions.
#include <libchdr/chd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chd_probe <image>\n");
    return 2;
  }
  chd_file* chd = nullptr;
  const chd_error opened = chd_open(argv[1], CHD_OPEN_READ, nullptr, &chd);
  std::printf("open: %s\n", chd_error_string(opened));
  std::fflush(stdout);
  if (opened != CHDERR_NONE) return 0;

  char text[256];
  std::uint32_t entries = 0;
  while (entries < 99 && chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, entries, text, sizeof text, nullptr,
                                          nullptr, nullptr) == CHDERR_NONE) {
    ++entries;
  }
  const chd_error older =
      chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, 0, text, sizeof text, nullptr, nullptr, nullptr);
  std::printf("metadata: %u, CHTR %s\n", entries, chd_error_string(older));
  std::fflush(stdout);

  const chd_header* header = chd_get_header(chd);
  std::vector<std::uint8_t> hunk(header->hunkbytes);
  std::uint32_t failed = 0;
  chd_error first = CHDERR_NONE;
  for (std::uint32_t i = 0; i < header->totalhunks; ++i) {
    const chd_error read = chd_read(chd, i, hunk.data());
    if (read == CHDERR_NONE) continue;
    if (failed++ == 0) first = read;
  }
  std::printf("hunks: %u of %u failed (%s)\n", failed, header->totalhunks, chd_error_string(first));
  std::fflush(stdout);
  chd_close(chd);
  return 0;
}
