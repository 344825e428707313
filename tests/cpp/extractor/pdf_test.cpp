// PDF text per page, OCR of scanned pages, page previews and hostile PDFs, through the program.
#include <gtest/gtest.h>

#include <fstream>

#include "extractor/pdf.h"
#include "extractor/pdf_document.h"
#include "pdf_writer.h"
#include "program.h"
#include "support/scratch_dir.h"

namespace ts::extractor::testing {
namespace {

// Decodes the standard base64 alphabet and skips every other character, the '=' padding included.
// Each character adds 6 bits to `value`; whenever 8 or more are held, the top 8 of them become one
// byte. For "TWE=", T (19) and W (22) give 12 bits, and 1238 >> 4 is 77, 'M'; E (4) brings 10
// bits, and (79236 >> 2) & 0xFF is 97, 'a'. The 2 bits left at the end are dropped. Left shifts
// drop only the high bits of `value`, and the byte is taken from its low bits.
std::string base64_decode(const std::string& in) {
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Reads four bytes at `at` as a big-endian unsigned number; the caller must make sure bytes `at`
// to `at + 3` exist.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// Three pages whose distinct lines let the tests tell which page a text or preview came from.
std::string three_pages() {
  return make_pdf({{{"Relazione annuale", "Primo capitolo"}},
                   {{"Secondo capitolo", "Bilancio consuntivo"}},
                   {{"Terzo capitolo"}}});
}

TEST(Pdf, TextOfEachPage) {
  ProgramRun run = extract("relazione.pdf", three_pages());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_EQ(answer["pageCount"], 3);
  ASSERT_EQ(answer["texts"].size(), 3u);
  const char* expected[] = {"Primo capitolo", "Bilancio consuntivo", "Terzo capitolo"};
  for (int i = 0; i < 3; ++i) {
    auto& text = answer["texts"][i];
    EXPECT_EQ(text["origin"]["type"], "page");
    EXPECT_EQ(text["origin"]["page"], i + 1);
    EXPECT_NE(text["content"].get<std::string>().find(expected[i]), std::string::npos);
  }
  // The first page's text must not hold the next page's heading, so page texts are not run
  // together.
  EXPECT_EQ(answer["texts"][0]["content"].get<std::string>().find("Secondo"), std::string::npos);
}

TEST(Pdf, PreviewOfAPageMatchesItsPng) {
  std::string pdf = three_pages();
  ProgramRun run = render("relazione.pdf", pdf, 2);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The whole answer, image included, stays within 8 MiB (8 << 20).
  ASSERT_LE(run.out.size(), 8u << 20);
  auto answer = run.json();
  EXPECT_EQ(answer["filename"], "relazione.pdf");
  EXPECT_EQ(answer["page"], 2);
  EXPECT_EQ(answer["pageCount"], 3);
  std::string image = answer["image"];
  ASSERT_EQ(image.rfind("data:image/png;base64,", 0), 0u);
  // 22 is the length of the "data:image/png;base64," prefix.
  std::string png = base64_decode(image.substr(22));
  // More than 24 bytes are needed for be32 to read offsets 16 to 23.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // In a PNG the 8-byte signature is followed by the IHDR chunk's 4-byte length and 4-byte type,
  // so its width is at offset 16 and its height at 20; they must match the sizes the answer
  // reports.
  EXPECT_EQ(be32(png, 16), answer["width"].get<std::uint32_t>());
  EXPECT_EQ(be32(png, 20), answer["height"].get<std::uint32_t>());
  // A4 at 150 dpi.
  EXPECT_EQ(answer["width"], 1240);
  // 595 × 842 points at 150/72 pixels per point give 1239.6 and 1754.2, rounded to 1240 and 1754.
  EXPECT_EQ(answer["height"], 1754);
}

TEST(Pdf, PagesOutOfRangeAreRefused) {
  std::string pdf = three_pages();
  // Pages count from 1: 0 comes before the first, 4 is one past the last of three, and 1000 is far
  // beyond.
  for (unsigned page : {0u, 4u, 1000u}) {
    ProgramRun run = render("relazione.pdf", pdf, page);
    EXPECT_NE(run.exit_code, 0) << page;
    EXPECT_TRUE(run.out.empty()) << page;
    EXPECT_NE(run.err.find("inesistente"), std::string::npos) << run.err;
  }
}

TEST(Pdf, PreviewOfAHugePageStaysWithinBounds) {
  PdfPage poster{{"Manifesto"}};
  poster.width = 14400;  // 200 inches: 30000 pixels at 150 dpi
  poster.height = 100;
  ProgramRun run = render("poster.pdf", make_pdf({poster}), 1);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  // The 30000-pixel width is held to at most 4000, and the height of 100 points is never reduced
  // to zero pixels.
  EXPECT_LE(answer["width"].get<int>(), 4000);
  EXPECT_GE(answer["height"].get<int>(), 1);
}

TEST(Pdf, RotatedPageIsReadAndShownUpright) {
  PdfPage page{{"Pagina ruotata di novanta gradi"}};
  // The page is stored upright and carries a 90-degree rotation, so its text must still be read
  // and its preview must swap width and height.
  page.rotate = 90;
  std::string pdf = make_pdf({page});
  ProgramRun run = extract("ruotata.pdf", pdf);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  EXPECT_NE(answer["texts"][0]["content"].get<std::string>().find("Pagina ruotata"),
            std::string::npos);
  ProgramRun shown = render("ruotata.pdf", pdf, 1);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  auto preview = shown.json();
  EXPECT_EQ(preview["width"], 1754);  // landscape once turned
  EXPECT_EQ(preview["height"], 1240);
}

TEST(Pdf, ScannedPageIsReadByOcr) {
  std::string text_pdf = make_pdf({{{"FATTURA NUMERO 4521", "Totale dovuto euro 1250"}}});
  PdfPage scanned;
  scanned.scan = scan_of(text_pdf, 0, 200);
  std::string pdf = make_pdf({{{"Pagina con testo"}}, scanned});
  ProgramRun run = extract("scansione.pdf", pdf);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  ASSERT_EQ(answer["texts"].size(), 2u);
  EXPECT_EQ(answer["texts"][1]["method"], "ocr");
  std::string read = answer["texts"][1]["content"];
  EXPECT_NE(read.find("FATTURA"), std::string::npos) << read;
  EXPECT_NE(read.find("4521"), std::string::npos) << read;

  // Without OCR data the page is named in an issue; the text page still counts.
  RunOptions no_ocr;
  // A directory that does not exist, so no OCR data can be found.
  no_ocr.env["TESSARY_OCR_ROOT"] = "/nonexistent";
  ProgramRun without = extract("scansione.pdf", pdf, no_ocr);
  ASSERT_EQ(without.exit_code, 0) << without.err;
  auto partial = without.json();
  EXPECT_EQ(partial["status"], "ok");
  // Only the text page is answered; the scanned page is named in the issue instead.
  EXPECT_EQ(partial["texts"].size(), 1u);
  EXPECT_EQ(partial["issues"][0]["message"], "Pagina 2 senza testo e dati OCR non disponibili");

  // With no text page left to answer, the document is refused as a whole instead of getting a
  // partial answer.
  ProgramRun only_scan = extract("solo.pdf", make_pdf({scanned}), no_ocr);
  auto refused = only_scan.json();
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["issues"][0]["message"], "PDF senza testo: dati OCR non disponibili");
}

// A page too small to hold a line OCR can read is not drawn for it; a small page that can hold
// one still is. OCR data that cannot be loaded tells which pages were drawn: only a drawn page
// finds it missing.
TEST(Pdf, OnlyPagesThatCanHoldReadableTextAreDrawnForOcr) {
  // A model file that exists but holds no model, so the error comes up only when OCR is actually
  // tried on a drawn page.
  ts::testing::ScratchDir broken("ts-ocr");
  std::ofstream(broken / "ita.traineddata") << "non è un modello";
  RunOptions broken_ocr;
  broken_ocr.env["TESSARY_OCR_ROOT"] = broken.path();
  struct Case {
    double side;  // points
    const char* refusal;
  } cases[] = {
      {1, "PDF senza testo leggibile"},
      {3.5, "PDF senza testo leggibile"},
      {20, "PDF senza testo: dati OCR non disponibili"},
  };
  // Squares of 1 and 3.5 points are never drawn and end as "no readable text"; squares of 20
  // points are drawn, try the broken model, and end as "OCR data not available".
  for (const Case& c : cases) {
    ProgramRun run = extract("quadrati.pdf", make_tiny_pages_pdf(3, c.side), broken_ocr);
    ASSERT_EQ(run.exit_code, 0) << c.side << ": " << run.err;
    auto answer = run.json();
    EXPECT_EQ(answer["status"], "error") << c.side;
    EXPECT_EQ(answer["issues"][0]["message"], c.refusal) << c.side;
  }

  // 4 pt type on a strip 5.5 pt high, about the least OCR reads.
  PdfPage strip;
  strip.width = 60;
  strip.height = 5.5;
  strip.texts = {{1, 4.4, "FATTURA 4521", 4}};
  PdfPage scanned;
  // The scanned page takes the strip's own 60 × 5.5 point size, so the page judged is that thin
  // strip.
  scanned.scan = scan_of(make_pdf({strip}), 0, 300);
  scanned.width = strip.width;
  scanned.height = strip.height;
  ProgramRun run = extract("striscia.pdf", make_pdf({scanned}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  ASSERT_EQ(answer["status"], "ok") << answer["issues"].dump();
  EXPECT_EQ(answer["texts"][0]["method"], "ocr");
  EXPECT_NE(answer["texts"][0]["content"].get<std::string>().find("4521"), std::string::npos)
      << answer["texts"][0]["content"];
}

// OCR ends with the run's time: a scanned page begun with little time left is not read on past
// it, where the run would be stopped before its answer is written.
TEST(Pdf, OcrEndsWithTheRunsTime) {
  PdfPage text;
  for (int i = 1; i <= 40; ++i)
    text.lines.push_back("Riga " + std::to_string(i) +
                         " di una pagina scansionata piena di parole");
  PdfPage scanned;
  scanned.scan = scan_of(make_pdf({text}), 0, 300);
  const std::string pdf = make_pdf({scanned});
  // Recognising forty lines takes seconds.
  Extraction out = read_pdf(pdf, ocr_root(), Budget(std::chrono::milliseconds(200)));
  EXPECT_TRUE(out.texts.empty());
  ASSERT_FALSE(out.issues.empty());
  EXPECT_EQ(out.issues[0].message, "Tempo di estrazione esaurito: pagine da 1 non indicizzate");
}

// A page's time runs from its text pass on: a page whose text pass spent it is not drawn for OCR
// as well.
TEST(Pdf, APageWhoseTimeIsSpentIsNeitherReadNorDrawn) {
  const std::string pdf = three_pages();  // outlives the document, as it must
  auto doc = PdfDocument::open(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error();
  PageBudget spent;
  // The page budget's start is moved 4 seconds into the past, beyond the 3-second page limit named
  // in the error.
  spent.start -= std::chrono::seconds(4);
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ((*doc)->read(page, spent).error(), "elaborazione oltre il limite di 3 secondi");
    EXPECT_EQ((*doc)->draw(page, 72, PageColors::Gray, spent).error(),
              "elaborazione oltre il limite di 3 secondi");
    // A budget that starts now, on the same page, shows that the refusal came from the spent time
    // and not from the page itself.
    const PageBudget fresh;
    EXPECT_TRUE((*doc)->read(page, fresh).ok());
    EXPECT_TRUE((*doc)->draw(page, 72, PageColors::Gray, fresh).ok());
  }
}

TEST(Pdf, HostileFilesEndQuicklyWithARefusalOrText) {
  struct Case {
    const char* name;
    std::string pdf;
    // With no message, the test asks only for exit code 0 and does not check the answer's status.
    const char* message;  // null: any clean answer
  } cases[] = {
      {"looping cross reference", make_pdf({{{"Ciclo"}}}, {.looping_xref = true}), nullptr},
      {"encrypted", make_pdf({{{"Segreto"}}}, {.encrypted = true}),
       "PDF protetto da password: non indicizzabile"},
      {"truncated", three_pages().substr(0, 300), nullptr},
      {"garbage after the header", "%PDF-1.7\n" + std::string(100000, '\x9c'),
       "PDF danneggiato o non leggibile"},
  };
  for (const Case& c : cases) {
    ProgramRun run = extract("ostile.pdf", c.pdf);
    // Every hostile file, refused or not, ends with exit code 0 and an answer.
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    auto answer = run.json();
    if (c.message) {
      EXPECT_EQ(answer["status"], "error") << c.name;
      EXPECT_EQ(answer["issues"][0]["message"], c.message) << c.name;
    }
    ProgramRun preview = render("ostile.pdf", c.pdf, 1);
    // The preview of a refused file fails too, and it gives the same reason on standard error.
    if (c.message) {
      EXPECT_NE(preview.exit_code, 0) << c.name;
      EXPECT_NE(preview.err.find(c.message), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace ts::extractor::testing
