/*
 * Tests how an extractor's JSON reply about one file is judged. parse_extractor_result and
 * accept_extractor_answer must reach the same verdict with the same error text. On success, the
 * accepted text must equal the compact dump of the parsed value. A reply must fit the size limit,
 * be a single JSON object whose file name and digest match the expected ones, and either report ok
 * with a non-empty texts or tables array, or be a refusal whose message comes from its issues.
 * Further cases cover message length, key order, duplicate keys, nesting depth and which
 * extensions count as extractable.
 */
#include "structured/extractor_answer.h"
#include "platform/paths.h"
#include "structured/extensions.h"

#include <gtest/gtest.h>

namespace ts::structured {
namespace {

// A 64-character digest, the length of a SHA-256 written in hex.
const std::string kSha(64, 'a');

// Puts the members after the file name and digest, adding a comma only when there are members;
// answer("\"status\":\"ok\"") gives {"filename":"dati.xlsx","sha256":"aaa…","status":"ok"}.
std::string answer(const std::string& members) {
  return "{\"filename\":\"dati.xlsx\",\"sha256\":\"" + kSha + "\"" + (members.empty() ? "" : ",") +
         members + "}";
}

// Error texts are compared exactly because both readers must produce the same message. A repeated
// texts key keeps its last value, the empty array, so that reply has no content. Content that
// appears only inside a nested object does not count. A refusal takes the first issue whose
// message is a string, skipping a number, an object without a message, and a message that is not a
// string.
TEST(ExtractorAnswer, AcceptsOrRefusesByTheRules) {
  struct Case {
    const char* label;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"empty answer", "", "Dimensione risposta estrattore non valida"},
      {"not JSON", "{\"filename\":", "Risposta estrattore non valida"},
      {"second object after the first", answer("\"status\":\"ok\",\"texts\":[1]") + "{}",
       "Risposta estrattore non valida"},
      {"trailing line feed", answer("\"status\":\"ok\",\"texts\":[1]") + "\r\n\t ", nullptr},
      {"array at top level", "[1,2]", "Risultato estrattore non corrispondente al file"},
      {"upper-case digest",
       "{\"filename\":\"dati.xlsx\",\"sha256\":\"" + std::string(64, 'A') +
           "\",\"status\":\"ok\",\"texts\":[1]}",
       "Risultato estrattore non corrispondente al file"},
      {"path in place of the name",
       "{\"filename\":\"/k/dati.xlsx\",\"sha256\":\"" + kSha +
           "\",\"status\":\"ok\",\"texts\":[1]}",
       "Risultato estrattore non corrispondente al file"},
      {"filename not a string", "{\"filename\":1,\"sha256\":\"" + kSha + "\"}",
       "Risultato estrattore non corrispondente al file"},
      {"ok without content", answer("\"status\":\"ok\",\"tables\":[],\"texts\":[]"),
       "Nessun contenuto indicizzabile: indice precedente conservato"},
      {"ok with content of the wrong type",
       answer("\"status\":\"ok\",\"tables\":{\"a\":1},\"texts\":\"x\""),
       "Nessun contenuto indicizzabile: indice precedente conservato"},
      {"ok with one empty text", answer("\"status\":\"ok\",\"tables\":{},\"texts\":[\"\"]"),
       nullptr},
      {"ok with one table", answer("\"status\":\"ok\",\"tables\":[[]]"), nullptr},
      {"refusal: first usable issue",
       answer("\"status\":\"unsupported\",\"issues\":[3,{\"code\":1},{\"message\":7},{\"message\":"
              "\"Foglio protetto\"},"
              "{\"message\":\"secondo\"}]"),
       "Foglio protetto"},
      {"refusal without issues", answer("\"status\":\"failed\""), "Estrazione non riuscita"},
      {"refusal with issues not an array",
       answer("\"status\":\"failed\",\"issues\":{\"message\":\"x\"}"), "Estrazione non riuscita"},
      {"status missing", answer("\"texts\":[1]"), "Estrazione non riuscita"},
      {"status not a string", answer("\"status\":true,\"texts\":[1]"), "Estrazione non riuscita"},
      // Keys in order at every level, with what the compact writer must spell as the library
      // does: escapes, control characters, text outside ASCII, numbers of every kind.
      {"ordered, odd values",
       answer("\"status\":\"ok\",\"tables\":[{\"\":\"\\u0000\\u001f\\u007f\\\"\\\\\\/"
              "\\b\\f\\n\\r\\t\",\"a\":"
              "[1.50,-0,-7,1E2,0.1,18446744073709551615,-9223372036854775808,true,false,null],"
              "\"b\":{\"x\":\"\xC3\xA8\xE2\x82\xAC\\u00e8\\ud83d\\ude00\"}}],\"texts\":[]"),
       nullptr},
      {"ordered at the top, not inside",
       answer("\"status\":\"ok\",\"texts\":[{\"z\":1,\"a\":[{\"b\":1,\"a\":2}]}]"), nullptr},
      {"repeated key", answer("\"status\":\"ok\",\"texts\":[1],\"texts\":[]"),
       "Nessun contenuto indicizzabile: indice precedente conservato"},
      {"content only nested", answer("\"status\":\"ok\",\"x\":{\"tables\":[1]}"),
       "Nessun contenuto indicizzabile: indice precedente conservato"},
      {"content in texts only", answer("\"status\":\"ok\",\"tables\":[],\"texts\":[[]]"), nullptr},
  };
  for (const auto& c : cases) {
    // The expected name is a bare file name: a reply naming /k/dati.xlsx is refused even though
    // its last part matches.
    const auto r = parse_extractor_result(c.text, "dati.xlsx", kSha);
    // The one-pass writer decides alike and writes what the value's compact form is.
    const auto text = accept_extractor_answer(c.text, "dati.xlsx", kSha);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
      ASSERT_FALSE(text.ok()) << c.label;
      EXPECT_EQ(text.error(), c.error) << c.label;
    } else {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      ASSERT_TRUE(text.ok()) << c.label << ": " << text.error();
      // Comparing with dump() checks that key order, the choice among duplicate keys and the
      // spelling of numbers all agree byte for byte.
      EXPECT_EQ(*text, r->dump()) << c.label;
    }
  }
}

