/*
 * Holds the table that maps each page command name to its body, along with the argument readers
 * and reply helpers that the templates of command_table.h call. A request is matched by name, and
 * its arguments are decoded key by key through read_value. The body then runs either in place or
 * as a spawned task, and its outcome is resolved as JSON text or rejected with a message. Decoding
 * failures are phrased in the JSON reader's own words, which is why floats and strings are printed
 * here in its style. The table is built on first use and never changes afterwards.
 */
#include "commands/command_table.h"

#include "commands/dispatch.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>

namespace ts::commands {
namespace {

// --- the JSON reader's reasons ------------------------------------------------------------------

// A float the way the reader prints it: the shortest digits that read back as the same value,
// written out without an exponent, always with a decimal point ("1.0", "0.0000001", "1e25" as a 1
// and 25 zeros).
std::string float_text(double value) {
  // to_chars without a precision gives the shortest digits that read back as the same value, in
  // the form "d.ddde+XX"; 64 bytes hold any double in that form.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // If the conversion ever fails, this falls back to std::to_string's fixed six-decimal text.
  if (ec != std::errc()) return std::to_string(value);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-d.ddde+XX"
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  // Everything before 'e' is the mantissa, and dropping its point leaves the significant digits:
  // "1.2345e+02" gives "12345" and exponent 2.
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  auto exp_text = sci.substr(e + 1);
  // from_chars rejects a leading '+', so it is stripped first; a '-' stays and yields a negative
  // exponent.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exponent + 1)
  const int point = exponent + 1;
  std::string text;
  // When the point is at or left of the first digit, zeros are padded after "0.": "1e-07" has
  // point -6, giving "0." + six zeros + "1" = "0.0000001".
  if (point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return sign + text;
}

// A string quoted and escaped the way the reader shows it in a reason: "a\"b\n".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The common escapes get their short form, and each continue skips the generic control
    // handling below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(s[i + 1]);  // C1 controls U+0080..U+009F
      ++i;
    } else {
      // Every other byte, including those of other multi-byte UTF-8 characters, is copied
      // unchanged.
      out.push_back(static_cast<char>(c));
      continue;
    }
    char esc[16];
    std::snprintf(esc, sizeof esc, "\\u{%x}", code);
    out += esc;
  }
  return out + "\"";
}

// Names a value's kind and content as the reader's reasons do, such as "integer `5`" or "string
// \"a\""; arrays and objects are named only by kind.
std::string unexpected(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      // The parser stores non-negative integers as unsigned and negative ones as signed, and both
      // kinds print as "integer".
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    // discarded falls through to the trailing "unit value" return.
    case T::discarded:
      break;
  }
  return "unit value";
}

