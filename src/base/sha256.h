// SHA-256 over OpenSSL's EVP interface: one-shot and incremental, digests as 64 lower-case
// hexadecimal characters. Names cache entries, sidecars and registry entries, and checks model
// files.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace ts {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Incremental form for data that arrives in blocks (model files read 128 KiB at a time).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the computation; the object must not be updated afterwards.
  std::string hex_digest();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// Reads the next piece of an open file into `buffer` (at most `size` bytes) and answers how many
// bytes came, 0 at the end. The caller opens the file as its own checks require.
using BlockReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// The SHA-256 of a whole file read through `read` in blocks of `block_size` bytes. Fails with the
// reader's failure, or when more than `limit` bytes come.
Result<std::string> sha256_of_file(const BlockReader& read, std::size_t block_size = 128 * 1024,
                                   std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Lower-case hexadecimal form of raw bytes.
std::string to_hex_lower(const unsigned char* data, std::size_t size);

}  // namespace ts
