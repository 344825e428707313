// Hostile documents end quickly with a clean refusal (or a harmless answer) and never a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "hostile_writer.h"
#include "office_writer.h"
#include "pdf_writer.h"
#include "program.h"

namespace ts::extractor::testing {
namespace {

using nlohmann::json;

void expect_refusal(const std::string& name, const std::string& bytes, const std::string& message) {
  ProgramRun run = extract(name, bytes);
  ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
  json answer = run.json();
  EXPECT_EQ(answer["status"], "error") << name;
  EXPECT_NE(answer["issues"][0]["message"].get<std::string>().find(message), std::string::npos)
      << name << ": " << answer["issues"].dump();
}

TEST(Hostile, ZipBombs) {
  // 300 MiB of zeros in one member: past what any one part may inflate to. Once with its size
  // declared, once claiming to be small.
  std::string zeros(300u << 20, '\0');
  std::string bomb = make_zip(
      {{"[Content_Types].xml", "<Types/>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\" r:id=\"r1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", zeros}});
  zeros.clear();
  zeros.shrink_to_fit();
  expect_refusal("bomba.xlsx", bomb, "oltre il limite di decompressione");

  // The declared size sits in the local header and in the central directory: patch both.
  std::string liar = bomb;
  std::uint32_t declared = 300u << 20, small = 1000;
  for (std::size_t at = 0; (at = liar.find(std::string_view(reinterpret_cast<char*>(&declared), 4),
                                           at)) != std::string::npos;)
    std::memcpy(liar.data() + at, &small, 4);
  expect_refusal("bugiarda.xlsx", liar, "oltre il limite di decompressione");

  // One worksheet part named four times: refused before any of them is inflated.
  for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{255} << 20}) {
    const HostileDocument aliased = xlsx_aliased_sheet(4, bytes);
    expect_refusal(aliased.name, aliased.bytes,
                   "Archivio del documento danneggiato: voci sovrapposte: più nomi dell'archivio "
                   "condividono gli stessi dati");
  }
}

// Documents that reference, repeat or declare far more than they hold: each gives its first
// cells and says where it stopped, or refuses, instead of materialising gigabytes.
TEST(Hostile, AmplifyingDocumentsStopAtTheirLimits) {
  struct Case {
    HostileDocument doc;
    const char* status;
    const char* message;  // in some issue
  } cases[] = {
      {xlsx_shared_string(), "ok", "celle del documento oltre il limite"},
      {xlsb_shared_string(), "ok", "celle del documento oltre il limite"},
      {ods_repeated_cell(1000), "ok", "celle del documento oltre il limite"},
      {ods_repeated_cell(), "error", "Risultato dell'estrazione oltre 24 MiB"},
      {ods_spaces(), "empty", "celle del documento oltre il limite"},
      {csv_empty_fields(), "empty", "Nessun testo o tabella"},
      {{"larga.csv", "a" + std::string(20000, ',') + "z\n1,2\n"}, "ok", "oltre 16384 colonne"},
      {{"celle.csv",
        [] {
          std::string row = "x";
          for (int i = 0; i < 999; ++i) row += ",x";
          std::string text;
          for (int i = 0; i < 3000; ++i) text += row + "\n";
          return text;
        }()},
       "ok",
       "oltre 2000000 celle"},
      {xls_sheet_records(), "ok", "19999 fogli non leggibili"},
      {compound_shared_chain(2000, 20000), "error", "File XLS danneggiato o non leggibile"},
      {docx_vertical_merge(), "ok", "celle del documento oltre il limite"},
  };
  for (const Case& c : cases) {
    ProgramRun run = extract(c.doc.name, c.doc.bytes);
    ASSERT_EQ(run.exit_code, 0) << c.doc.name << ": " << run.err;
    json answer = run.json();
    EXPECT_EQ(answer["status"], c.status) << c.doc.name;
    EXPECT_NE(answer["issues"].dump().find(c.message), std::string::npos)
        << c.doc.name << ": " << answer["issues"].dump();
    if (answer["status"] == "ok") EXPECT_FALSE(answer["tables"][0]["rows"].empty()) << c.doc.name;
  }
}

