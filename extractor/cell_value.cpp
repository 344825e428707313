/*
 * Turns raw cell numbers into the text a spreadsheet shows. Format codes and built-in ids are
 * reduced to a NumberFormat, and format_value uses its kind to choose between format_serial for
 * dates and times, a scaled percentage, or format_number. read_number and reads_as_written serve
 * text input, while rk_number and spreadsheet_error_text decode values of the binary formats.
 */
#include "extractor/cell_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ts::extractor {
namespace {

// Days from 1970-01-01 to the given civil date and back (proleptic Gregorian).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Floor division by the 400-year Gregorian cycle of 146097 days, so dates before the epoch fall
  // into the earlier era.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0 to February as 11; January and February belong to the next
  // civil year, which the last step adds.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

constexpr long long kDays1899_12_30 = -25569;  // days from 1970-01-01
constexpr long long kDays1904_01_01 = -24107;

}  // namespace

// from_chars is taken only when it consumes the whole text; anything else, such as leading
// whitespace or "12 kg", goes to strtod, which reads the longest leading number, so "12 kg" gives
// 12 with parsed true.
double read_number(const std::string& text, bool& parsed) {
  double value = 0;
  const char* end = text.data() + text.size();
  if (auto [stop, ec] = std::from_chars(text.data(), end, value);
      ec == std::errc() && stop == end) {
    parsed = true;
    return value;
  }
  char* stop = nullptr;
  value = std::strtod(text.c_str(), &stop);
  parsed = stop != text.c_str();
  return value;
}

std::string format_number(double v) {
  if (std::isnan(v)) return "#NUM!";
  if (std::isinf(v)) return v > 0 ? "#NUM!" : "-#NUM!";
  // Zero of either sign returns here; its magnitude would otherwise send it to the exponent
  // branch.
  if (v == 0) return "0";
  char buf[64];
  double magnitude = std::fabs(v);
  // Example: 1e20 prints "1.00000000000000E+20" and trimming leaves "1E+20"; 1.5e-10 gives
  // "1.5E-10", the exponent keeping at least two digits.
  if (magnitude >= 1e15 || magnitude < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.14E", v);
    // Mantissa without trailing zeros, exponent without leading zeros beyond two digits.
    std::string s = buf;
    std::size_t e = s.find('E');
    std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    char sign = exponent[0];
    std::string digits = exponent.substr(1);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    return mantissa + "E" + sign + digits;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Example: 0.0000123 comes out of general notation as "1.23e-05"; floor(log10) is -5, so the
  // fixed precision is 19 decimals, 15 of them significant, and trimming zeros leaves "0.0000123".
  if (s.find('e') != std::string::npos) {
    // A small fraction that still fits in fixed notation with 15 significant digits.
    auto [fixed_end, fixed_ec] =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                      14 + static_cast<int>(-std::floor(std::log10(magnitude))));
    s.assign(buf, fixed_ec == std::errc() ? fixed_end : buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") return "0";
  return s;
}

bool reads_as_written(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t whole_start = i;
  while (i < text.size() && digit(text[i])) ++i;
  const std::size_t whole_digits = i - whole_start;
  if (whole_digits == 0) return false;
  const bool zero_whole = text[whole_start] == '0';
  if (zero_whole && whole_digits > 1) return false;
  // "-0" reads as 0 and is written "0".
  if (i == text.size()) return !(zero_whole && negative) && whole_digits <= 15;
  if (text[i] != '.') return false;
  const std::size_t fraction_start = ++i;
  while (i < text.size() && digit(text[i])) ++i;
  // Refuses a dot without digits, any other character, and a fraction ending in zero such as
  // "1.50", which format_number writes as "1.5".
  if (i != text.size() || i == fraction_start || text.back() == '0') return false;
  std::size_t significant = i - fraction_start;
  if (zero_whole) {
    std::size_t zeros = 0;
    while (text[fraction_start + zeros] == '0') ++zeros;  // the last digit is not a zero
    // Example: "0.00012" has three leading zeros and two significant digits and passes; "0.00001"
    // has four and is refused.
    if (zeros > 3) return false;
    significant -= zeros;
  } else {
    significant += whole_digits;
  }
  return significant <= 15;
}

// The letters left after skipping quoted text, brackets and characters escaped by backslash,
// underscore or asterisk decide the kind; a date letter and a time letter together give DateTime.
// Example: "0.00%" gives Percent with 2 decimals.
NumberFormat classify_format_code(std::string_view code) {
  // Only the first section (positive numbers) decides.
  bool in_quote = false, in_bracket = false;
  bool date = false, time = false, percent = false;
  int decimals = 0;
  bool after_dot = false;
  std::string bracket;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (!in_quote && !in_bracket && (c == 'G' || c == 'g') && code.size() - i >= 7 &&
        (code.substr(i, 7) == "General" || code.substr(i, 7) == "GENERAL" ||
         code.substr(i, 7) == "general")) {
      i += 6;
      continue;
    }
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (in_bracket) {
      if (c == ']') {
        in_bracket = false;
        // [h], [mm], [ss]: elapsed time.
        if (!bracket.empty() && std::strchr("hHmMsS", bracket[0])) time = true;
      } else {
        bracket.push_back(c);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_quote = true;
        break;
      case '[':
        in_bracket = true;
        bracket.clear();
        break;
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is literal or padding
        break;
      case ';':
        i = code.size();
        break;
      case 'y':
      case 'Y':
      case 'd':
      case 'D':
        date = true;
        break;
      case 'h':
      case 'H':
      case 's':
      case 'S':
        time = true;
        break;
      case 'm':
      case 'M':
        // Minutes when next to hours or seconds, else months.
        {
          // Example: in "hh:mm" the scan back passes ':' and finds h, so minutes; in "mm/dd" no h
          // precedes and the forward scan meets d, a letter, before any s, so months.
          std::size_t j = i;
          while (j > 0 && std::strchr("mM", code[j - 1])) --j;
          bool after_hour = false;
          for (std::size_t k = j; k-- > 0;) {
            char p = code[k];
            if (std::strchr("hH", p)) {
              after_hour = true;
              break;
            }
            if (std::isalpha(static_cast<unsigned char>(p))) break;
          }
          std::size_t k = i + 1;
          while (k < code.size() && std::strchr("mM", code[k])) ++k;
          bool before_second = false;
          for (; k < code.size(); ++k) {
            char n = code[k];
            if (std::strchr("sS", n)) {
              before_second = true;
              break;
            }
            if (std::isalpha(static_cast<unsigned char>(n))) break;
          }
          if (after_hour || before_second)
            time = true;
          else
            date = true;
        }
        break;
      case '%':
        percent = true;
        break;
      case '.':
        after_dot = true;
        break;
      case '0':
      case '#':
      case '?':
        if (after_dot) ++decimals;
        break;
      default:
        break;
    }
  }
  NumberFormat f;
  if (date && time)
    f.kind = NumberKind::DateTime;
  else if (date)
    f.kind = NumberKind::Date;
  else if (time)
    f.kind = NumberKind::Time;
  else if (percent) {
    f.kind = NumberKind::Percent;
    f.decimals = decimals;
  }
  return f;
}

NumberFormat builtin_number_format(int id) {
  NumberFormat f;
  if (id == 9) {
    f.kind = NumberKind::Percent;
  } else if (id == 10) {
    f.kind = NumberKind::Percent;
    f.decimals = 2;
  } else if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
             (id >= 50 && id <= 58)) {
    f.kind = NumberKind::Date;
  } else if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) {
    f.kind = NumberKind::Time;
  } else if (id == 22) {
    f.kind = NumberKind::DateTime;
  }
  return f;
}

