#include "extractor/ods.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "extractor/cell_value.h"
#include "extractor/table_shape.h"

namespace ts::extractor {
namespace {

// Rows past this position cannot be part of any table the page keeps.
constexpr std::uint64_t kFarRow = 1ull << 24;
constexpr std::uint64_t kFarColumn = 1ull << 16;

// A repeat count as the document states it: only a positive decimal integer repeats; a minus
// sign, a zero or anything else counts as one copy. Counts past 2^64 stay huge, for the table
// limits to cut.
std::uint64_t repeat_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
  }
  return n == 0 ? 1 : n;
}

std::uint64_t repeat_of(const XmlEvent& e, std::string_view attribute) {
  auto v = xml_attribute(e.attributes, attribute);
  return v ? repeat_count(*v) : 1;
}

// "PT10H30M05S" → "10:30:05"; hours may exceed 24 for durations, and a duration before the
// zero keeps its sign ("-PT01H" → "-01:00:00"). A duration whose parts are not plain non-negative
// numbers, or that runs past what whole seconds count exactly, is no time at all: nothing.
std::optional<std::string> iso_duration_time(std::string_view d) {
  // 2^53 seconds: every whole second up to here is exact in a double; that is 285 million years.
  constexpr double kMaxSeconds = 9007199254740992.0;
  const bool negative = !d.empty() && d.front() == '-';
  std::size_t t = d.find('T');
  if (t == std::string_view::npos) return std::string(d);
  const std::string parts(d.substr(t + 1));
  double h = 0, m = 0, s = 0;
  const char* p = parts.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    if (!std::isfinite(v) || std::signbit(v)) return std::nullopt;
    if (*end == 'H')
      h = std::trunc(v);
    else if (*end == 'M')
      m = std::trunc(v);
    else if (*end == 'S')
      s = v;
    else
      break;
    p = end + 1;
  }
  const double seconds = std::round(h * 3600 + m * 60 + s);
  if (!(seconds <= kMaxSeconds)) return std::nullopt;
  const auto total = static_cast<std::uint64_t>(seconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", negative && total > 0 ? "-" : "",
                static_cast<unsigned long long>(total / 3600),
                static_cast<unsigned long long>(total / 60 % 60),
                static_cast<unsigned long long>(total % 60));
  return std::string(buf);
}

// A cell's value attributes, as they stand in the document or, where they hold a reference,
// resolved into the cell's own texts.
struct CellValue {
  std::string_view type;
  std::optional<std::string_view> value, date, time, boolean;
  std::string resolved[6];
};

double number_of(std::string_view text) {
  bool parsed = false;
  return read_number(std::string(text), parsed);
}

// A cell's repeat and value attributes, read in one walk of its attribute text: a sheet has a
// million cells.
std::uint64_t read_cell_attributes(std::string_view attributes, CellValue& value) {
  std::optional<std::string_view> repeat, type;
  value.value = value.date = value.time = value.boolean = std::nullopt;
  for_each_xml_attribute(attributes, [&](std::string_view key, std::string_view raw) {
    std::optional<std::string_view>* slot = nullptr;
    int k = 0;
    if (key == "table:number-columns-repeated")
      slot = &repeat, k = 0;
    else if (key == "office:value-type")
      slot = &type, k = 1;
    else if (key == "office:value")
      slot = &value.value, k = 2;
    else if (key == "office:date-value")
      slot = &value.date, k = 3;
    else if (key == "office:time-value")
      slot = &value.time, k = 4;
    else if (key == "office:boolean-value")
      slot = &value.boolean, k = 5;
    if (!slot || *slot) return;
    if (raw.find('&') == std::string_view::npos) {
      *slot = raw;
    } else {
      value.resolved[k] = attribute_value(raw);
      *slot = value.resolved[k];
    }
  });
  value.type = type.value_or("");
  return repeat ? repeat_count(*repeat) : 1;
}

