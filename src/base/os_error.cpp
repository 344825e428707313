/*
 * Formats errno values through strerror, alone or followed by the number.
 */
#include "base/os_error.h"

#include <cstring>

namespace ts {

std::string os_error_description(int error_number) {
  return std::strerror(error_number);
}

std::string os_error_text(int error_number) {
  return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace ts
