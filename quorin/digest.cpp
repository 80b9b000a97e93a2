/*
 * Computes SHA-256 and SHA-512 digests of byte spans and files through one Hasher template, each
 * algorithm's traits giving word type, block and length-field size, round count, constants and
 * rotation amounts. update gathers input into blocks and runs transform on each full one; finish
 * pads, appends the bit length, runs the last transform and writes the state out. digestOf hashes
 * one span in one call, and digestOfFile streams a file through the same hasher in 64 KiB reads.
 */
#include "quorin/digest.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "quorin/text.h"

namespace quorin::content {
namespace {

template <typename Word>
constexpr Word rotr(Word x, unsigned n) {
  // Every rotation used here lies strictly between 0 and the word width, which keeps both shift
  // counts below the width.
  return static_cast<Word>((x >> n) | (x << (sizeof(Word) * 8 - n)));
}

struct Sha256Traits {
  using Word = std::uint32_t;
  // Bytes per block; kLengthBytes is the size of the length field that closes the last block.
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kRounds = 64;
  static constexpr std::size_t kLengthBytes = 8;
  // The standard SHA-256 initial hash values and round constants.
  static constexpr std::array<Word, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static constexpr std::array<Word, 64> kRound = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  static Word bigSigma0(Word x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
  static Word bigSigma1(Word x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
  static Word smallSigma0(Word x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
  static Word smallSigma1(Word x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
};

struct Sha512Traits {
  using Word = std::uint64_t;
  static constexpr std::size_t kBlock = 128;
  static constexpr std::size_t kRounds = 80;
  static constexpr std::size_t kLengthBytes = 16;
  // The standard SHA-512 initial hash values, followed by its eighty round constants.
  static constexpr std::array<Word, 8> kInitial = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static constexpr std::array<Word, 80> kRound = {
      0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
      0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
      0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
      0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
      0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
      0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
      0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
      0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
      0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
      0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
      0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
      0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
      0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
      0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
      0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
      0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
  static Word bigSigma0(Word x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
  static Word bigSigma1(Word x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
  static Word smallSigma0(Word x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
  static Word smallSigma1(Word x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
};

// The two algorithms differ only in word size, constants and rotations.
template <typename Traits>
class Hasher {
 public:
  using Word = typename Traits::Word;
  // A digest is eight words: 32 bytes for SHA-256, 64 for SHA-512.
  static constexpr std::size_t kWordBytes = sizeof(Word);
  using Digest = std::array<std::uint8_t, 8 * kWordBytes>;

  void update(std::span<const std::uint8_t> bytes) {
    // total_ counts bytes across all calls; an empty span changes nothing else.
    total_ += bytes.size();
    while (!bytes.empty()) {
      // Takes what fits in the current block; a full block is compressed at once, so buffered_
      // stays below kBlock between calls.
      const std::size_t take = std::min(bytes.size(), Traits::kBlock - buffered_);
      std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
      buffered_ += take;
      bytes = bytes.subspan(take);
      if (buffered_ == Traits::kBlock) {
        transform();
        buffered_ = 0;
      }
    }
  }

  Digest finish() {
    const std::uint64_t bits = total_ * 8;
    // Padding begins with a single 1 bit; there is always room for it because buffered_ is below
    // kBlock.
    buffer_[buffered_++] = 0x80;
    // When the length field no longer fits after the 0x80, this block is zero-filled and
    // compressed and the length goes in a fresh one. For SHA-256, 55 buffered bytes become 56 and
    // fit; 56 become 57 > 56 and take one extra block.
    if (buffered_ > Traits::kBlock - Traits::kLengthBytes) {
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
      transform();
      buffered_ = 0;
    }
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
    // Only the low 64 bits of the length are written, big-endian from the last byte back;
    // SHA-512's upper eight length bytes stay zero from the fill. For "abc", bits is 24, in the
    // final byte.
    for (std::size_t i = 0; i < 8; ++i) buffer_[Traits::kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    transform();
    Digest digest{};
    for (std::size_t w = 0; w < 8; ++w) {
      for (std::size_t b = 0; b < kWordBytes; ++b) {
        // Each state word goes out most significant byte first.
        digest[w * kWordBytes + b] = static_cast<std::uint8_t>(state_[w] >> (8 * (kWordBytes - 1 - b)));
      }
    }
    return digest;
  }

 private:
  void transform() {
    // A block is 16 words in both algorithms, read big-endian; the rest of the schedule up to
    // kRounds is expanded from earlier words.
    std::array<Word, Traits::kRounds> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      Word word = 0;
      for (std::size_t b = 0; b < kWordBytes; ++b) word = static_cast<Word>(word << 8 | buffer_[i * kWordBytes + b]);
      w[i] = word;
    }
    for (std::size_t i = 16; i < Traits::kRounds; ++i) {
      w[i] = Traits::smallSigma1(w[i - 2]) + w[i - 7] + Traits::smallSigma0(w[i - 15]) + w[i - 16];
    }
    Word a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    Word e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    // Each round adds the choose function of e, f, g, the majority of a, b, c, the round constant
    // and the schedule word; unsigned wraparound supplies the modular additions.
    for (std::size_t i = 0; i < Traits::kRounds; ++i) {
      const Word t1 = h + Traits::bigSigma1(e) + ((e & f) ^ (~e & g)) + Traits::kRound[i] + w[i];
      const Word t2 = Traits::bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding into the chaining state lets the next block continue from this one.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<Word, 8> state_ = Traits::kInitial;
  std::array<std::uint8_t, Traits::kBlock> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

template <typename Traits>
auto digestOf(std::span<const std::uint8_t> bytes) {
  Hasher<Traits> hasher;
  hasher.update(bytes);
  return hasher.finish();
}

template <typename Traits>
std::optional<typename Hasher<Traits>::Digest> digestOfFile(const std::string& path, std::string_view algorithm,
                                                            std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open file for " + std::string(algorithm) + ": " + path;
    return std::nullopt;
  }
  Hasher<Traits> hasher;
  std::vector<char> buffer(65536);
  while (true) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // gcount includes the bytes of a short final read, which are hashed before the loop ends.
    const auto got = static_cast<std::size_t>(in.gcount());
    hasher.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), got});
    // A read short of the buffer sets failbit, also at a normal end of file, and ends the loop.
    if (in.fail() || in.bad()) break;
  }
  // Success needs end of file and no badbit; any other stop reports a read error and no digest.
  if (!in.eof() || in.bad()) {
    error = "cannot read file for " + std::string(algorithm) + ": " + path;
    return std::nullopt;
  }
  // On success the error text is emptied.
  error.clear();
  return hasher.finish();
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return digestOf<Sha256Traits>(bytes); }
Sha512Digest sha512(std::span<const std::uint8_t> bytes) { return digestOf<Sha512Traits>(bytes); }
std::string sha256_hex(const Sha256Digest& digest) { return quorin::text::hex(digest); }
std::string sha512_hex(const Sha512Digest& digest) { return quorin::text::hex(digest); }

std::optional<Sha256Digest> sha256_file(const std::string& path, std::string& error) {
  return digestOfFile<Sha256Traits>(path, "SHA-256", error);
}

std::optional<Sha512Digest> sha512_file(const std::string& path, std::string& error) {
  return digestOfFile<Sha512Traits>(path, "SHA-512", error);
}

}  // namespace quorin::content
