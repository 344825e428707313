// Compound files, the container of XLS workbooks and of password-protected OOXML documents. The
// header, the sector allocation tables, the directory and every stream's sector chain are checked
// once, when the file is opened, in time linear in its size: a chain that leaves the file, loops or
// meets a free sector makes the file broken, and chains shared by many directory entries are
// walked only once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ts::extractor {

inline constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

class CompoundFile {
 public:
  // `bytes` must outlive the object.
  static Result<CompoundFile> open(std::string_view bytes);

  // Streams are looked up among the root storage's own entries, names compared as the format
  // does (ASCII letters in any case).
  bool has_stream(std::u16string_view name) const;
  std::uint64_t stream_size(std::u16string_view name) const;
  // The stream's bytes (empty when there is no such stream). A stream whose chain ends before its
  // declared size gives the bytes its chain holds.
  std::string read_stream(std::u16string_view name) const;
  // The same bytes without a copy when the stream's sectors follow each other in the file (as
  // spreadsheet programs write them); else they are gathered into `storage`.
  std::string_view stream_view(std::u16string_view name, std::string& storage) const;

 private:
  struct Entry {
    std::u16string name;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool mini = false;  // held in the mini stream
  };
  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}
  const Entry* find(std::u16string_view name) const;

  std::string_view bytes_;
  std::size_t sector_size_ = 512;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  std::uint32_t mini_stream_start_ = 0;
  std::uint64_t mini_stream_size_ = 0;
  std::vector<Entry> root_streams_;
};

}  // namespace ts::extractor