// Pages of a point each without text, by the thousand (120 bytes a page): refused as a PDF
// without readable text, none drawn for OCR; past 50,000 pages the rest is not read, and the
// answer says so.
TEST(Hostile, ThousandsOfTinyPagesWithoutText) {
  struct Case {
    int pages;
    const char* unread;
    const char* left_out;  // null: every page read
  } cases[] = {
      {2000, "e altre 1980 senza testo leggibile", nullptr},
      {50'003, "e altre 49980 senza testo leggibile",
       "Pagine da 50001 a 50003 non indicizzate: oltre il limite di 50000 pagine"},
  };
  for (const Case& c : cases) {
    ProgramRun run = extract("pagine.pdf", make_tiny_pages_pdf(c.pages));
    ASSERT_EQ(run.exit_code, 0) << c.pages << ": " << run.err;
    json answer = run.json();
    EXPECT_EQ(answer["status"], "error") << c.pages;
    EXPECT_EQ(answer["pageCount"], c.pages);
    const std::string issues = answer["issues"].dump();
    EXPECT_EQ(answer["issues"][0]["message"], "PDF senza testo leggibile") << issues;
    EXPECT_NE(issues.find(c.unread), std::string::npos) << issues;
    if (c.left_out)
      EXPECT_NE(issues.find(c.left_out), std::string::npos) << issues;
    else
      EXPECT_EQ(issues.find("non indicizzat"), std::string::npos) << issues;
  }
}

TEST(Hostile, EntityExpansionIsNeverExpanded) {
  std::string prolog = "<!DOCTYPE w:document [<!ENTITY a \"" + std::string(1000, 'a') + "\">";
  for (int i = 1; i < 10; ++i) {
    prolog += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) prolog += i == 1 ? "&a;" : "&e" + std::to_string(i - 1) + ";";
    prolog += "\">";
  }
  prolog += "]>";
  std::string docx = make_docx("<w:p><w:r><w:t>prima &e9; dopo</w:t></w:r></w:p>", prolog);
  ProgramRun run = extract("entita.docx", docx);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(run.out.size(), 10000u);
  json answer = run.json();
  EXPECT_EQ(answer["texts"][0]["content"], "prima  dopo");
}

TEST(Hostile, LoopingXlsSectorChain) {
  std::string xls = read_file(fixture("workbook.xls"));
  // Point the first FAT sector's first entry of the first stream at itself.
  std::uint32_t first_fat;
  std::memcpy(&first_fat, xls.data() + 76, 4);
  std::size_t fat_at = (first_fat + 1) * 512;
  // The directory's first sector loops onto itself.
  std::uint32_t dir_start;
  std::memcpy(&dir_start, xls.data() + 48, 4);
  std::memcpy(xls.data() + fat_at + 4 * dir_start, &dir_start, 4);
  expect_refusal("ciclo.xls", xls, "File XLS danneggiato");
}

TEST(Hostile, EncryptedOfficeDocuments) {
  // A password-protected OOXML file is a compound file holding "EncryptedPackage".
  std::string sealed = read_file(fixture("workbook.xls"));
  std::u16string name = u"EncryptedPackage";
  for (std::size_t at = 0; at + 128 <= sealed.size(); at += 128) {
    if (std::memcmp(sealed.data() + at, u"Workbook", 16) == 0) {
      std::memset(sealed.data() + at, 0, 64);
      std::memcpy(sealed.data() + at, name.data(), name.size() * 2);
      std::uint16_t length = static_cast<std::uint16_t>((name.size() + 1) * 2);
      std::memcpy(sealed.data() + at + 64, &length, 2);
      break;
    }
  }
  for (const char* file : {"protetto.xlsx", "protetto.docx", "protetto.xlsb"})
    expect_refusal(file, sealed, "protetto da password");

  // An encrypted OpenDocument file: a plain archive whose manifest describes the encryption.
  std::string ods = make_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
       {"META-INF/manifest.xml",
        R"(<manifest:manifest xmlns:manifest="m"><manifest:file-entry manifest:full-path="content.xml"><manifest:encryption-data manifest:checksum="x"/></manifest:file-entry></manifest:manifest>)"},
       {"content.xml", std::string("\x8f\x12\xaa\x03 cifrato", 11), false}});
  expect_refusal("protetto.ods", ods, "protetto da password");
}

TEST(Hostile, DamagedArchivesAndParts) {
  std::string good = make_docx("<w:p><w:r><w:t>ok</w:t></w:r></w:p>");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"troncato.docx", good.substr(0, good.size() / 2), "Archivio del documento danneggiato"},
      {"vuoto.xlsx", make_zip({{"a.txt", "x"}}), "non contiene un documento supportato"},
      {"xml rotto.docx", make_docx("<w:p><w:r><w:t>a</w:r></w:p>"), "Documento Word danneggiato"},
      {"senza fogli.xlsb",
       make_zip({{"xl/workbook.bin", std::string("\x9c\x01\xff\xff\xff\xff", 6)}}),
       "Nessun testo o tabella"},
  };
  for (const Case& c : cases) {
    ProgramRun run = extract(c.name, c.bytes);
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    json answer = run.json();
    EXPECT_NE(answer["status"], "ok") << c.name;
    EXPECT_NE(answer["issues"][0]["message"].get<std::string>().find(c.message), std::string::npos)
        << c.name << ": " << answer["issues"].dump();
  }
}

}  // namespace
}  // namespace ts::extractor::testing