std::string format_serial(double serial, bool date1904, NumberKind kind) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return format_number(serial);
  // Round to the second first, so 0.99999999 is the next day's midnight.
  long long total_seconds = std::llround(serial * 86400.0);
  // Example: 1.5 is 129600 seconds, so day 1 and 43200 seconds, written "12:00:00" for a time.
  long long day = total_seconds / 86400;
  long long seconds = total_seconds % 86400;
  // Written digit by digit: a sheet of dates makes this one of the extractor's hottest paths.
  auto put = [](std::string& out, long long value, int width) {
    char digits[24];
    int n = 0;
    for (unsigned long long v = static_cast<unsigned long long>(value); v > 0 || n < width; v /= 10)
      digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) out.push_back(digits[--n]);
  };
  std::string date_text, time_text;
  if (kind != NumberKind::Time) {
    int y;
    unsigned m, d;
    if (!date1904 && day == 60) {
      y = 1900, m = 2, d = 29;
    } else if (!date1904 && day == 0) {
      y = 1900, m = 1, d = 0;  // shown by spreadsheets as 1900-01-00
    } else {
      // Example: serial 1 gets the extra day and lands two days after 1899-12-30, on 1900-01-01;
      // serial 61 gives 1900-03-01 with no shift. In the 1904 system serial 0 is 1904-01-01.
      long long days =
          date1904 ? kDays1904_01_01 + day : kDays1899_12_30 + day + (day < 60 ? 1 : 0);
      civil_from_days(days, y, m, d);
    }
    put(date_text, y, 4);
    date_text.push_back('-');
    put(date_text, m, 2);
    date_text.push_back('-');
    put(date_text, d, 2);
  }
  if (kind != NumberKind::Date) {
    put(time_text, seconds / 3600, 2);
    time_text.push_back(':');
    put(time_text, seconds / 60 % 60, 2);
    time_text.push_back(':');
    put(time_text, seconds % 60, 2);
  }
  switch (kind) {
    case NumberKind::Date:
      return date_text;
    case NumberKind::Time:
      return time_text;
    default:
      return date_text + " " + time_text;
  }
}

std::string format_value(double value, const NumberFormat& format, bool date1904) {
  switch (format.kind) {
    case NumberKind::Date:
    case NumberKind::Time:
    case NumberKind::DateTime:
      return format_serial(value, date1904, format.kind);
    case NumberKind::Percent: {
      // Fixed notation of a large double can need over 300 digits, and one byte is held back for
      // the '%'. Example: 0.1234 with 2 decimals gives "12.34%".
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value * 100.0,
                                     std::chars_format::fixed, format.decimals);
      if (ec != std::errc()) return format_number(value * 100.0) + "%";
      *end++ = '%';
      return std::string(buf, end);
    }
    case NumberKind::General:
      break;
  }
  return format_number(value);
}

// Bit 1 marks a signed integer in the upper 30 bits; otherwise those bits are the top of a double
// whose low 34 bits are zero. Bit 0 divides by 100: rk 495, that is 123 shifted left by 2 with
// both flags set, is 1.23.
double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, 8);
  }
  return (rk & 1) ? value / 100 : value;
}

std::string spreadsheet_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#ERR";
  }
}

}  // namespace ts::extractor
