/*
 * Checks writeImageRgb24 and writeAnimationRgba end to end in a temporary directory: the bytes
 * that land on disk, which format a name selects, which arguments are refused, and how failures
 * are logged through LogCapture. Still pictures are read back with SDL_image. Animations go
 * through a small APNG reader built here: readChunks splits the file and checks each CRC,
 * readAnimation collects the control fields, and decodeFrame inflates and unfilters each frame.
 * Each test lists the directory afterwards, so a refused or failed write that left a file or
 * directory behind fails the test.
 */
#include "runtime/psx/debug/image_writer.h"

#include <SDL3/SDL_surface.h>
#include <SDL3_image/SDL_image.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using psx::debug::writeAnimationRgba;
using psx::debug::writeImageRgb24;
using test_support::entryNames;
using test_support::LogCapture;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

// Deterministic pseudo-random bytes: the same size and seed always give the same buffer. Each byte
// keeps only the low 8 bits of one mt19937 output, so pictures vary enough to catch swapped
// channels or rows.
std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// True if any captured log body equals body exactly. Used where a failure may log several lines
// and only the one naming the cause is checked.
bool hasLine(const LogCapture& log, const std::string& body) {
  for (const std::string& line : log.bodies()) {
    if (line == body) return true;
  }
  return false;
}

// RGB pixels of a picture file as SDL_image decodes it (the first frame of
// an animation).
std::vector<std::uint8_t> decodeWithSdl(const std::string& path, int width, int height) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  EXPECT_NE(loaded, nullptr) << SDL_GetError();
  if (!loaded) return {};
  SDL_Surface* rgb = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGB24);
  SDL_DestroySurface(loaded);
  EXPECT_EQ(rgb->w, width);
  EXPECT_EQ(rgb->h, height);
  // Rows are copied one at a time because the converted surface's pitch can be wider than width *
  // 3. Copying the whole buffer at once would take padding bytes as pixels.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + y * width * 3, static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch,
                width * 3);
  }
  SDL_DestroySurface(rgb);
  return pixels;
}

TEST(WriteImageRgb24, WritesBinaryPpmThroughMissingDirectories) {
  TempDir dir;
  // Three by two pixels of three bytes each is 18 bytes. The expected file is therefore the P6
  // header followed by exactly these bytes, with no row padding.
  const auto rgb = noise(3 * 2 * 3, 1);
  const std::string path = dir.file("shots/deep/shot_1.ppm");
  ASSERT_TRUE(writeImageRgb24(path.c_str(), rgb.data(), 3, 2));
  EXPECT_EQ(readText(path), "P6\n3 2\n255\n" + std::string(rgb.begin(), rgb.end()));
  // Only the picture sits in the newly created directory, so the write leaves no other file beside
  // it.
  EXPECT_EQ(entryNames(dir.file("shots/deep")), std::vector<std::string>{"shot_1.ppm"});
}

