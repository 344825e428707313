/*
 * Tests `read_delimited`, `detect_delimiter` and `repair_utf8`. They cover splitting CSV or TSV
 * bytes into one table under quoting rules, choosing the delimiter, decoding byte-order marks and
 * Windows-1252, and replacing invalid UTF-8. Each case builds its expected rows with `r`, where
 * nullptr stands for an empty cell.
 */
#include "extractor/delimited.h"

#include <gtest/gtest.h>

#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

using Rows = std::vector<Row>;

// When the table count is wrong, the expectation records the failure and an empty result is
// returned, so the comparison fails without indexing an empty vector.
Rows rows_of(const std::string& bytes, bool tsv = false) {
  Extraction e = read_delimited(bytes, tsv, Budget());
  EXPECT_EQ(e.tables.size(), 1u);
  return e.tables.empty() ? Rows{} : e.tables[0].rows;
}

Row r(std::initializer_list<const char*> cells) {
  Row row;
  for (const char* c : cells) row.push_back(c ? Cell(c) : Cell());
  return row;
}

// The quoted CRLF stays inside its field, and "12,5" stays text. The delimiter is reported as ";"
// and the first row is taken as a header.
TEST(Delimited, SemicolonsCrlfAndQuotedLineBreaks) {
  Extraction e = read_delimited(
      "Nome;Note;Importo\r\n\"Rossi\";\"riga uno\r\nriga due\";\"12,5\"\r\nBianchi;\"a;b\";3\r\n",
      false, Budget());
  ASSERT_EQ(e.tables.size(), 1u);
  const Table& t = e.tables[0];
  EXPECT_EQ(t.origin.delimiter, ";");
  EXPECT_TRUE(t.header);
  EXPECT_EQ(t.rows,
            (Rows{r({"Nome", "Note", "Importo"}), r({"Rossi", "riga uno\r\nriga due", "12,5"}),
                  r({"Bianchi", "a;b", "3"})}));
}

// A quote opens a quoted field only at the start of a field. Empty fields are null, and those at a
// row's end are dropped, so ",," becomes an empty row.
TEST(Delimited, QuotesAndEmptyFields) {
  struct Case {
    const char* name;
    std::string input;
    Rows rows;
  } cases[] = {
      {"doubled quote", "a,b\n\"x \"\"y\"\"\",2\n", {r({"a", "b"}), r({"x \"y\"", "2"})}},
      {"empty fields are null, none at a row's end",
       "a,,c,\n,,\n1,2,3\n",
       {r({"a", nullptr, "c"}), {}, r({"1", "2", "3"})}},
      {"blank line kept inside", "a,b\n\n1,2\n", {r({"a", "b"}), {}, r({"1", "2"})}},
      {"lone CR line ends", "a,b\r1,2\r", {r({"a", "b"}), r({"1", "2"})}},
      {"no final line break", "a,b\n1,2", {r({"a", "b"}), r({"1", "2"})}},
      {"quote inside a bare field", "a,b\n5\" disk,2\n", {r({"a", "b"}), r({"5\" disk", "2"})}},
      {"unterminated quote runs to the end",
       "a,b\n\"open,1\n2\n",
       {r({"a", "b"}), r({"open,1\n2\n"})}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.input), c.rows) << c.name;
}

// The fallback is returned when no candidate delimiter appears, as in the single-column case.
TEST(Delimited, DetectsTheDelimiter) {
  struct Case {
    const char* input;
    char fallback;
    char expected;
  } cases[] = {
      {"a,b,c\n1,2,3\n", ',', ','},
      {"a;b;c\n1,5;2,5;3\n", ',', ';'},  // decimal commas do not fool it
      {"a\tb\n1\t2\n", ',', '\t'},
      {"a|b\n1|2\n", ',', '|'},
      {"\"x;y\",b\n\"1;2\",3\n", ',', ','},  // delimiters inside quotes do not count
      {"solo\nuna\ncolonna\n", '\t', '\t'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_delimiter(c.input, c.fallback), c.expected) << c.input;
}

// The UTF-16 bodies are 17 characters of two bytes each, 34 in total. The length is given
// explicitly because of the NUL bytes. Windows-1252 bytes E0 and E9 must become à and é.
TEST(Delimited, DecodesEncodings) {
  const Rows expected{r({"Città", "Perché"}), r({"1", "2"})};
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8", "Città;Perché\n1;2\n"},
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       "Città;Perché\n1;2\n"},
      {"windows-1252", "Citt\xE0;Perch\xE9\n1;2\n"},
      {"utf-16le bom",
       std::string("\xFF\xFE", 2) +
           std::string("C\0i\0t\0t\0\xE0\0;\0P\0e\0r\0c\0h\0\xE9\0\n\0001\0;\0002\0\n\0", 34)},
      {"utf-16be bom",
       std::string("\xFE\xFF", 2) +
           std::string("\0C\0i\0t\0t\0\xE0\0;\0P\0e\0r\0c\0h\0\xE9\0\n\0001\0;\0002\0\n", 34)},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(c.bytes), expected) << c.name;
}

// With the TSV flag, tab is the delimiter, commas stay inside fields, and the format reads "tsv".
TEST(Delimited, TsvKeepsCommasInsideFields) {
  Extraction e = read_delimited("nome\tnota\nRossi\tuno, due\n", true, Budget());
  ASSERT_EQ(e.tables.size(), 1u);
  EXPECT_EQ(e.format, "tsv");
  EXPECT_EQ(e.tables[0].origin.delimiter, "\t");
  EXPECT_EQ(e.tables[0].rows[1], r({"Rossi", "uno, due"}));
}

// Each invalid byte becomes U+FFFD, so the three bytes of an encoded surrogate give three
// replacements. NUL bytes are removed.
TEST(TextEncoding, RepairsInvalidUtf8) {
  EXPECT_EQ(repair_utf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(repair_utf8(std::string("a\0b", 3)), "ab");
}

}  // namespace
}  // namespace ts::extractor
