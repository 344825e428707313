/*
 * Validates the extractor's page-render answer. The size is capped before parsing, then one
 * conjunction ties the object to the requested sha256, file name and page and bounds its image
 * fields. The helpers answer nothing or false for a missing or mistyped key, so any such key fails
 * the whole check with the same message.
 */
#include "structured/pdf_preview.h"

namespace ts::structured {
namespace {

// A JSON integer written without sign, fraction or exponent.
std::optional<std::uint64_t> plain_integer(const Value& obj, const char* key) {
  const auto it = obj.find(key);
  // Only non-negative integers without a fraction or exponent parse as unsigned, so -1, 2.0 and
  // 1e2 are all refused.
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool string_equals(const Value& obj, const char* key, std::string_view expected) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool within(std::optional<std::uint64_t> v, std::uint64_t lo, std::uint64_t hi) {
  return v && *v >= lo && *v <= hi;
}

}  // namespace

Result<Value> parse_pdf_page_preview(std::string_view output, std::string_view sha256,
                                     std::string_view file_name, std::uint32_t page) {
  if (output.size() > kMaxPreviewOutput) return fail("Anteprima PDF troppo grande");
  auto parsed = parse_json_value(output);
  if (!parsed) return fail("Risposta anteprima PDF non valida");
  const Value& v = *parsed;
  // "image" is looked up only on an object; otherwise the end iterator stands in and the
  // conjunction fails on is_object first.
  const auto image = v.is_object() ? v.find("image") : v.end();
  const bool coherent =
      v.is_object() && string_equals(v, "sha256", sha256) &&
      string_equals(v, "filename", file_name) && plain_integer(v, "page") == std::uint64_t{page} &&
      image != v.end() && image->is_string() &&
      image->get_ref<const std::string&>().starts_with("data:image/png;base64,") &&
      within(plain_integer(v, "width"), 1, 4000) && within(plain_integer(v, "height"), 1, 4000) &&
      within(plain_integer(v, "pageCount"), page, UINT64_MAX);
  if (!coherent) return fail("Anteprima PDF incoerente con la fonte");
  return std::move(*parsed);
}

}  // namespace ts::structured