TEST(ExtractorAnswer, SizeBoundsAreOneByteTo24MiB) {
  // Exactly 24 MiB of a valid answer padded with blanks is read; one byte more is refused unread.
  std::string text = answer("\"status\":\"ok\",\"texts\":[1]");
  // kMaxExtractorOutput is the 24 MiB limit. Blanks after the object are allowed, so the padded
  // text is still a valid reply.
  text.resize(kMaxExtractorOutput, ' ');
  EXPECT_TRUE(parse_extractor_result(text, "dati.xlsx", kSha).ok());
  text.push_back(' ');
  const auto r = parse_extractor_result(text, "dati.xlsx", kSha);
  ASSERT_FALSE(r.ok());
  // This is the same message an empty reply gets, since both sizes fall outside the range of 1
  // byte to the limit.
  EXPECT_EQ(r.error(), "Dimensione risposta estrattore non valida");
}

TEST(ExtractorAnswer, IssueMessageIsCutTo240Characters) {
  // 300 characters, each two bytes in UTF-8: the cut counts characters, never splits one.
  std::string message;
  for (int i = 0; i < 300; ++i) message += "\xC3\xA8";  // è
  const auto r = parse_extractor_result(
      answer("\"status\":\"x\",\"issues\":[{\"message\":\"" + message + "\"}]"), "dati.xlsx", kSha);
  ASSERT_FALSE(r.ok());
  // 240 characters of two bytes each come to 480 bytes, so the expected message is the first 480
  // bytes.
  EXPECT_EQ(r.error(), message.substr(0, 480));
}

TEST(ExtractorAnswer, KeepsTheValueWithSortedKeysLastDuplicateAndPlainNumbers) {
  const auto r = parse_extractor_result(
      "{\"texts\":[{\"z\":1,\"a\":1.50}],\"status\":\"ok\",\"filename\":\"dati.xlsx\",\"sha256\":"
      "\"" +
          kSha + "\",\"tables\":[],\"extra\":1,\"extra\":2}",
      "dati.xlsx", kSha);
  ASSERT_TRUE(r.ok()) << r.error();
  // Keys come out sorted at every level, the second "extra" wins, and 1.50 is written as 1.5.
  EXPECT_EQ(r->dump(), "{\"extra\":2,\"filename\":\"dati.xlsx\",\"sha256\":\"" + kSha +
                           "\",\"status\":\"ok\",\"tables\":[],\"texts\":[{\"a\":1.5,\"z\":1}]}");
}

TEST(ExtractorAnswer, DeepNestingIsRefusedNotRecursedInto) {
  // 100000 levels lie beyond the depth limit, so both readers refuse the reply as invalid JSON.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto r = parse_extractor_result(answer("\"status\":\"ok\",\"texts\":[" + deep + "]"),
                                        "dati.xlsx", kSha);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Risposta estrattore non valida");
  // Nesting within the cap is fine.
  EXPECT_EQ(accept_extractor_answer(answer("\"status\":\"ok\",\"texts\":[" + deep + "]"),
                                    "dati.xlsx", kSha)
                .error(),
            "Risposta estrattore non valida");
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_extractor_result(answer("\"status\":\"ok\",\"texts\":[" + shallow + "]"),
                                     "dati.xlsx", kSha)
                  .ok());
}

// The extension is what follows the last dot of the final path part, compared without regard to
// case. A name made only of a dot and the extension, a trailing slash, a folder named like a file,
// or bytes that are not UTF-8 give no match, while a.tar.pdf and ..pdf do match.
TEST(StructuredExtensions, DecideWhichDocumentsAreStructured) {
  struct Case {
    const char* path;
    bool extractable;
    bool pdf;
  } cases[] = {
      {"/k/a.pdf", true, true},       {"/k/a.PdF", true, true},     {"/k/a.csv", true, false},
      {"/k/a.TSV", true, false},      {"/k/a.xls", true, false},    {"/k/a.ods", true, false},
      {"/k/a.xlsx", true, false},     {"/k/a.XLSM", true, false},   {"/k/a.xlsb", true, false},
      {"/k/a.docx", true, false},     {"/k/a.txt", false, false},   {"/k/a.md", false, false},
      {"/k/.pdf", false, false},      {"/k/a", false, false},       {"/k/a.pdf/", false, false},
      {"/k/a.tar.pdf", true, true},   {"/k/x.pdf/a", false, false}, {"/k/a.\xff\xfe", false, false},
      {"/k/a.pdf.bak", false, false}, {"/k/..pdf", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_extractable_extension(c.path), c.extractable) << c.path;
    // is_pdf_extension receives the extension taken by platform::path_extension, not the whole
    // path, so this line checks both functions together.
    EXPECT_EQ(is_pdf_extension(platform::path_extension(c.path)), c.pdf) << c.path;
  }
}

}  // namespace
}  // namespace ts::structured
