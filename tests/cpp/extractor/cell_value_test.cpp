/*
 * Tests how numbers and dates become text. `format_number` is checked for rounding to fifteen
 * significant digits, and `reads_as_written` for promising only texts that `format_number`
 * reproduces exactly. `format_serial` is checked for turning spreadsheet serials into dates under
 * both the 1900 and 1904 systems. `classify_format_code` and `builtin_number_format` are checked
 * for mapping format codes to kinds and percent decimals.
 */
#include "extractor/cell_value.h"

#include <gtest/gtest.h>

namespace ts::extractor {
namespace {

// Cases span zero, negative zero, fractions with binary noise, and values large or small enough to
// switch to the "E+" / "E-" form.
TEST(FormatNumber, ShowsFifteenSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {-42.25, "-42.25"},
      {0.1 + 0.2, "0.3"},  // binary noise past the 15th digit is not shown
      {1234567.891, "1234567.891"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {1e20, "1E+20"},
      {0.000123, "0.000123"},
      {1.5e-10, "1.5E-10"},
      {100000000000000.0, "100000000000000"},
      {2.0 / 3.0, "0.666666666666667"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// A reader shows a number that reads as written without parsing it, so that promise must hold for
// every text it is given for, and be refused where printing gives another text.
TEST(ReadsAsWritten, HoldsOnlyWhereFormatNumberGivesTheTextBack) {
  // The refused texts include non-canonical spellings: signed zero, leading or trailing zeros,
  // bare points, a plus sign, exponents, spaces, and empty input. They also include texts with
  // more digits than fifteen can carry, such as the 16 and 17 significant digits in the last two
  // cases.
  struct Case {
    const char* text;
    bool as_written;
  } cases[] = {
      {"0", true},
      {"27", true},
      {"-34", true},
      {"9.1429", true},
      {"-0.5", true},
      {"0.0001", true},
      {"1000000000002", true},
      {"999999999999999", true},
      {"0.666666667", true},
      {"123456789.012345", true},
      {"-0", false},
      {"00", false},
      {"01", false},
      {"1.50", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e5", false},
      {" 1", false},
      {"", false},
      {"-", false},
      {"0.00003", false},
      {"1000000000000000", false},
      {"4.4285714285714288", false},
      {"1234567890.123456", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_as_written(c.text), c.as_written) << c.text;
    bool parsed = false;
    // Only promised texts are printed back. The parsed flag is an out-parameter that is not
    // checked here.
    if (c.as_written) EXPECT_EQ(format_number(read_number(c.text, parsed)), c.text);
  }
  // Texts of every shape around the limits: wherever the promise is made, it is kept.
  unsigned seed = 12345;
  // A fixed-seed linear congruential generator keeps the run repeatable. `next(n)` takes the bits
  // above the 16th, modulo n.
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int promised = 0;
  for (int k = 0; k < 200000; ++k) {
    // Each text gets an optional minus sign and 0–16 whole digits (0 gives "0"). Two times in
    // three, it also gets up to 17 fraction digits, starting with up to 5 zeros. Each digit is 9
    // one time in three, which pushes texts toward rounding carries.
    std::string text = next(2) ? "-" : "";
    const unsigned whole = next(17), fraction = next(3) ? next(18) : 0;
    text += whole == 0 ? "0" : std::string(1, static_cast<char>('1' + next(9)));
    for (unsigned d = 1; d < whole; ++d) text += static_cast<char>('0' + (next(3) ? next(10) : 9));
    if (fraction) {
      text += '.';
      const unsigned zeros = next(6);
      for (unsigned d = 0; d < fraction; ++d)
        text += static_cast<char>('0' + (d < zeros ? 0 : next(3) ? next(10) : 9));
    }
    // Texts such as those ending in a fraction zero are not promised and are skipped; only
    // promised ones must round-trip.
    if (!reads_as_written(text)) continue;
    ++promised;
    bool parsed = false;
    ASSERT_EQ(format_number(read_number(text, parsed)), text);
  }
  // This guards against a generator that seldom reaches promised texts and so checks little.
  EXPECT_GT(promised, 50000);
}

// The same day, 2024-01-15, is serial 45306 in the 1900 system and 43844 in the 1904 system. The
// time case 0.999999999 is 86399.9999 seconds; rounding to the second makes it 86400, which
// carries over to serial 1.
TEST(FormatSerial, ReadsBothDateSystems) {
  struct Case {
    double serial;
    bool date1904;
    NumberKind kind;
    const char* text;
  } cases[] = {
      {1, false, NumberKind::Date, "1900-01-01"},
      {59, false, NumberKind::Date, "1900-02-28"},
      {60, false, NumberKind::Date, "1900-02-29"},  // the day spreadsheets invented
      {61, false, NumberKind::Date, "1900-03-01"},
      {45306, false, NumberKind::Date, "2024-01-15"},
      {45306.5, false, NumberKind::DateTime, "2024-01-15 12:00:00"},
      {0.75, false, NumberKind::Time, "18:00:00"},
      {0.999999999, false, NumberKind::DateTime, "1900-01-01 00:00:00"},
      {0, true, NumberKind::Date, "1904-01-01"},
      {43844, true, NumberKind::Date, "2024-01-15"},
      {-1, false, NumberKind::Date, "-1"},  // before the epoch: the number itself
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_serial(c.serial, c.date1904, c.kind), c.text) << c.serial;
}

// Quoted or escaped text and bracketed locale prefixes do not count. Decimals are reported only
// for percentages, so "0.00" stays General with 0.
TEST(ClassifyFormatCode, TellsDatesTimesAndPercentages) {
  struct Case {
    const char* code;
    NumberKind kind;
    int decimals;
  } cases[] = {
      {"General", NumberKind::General, 0},
      {"0.00", NumberKind::General, 0},
      {"#,##0.00\\ \"€\"", NumberKind::General, 0},
      {"dd/mm/yyyy", NumberKind::Date, 0},
      {"[$-410]d\\ mmmm\\ yyyy", NumberKind::Date, 0},
      {"mm:ss", NumberKind::Time, 0},
      {"h:mm", NumberKind::Time, 0},
      {"[h]:mm:ss", NumberKind::Time, 0},
      {"yyyy-mm-dd hh:mm", NumberKind::DateTime, 0},
      {"0%", NumberKind::Percent, 0},
      {"0.00%", NumberKind::Percent, 2},
      {"\"day\" 0", NumberKind::General, 0},  // letters inside quotes are text
      {"0.0;[Red]-0.0;\"dd\"", NumberKind::General, 0},
  };
  for (const Case& c : cases) {
    NumberFormat f = classify_format_code(c.code);
    EXPECT_EQ(f.kind, c.kind) << c.code;
    EXPECT_EQ(f.decimals, c.decimals) << c.code;
  }
  EXPECT_EQ(builtin_number_format(14).kind, NumberKind::Date);
  EXPECT_EQ(builtin_number_format(22).kind, NumberKind::DateTime);
  EXPECT_EQ(builtin_number_format(21).kind, NumberKind::Time);
  EXPECT_EQ(builtin_number_format(10).decimals, 2);
  // Built-in format 10 has two decimals, so 0.125 shows as "12.50%".
  EXPECT_EQ(format_value(0.125, builtin_number_format(10), false), "12.50%");
}

}  // namespace
}  // namespace ts::extractor