TEST(WriteImageRgb24, WritesPngForAnyOtherName) {
  TempDir dir;
  const int width = 7;
  const int height = 5;
  const auto rgb = noise(width * height * 3, 2);
  // Only a name ending in lowercase .ppm gives a PPM. An uppercase extension, no extension, and
  // .ppm followed by another extension all give PNG, which is checked by the signature and by
  // decoding the pixels back.
  for (const std::string name : {"present_1.png", "shot.PPM", "noext", "x.ppm.png"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    ASSERT_TRUE(writeImageRgb24(path.c_str(), rgb.data(), width, height));
    EXPECT_TRUE(readText(path).starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(decodeWithSdl(path, width, height), rgb);
  }
}

TEST(WriteImageRgb24, NameOfOnlyTheExtensionIsAPng) {
  TempDir dir;
  const auto rgb = noise(3, 3);
  // The name ".ppm" is relative, so the write runs inside the temporary directory. The old
  // directory is restored before ASSERT_TRUE, which returns early on failure and would otherwise
  // leave later tests running in the wrong place.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const bool written = writeImageRgb24(".ppm", rgb.data(), 1, 1);
  fs::current_path(previous);
  ASSERT_TRUE(written);
  // A name that is nothing but the extension still gives a PNG.
  EXPECT_TRUE(readText(dir.file(".ppm")).starts_with("\x89PNG"));
}

TEST(WriteImageRgb24, RefusesBadArgumentsAndWritesNothing) {
  TempDir dir;
  // Twelve bytes fit exactly 2x2 RGB pixels, so in each case only the path, the pointer or the
  // size is at fault.
  const auto rgb = noise(12, 4);
  const std::string path = dir.file("sub/x.ppm");
  struct Case {
    const char* path;
    const std::uint8_t* rgb;
    int width;
    int height;
    std::string logged;
  };
  // The two null cases pin the whole message: a null path prints as (null) and a null buffer as
  // 0x0. For the bad sizes only the common prefix is checked.
  const Case cases[] = {
      {nullptr, rgb.data(), 2, 2, "refusing to write: path=(null) rgb=" + fmt::format("{}", fmt::ptr(rgb.data())) + " 2x2"},
      {path.c_str(), nullptr, 2, 2, "refusing to write: path=" + path + " rgb=0x0 2x2"},
      {path.c_str(), rgb.data(), 0, 2, ""},
      {path.c_str(), rgb.data(), 2, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    LogCapture log;
    EXPECT_FALSE(writeImageRgb24(c.path, c.rgb, c.width, c.height));
    // Each refusal logs exactly one line, at error level.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.levels[0], quorin::Level::error);
    EXPECT_TRUE(log.bodies()[0].starts_with("[image_write:error] refusing to write: ")) << log.bodies()[0];
    if (!c.logged.empty()) {
      EXPECT_EQ(log.bodies()[0], "[image_write:error] " + c.logged);
    }
  }
  // Not even the missing parent directory sub/ is created on refusal.
  EXPECT_TRUE(entryNames(dir.path()).empty());
}

TEST(WriteImageRgb24, ReportsFailedWritesAndLeavesNoPartialFile) {
  TempDir dir;
  const auto rgb = noise(12, 5);
  // A plain file named blocker makes creating blocker/ as a parent fail. Directories named like
  // the targets make the final replace fail, for both the PNG and the PPM route.
  writeText(dir.file("blocker"), "x");
  fs::create_directory(dir.file("taken.png"));
  fs::create_directory(dir.file("taken.ppm"));
  struct Case {
    std::string path;
    std::string logged;
  };
  const Case cases[] = {
      {dir.file("blocker/x.ppm"),
       "cannot create the parent directory of " + dir.file("blocker/x.ppm") + " \xE2\x80\x94 NOTHING written"},
      {dir.file("taken.png"), "cannot write " + dir.file("taken.png") + ": could not replace " + dir.file("taken.png") +
                                  ": Is a directory"},
      {dir.file("taken.ppm"), "cannot write " + dir.file("taken.ppm") + ": could not replace " + dir.file("taken.ppm") +
                                  ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    EXPECT_FALSE(writeImageRgb24(c.path.c_str(), rgb.data(), 2, 2));
    EXPECT_TRUE(hasLine(log, "[image_write:error] " + c.logged)) << testing::PrintToString(log.bodies());
  }
  // Only the three prepared entries remain, so no partial or leftover file appears from any failed
  // attempt.
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"blocker", "taken.png", "taken.ppm"}));
}

// What a reader of an animated PNG needs: the chunks in file order, each
// checked against its CRC, and the frames decoded.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Reads four bytes as a big-endian unsigned value, the byte order of every PNG integer; be16 does
// the same for two bytes.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// After the 8-byte signature, each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte
// CRC, so it takes 12 bytes beyond its data. Returns nullopt for a wrong signature, a chunk
// running past the end, a CRC that does not match, or leftover bytes too few for a chunk.
std::optional<std::vector<Chunk>> readChunks(const std::string& file) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = be32(bytes + at);
    if (at + 12 + length > file.size()) return std::nullopt;
    const std::uint32_t crc = be32(bytes + at + 8 + length);
    // The CRC covers the type and the data but not the length, hence the start at at + 4 and the
    // span of 4 + length bytes.
    if (crc32(crc32(0, nullptr, 0), bytes + at + 4, 4 + length) != crc) return std::nullopt;
    chunks.push_back({file.substr(at + 4, 4), std::vector<std::uint8_t>(bytes + at + 8, bytes + at + 8 + length)});
    at += 12 + length;
  }
  if (at != file.size()) return std::nullopt;
  return chunks;
}

