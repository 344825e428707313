// Bodies of the Knowledge commands: checks on the command's task, then the file work on the
// blocking pool with `cache_root` = <local data directory>/knowledge-cache. A blocking task that
// ends abnormally answers with the command's own context.
#include "base/text.h"
#include "commands/bodies.h"
#include "knowledge/bindings.h"
#include "knowledge/docx_import.h"
#include "knowledge/recovery.h"
#include "knowledge/requests.h"

#include <exception>
#include <filesystem>
#include <optional>

namespace ts {

// The host's local data directory gets "knowledge-cache" appended. An empty or relative directory
// becomes a failure prefixed by context, as in "Directory dati non disponibile: directory dei dati
// non determinata".
Result<std::filesystem::path> knowledge_cache_root(const Host& host, const char* context) {
  try {
    const std::filesystem::path dir = host.local_data_dir();
    if (dir.empty()) return fail(std::string(context) + "directory dei dati non determinata");
    if (!dir.is_absolute())
      return fail(std::string(context) + "percorso della directory dati non valido");
    return dir / "knowledge-cache";
  } catch (const std::exception& e) {
    return fail(std::string(context) + e.what());
  }
}

}  // namespace ts

namespace ts::commands {

namespace {

// A failure passes through unchanged, and otherwise to_json turns the value into the reply;
// because it is called inside the blocking work, the conversion also runs on the blocking pool.
template <typename T, typename ToJson>
Result<Json> to_reply(Result<T> r, ToJson to_json) {
  if (!r) return r.pass_on();
  return Result<Json>(to_json(*r));
}

}  // namespace

AsyncResult bind_knowledge_source_folder(CommandContext& ctx, std::string source_id,
                                         std::string folder_path) {
  // The request is checked against the shell's grants before the cache root is resolved, so a
  // refused request never reaches the data directory.
  if (auto s = knowledge::check_bind_request(source_id, folder_path, grants_of(ctx)); !s)
    co_return s.pass_on();
  auto root = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!root) co_return root.pass_on();
  // The work lambda owns copies of the root and the arguments, so nothing it reads lives in the
  // coroutine's frame.
  auto work = [cache_root = *root, source_id, folder_path] {
    return to_reply(knowledge::bind_source_folder(cache_root, source_id, folder_path),
                    knowledge::folder_binding_json);
  };
  Result<Json> reply =
      co_await run_blocking_or_fail(ctx.runtime, "Associazione interrotta: ", std::move(work));
  co_return reply;
}

AsyncResult import_docx_for_knowledge(CommandContext& ctx, std::string path,
                                      std::string source_id) {
  // Import follows the same order as binding: grant check, cache root, then the blocking work.
  if (auto s = knowledge::check_import_request(path, source_id, grants_of(ctx)); !s)
    co_return s.pass_on();
  auto root = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!root) co_return root.pass_on();
  auto work = [cache_root = *root, source_id, path] {
    return to_reply(knowledge::import_docx_blocking(cache_root, source_id, path),
                    knowledge::docx_import_result_json);
  };
  Result<Json> reply =
      co_await run_blocking_or_fail(ctx.runtime, "Importazione interrotta: ", std::move(work));
  co_return reply;
}

AsyncResult verify_knowledge_original_sha(CommandContext& ctx, std::string path,
                                          std::string source_id, std::string expected_sha256) {
  if (auto s = knowledge::check_verify_request(path, source_id, expected_sha256, grants_of(ctx));
      !s)
    co_return s.pass_on();
  // This command's failure text presents the Knowledge data as unavailable, unlike its siblings'
  // data-directory wording.
  auto root = knowledge_cache_root(ctx.host, "Dati Knowledge non disponibili: ");
  if (!root) co_return root.pass_on();
  auto work = [cache_root = *root, source_id, path, expected_sha256] {
    // The blocking step only computes the original's digest, which is compared here without regard
    // to ASCII case; a mismatch replies false rather than failing.
    return to_reply(
        knowledge::verify_original_blocking(cache_root, source_id, path),
        [&](const std::string& digest) { return Json(iequals_ascii(digest, expected_sha256)); });
  };
  Result<Json> reply =
      co_await run_blocking_or_fail(ctx.runtime, "Verifica interrotta: ", std::move(work));
  co_return reply;
}

AsyncResult list_registered_docx_for_knowledge(CommandContext& ctx, std::string source_id,
                                               std::string folder_path) {
  // List and Recover share check_folder_request, and the FolderCommand value tells it which
  // command is asking.
  if (auto s = knowledge::check_folder_request(knowledge::FolderCommand::List, source_id,
                                               folder_path, grants_of(ctx));
      !s)
    co_return s.pass_on();
  auto root = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!root) co_return root.pass_on();
  auto work = [cache_root = *root, source_id, folder_path] {
    // On success the reply is the registered records as built by document_records_json.
    return to_reply(knowledge::list_registered_docx(cache_root, source_id, folder_path),
                    knowledge::document_records_json);
  };
  Result<Json> reply =
      co_await run_blocking_or_fail(ctx.runtime, "Lettura registro interrotta: ", std::move(work));
  co_return reply;
}

AsyncResult recover_registered_docx_for_knowledge(CommandContext& ctx, std::string source_id,
                                                  std::string folder_path) {
  if (auto s = knowledge::check_folder_request(knowledge::FolderCommand::Recover, source_id,
                                               folder_path, grants_of(ctx));
      !s)
    co_return s.pass_on();
  auto root = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!root) co_return root.pass_on();
  auto work = [cache_root = *root, source_id, folder_path] {
    return to_reply(knowledge::collect_recovered_documents(cache_root, source_id, folder_path),
                    [](const std::vector<knowledge::RecoveredDocument>& documents) {
                      // Recovered documents are written straight to JSON text and sent through
                      // json_text_reply, so a large recovery is never built as a JSON tree.
                      return json_text_reply(knowledge::recovered_documents_text(documents));
                    });
  };
  Result<Json> reply =
      co_await run_blocking_or_fail(ctx.runtime, "Recupero DOCX interrotto: ", std::move(work));
  co_return reply;
}

}  // namespace ts::commands
