// Leftovers of killed work: the temporaries, staging directories and quarantines that a process
// leaves behind when it dies between creating them and renaming or removing them. Writers that
// work without a lock of their own mark what they are writing as in use (hold_in_use); a sweep
// removes only what is at least an hour old by its modification time and held by no process, so
// it never pulls a file from under another running instance. Called where the registry, the text
// cache, the sidecars and the model files are written.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace ts::platform {

inline constexpr std::chrono::hours kLeftoverAge{1};

// Marks a file or directory as in use for as long as the returned handle lives (a shared lock on
// it, also seen by other processes, and gone when the handle is closed or the process dies).
Result<UniqueFd> hold_in_use(const std::filesystem::path& path);

// True when a handle of any process, this one included, holds a lock on the file or directory,
// and also when that cannot be told.
bool is_held(const std::filesystem::path& path);

// Removes `path` when it is a leftover: a regular file or a directory (never a link or anything
// else), last modified at least kLeftoverAge ago, and held by nobody. Answers whether it went; a
// failed removal is silent and leaves the entry for the next sweep.
bool remove_if_leftover(const std::filesystem::path& path);

// Removes a file that no handle of any process holds an exclusive lock on (an unfinished download
// of an earlier run, which its writer keeps locked while it writes). A file that cannot be opened
// is removed too; a missing one is left.
void remove_unless_locked(const std::filesystem::path& path);

// remove_if_leftover for each entry of `dir` whose name starts with `prefix` and ends with
// `suffix`. A directory that cannot be listed is passed over.
void sweep_leftovers(const std::filesystem::path& dir, std::string_view prefix,
                     std::string_view suffix = {});

// Rations the sweeps of large trees: true the first time `key` is asked in this process, then at
// most once per kLeftoverAge (nothing younger than that could be removed anyway).
bool sweep_due(const std::string& key);

}  // namespace ts::platform
