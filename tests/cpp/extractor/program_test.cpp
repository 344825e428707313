// The program's contract with the back end: command line, standard input read to its end, exit
// codes, and an answer that names the file and the digest of the bytes received.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "program.h"

namespace ts::extractor::testing {
namespace {

// Hashes with OpenSSL's EVP_Digest into 32 bytes and writes each byte as two lowercase hex digits,
// high half first: 0xAB becomes "ab". This gives a 64-character digest to compare with the answer.
std::string sha256(const std::string& bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char c : d) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

const std::string kCsv = "Nome;Importo\r\nRossi;12,5\r\nBianchi;3\r\n";

TEST(Program, AnswerNamesTheFileAndTheDigestOfTheInput) {
  ProgramRun run = extract("Spese 2024.csv", kCsv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  EXPECT_EQ(answer["filename"], "Spese 2024.csv");
  EXPECT_EQ(answer["sha256"], sha256(kCsv));
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_FALSE(run.write_failed);
}

TEST(Program, BadCommandLinesAreUsageErrorsAfterReadingTheInput) {
  // 4 MiB is more than a pipe holds, so the program must read standard input to its end even when
  // it refuses the command line. Otherwise the writer would block or fail, and write_failed would
  // show it.
  const std::string big(4 << 20, 'x');  // more than a pipe holds
  // Cases: no arguments, a flag with no value, an unknown flag, a render with no page, a page with
  // no render, a negative page, a page with a plus sign, a page too large to fit, and a repeated
  // filename.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--filename"},
      {"--filename", "a.csv", "--verbose"},
      {"--filename", "a.pdf", "--render-pdf-page"},
      {"--filename", "a.pdf", "--page", "2"},
      {"--filename", "a.pdf", "--render-pdf-page", "--page", "-1"},
      {"--filename", "a.pdf", "--render-pdf-page", "--page", "+2"},
      {"--filename", "a.pdf", "--render-pdf-page", "--page", "99999999999"},
      {"--filename", "a.csv", "--filename", "b.csv"},
  };
  for (const auto& args : cases) {
    ProgramRun run = run_program(extractor_program(), args, big);
    std::string shown;
    for (auto& a : args) shown += a + " ";
    EXPECT_EQ(run.exit_code, 2) << shown;
    EXPECT_NE(run.err.find("uso: ts-extractor"), std::string::npos) << shown;
    EXPECT_FALSE(run.write_failed) << shown;
    EXPECT_TRUE(run.out.empty()) << shown;
  }
}

TEST(Program, ReadsASlowWriterToTheEnd) {
  std::string csv = "a,b\n";
  for (int i = 0; i < 200; ++i) csv += std::to_string(i) + ",valore " + std::to_string(i) + "\n";
  RunOptions slow;
  // The input arrives in 97-byte pieces with 5 ms between them, so one read never gets it whole.
  slow.chunk = 97;
  slow.pause = std::chrono::milliseconds(5);
  ProgramRun run = extract("lento.csv", csv, slow);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = run.json();
  EXPECT_EQ(answer["sha256"], sha256(csv));
  // 201 rows: the "a,b" header plus the 200 written in the loop.
  EXPECT_EQ(answer["tables"][0]["rows"].size(), 201u);
}

TEST(Program, RefusalsAreAnswersWithAReason) {
  struct Case {
    const char* filename;
    std::string input;
    const char* message;
  } cases[] = {
      {"vuoto.csv", "", "Documento vuoto"},
      {"note.txt", "testo", "Formato di file non supportato dall'estrattore"},
      {"finto.pdf", "non sono un pdf", "Il file non è un PDF valido"},
      {"finto.xlsx", "a,b\n1,2\n", "Il file non è nel formato indicato dalla sua estensione"},
      {"pdf.csv", "%PDF-1.4\n", "Il file è un PDF salvato con un'altra estensione"},
      // 48 MiB are read; one byte more is refused, and the answer still names those bytes.
      {"limite.txt", std::string(50'331'648, 'a'),
       "Formato di file non supportato dall'estrattore"},
      {"oltre.csv", std::string(50'331'649, 'a'), "Documento oltre 48 MiB"},
  };
  for (const Case& c : cases) {
    ProgramRun run = extract(c.filename, c.input);
    ASSERT_EQ(run.exit_code, 0) << c.filename << run.err;
    auto answer = run.json();
    EXPECT_NE(answer["status"], "ok") << c.filename;
    EXPECT_EQ(answer["issues"][0]["message"], c.message) << c.filename;
    // The digest covers every byte received, including those of inputs refused for size or format.
    EXPECT_EQ(answer["sha256"], sha256(c.input)) << c.filename;
  }
}

TEST(Program, RandomBytesEndCleanlyInEveryFormat) {
  std::string noise;
  // A fixed seed makes the xorshift noise the same on every run.
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 300000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise.push_back(static_cast<char>(x));
  }
  for (const char* name :
       {"r.pdf", "r.csv", "r.tsv", "r.xls", "r.xlsx", "r.xlsm", "r.xlsb", "r.ods", "r.docx"}) {
    // Each of the 9 names is tried with the noise alone and behind each of three prefixes: 36
    // runs.
    for (const std::string& prefix :
         {std::string(), std::string("%PDF-1.7\n"), std::string("PK\x03\x04", 4),
          std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)}) {
      ProgramRun run = extract(name, prefix + noise);
      EXPECT_EQ(run.exit_code, 0) << name << " " << run.err;
      // The answer is parsed only after a clean exit, so a failed run reports one error instead of
      // a second one from parsing.
      if (run.exit_code == 0) {
        EXPECT_NO_THROW(run.json()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace ts::extractor::testing
