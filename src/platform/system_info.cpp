/*
 * Takes a one-off reading of the machine for SystemInfo. read_system_info reads /proc/meminfo
 * whole and passes the text to parse_meminfo, takes the processor name from the CPUID brand leaves
 * through cpu_model_from_brand, and asks sysconf for the online processor count. The two parsers
 * take plain text, so they can be fed fixed input. kernel_names is a separate uname query.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ts::platform {
namespace {

// Scans line by line for `key:` and converts the first matching line's number to bytes, or answers
// 0 when the key is absent or the value is malformed; e.g. "MemTotal:   16384 kB" gives 16384 *
// 1024 = 16777216.
std::uint64_t meminfo_bytes(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow the key directly, so key "MemTotal" skips a line such as "MemTotalX: 5
    // kB" instead of misreading it.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || rest == line.data()) return 0;
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    if (unit.empty())
      return value;  // the kernel gives these in kB; a bare number is taken as bytes
    if (unit != "kB") return 0;
    // A count whose byte value would exceed 2^64 - 1 yields 0 instead of wrapping.
    if (value > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
    return value * 1024;
  }
  return 0;
}

// Length of the UTF-8 white-space character that starts at `s`, or 0.
std::size_t leading_space(std::string_view s) {
  // Bytes beyond the end read as 0, so the tests below can look up to two bytes ahead without
  // their own bounds checks.
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (s.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0d) || b(0) == 0x20) return 1;
  if (b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (b(0) == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;    // U+1680
  if (b(0) == 0xe2 && b(1) == 0x80 &&
      (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b(0) == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (b(0) == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  // Tries suffixes of 1, 2 and 3 bytes and answers the first that is exactly one white-space
  // character; for a trailing U+00A0 the 1-byte suffix fails and the 2-byte one gives 2.
  for (std::size_t len : {1, 2, 3}) {
    if (s.size() >= len && leading_space(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::optional<std::string> read_cpu_model() {
#if defined(__x86_64__) || defined(__i386__)
  // The brand string spans extended leaves 0x80000002 to 0x80000004; a processor whose highest
  // extended leaf is lower has none.
  if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return std::nullopt;
  char brand[48];
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned regs[4];
    __cpuid(0x80000002 + leaf, regs[0], regs[1], regs[2], regs[3]);
    // Each leaf yields four 32-bit registers, 16 bytes, so three leaves fill the 48-byte buffer in
    // order.
    std::memcpy(brand + leaf * 16, regs, sizeof regs);
  }
  return cpu_model_from_brand(std::string_view(brand, sizeof brand));
#else
  return std::nullopt;
#endif
}

}  // namespace

MemoryInfo parse_meminfo(std::string_view text) {
  return {meminfo_bytes(text, "MemTotal"), meminfo_bytes(text, "MemAvailable")};
}

std::optional<std::string> cpu_model_from_brand(std::string_view brand) {
  if (auto nul = brand.find('\0'); nul != std::string_view::npos) brand = brand.substr(0, nul);
  while (auto n = leading_space(brand)) brand.remove_prefix(n);
  while (auto n = trailing_space(brand)) brand.remove_suffix(n);
  if (brand.empty()) return std::nullopt;
  return std::string(brand);
}

SystemInfo read_system_info() {
  SystemInfo info;
  // When the file cannot be opened the memory fields keep their 0 defaults.
  std::ifstream meminfo("/proc/meminfo", std::ios::binary);
  if (meminfo) {
    std::string text((std::istreambuf_iterator<char>(meminfo)), std::istreambuf_iterator<char>());
    auto memory = parse_meminfo(text);
    info.total_memory = memory.total;
    info.available_memory = memory.available;
  }
  info.cpu_model = read_cpu_model();
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  info.cpu_count = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  return info;
}

std::optional<KernelNames> kernel_names() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return KernelNames{u.release, u.machine};
}

}  // namespace ts::platform
