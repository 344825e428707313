/*
 * Builds durable writes on fs(). write_new_file_durably creates, fills and syncs a fresh file, and
 * removes it when the write or the sync fails. replace_file_durably runs that on a temporary in
 * the target's directory, then renames it over the target and syncs the directory. Each failure
 * message is the caller's step text followed by the cause.
 */
#include "platform/durable_file.h"

#include "base/uuid.h"
#include "platform/file_system.h"

#include <string>

namespace ts::platform {

using Path = std::filesystem::path;

Path temporary_path(const Path& dir, std::string_view suffix) {
  return dir / (".tmp-" + uuid_v4() + std::string(suffix));
}

Path backup_path(const Path& dir) {
  return dir / (".backup-" + uuid_v4() + ".bak");
}

namespace {

Error step_failed(std::string_view prefix, const std::string& cause) {
  return fail(std::string(prefix) + cause);
}

Path directory_of(const Path& file) {
  // A bare file name has an empty parent; "." puts the temporary and the directory sync in the
  // working directory, where the rename lands.
  return file.parent_path().empty() ? Path(".") : file.parent_path();
}

}  // namespace

Status write_new_file_durably(const Path& file, std::string_view bytes,
                              const DurableWriteTexts& texts, FileAccess access) {
  auto& files = fs();
  auto fd = files.create_new_file(file, access);
  // A failed create returns before any removal, so a file already under the name is never deleted.
  if (!fd) return step_failed(texts.create, fd.error());
  Status done = files.write_all(fd->get(), bytes);
  // Prefixes the failure with the write's text, switched to the sync's text only once the write
  // has succeeded.
  std::string_view step = texts.write;
  if (done) {
    done = files.sync_file(fd->get());
    step = texts.sync;
  }
  fd->reset();
  if (done) return {};
  (void)files.remove_file(file);
  return step_failed(step, done.error());
}

Status replace_file_durably(const Path& temporary, const Path& target, std::string_view bytes,
                            const DurableWriteTexts& texts, FileAccess access) {
  if (auto written = write_new_file_durably(temporary, bytes, texts, access); !written) {
    return written;
  }
  auto& files = fs();
  if (auto renamed = files.rename(temporary, target); !renamed) {
    (void)files.remove_file(temporary);
    return step_failed(texts.rename, renamed.error());
  }
  (void)files.sync_directory(directory_of(target));
  return {};
}

Status replace_file_durably(const Path& target, std::string_view bytes,
                            const DurableWriteTexts& texts, FileAccess access) {
  return replace_file_durably(temporary_path(directory_of(target)), target, bytes, texts, access);
}

}  // namespace ts::platform
