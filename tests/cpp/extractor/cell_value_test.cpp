#include "extractor/cell_value.h"

#include <gtest/gtest.h>

namespace ts::extractor {
namespace {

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
  EXPECT_EQ(format_value(0.125, builtin_number_format(10), false), "12.50%");
}

}  // namespace
}  // namespace ts::extractor
