/*
 * Streams 16-bit stereo PCM into a WAV file through a plain file descriptor. The constructor
 * starts the file with a 44-byte header whose size fields are zero. append writes frames after it
 * and counts the bytes that landed, and syncSizes patches the two size fields in place with
 * positioned writes. close syncs, closes and logs the total, and after a failed append has closed
 * the writer every call reports failure.
 */
#include "runtime/psx/audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "quorin/log.h"
#include "quorin/user_data.h"

namespace psx::audio {
namespace {

constexpr const char* kChannel = "wav";
constexpr std::size_t kHeaderBytes = 44;

// Little-endian, as RIFF stores its integers.
void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, static_cast<std::uint16_t>(value));
  put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t rate) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  // The fmt chunk is 16 bytes: PCM format 1, two channels, the rate, rate × 4 bytes per second,
  // 4-byte blocks and 16 bits per sample. The RIFF size at offset 4 and the data size at offset 40
  // stay zero until syncSizes.
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);
  put16(h.data() + 22, 2);
  put32(h.data() + 24, rate);
  put32(h.data() + 28, rate * 4);
  put16(h.data() + 32, 4);
  put16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  return h;
}

// Writes everything or says how far it got; errno holds the reason.
std::size_t writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    // An interrupted call is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts nothing sets ENOSPC, so the caller's message has a reason.
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

WavWriter::WavWriter(std::string path, std::uint32_t rate) : path_(std::move(path)), rate_(rate) {
  const auto h = header(rate_);
  std::string error;
  fd_ = quorin::platform::start_streamed_file(path_, std::string_view(reinterpret_cast<const char*>(h.data()), h.size()),
                                              error);
  if (fd_ < 0) quorin::error(kChannel, "cannot start {}: {}", path_, error);
}

WavWriter::~WavWriter() {
  // Once a failed append has closed the file, the destructor does nothing.
  if (!isOpen()) return;
  close();
}

void WavWriter::close() {
  syncSizes();
  ::close(fd_);
  fd_ = -1;
  quorin::info(kChannel, "{}: {} PCM bytes ({:.2f} s @ {} Hz)", path_, dataBytes_,
               rate_ == 0 ? 0.0 : static_cast<double>(dataBytes_) / (rate_ * 4.0), rate_);
}

bool WavWriter::append(const std::int16_t* frames, std::uint32_t count) {
  if (!isOpen()) return false;
  const std::size_t length = std::size_t{count} * 4;
  const std::size_t written = writeAll(fd_, reinterpret_cast<const std::uint8_t*>(frames), length);
  // Partial progress is counted too, so the header patched at close matches what the file holds.
  dataBytes_ += static_cast<std::uint32_t>(written);
  if (written == length) return true;
  quorin::error(kChannel, "write to {} failed after {} PCM bytes: {}; capture stopped", path_, dataBytes_,
                std::strerror(errno));
  close();
  return false;
}

bool WavWriter::syncSizes() {
  if (!isOpen()) return false;
  std::array<std::uint8_t, 4> riff{};
  std::array<std::uint8_t, 4> data{};
  // The RIFF size covers everything after its own first 8 bytes: 44 − 8 = 36 header bytes plus the
  // data.
  put32(riff.data(), dataBytes_ + 36);
  put32(data.data(), dataBytes_);
  // Positioned writes leave the append position where it is.
  if (::pwrite(fd_, riff.data(), 4, 4) != 4 || ::pwrite(fd_, data.data(), 4, 40) != 4) {
    quorin::error(kChannel, "cannot update the sizes in {}: {}", path_, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace psx::audio