// This yields, for example, "invalid type: integer `5`, expected a string".
Error invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fail("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

// --- the table ----------------------------------------------------------------------------------

using Runner = std::function<void(IpcRequest&, CommandContext&)>;

// One row of the table: the name compared against request.command, and the runner that decodes,
// calls the body and replies.
struct Command {
  std::string_view name;
  Runner run;
};

template <typename Body, typename... T>
Command in_place(std::string_view name, Body body, Param<T>... params) {
  // The name, the body pointer and the param keys are captured by value; the name views a string
  // literal, so it stays valid for the life of the program.
  return {name, [=](IpcRequest& request, CommandContext& ctx) {
            run_sync(request, ctx, name, body, params...);
          }};
}

template <typename Body, typename... T>
Command as_task(std::string_view name, Body body, Param<T>... params) {
  return {name, [=](IpcRequest& request, CommandContext& ctx) {
            // run_async moves the request's args and reply into the task, so once this runner
            // returns the request no longer owns its reply.
            run_async(request, ctx, name, body, params...);
          }};
}

// Keys are the page's camelCase names, and they appear verbatim in missing-key and invalid-args
// messages.
constexpr TextParam kUrl{"url"};
constexpr TextParam kModelId{"modelId"};
constexpr TextParam kSourceId{"sourceId"};
constexpr TextParam kFolderPath{"folderPath"};
constexpr TextParam kPath{"path"};
constexpr TextParam kExpectedSha256{"expectedSha256"};
constexpr U32Param kPage{"page"};
constexpr TextListParam kFailedPaths{"failedPaths"};
constexpr TextListParam kFailedDirectories{"failedDirectories"};

// One row per command: its name, whether it runs in place or as a task, the body it calls and its
// page arguments in the order they are decoded.
const std::vector<Command>& command_table() {
  // Built once, on the first dispatch, as a function-local static whose initialisation C++ makes
  // thread-safe; the rows never change afterwards.
  static const std::vector<Command> table = {
      in_place("open_feedback_page", &open_feedback_page),
      in_place("open_external_link", &open_external_link, kUrl),
      in_place("get_system_diagnostics", &get_system_diagnostics),
      in_place("get_managed_models_quick", &get_managed_models_quick),
      in_place("cancel_managed_model", &cancel_managed_model, kModelId),
      in_place("get_managed_runtime_status", &get_managed_runtime_status),

      as_task("get_managed_models", &get_managed_models),
      as_task("install_managed_model", &install_managed_model, kModelId),
      as_task("start_managed_runtime", &start_managed_runtime, kModelId),
      as_task("wait_managed_runtime_ready", &wait_managed_runtime_ready),
      as_task("stop_managed_runtime", &stop_managed_runtime),
      as_task("bind_knowledge_source_folder", &bind_knowledge_source_folder, kSourceId,
              kFolderPath),
      as_task("import_docx_for_knowledge", &import_docx_for_knowledge, kPath, kSourceId),
      as_task("verify_knowledge_original_sha", &verify_knowledge_original_sha, kPath, kSourceId,
              kExpectedSha256),
      as_task("list_registered_docx_for_knowledge", &list_registered_docx_for_knowledge, kSourceId,
              kFolderPath),
      as_task("recover_registered_docx_for_knowledge", &recover_registered_docx_for_knowledge,
              kSourceId, kFolderPath),
      as_task("extract_structured_for_knowledge", &extract_structured_for_knowledge, kPath,
              kSourceId),
      as_task("render_knowledge_pdf_page", &render_knowledge_pdf_page, kPath, kSourceId,
              kExpectedSha256, kPage),
      as_task("recover_registered_structured_for_knowledge",
              &recover_registered_structured_for_knowledge, kSourceId, kFolderPath, kFailedPaths,
              kFailedDirectories),
  };
  return table;
}

}  // namespace

Result<std::string> read_value(const nlohmann::json& value, std::type_identity<std::string>) {
  // Only a JSON string is accepted: numbers and null are not converted.
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::uint32_t> read_value(const nlohmann::json& value, std::type_identity<std::uint32_t>) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Both integer representations are range-checked: 4294967295 passes, 4294967296 and -1 fail with
  // "invalid value", and 1.5 or "3" fail with "invalid type".
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > kMax) return fail("invalid value: " + unexpected(value) + ", expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) {
      return fail("invalid value: " + unexpected(value) + ", expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  return invalid_type(value, "u32");
}

Result<std::vector<std::string>> read_value(const nlohmann::json& value,
                                            std::type_identity<std::vector<std::string>>) {
  // Elements are read one by one with the string reader; the first non-string ends the read with
  // that element's reason and no index.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto text = read_value(item, std::type_identity<std::string>{});
    if (!text) return text.pass_on();
    out.push_back(std::move(*text));
  }
  return out;
}

// This gives, for example, "invalid args `url` for command `open_external_link`: invalid type:
// null, expected a string".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string reply_text(Json value) {
  // A json_text_reply value is recognised as a one-member object whose string sits under
  // kJsonTextKey; its text is moved out and sent as it stands, with no parsing.
  if (value.is_object() && value.size() == 1) {
    const auto text = value.find(kJsonTextKey);
    if (text != value.end() && text->is_string()) return std::move(text->get_ref<std::string&>());
  }
  // Output is compact (indent -1), non-ASCII stays as UTF-8 (ensure_ascii false), and invalid
  // UTF-8 bytes are replaced instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_result(Reply& reply, Result<Json>&& result) {
  if (!result) {
    // A failed body result is rejected with its message text unchanged.
    reply.reject(result.error());
    return;
  }
  reply.resolve(reply_text(std::move(result).value()));
}

std::string internal_error(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the message is reached from an exception_ptr: a std::exception gives
    // "Errore interno: <what>", and anything else gives the bare prefix.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("Errore interno: ") + e.what();
  } catch (...) {
    return "Errore interno";
  }
}

bool dispatch_command(IpcRequest& request, CommandContext& ctx) {
  // A linear scan of the 19 rows runs the first row whose name equals request.command; that runner
  // replies itself or hands the reply to a spawned task.
  for (const auto& command : command_table()) {
    if (command.name == request.command) {
      command.run(request, ctx);
      return true;
    }
  }
  // For an unknown name, the request is left untouched so that the caller can refuse it.
  return false;
}

}  // namespace ts::commands
