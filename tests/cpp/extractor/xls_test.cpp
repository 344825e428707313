// The compound-file container and the BIFF record reader, driven directly.
#include <gtest/gtest.h>

#include <cstring>

#include "extractor/biff_records.h"
#include "extractor/compound_file.h"
#include "support/zip_writer.h"
#include "xls_writer.h"

namespace ts::extractor {
namespace {

using testing::biff_bof;
using testing::biff_boundsheet;
using testing::biff_eof;
using testing::biff_number;
using testing::biff_record;
using testing::make_compound_file;
using ts::testing::put16;
using ts::testing::put32;

TEST(CompoundFile, ReadsRootStreamsThroughFatAndDifat) {
  // 8 MiB needs more FAT sectors than the header lists: the rest come from the DIFAT chain.
  std::string large(8u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>(i / 4096);
  const std::string small = "poche parole";
  const std::string file = make_compound_file({{u"Workbook", large}, {u"Altro", small}});
  Result<CompoundFile> cf = CompoundFile::open(file);
  ASSERT_TRUE(cf.ok()) << cf.error();
  EXPECT_EQ(cf->read_stream(u"Workbook"), large);
  EXPECT_EQ(cf->read_stream(u"WORKBOOK"), large);  // names compare without ASCII case
  EXPECT_EQ(cf->read_stream(u"Altro").substr(0, small.size()), small);
  EXPECT_FALSE(cf->has_stream(u"Book"));
  EXPECT_EQ(cf->read_stream(u"Book"), "");
}

TEST(CompoundFile, BrokenStructuresAreRefused) {
  const std::string good = make_compound_file({{u"Workbook", std::string(10000, 'w')}});
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string b = good;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  std::uint32_t first_fat;
  std::memcpy(&first_fat, good.data() + 76, 4);
  const std::size_t fat_at = (first_fat + 1) * 512;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"too short", good.substr(0, 300)},
      {"sector size", patched(28, 0x000AFFFE)},
      {"more FAT sectors than the file has", patched(44, 100000)},
      {"directory outside the file", patched(48, 99999)},
      {"stream chain loops", patched(fat_at, 0)},  // the stream's first sector points at itself
      {"stream chain meets a free sector", patched(fat_at + 4, 0xFFFFFFFF)},
  };
  for (const Case& c : cases) EXPECT_FALSE(CompoundFile::open(c.bytes).ok()) << c.name;
}

TEST(CompoundFile, EntriesSharingOneChainAreCheckedOnce) {
  // Every entry follows the same chain: a check per entry would walk it thousands of times.
  const std::string file = testing::make_shared_chain_compound_file(3000, 20000);
  Result<CompoundFile> cf = CompoundFile::open(file);
  ASSERT_TRUE(cf.ok()) << cf.error();
  EXPECT_EQ(cf->read_stream(u"S2999"), std::string(20000 * 512, 'x'));
}

Extraction read(const std::string& stream) {
  Extraction out;
  read_biff_workbook(stream, out, Budget());
  return out;
}

std::string globals_then(const std::vector<std::string>& sheet_names,
                         const std::vector<std::string>& sheets, const std::string& extra = "") {
  // Sheet offsets depend on the globals' size, which the offsets do not change.
  std::string globals = biff_bof(0x0005) + extra;
  for (const std::string& name : sheet_names) globals += biff_boundsheet(name, 0);
  globals += biff_eof();
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = static_cast<std::uint32_t>(globals.size());
  for (const std::string& s : sheets) {
    offsets.push_back(at);
    at += static_cast<std::uint32_t>(s.size());
  }
  std::string out = biff_bof(0x0005) + extra;
  for (std::size_t i = 0; i < sheet_names.size(); ++i)
    out += biff_boundsheet(sheet_names[i], i < offsets.size() ? offsets[i] : offsets.front());
  out += biff_eof();
  for (const std::string& s : sheets) out += s;
  return out;
}

TEST(Biff, SubstreamsAreReadOnceEach) {
  const std::string chart = biff_bof(0x0020) + biff_number(0, 0, 99) + biff_eof();
  const std::string first =
      biff_bof(0x0010) + biff_number(0, 0, 1) + chart + biff_number(1, 0, 2) + biff_eof();
  const std::string second = biff_bof(0x0010) + biff_number(0, 0, 3) + biff_eof();
  // The third sheet record points at the first sheet again, the fourth into the globals.
  std::string stream = globals_then({"Uno", "Due", "Tre", "Quattro"}, {first, second});
  std::uint32_t into_globals = 2;
  const std::size_t fourth = stream.find("Quattro") - 4 - 8;  // its offset field
  std::memcpy(stream.data() + fourth + 4, &into_globals, 4);
  Extraction out = read(stream);
  ASSERT_FALSE(out.refusal) << *out.refusal;
  ASSERT_EQ(out.tables.size(), 2u);
  // The chart's cell nested inside the first sheet is not the sheet's.
  EXPECT_EQ(out.tables[0].rows, (std::vector<Row>{{Cell("1")}, {Cell("2")}}));
  EXPECT_EQ(out.tables[1].origin.sheet, "Due");
  ASSERT_EQ(out.issues.size(), 1u);
  EXPECT_EQ(out.issues[0].message, "2 fogli non leggibili: posizione non valida nel file");
}

TEST(Biff, SheetsWithoutEofStopAtTheNextPartAlreadyRead) {
  // The second sheet has no EOF and runs into the first: it stops there.
  const std::string first = biff_bof(0x0010) + biff_number(0, 0, 1) + biff_eof();
  const std::string second = biff_bof(0x0010) + biff_number(0, 0, 2);
  std::string stream = globals_then({"Uno", "Due"}, {second, first});
  // Swap the two sheet records' offsets so that "Uno" is read first.
  const std::size_t uno = stream.find("Uno") - 4 - 8, due = stream.find("Due") - 4 - 8;
  std::uint32_t a, b;
  std::memcpy(&a, stream.data() + uno + 4, 4);
  std::memcpy(&b, stream.data() + due + 4, 4);
  std::memcpy(stream.data() + uno + 4, &b, 4);
  std::memcpy(stream.data() + due + 4, &a, 4);
  Extraction out = read(stream);
  ASSERT_EQ(out.tables.size(), 2u);
  EXPECT_EQ(out.tables[0].rows, std::vector<Row>{{Cell("1")}});
  EXPECT_EQ(out.tables[1].rows, std::vector<Row>{{Cell("2")}});
}

TEST(Biff, RefusalsAndOlderVersions) {
  EXPECT_EQ(*read("not a workbook").refusal, "File XLS danneggiato o non leggibile");
  std::string filepass;
  put16(filepass, 1);
  EXPECT_EQ(*read(globals_then({}, {}, biff_record(0x002F, filepass))).refusal,
            "Cartella di lavoro protetta da password: non indicizzabile");

  // Excel 95: BIFF5 records, texts in the workbook's code page (here Cyrillic, 1251).
  auto bof5 = [](std::uint16_t type) {
    std::string b;
    put16(b, 0x0500);
    put16(b, type);
    put32(b, 0);
    return biff_record(0x0809, b);
  };
  std::string code_page;
  put16(code_page, 1251);
  const std::string name = "\xCB\xE8\xF1\xF2";  // "Лист"
  std::string label;
  put16(label, 0);
  put16(label, 0);
  put16(label, 15);
  put16(label, 6);
  label += "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
  const std::string sheet =
      bof5(0x0010) + biff_record(0x0204, label) + biff_number(1, 0, 2.5) + biff_eof();
  auto globals = [&](std::uint32_t offset) {
    std::string bs;
    put32(bs, offset);
    bs.push_back(0);
    bs.push_back(0);
    bs.push_back(static_cast<char>(name.size()));
    return bof5(0x0005) + biff_record(0x0042, code_page) + biff_record(0x0085, bs + name) +
           biff_eof();
  };
  Extraction out = read(globals(static_cast<std::uint32_t>(globals(0).size())) + sheet);
  ASSERT_FALSE(out.refusal) << *out.refusal;
  ASSERT_EQ(out.tables.size(), 1u);
  EXPECT_EQ(out.tables[0].origin.sheet, "Лист");
  EXPECT_EQ(out.tables[0].rows, (std::vector<Row>{{Cell("Привет")}, {Cell("2.5")}}));
}

}  // namespace
}  // namespace ts::extractor
