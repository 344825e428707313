#include "structured/extractor_answer.h"

#include "base/json.h"
#include "base/text.h"

#include <charconv>
#include <vector>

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

// Writes an answer in compact form while it is read, for the common case of an accepted answer
// whose objects already have their keys in ascending byte order. Anything else (keys out of order
// or repeated, nesting past the limit, a value that is not an accepted answer) stops the pass, and
// the caller decides through the full reader instead.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string& out, std::size_t max_depth) : out_(out), max_depth_(max_depth) {}

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "true" : "false"); }
  bool number_integer(Value::number_integer_t v) { return integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return integer(v); }
  bool number_float(Value::number_float_t v, const std::string&) {
    // Floating-point numbers are rare in an answer: the library's own writer gives their spelling.
    return scalar(Value(v).dump());
  }
  bool string(std::string& v) {
    if (!before_value()) return false;
    if (depth_ == 1) note_top_level_string(v);
    write_string(v);
    return true;
  }
  bool binary(Value::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!before_value() || ++depth_ > max_depth_) return false;
    if (depth_ == 1) top_is_object_ = true;
    out_.push_back('{');
    keys_.emplace_back();
    first_.push_back(true);
    return true;
  }
  bool key(std::string& k) {
    std::string& last = keys_.back();
    if (!first_.back() && k <= last) return false;
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    write_string(k);
    out_.push_back(':');
    last = k;
    after_key_ = true;
    return true;
  }
  bool end_object() {
    out_.push_back('}');
    keys_.pop_back();
    first_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (!before_value() || ++depth_ > max_depth_) return false;
    if (depth_ == 2 && top_is_object_) content_array_ = keys_.back();
    out_.push_back('[');
    keys_.emplace_back();
    first_.push_back(true);
    return true;
  }
  bool end_array() {
    out_.push_back(']');
    keys_.pop_back();
    first_.pop_back();
    --depth_;
    if (depth_ == 1) content_array_.clear();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool accepted(std::string_view file_name, std::string_view sha256) const {
    return top_is_object_ && filename_ == file_name && sha256_ == sha256 && status_ok_ &&
           has_content_;
  }

 private:
  // Separators before a value; notes a first element of the top level's "tables" or "texts".
  bool before_value() {
    if (after_key_) {
      after_key_ = false;
      return true;
    }
    if (first_.empty()) return true;  // the top-level value
    if (!first_.back()) out_.push_back(',');
    if (first_.back() && depth_ == 2 && (content_array_ == "tables" || content_array_ == "texts"))
      has_content_ = true;
    first_.back() = false;
    return true;
  }
  bool scalar(std::string_view text) {
    if (!before_value()) return false;
    out_.append(text);
    return true;
  }
  template <typename T>
  bool integer(T v) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return scalar(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }
  void note_top_level_string(const std::string& v) {
    const std::string& k = keys_.back();
    if (k == "filename")
      filename_ = v;
    else if (k == "sha256")
      sha256_ = v;
    else if (k == "status")
      status_ok_ = v == "ok";
  }
  // The library's escaping with characters outside ASCII kept as they are.
  void write_string(std::string_view s) { append_json_string(out_, s); }

  std::string& out_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<std::string> keys_;  // per open object or array: its last key (empty for arrays)
  std::vector<bool> first_;        // per open object or array: nothing written in it yet
  bool after_key_ = false;
  bool top_is_object_ = false;
  std::string content_array_;  // "tables" or "texts" while inside that top-level array
  std::string filename_, sha256_;
  bool status_ok_ = false;
  bool has_content_ = false;
};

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
  return fail(std::string(utf8_prefix(message.value_or("Estrazione non riuscita"), 240)));
}

Result<std::string> accept_extractor_answer(std::string_view answer, std::string_view file_name,
                                            std::string_view sha256) {
  if (!answer.empty() && answer.size() <= kMaxExtractorOutput) {
    std::string out;
    out.reserve(answer.size());
    CanonicalWriter writer(out, kMaxJsonDepth);
    const bool read = Value::sax_parse(answer.begin(), answer.end(), &writer,
                                       nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (read && writer.accepted(file_name, sha256)) return out;
  }
  auto value = parse_extractor_result(answer, file_name, sha256);
  if (!value) return value.pass_on();
  return json_compact(*value);
}

std::string extraction_reply_text(std::string answer_text, const std::string& sha256,
                                  bool cache_hit) {
  std::string reply;
  reply.reserve(answer_text.size() + 128);
  reply += R"({"result":)";
  reply += answer_text;
  answer_text = std::string();
  reply += R"(,"originalSha256":)";
  reply += Value(sha256).dump();
  reply += cache_hit ? R"(,"cacheHit":true})" : R"(,"cacheHit":false})";
  return reply;
}

}  // namespace ts::structured
