// The texts of operating-system failures (errno values), written one way across the program.
#pragma once

#include <string>

namespace ts {

// "No such file or directory (os error 2)": what file and process failures show.
std::string os_error_text(int error_number);

// "No such file or directory": the bare description, where a message already names the step.
std::string os_error_description(int error_number);

}  // namespace ts
