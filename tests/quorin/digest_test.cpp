/*
 * Tests the SHA-256 and SHA-512 functions: one-shot digests and their hex form against known
 * vectors, messages around block padding limits, file digests that must equal the in-memory digest
 * of the same bytes, and the error text when a file cannot be opened or read.
 */
#include "quorin/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using quorin::content::sha256;
using quorin::content::sha256_hex;
using quorin::content::sha512;
using quorin::content::sha512_hex;

// A view over the string's bytes; the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "abc...zabc..." cut to n bytes.
std::string alphabet(std::size_t n) {
  std::string text(n, 'a');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// One message with its expected hex digests for both algorithms.
struct Vector {
  std::string message;
  const char* sha256;
  const char* sha512;
};

// The published FIPS 180-4 example messages.
const Vector kPublished[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd703"
     "54ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
     "5e96e55b874be909"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4e"
     "adb217ad8cc09b"},
};

// The last vector is a million bytes, spanning many blocks.
TEST(Digest, MatchesPublishedVectors) {
  for (const Vector& v : kPublished) {
    SCOPED_TRACE(v.message.size());
    EXPECT_EQ(sha256_hex(sha256(bytesOf(v.message))), v.sha256);
    EXPECT_EQ(sha512_hex(sha512(bytesOf(v.message))), v.sha512);
  }
}

// SHA-256 works on 64-byte blocks and padding needs a marker byte plus an 8-byte length, so 55
// bytes still fits one block and 56 spills into a second; 63 to 65 straddle a full block.
TEST(Digest, Sha256CrossesPaddingBoundaries) {
  const std::pair<std::size_t, const char*> cases[] = {
      {55, "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
      {56, "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
      {63, "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
      {64, "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
      {65, "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
  };
  for (const auto& [length, expected] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(sha256_hex(sha256(bytesOf(alphabet(length)))), expected);
  }
}

// SHA-512 uses 128-byte blocks and a 16-byte length, so 111 bytes is the most that pads within one
// block and 112 needs another.
TEST(Digest, Sha512CrossesPaddingBoundaries) {
  const std::pair<std::size_t, const char*> cases[] = {
      {111, "a467698069eae8ed1e0c6dbfd1b4a247a9f1e7ff4e3af62145ed26f4468bc094610878b7644091141370a47a7638bddc95dbfe8971c3"
            "4d13c4815d4bb1b3e7f2"},
      {112, "a473c93732eef627d02e86d19047a422b586110848ec17dcea13af282a152f7654b0c711e277fd42c1d94bea8b7fed615c52bb0f8492"
            "27e16240afffc7c56e29"},
      {127, "c6ce82cb15c8d7040ef3704b1cb161ae3a7f0ac430433e6d52e3f37bf561271bfd014328660d29ee733a9f7f178671390eb0f8023160"
            "3c8360246753e6406b8d"},
      {128, "217d3d9c0952c3e4907f06d4fbf34460ee852c6af591b07c2fa1c5e16455836374c95ae33e184227913f8a2e227e3bbd5187ce57aa1b"
            "ad11a80f622412eb0884"},
      {129, "18d5a20f40cd7903e625ac1e4fc10971fb3bd6cecb12a684f7600975340649eebccd11cc97fe9e36bbcb3ae75d6d7a0dc2e60e0022c5"
            "79e87c3ee2e3ffaf65cc"},
  };
  for (const auto& [length, expected] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(sha512_hex(sha512(bytesOf(alphabet(length)))), expected);
  }
}

TEST(Digest, FilesDigestLikeTheirBytes) {
  test_support::TempDir dir;
  // Sizes cover an empty file and lengths just at, just past and well beyond 65536 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string content = alphabet(size);
    const std::string path = dir.file("f" + std::to_string(size));
    test_support::writeText(path, content);
    // The error string starts non-empty so the test shows a success clears it.
    std::string error = "stale";
    const auto d256 = quorin::content::sha256_file(path, error);
    ASSERT_TRUE(d256.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(*d256, sha256(bytesOf(content)));
    const auto d512 = quorin::content::sha512_file(path, error);
    ASSERT_TRUE(d512.has_value()) << error;
    EXPECT_EQ(*d512, sha512(bytesOf(content)));
  }
}

TEST(Digest, FileFailuresNameAlgorithmAndPath) {
  test_support::TempDir dir;
  std::string error;
  EXPECT_FALSE(quorin::content::sha256_file(dir.file("absent"), error));
  EXPECT_EQ(error, "cannot open file for SHA-256: " + dir.file("absent"));
  EXPECT_FALSE(quorin::content::sha512_file(dir.file("absent"), error));
  EXPECT_EQ(error, "cannot open file for SHA-512: " + dir.file("absent"));
  // A directory path reports the reading failure, not the opening one.
  EXPECT_FALSE(quorin::content::sha256_file(dir.path(), error));
  EXPECT_EQ(error, "cannot read file for SHA-256: " + dir.path());
}

}  // namespace
