// The checks that the structured commands run on their task before any file work: the arguments
// and the shell's file-system grants. Each returns the command's own message for the first failed
// check.
#pragma once

#include "base/host.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace ts::structured {

Status check_extract_request(const std::string& path, const std::string& source_id,
                             const GrantCheck& grants);

Status check_pdf_page_request(const std::string& path, const std::string& source_id,
                              const std::string& expected_sha256, std::uint32_t page,
                              const GrantCheck& grants);

Status check_recovery_request(const std::string& folder_path, const GrantCheck& grants);

}  // namespace ts::structured
