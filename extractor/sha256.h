// SHA-256 of the document the extractor reads, computed here rather than through the system's
// crypto library: loading and starting that library takes longer than a page of text does, in a
// process that lives a tenth of a second. Processors with SHA instructions use them; others take
// the portable rounds. Digests are 64 lower-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ts::extractor {

class Sha256 {
 public:
  enum class Rounds { Fastest, Portable };

  explicit Sha256(Rounds rounds = Rounds::Fastest);

  void update(const void* data, std::size_t size);
  // Ends the computation; the object must not be updated afterwards.
  std::string hex_digest();

  // Whether this processor has the SHA instructions (and the SSE they build on).
  static bool processor_has_sha();

 private:
  void blocks(const unsigned char* data, std::size_t count);

  std::uint32_t state_[8];
  unsigned char pending_[64];
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
  bool use_sha_;
};

}  // namespace ts::extractor
