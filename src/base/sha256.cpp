/*
 * Computes SHA-256 through OpenSSL's EVP API, either in one call over a buffer or incrementally
 * through the context a Sha256 owns, and renders digests as lower-case hexadecimal. sha256_of_file
 * feeds a Sha256 with blocks from a caller-supplied reader until the first empty read.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace ts {

// Each byte becomes two characters, high nibble first: 0xa5 gives "a5", so the output is twice
// `size`.
std::string to_hex_lower(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr ||
      EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 non disponibile");
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(const void* data, std::size_t size) {
  // A zero-length update skips the OpenSSL call entirely.
  if (size != 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  return to_hex_lower(digest, length);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 non disponibile");
  return to_hex_lower(digest, length);
}

Result<std::string> sha256_of_file(const BlockReader& read, std::size_t block_size,
                                   std::uint64_t limit) {
  std::vector<char> block(block_size);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    auto got = read(block.data(), block.size());
    if (!got) return got.pass_on();
    if (*got == 0) break;
    total += *got;
    // The limit is checked before the block that crosses it is hashed: a file of exactly `limit`
    // bytes passes, and one byte more fails.
    if (total > limit) return fail("file oltre il limite consentito");
    sha.update(block.data(), *got);
  }
  return sha.hex_digest();
}

}  // namespace ts
