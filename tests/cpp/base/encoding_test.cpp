#include "base/base64.h"
#include "base/os_error.h"
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ts {
namespace {

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), std::string(plain)) << encoded;
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  EXPECT_EQ(base64_decode(base64_encode(every_byte)), every_byte);
}

TEST(Base64, DecodingStopsAtPaddingAndRefusesForeignCharacters) {
  EXPECT_EQ(base64_decode("Zm8=garbage!"), std::string("fo"));
  EXPECT_EQ(base64_decode("Zm9v\n"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm-v"), std::nullopt);
}

TEST(OsError, DescriptionAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT),
            std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");
  EXPECT_EQ(os_error_description(ENOENT), std::strerror(ENOENT));
}

// A file handed out by a reader in pieces of at most `piece` bytes, failing after `fail_after`.
struct PieceReader {
  std::string data;
  std::size_t piece;
  std::size_t fail_after = std::string::npos;
  std::size_t at = 0;
  Result<std::size_t> operator()(char* buffer, std::size_t size) {
    if (at >= fail_after) return fail("Input/output error (os error 5)");
    const std::size_t n = std::min({piece, size, data.size() - at});
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
};

TEST(Sha256OfFile, MatchesTheOneShotDigestWhateverThePieces) {
  const std::string data(300'000, 'x');
  for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    PieceReader reader{data, piece};
    auto digest = sha256_of_file(std::ref(reader), 64 * 1024);
    ASSERT_TRUE(digest.ok()) << piece;
    EXPECT_EQ(*digest, sha256_hex(data)) << piece;
  }
  PieceReader empty{"", 10};
  EXPECT_EQ(*sha256_of_file(std::ref(empty)), sha256_hex(""));
}

TEST(Sha256OfFile, ReaderFailuresAndOversizedFilesFail) {
  PieceReader broken{std::string(100, 'x'), 10, 50};
  auto failed = sha256_of_file(std::ref(broken));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");

  PieceReader exact{std::string(100, 'x'), 30};
  EXPECT_TRUE(sha256_of_file(std::ref(exact), 64, 100).ok());
  PieceReader over{std::string(101, 'x'), 30};
  EXPECT_FALSE(sha256_of_file(std::ref(over), 64, 100).ok());
}

}  // namespace
}  // namespace ts
