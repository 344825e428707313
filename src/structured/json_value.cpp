/*
 * Parses JSON text into a Value through nlohmann's SAX interface. A builder forwards each event to
 * the library's DOM parser, but first checks the nesting depth and, when asked, whether a key
 * repeats within one object. The first refusal records a message and returns false, which stops
 * the parse. parse_json_value then reports that message, or a generic one when the library stopped
 * without setting any.
 */
#include "structured/json_value.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ts::structured {
namespace {

// Builds the value through nlohmann's DOM builder while counting depth and, when asked, refusing a
// key that the current object already holds.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(Value& root, DuplicateKeys duplicates, std::size_t max_depth)
      : dom_(root, false), duplicates_(duplicates), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    // A key set is pushed for every object, even when duplicates are allowed, so the pop in
    // end_object always matches.
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // A false second from insert means the key is already in the innermost open object. Nested
    // objects keep separate sets, so {"a":{"a":1}} passes.
    if (duplicates_ == DuplicateKeys::refuse && !keys_.back().insert(k).second) {
      error_ = "chiave ripetuta: " + k;
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // The library's exception text becomes the message that parse_json_value returns.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // Objects and arrays both count toward the depth. With a max_depth of 2, the third opening
    // bracket of "[[[]]]" brings the depth to 3 and is refused.
    if (++depth_ > max_depth_) {
      error_ = "annidamento JSON oltre " + std::to_string(max_depth_) + " livelli";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  DuplicateKeys duplicates_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  // Keys seen per open object; filled only when duplicates are refused.
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

}  // namespace

Result<Value> parse_json_value(std::string_view text, DuplicateKeys duplicates,
                               std::size_t max_depth) {
  Value root;
  BoundedDomBuilder builder(root, duplicates, max_depth);
  // With strict set, any text after the single value makes the parse fail.
  const bool ok =
      Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                       /*strict=*/true);
  if (!ok) return fail(builder.error().empty() ? std::string("JSON non valido") : builder.error());
  return root;
}

}  // namespace ts::structured