// Inflates a frame's rows and undoes the Sub filter (the only one written).
std::vector<std::uint8_t> decodeFrame(std::span<const std::uint8_t> deflated, int width, int height) {
  // Each row is one filter-type byte followed by 3 * width RGB bytes; for width 5 that is a stride
  // of 16.
  const std::size_t stride = 1 + 3 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> rows(stride * height);
  // uncompress must fill the buffer exactly. A shorter result means the writer emitted fewer rows
  // or bytes than the header promises.
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, deflated.data(), deflated.size()), Z_OK);
  EXPECT_EQ(size, rows.size());
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * stride;
    EXPECT_EQ(row[0], 1) << "row " << y;
    for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); ++i) {
      // Sub filter: each byte adds the decoded byte of the same channel one pixel to the left,
      // modulo 256, and the first pixel of a row adds zero. For one channel, stored 10 then 250
      // decode to 10 then 4.
      const std::uint8_t left = i >= 3 ? rgb[rgb.size() - 3] : 0;
      rgb.push_back(static_cast<std::uint8_t>(row[1 + i] + left));
    }
  }
  return rgb;
}

// Fields gathered from an animated PNG in file order: the chunk types, the IHDR size, the acTL
// frame and play counts, the sequence numbers, each fcTL delay, and every decoded frame including
// the IDAT one.
struct Animation {
  std::vector<std::string> types;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frameCount = 0;
  std::uint32_t plays = 0;
  std::vector<std::uint32_t> sequence;  // of fcTL and fdAT, in file order
  std::vector<std::uint16_t> delays;
  std::vector<std::vector<std::uint8_t>> frames;  // RGB
};

std::optional<Animation> readAnimation(const std::string& path) {
  const auto chunks = readChunks(readText(path));
  if (!chunks) return std::nullopt;
  Animation a;
  for (const Chunk& chunk : *chunks) {
    a.types.push_back(chunk.type);
    const std::uint8_t* d = chunk.data.data();
    if (chunk.type == "IHDR") {
      a.width = be32(d);
      a.height = be32(d + 4);
      // Bit depth 8, colour type 2 (RGB without alpha), and default compression, filter and
      // interlace.
      EXPECT_EQ(std::vector<std::uint8_t>(d + 8, d + 13), (std::vector<std::uint8_t>{8, 2, 0, 0, 0}));
    } else if (chunk.type == "acTL") {
      a.frameCount = be32(d);
      a.plays = be32(d + 4);
    } else if (chunk.type == "fcTL") {
      // Every frame must cover the whole picture at offset 0,0 with a delay denominator of 1000,
      // so the stored numerator is in milliseconds. Dispose and blend operations must both be 0.
      EXPECT_EQ(chunk.data.size(), 26u);
      a.sequence.push_back(be32(d));
      EXPECT_EQ(be32(d + 4), a.width);
      EXPECT_EQ(be32(d + 8), a.height);
      EXPECT_EQ(be32(d + 12), 0u);
      EXPECT_EQ(be32(d + 16), 0u);
      a.delays.push_back(be16(d + 20));
      EXPECT_EQ(be16(d + 22), 1000);
      EXPECT_EQ(d[24], 0);
      EXPECT_EQ(d[25], 0);
    } else if (chunk.type == "IDAT") {
      a.frames.push_back(decodeFrame(chunk.data, a.width, a.height));
    } else if (chunk.type == "fdAT") {
      a.sequence.push_back(be32(d));
      // An fdAT starts with its 4-byte sequence number, and the compressed rows follow it.
      a.frames.push_back(decodeFrame(std::span(chunk.data).subspan(4), a.width, a.height));
    }
  }
  return a;
}

