// Exclusive whole-file locks that hold between threads of one process and between processes: an
// open-file-description lock (F_OFD_SETLKW) belongs to the open handle, so every handle excludes
// every other, and it is released when the handle is closed, also when the process dies.
#pragma once

#include "base/result.h"

namespace ts::platform {

// Waits, without a time limit, for an exclusive lock over the whole of `fd`'s file.
Status lock_whole_file_exclusive(int fd);

}  // namespace ts::platform
