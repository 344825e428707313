// A fresh reading of the machine's memory and processors for the diagnostics command:
// /proc/meminfo, the online processor count and the processor's CPUID brand string. Nothing is
// cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ts::platform {

struct SystemInfo {
  std::uint64_t total_memory = 0;      // bytes; 0 when unreadable
  std::uint64_t available_memory = 0;  // bytes; 0 when unreadable
  std::optional<std::string> cpu_model;
  std::uint64_t cpu_count = 0;
};

SystemInfo read_system_info();

// The kernel's release and machine names (uname); nothing when the system does not say.
struct KernelNames {
  std::string release;
  std::string machine;
};
std::optional<KernelNames> kernel_names();

struct MemoryInfo {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// The MemTotal and MemAvailable lines of /proc/meminfo, in bytes; a missing or malformed line is 0.
MemoryInfo parse_meminfo(std::string_view text);

// The processor name from the raw brand-string bytes: cut at the first NUL, Unicode white space
// trimmed at both ends; nothing when no text is left.
std::optional<std::string> cpu_model_from_brand(std::string_view brand);

}  // namespace ts::platform
