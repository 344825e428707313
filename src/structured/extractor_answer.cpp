#include "structured/extractor_answer.h"

#include "structured/path_text.h"

namespace ts::structured {
namespace {

bool is_string_equal(const Value& obj, const char* key, std::string_view expected) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool is_non_empty_array(const Value& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_array() && !it->empty();
}

}  // namespace

std::optional<std::string> first_issue_message(const Value& issues) {
  if (!issues.is_array()) return std::nullopt;
  for (const auto& issue : issues) {
    if (!issue.is_object()) continue;
    const auto it = issue.find("message");
    if (it != issue.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

Result<Value> parse_extractor_result(std::string_view answer, std::string_view file_name,
                                     std::string_view sha256) {
  if (answer.empty() || answer.size() > kMaxExtractorOutput)
    return fail("Dimensione risposta estrattore non valida");
  auto parsed = parse_json_value(answer);
  if (!parsed) return fail("Risposta estrattore non valida");
  Value& value = *parsed;
  if (!value.is_object() || !is_string_equal(value, "filename", file_name) ||
      !is_string_equal(value, "sha256", sha256))
    return fail("Risultato estrattore non corrispondente al file");
  if (is_string_equal(value, "status", "ok")) {
    if (is_non_empty_array(value, "tables") || is_non_empty_array(value, "texts"))
      return std::move(value);
    return fail("Nessun contenuto indicizzabile: indice precedente conservato");
  }
  const auto issues = value.find("issues");
  std::optional<std::string> message;
  if (issues != value.end()) message = first_issue_message(*issues);
  return fail(first_chars(message.value_or("Estrazione non riuscita"), 240));
}

}  // namespace ts::structured
