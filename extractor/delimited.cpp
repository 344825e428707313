#include "extractor/delimited.h"

#include <algorithm>
#include <map>

#include "extractor/table_shape.h"
#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

// Reads one record at a time. A quote opens a quoted field only at the start of a field; inside,
// a doubled quote is one quote and delimiters and line breaks are data. Line breaks are LF, CRLF
// or a lone CR.
//
// A record keeps at most one field more than a table may have columns (so the cut is reported),
// and empty fields only where a filled one follows them: a line of fifty million delimiters costs
// nothing but the time to read it.
class RecordReader {
 public:
  RecordReader(std::string_view text, char delimiter, bool keep_fields = true)
      : text_(text), delimiter_(delimiter), keep_(keep_fields) {}

  bool done() const { return pos_ >= text_.size(); }
  bool unterminated_quote() const { return unterminated_; }
  // Fields of the last record, the empty ones at its end included.
  std::size_t field_count() const { return fields_; }
  // Whether the last record was a blank line (one empty field).
  bool blank() const { return fields_ == 1 && filled_ == 0; }

  // Filled fields of the next record, with nulls for the empty ones between them.
  Row next() {
    Row row;
    std::string field;
    std::size_t empty_run = 0;
    fields_ = 0;
    filled_ = 0;
    bool field_started = false;  // something, even "", was read for the current field
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"' && field.empty() && !field_started) {
        read_quoted(field);
        field_started = true;
        continue;
      }
      if (c == delimiter_) {
        push(row, field, empty_run);
        field_started = false;
        ++pos_;
        continue;
      }
      if (c == '\n' || c == '\r') {
        pos_ += (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
        push(row, field, empty_run);
        return row;
      }
      // Bare text runs to the next delimiter, line break or quote in one step.
      std::size_t end = pos_ + 1;
      while (end < text_.size() && text_[end] != delimiter_ && text_[end] != '\n' &&
             text_[end] != '\r' && text_[end] != '"')
        ++end;
      if (keep_)
        field.append(text_.substr(pos_, end - pos_));
      else
        field.push_back(c);  // counting only: that the field is not empty is enough
      pos_ = end;
    }
    push(row, field, empty_run);
    return row;
  }

 private:
  void read_quoted(std::string& field) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      std::size_t quote = text_.find('"', pos_);
      if (quote == std::string_view::npos) break;
      field.append(text_.substr(pos_, quote - pos_));
      pos_ = quote + 1;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field.push_back('"');
        ++pos_;
        continue;
      }
      return;  // closing quote; anything up to the delimiter is kept as written
    }
    field.append(text_.substr(pos_));
    pos_ = text_.size();
    unterminated_ = true;
  }

  void push(Row& row, std::string& field, std::size_t& empty_run) {
    ++fields_;
    if (field.empty()) {
      ++empty_run;
      return;
    }
    ++filled_;
    if (keep_) {
      const std::size_t column = row.size() + empty_run;
      if (column <= kMaxTableColumns) {
        row.resize(column);
        row.emplace_back(std::move(field));
      } else {
        row.resize(kMaxTableColumns + 1);  // one past the limit, which the answer reports
      }
    }
    empty_run = 0;
    field.clear();
  }

  std::string_view text_;
  char delimiter_;
  bool keep_;
  std::size_t pos_ = 0;
  std::size_t fields_ = 0;
  std::size_t filled_ = 0;
  bool unterminated_ = false;
};

std::string delimiter_name(char d) {
  return std::string(1, d);
}

}  // namespace

char detect_delimiter(std::string_view text, char fallback) {
  static constexpr char kCandidates[] = {',', ';', '\t', '|'};
  char best = fallback;
  double best_score = 0;
  for (char d : kCandidates) {
    RecordReader reader(text, d, false);
    std::map<std::size_t, std::size_t> widths;
    std::size_t records = 0;
    while (!reader.done() && records < 64) {
      reader.next();
      if (reader.blank()) continue;
      ++widths[reader.field_count()];
      ++records;
    }
    if (records == 0) continue;
    auto mode = std::max_element(widths.begin(), widths.end(),
                                 [](auto& a, auto& b) { return a.second < b.second; });
    if (mode->first < 2) continue;
    // Consistency first; among equally consistent candidates the one giving more fields.
    double score = double(mode->second) / double(records) + double(mode->first) / 1e6;
    if (d == fallback) score += 1e-9;
    if (score > best_score) {
      best_score = score;
      best = d;
    }
  }
  return best;
}

Extraction read_delimited(std::string_view bytes, bool tab_separated, const Budget& budget) {
  Extraction out;
  out.format = tab_separated ? "tsv" : "csv";
  TextEncoding encoding = detect_text_encoding(bytes);
  std::string text = decode_text(bytes, encoding);
  if (encoding == TextEncoding::Cp1252)
    out.issues.push_back(Issue{"encoding", "info", "Testo letto come Windows-1252"});
  char delimiter = detect_delimiter(text, tab_separated ? '\t' : ',');

  RecordReader reader(text, delimiter);
  std::vector<Row> rows;
  std::uint32_t row_start = 1;
  std::size_t cells = 0;
  // One row past the limit lets the limit check report the cut. Once the rows hold more cells
  // than a table may, no later row can be kept (the rows kept are fewer than those read).
  while (!reader.done() && rows.size() <= kMaxTableRows && cells <= kMaxTableCells) {
    Row row = reader.next();
    if (rows.empty() && reader.blank()) {
      ++row_start;
      continue;
    }
    cells += row.size();
    rows.push_back(std::move(row));
    if ((rows.size() & 4095) == 0 && budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: righe finali non indicizzate"));
      break;
    }
  }
  if (reader.unterminated_quote())
    out.issues.push_back(warning(
        "unterminated_quote", "Virgolette non chiuse: l'ultimo campo arriva alla fine del file"));

  Table table;
  table.id = out.format + "-1";
  table.method = "delimited_text";
  table.label = tab_separated ? "File TSV" : "File CSV";
  table.origin.type = "delimited";
  table.origin.delimiter = delimiter_name(delimiter);
  table.origin.row_start = row_start;
  table.origin.column_start = 1;
  table.header = detect_header(rows);
  table.rows = std::move(rows);
  out.tables.push_back(std::move(table));
  return out;
}

}  // namespace ts::extractor
