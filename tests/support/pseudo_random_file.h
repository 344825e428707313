// Large files of pseudo-random bytes for the model benchmarks and the stand-in model files: a
// xorshift stream from `seed`, its first bytes replaced by `head`, written a megabyte at a time;
// `on_piece` sees every written piece (to hash it, say). Answers whether the file was written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

namespace ts::testing {

inline bool write_pseudo_random_file(
    const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed = 0,
    std::string_view head = {},
    const std::function<void(const char*, std::size_t)>& on_piece = {}) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL ^ seed;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    char* bytes = reinterpret_cast<char*>(block.data());
    if (done == 0) std::copy_n(head.data(), std::min(head.size(), block.size() * 8), bytes);
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(bytes, static_cast<std::streamsize>(n));
    if (on_piece) on_piece(bytes, n);
    done += n;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace ts::testing
