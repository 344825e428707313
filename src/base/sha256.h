// SHA-256 over OpenSSL's EVP interface: one-shot and incremental, digests as 64 lower-case
// hexadecimal characters. Names cache entries, side files and registry entries, and checks model
// files.
#pragma once

#include <cstddef>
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

// Lower-case hexadecimal form of raw bytes.
std::string to_hex_lower(const unsigned char* data, std::size_t size);

}  // namespace ts
