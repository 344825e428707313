// The checks that the Knowledge commands run on their task before any file work: the arguments and
// the shell's file-system grants (passed in as a small function, so that the checks are testable
// without a window). Each returns the command's own message for the first failed check.
#pragma once

#include "base/host.h"
#include "base/result.h"

#include <string>

namespace ts::knowledge {

Status check_bind_request(const std::string& source_id, const std::string& folder_path,
                          const GrantCheck& grants);

enum class FolderCommand { List, Recover };
Status check_folder_request(FolderCommand command, const std::string& source_id,
                            const std::string& folder_path, const GrantCheck& grants);

Status check_import_request(const std::string& path, const std::string& source_id,
                            const GrantCheck& grants);

Status check_verify_request(const std::string& path, const std::string& source_id,
                            const std::string& expected_sha256, const GrantCheck& grants);

}  // namespace ts::knowledge
