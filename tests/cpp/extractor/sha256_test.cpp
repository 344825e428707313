/*
 * Checks the extractor's incremental Sha256 on both of its round implementations. It is tested
 * against fixed digests of the empty string, "abc" and a 56-byte message, then against base's
 * sha256_hex on random bytes. Each input is fed whole or in uneven pieces, so buffering across
 * 64-byte blocks and padding is tested.
 */
#include "extractor/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/sha256.h"

namespace ts::extractor {
namespace {

// Feeds `bytes` to update in pieces of `piece` bytes, the last one shorter: 10 bytes with piece 4
// go in as 4, 4, 2. A piece of 0 would never advance.
std::string digest_of(const std::string& bytes, Sha256::Rounds rounds, std::size_t piece) {
  Sha256 sha(rounds);
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    sha.update(bytes.data() + at, std::min(piece, bytes.size() - at));
  return sha.hex_digest();
}

TEST(DocumentDigest, KnownDigests) {
  EXPECT_EQ(digest_of("", Sha256::Rounds::Fastest, 1),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_of("abc", Sha256::Rounds::Portable, 1),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                      Sha256::Rounds::Fastest, 7),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every length around the block and padding boundaries, fed whole and in uneven pieces, on both
// sets of rounds: the same digest as the crypto library's.
TEST(DocumentDigest, AgreesWithTheCryptoLibrary) {
  std::mt19937 random(25);
  std::string bytes(70'000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::vector<std::size_t> lengths;
  // Every length from 0 to 300 crosses several 64-byte blocks and the 55/56-byte point where the
  // padding needs one more block.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1'000u, 4'095u, 4'096u, 65'537u, 70'000u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::string part = bytes.substr(0, n);
    const std::string expected = sha256_hex(part);
    // n + 1 feeds the whole input in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{64}, n + 1}) {
      // Byte-by-byte feeding is kept to lengths up to 1,000.
      if (piece == 0 || (piece == 1 && n > 1'000)) continue;
      ASSERT_EQ(digest_of(part, Sha256::Rounds::Portable, piece), expected) << n << " " << piece;
      ASSERT_EQ(digest_of(part, Sha256::Rounds::Fastest, piece), expected) << n << " " << piece;
    }
  }
}

}  // namespace
}  // namespace ts::extractor
