/*
 * Checks the parsers that turn raw system text into memory sizes and a processor name. Each parser
 * is run over a table of inputs and expected results, and the input is streamed into every failure
 * message so that the failing row can be found.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <string>

namespace ts::platform {
namespace {

TEST(ParseMeminfo, ReadsTotalAndAvailableInBytes) {
  struct Case {
    std::string text;
    std::uint64_t total, available;
  };
  // Expected sizes are in bytes, because each kB figure is multiplied by 1024: "MemTotal: 3 kB"
  // gives 3072. A value that is not a number, uses another unit, overflows 64 bits once scaled, or
  // is spaced and ended differently comes out as zero.
  const Case cases[] = {
      {"MemTotal:       16303980 kB\nMemFree:          512000 kB\nMemAvailable:    8000000 kB\n",
       16303980ull * 1024, 8000000ull * 1024},
      // Order does not matter, and look-alike keys are not the key.
      {"MemAvailableX: 1 kB\nMemAvailable: 2 kB\nMemTotalHuge: 9 kB\nMemTotal: 3 kB", 3 * 1024,
       2 * 1024},
      // Kernels before 3.14 have no MemAvailable.
      {"MemTotal: 1024 kB\nMemFree: 10 kB\n", 1024 * 1024, 0},
      {"", 0, 0},
      {"MemTotal: lots kB\nMemAvailable: 5 MB\n", 0, 0},
      {"MemTotal: 18446744073709551615 kB\nMemAvailable: 99999999999999999999999 kB\n", 0, 0},
      {"MemTotal:\t42 kB\r\n", 0, 0},
  };
  for (const auto& c : cases) {
    auto info = parse_meminfo(c.text);
    EXPECT_EQ(info.total, c.total) << c.text;
    EXPECT_EQ(info.available, c.available) << c.text;
  }
}

TEST(CpuModelFromBrand, CutsAtNulAndTrimsUnicodeWhiteSpace) {
  using namespace std::string_literals;
  struct Case {
    std::string brand;
    std::optional<std::string> model;
  };
  // The brand is cut at its first NUL before trimming, so any text after the NUL is dropped, and a
  // leading NUL leaves nothing. A name that is empty after trimming gives nullopt rather than an
  // empty string. A brand with no white space comes back whole.
  const Case cases[] = {
      {"       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\0\0\0"s,
       "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
      {"AMD Ryzen 7 5800X 8-Core Processor             \0"s, "AMD Ryzen 7 5800X 8-Core Processor"},
      {"Model\0 with text after the first NUL"s, "Model"},
      {"\t\n\v\f\r A  B \r\n"s, "A  B"},
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\x89Name\xe2\x80\xa8\xc2\x85"s, "Name"},
      {"\xe2\x80\x8bName"s, "\xe2\x80\x8bName"},  // U+200B is not white space
      {std::string(48, ' '), std::nullopt},
      {std::string(48, '\0'), std::nullopt},
      {"\0Hidden"s, std::nullopt},
      {""s, std::nullopt},
      {std::string(48, 'x'), std::string(48, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_model_from_brand(c.brand), c.model) << c.brand;
  }
}

}  // namespace
}  // namespace ts::platform