// Drops every fourth byte, turning the RGBA input into the RGB that the written frames decode to.
std::vector<std::uint8_t> withoutAlpha(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

TEST(WriteAnimationRgba, FramesReadBackWithTheirDelays) {
  struct Case {
    int width;
    int height;
    std::vector<std::uint16_t> delays;
    std::vector<std::string> types;
  };
  // The cases cover three, two and one frames. Delays of 0 and 65535 test both ends of the 16-bit
  // field, and a single frame still gets acTL and fcTL but no fdAT.
  const Case cases[] = {
      {5, 3, {33, 0, 65535}, {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"}},
      {1, 4, {16, 17}, {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"}},
      {4, 1, {100}, {"IHDR", "acTL", "fcTL", "IDAT", "IEND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}, {} frame(s)", c.width, c.height, c.delays.size()));
    TempDir dir;
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 4;
    // Seeded by width so each case gets different pixels.
    const auto rgba = noise(frameBytes * c.delays.size(), c.width);
    const std::string path = dir.file("clips/motion.png");
    ASSERT_TRUE(writeAnimationRgba(path.c_str(), rgba, c.width, c.height, c.delays));

    const auto animation = readAnimation(path);
    ASSERT_TRUE(animation.has_value()) << "not a well-formed PNG";
    EXPECT_EQ(animation->types, c.types);
    EXPECT_EQ(animation->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(animation->height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(animation->frameCount, c.delays.size());
    EXPECT_EQ(animation->plays, 1u);
    // fcTL and fdAT share one counter starting at 0, while IDAT carries none. So n frames make n
    // fcTL plus n - 1 fdAT, numbered 0 to 2n - 2; three frames give 0 to 4.
    std::vector<std::uint32_t> sequence(2 * c.delays.size() - 1);
    for (std::uint32_t i = 0; i < sequence.size(); ++i) sequence[i] = i;
    EXPECT_EQ(animation->sequence, sequence);
    EXPECT_EQ(animation->delays, c.delays);
    ASSERT_EQ(animation->frames.size(), c.delays.size());
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_EQ(animation->frames[i], withoutAlpha(std::span(rgba).subspan(i * frameBytes, frameBytes))) << "frame " << i;
    }
    // A reader that knows no animation shows the first frame.
    EXPECT_EQ(decodeWithSdl(path, c.width, c.height), animation->frames[0]);
  }
}

TEST(WriteAnimationRgba, RefusesBuffersOfTheWrongSize) {
  TempDir dir;
  const std::string path = dir.file("sub/clip.png");
  // 48 bytes is exactly two frames of 2x3 RGBA, so each case below spoils one thing.
  const auto rgba = noise(2 * 3 * 2 * 4, 6);
  const std::vector<std::uint16_t> two = {10, 10};
  struct Case {
    const char* path;
    std::span<const std::uint8_t> rgba;
    int width;
    int height;
    std::span<const std::uint16_t> delays;
    std::string logged;
  };
  // The cases are a buffer one byte short, one delay for two frames of data, no frames at all, a
  // null path and a zero width. The logged frame count is the number of delays given.
  const Case cases[] = {
      {path.c_str(), std::span(rgba).first(rgba.size() - 1), 2, 3, two, "refusing to write clip " + path + ": 2x3, 2 frame(s)"},
      {path.c_str(), rgba, 2, 3, std::span(two).first(1), "refusing to write clip " + path + ": 2x3, 1 frame(s)"},
      {path.c_str(), {}, 2, 3, {}, "refusing to write clip " + path + ": 2x3, 0 frame(s)"},
      {nullptr, rgba, 2, 3, two, "refusing to write clip (null): 2x3, 2 frame(s)"},
      {path.c_str(), rgba, 0, 3, two, "refusing to write clip " + path + ": 0x3, 2 frame(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    EXPECT_FALSE(writeAnimationRgba(c.path, c.rgba, c.width, c.height, c.delays));
    // Exactly one line is logged per refusal, and nothing else.
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"[image_write:error] " + c.logged});
  }
  EXPECT_TRUE(entryNames(dir.path()).empty());
}

TEST(WriteAnimationRgba, ReportsAFailedWrite) {
  TempDir dir;
  // A directory where the file should go makes the final replace fail, even though the 1x1
  // single-frame clip itself is valid.
  fs::create_directory(dir.file("motion.png"));
  const auto rgba = noise(4, 7);
  const std::uint16_t delay[] = {10};
  LogCapture log;
  EXPECT_FALSE(writeAnimationRgba(dir.file("motion.png").c_str(), rgba, 1, 1, delay));
  EXPECT_TRUE(hasLine(log, "[image_write:error] cannot write " + dir.file("motion.png") + ": could not replace " +
                               dir.file("motion.png") + ": Is a directory"))
      << testing::PrintToString(log.bodies());
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"motion.png"});
}

}  // namespace
