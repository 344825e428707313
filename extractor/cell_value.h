// Cell values as an ordinary spreadsheet shows them: numbers with up to 15 significant digits,
// serial dates of the 1900 and 1904 systems as ISO dates and times, percentages, booleans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::extractor {

// The number strtod reads at the start of `text` (through the faster from_chars when that takes
// the whole text); `parsed` is false when no number starts there.
double read_number(const std::string& text, bool& parsed);

// 15 significant digits, no trailing zeros, exponent only for very large or small magnitudes
// ("1E+20", "1.5E-07"); -0 reads "0".
std::string format_number(double value);

// True when `text` is a plain decimal that format_number(read_number(text)) writes back unchanged:
// an optional minus, no leading zero, a fraction that ends in a non-zero digit, at most 15
// significant digits and a magnitude from 0.0001 up (below, the shortest form may be an
// exponent). Most numbers a writer stores look so, and a reader may then show them as they stand
// rather than read and print each one.
bool reads_as_written(std::string_view text);

enum class NumberKind { General, Date, Time, DateTime, Percent };

struct NumberFormat {
  NumberKind kind = NumberKind::General;
  int decimals = 0;  // for percentages
};

// The kind of a format code such as "dd/mm/yyyy", "[h]:mm:ss", "0.00%" or "#,##0.00 €".
NumberFormat classify_format_code(std::string_view code);
// The kind of a built-in number format id (0-163) of the OOXML and BIFF formats.
NumberFormat builtin_number_format(int id);

// A serial date or time as "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS". In the 1900 system
// serial 60 is the non-existent 1900-02-29 that spreadsheets still show.
std::string format_serial(double serial, bool date1904, NumberKind kind);

// A number under its format: dates and times as above, percentages scaled with the format's
// decimals, anything else through format_number.
std::string format_value(double value, const NumberFormat& format, bool date1904);

// The number packed in an RK value of the binary spreadsheet formats (XLS and XLSB).
double rk_number(std::uint32_t rk);
// The text an error code of the binary formats shows ("#DIV/0!", "#N/A", ...).
std::string spreadsheet_error_text(std::uint8_t code);

}  // namespace ts::extractor
