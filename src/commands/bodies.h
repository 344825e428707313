// The bodies of the 19 IPC commands, one function per command, named as the command. The command
// table (command_table.cpp) decodes the page's arguments and calls these; each returns the reply
// value as JSON (records with their keys in declaration order) or the CommandError message.
//
// Each group lives in its own file, next to the subsystem it serves:
//   host_commands.cpp        diagnostics, external links, feedback page
//   model_commands.cpp       catalogue, download, managed runtime
//   knowledge_commands.cpp   folder bindings, DOCX import, verification, listing and recovery
//   structured_commands.cpp  structured extraction, PDF page preview, structured recovery
#pragma once

#include "base/result.h"
#include "commands/command_context.h"

#include <asio.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ts::commands {

using Json = nlohmann::ordered_json;
using SyncResult = Result<Json>;
using AsyncResult = asio::awaitable<Result<Json>>;

// A reply already written as JSON text, for a reply too large to build as a tree (a structured
// extraction answer of many megabytes): the text travels, moved and never copied, as the one member
// of an object under a key that no reply uses, and is handed to the page as it is. The text must
// be exactly one valid JSON value.
inline constexpr std::string_view kJsonTextKey = "\x01json-text";

inline Json json_text_reply(std::string text) {
  Json value = Json::object();
  value[std::string(kJsonTextKey)] = std::move(text);
  return value;
}

// The JSON text the page receives for a reply value. Texts that are not valid UTF-8 (a file name
// from disk, say) come out with U+FFFD in place of the bad bytes rather than turning a finished
// command into a failure.
std::string reply_text(Json value);

// Synchronous: run on the GTK thread inside the dispatcher.
SyncResult open_feedback_page(CommandContext& ctx);
SyncResult open_external_link(CommandContext& ctx, const std::string& url);
SyncResult get_system_diagnostics();
SyncResult get_managed_models_quick(CommandContext& ctx);
SyncResult cancel_managed_model(CommandContext& ctx, const std::string& model_id);
SyncResult get_managed_runtime_status(CommandContext& ctx);

// Asynchronous: run as tasks of the shared runtime.
AsyncResult get_managed_models(CommandContext& ctx);
AsyncResult install_managed_model(CommandContext& ctx, std::string model_id);
AsyncResult start_managed_runtime(CommandContext& ctx, std::string model_id);
AsyncResult wait_managed_runtime_ready(CommandContext& ctx);
AsyncResult stop_managed_runtime(CommandContext& ctx);
AsyncResult bind_knowledge_source_folder(CommandContext& ctx, std::string source_id,
                                         std::string folder_path);
AsyncResult import_docx_for_knowledge(CommandContext& ctx, std::string path, std::string source_id);
AsyncResult verify_knowledge_original_sha(CommandContext& ctx, std::string path,
                                          std::string source_id, std::string expected_sha256);
AsyncResult list_registered_docx_for_knowledge(CommandContext& ctx, std::string source_id,
                                               std::string folder_path);
AsyncResult recover_registered_docx_for_knowledge(CommandContext& ctx, std::string source_id,
                                                  std::string folder_path);
AsyncResult extract_structured_for_knowledge(CommandContext& ctx, std::string path,
                                             std::string source_id);
AsyncResult render_knowledge_pdf_page(CommandContext& ctx, std::string path, std::string source_id,
                                      std::string expected_sha256, std::uint32_t page);
AsyncResult recover_registered_structured_for_knowledge(
    CommandContext& ctx, std::string source_id, std::string folder_path,
    std::vector<std::string> failed_paths, std::vector<std::string> failed_directories);

}  // namespace ts::commands