// The decimals a cell's shown text gives its percentage ("12.50%", "12,50 %"), or none when the
// text is not such a number.
std::optional<int> shown_decimals(std::string_view shown) {
  const std::size_t percent = shown.rfind('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::string_view number = shown.substr(0, percent);
  // Blanks before the sign, a no-break space among them (bytes past ASCII).
  while (!number.empty() &&
         (number.back() == ' ' || static_cast<unsigned char>(number.back()) >= 0x80))
    number.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < number.size() && number[number.size() - 1 - digits] >= '0' &&
         number[number.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return std::nullopt;
  if (digits == number.size()) return 0;
  const char separator = number[number.size() - 1 - digits];
  return separator == '.' || separator == ',' ? static_cast<int>(digits) : 0;
}

// What the cell shows, from its value: numbers as numbers, dates and times in ISO form. The
// shown text the writer stored beside the value tells the decimals of a percentage and whether a
// date at midnight is shown with its time.
std::string display(const CellValue& v, const std::string& text) {
  if (v.type == "float" || v.type == "currency") {
    if (v.value)
      return reads_as_written(*v.value) ? std::string(*v.value)
                                        : format_number(number_of(*v.value));
  } else if (v.type == "percentage") {
    if (v.value) {
      const double value = number_of(*v.value);
      if (std::optional<int> decimals = shown_decimals(text))
        return format_value(value, NumberFormat{NumberKind::Percent, *decimals}, false);
      return format_number(value * 100) + "%";
    }
  } else if (v.type == "date") {
    if (v.date) {
      std::string d(*v.date);
      if (d.size() > 10 && d[10] == 'T') d[10] = ' ';
      if (d.size() > 19) d.resize(19);  // fractions of a second
      // A midnight is shown with its time when the cell shows times, whether the value carries
      // it ("T00:00:00") or not.
      const bool shows_time = text.find(':') != std::string::npos;
      if (d.size() == 19 && d.substr(10) == " 00:00:00" && !shows_time) d.resize(10);
      if (d.size() == 10 && shows_time) d += " 00:00:00";
      return d;
    }
  } else if (v.type == "time") {
    // A duration too large to show is read as what the cell shows.
    if (v.time) return iso_duration_time(*v.time).value_or(text);
  } else if (v.type == "boolean") {
    if (v.boolean) return *v.boolean == "true" ? "TRUE" : "FALSE";
  }
  return text;
}

}  // namespace

Extraction read_ods(Package& package, const Budget& budget) {
  Extraction out;
  out.format = "ods";
  Result<std::string> xml = package.read("content.xml");
  if (!xml) {
    out.refusal = xml.error();
    return out;
  }
  XmlPullReader reader(*xml);
  CellBudget cells;
  std::optional<SheetCollector> sheet;
  std::string sheet_name;
  int position = 0;
  std::uint64_t row = 0, column = 0;
  std::uint64_t row_repeat = 1, column_repeat = 1;
  // Cells of the current row: column, repeat count and text; the row's repeat is known at its
  // start, but only expanded when the row holds something.
  struct PendingCell {
    std::uint64_t column, repeat;
    std::string text;
  };
  std::vector<PendingCell> row_cells;
  CellValue value;
  std::string text;
  int cell_depth = 0, paragraph_depth = 0, annotation_depth = 0, table_depth = 0;
  bool paragraph_seen = false, full = false;
  std::size_t events = 0;

  auto finish_table = [&]() {
    if (sheet) add_sheet_table(out, *sheet, position, "ods_odf", sheet_name);
    sheet.reset();
  };
  // A cell that shows something joins its row; the columns move on past its repeats either way.
  auto keep_cell = [&]() {
    std::string shown = display(value, text);
    if (!shown.empty() && column < kFarColumn)
      row_cells.push_back({column, std::min(column_repeat, kFarColumn - column), std::move(shown)});
    column += column_repeat;
  };

  for (;;) {
    Result<XmlEvent> e = reader.next();
    if (!e) {
      out.issues.push_back(
          warning("sheet_unreadable", "Foglio di calcolo danneggiato: " + e.error()));
      break;
    }
    if (e->kind == XmlEventKind::Eof) break;
    if ((++events & 0xFFFFF) == 0 && budget.expired()) {
      out.issues.push_back(
          warning("time_budget", "Tempo di estrazione esaurito: fogli successivi non indicizzati"));
      break;
    }
    const std::string_view name = e->name;
    const bool start = e->kind == XmlEventKind::Start, empty = e->kind == XmlEventKind::Empty;
    if ((start || empty) && name == "table:table") {
      ++table_depth;
      if (table_depth == 1) {
        ++position;
        sheet.emplace(cells);
        sheet_name = xml_attribute(e->attributes, "table:name")
                         .value_or("Foglio" + std::to_string(position));
        row = 0;
        full = false;
      }
      if (empty) {
        --table_depth;
        if (table_depth == 0) finish_table();
      }
      continue;
    }
    if (e->kind == XmlEventKind::End && name == "table:table") {
      if (--table_depth == 0) finish_table();
      continue;
    }
    if (table_depth != 1 || !sheet) continue;
    if ((start || empty) && name == "table:table-row") {
      row_repeat = repeat_of(*e, "table:number-rows-repeated");
      column = 0;
      row_cells.clear();
      if (empty) row += row_repeat;
      continue;
    }
    if (e->kind == XmlEventKind::End && name == "table:table-row") {
      if (!row_cells.empty() && !full) {
        // A repeated row with content is expanded, but never past the table limits.
        std::uint64_t copies = std::min<std::uint64_t>(row_repeat, kMaxTableRows + 1);
        for (std::uint64_t k = 0; k < copies && !full && row + k + 1 < kFarRow; ++k)
          for (PendingCell& c : row_cells)
            for (std::uint64_t j = 0; j < c.repeat && !full; ++j) {
              // The last copy of a cell's text (the only one, in most rows) is moved.
              const bool last = k + 1 == copies && j + 1 == c.repeat;
              if (!sheet->add(static_cast<std::uint32_t>(row + k + 1),
                              static_cast<std::uint32_t>(c.column + j + 1),
                              last ? std::move(c.text) : c.text))
                full = true;
            }
      }
      row += row_repeat;
      continue;
    }
    if ((start || empty) && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      column_repeat = read_cell_attributes(e->attributes, value);
      text.clear();
      paragraph_seen = false;
      if (empty) {
        keep_cell();
      } else {
        cell_depth = 1;
      }
      continue;
    }
    if (cell_depth == 0) continue;
    if (e->kind == XmlEventKind::End &&
        (name == "table:table-cell" || name == "table:covered-table-cell")) {
      cell_depth = 0;
      keep_cell();
      continue;
    }
    if ((start || empty) && name == "office:annotation") {
      if (start) ++annotation_depth;
      continue;
    }
    if (e->kind == XmlEventKind::End && name == "office:annotation") {
      --annotation_depth;
      continue;
    }
    if (annotation_depth > 0) continue;
    if ((start || empty) && name == "text:p") {
      if (paragraph_seen) text.push_back('\n');
      paragraph_seen = true;
      if (start) ++paragraph_depth;
    } else if (e->kind == XmlEventKind::End && name == "text:p") {
      --paragraph_depth;
    } else if (empty && name == "text:s") {
      auto c = xml_attribute(e->attributes, "text:c");
      const std::uint64_t n = c ? repeat_count(*c) : 1;
      // A few bytes of markup stand for a thousand spaces: a cell's text never grows past what a
      // whole document may hold.
      if (text.size() < kMaxDocumentCellText) text.append(std::min<std::uint64_t>(n, 1000), ' ');
    } else if (empty && name == "text:tab") {
      text.push_back('\t');
    } else if (empty && name == "text:line-break") {
      text.push_back('\n');
    } else if (paragraph_depth > 0) {
      append_xml_text(text, *e);
    }
  }
  finish_table();
  return out;
}

}  // namespace ts::extractor
