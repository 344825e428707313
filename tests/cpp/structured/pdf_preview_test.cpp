/*
 * Tests parse_pdf_page_preview, which reads the extractor's JSON answer for one rendered PDF page
 * and accepts it only when it matches the requested digest, file name and page. preview assembles
 * the answer from strings, so each case changes one member of an otherwise coherent answer. The
 * cases separate three failures: text that is not valid JSON, JSON that does not match the
 * request, and output over kMaxPreviewOutput.
 */
#include "structured/pdf_preview.h"

#include <gtest/gtest.h>

namespace ts::structured {
namespace {

const std::string kSha(64, 'c');

std::string preview(const std::string& page = "3", const std::string& width = "800",
                    const std::string& image = "data:image/png;base64,iVBORw0KGgo=",
                    const std::string& extra = ",\"pageCount\":12") {
  // Default values: page 3, width 800, height 600, a PNG data URL and pageCount 12. These match
  // the request made in the loop below.
  return "{\"sha256\":\"" + kSha + "\",\"filename\":\"a.pdf\",\"page\":" + page +
         ",\"width\":" + width + ",\"height\":600,\"image\":\"" + image + "\"" + extra + "}";
}

TEST(PdfPreview, ChecksEveryMemberAgainstTheRequest) {
  struct Case {
    const char* label;
    std::string output;
    const char* error;
  } cases[] = {
      {"coherent", preview(), nullptr},
      {"extra member passes",
       preview("3", "800", "data:image/png;base64,AA", ",\"pageCount\":3,\"dpi\":96"), nullptr},
      {"width 4000", preview("3", "4000"), nullptr},
      {"width 4001", preview("3", "4001"), "Anteprima PDF incoerente con la fonte"},
      {"width 0", preview("3", "0"), "Anteprima PDF incoerente con la fonte"},
      {"page written 3.0", preview("3.0"), "Anteprima PDF incoerente con la fonte"},
      {"page with exponent", preview("3e0"), "Anteprima PDF incoerente con la fonte"},
      {"another page", preview("4"), "Anteprima PDF incoerente con la fonte"},
      {"another image type", preview("3", "800", "data:image/jpeg;base64,AA"),
       "Anteprima PDF incoerente con la fonte"},
      {"pageCount missing", preview("3", "800", "data:image/png;base64,AA", ""),
       "Anteprima PDF incoerente con la fonte"},
      {"pageCount below the page",
       preview("3", "800", "data:image/png;base64,AA", ",\"pageCount\":2"),
       "Anteprima PDF incoerente con la fonte"},
      {"negative width", preview("3", "-5"), "Anteprima PDF incoerente con la fonte"},
      {"not an object", "[]", "Anteprima PDF incoerente con la fonte"},
      {"not JSON", "{", "Risposta anteprima PDF non valida"},
      {"trailing text", preview() + "x", "Risposta anteprima PDF non valida"},
      {"over 8 MiB", preview() + std::string(kMaxPreviewOutput, ' '),
       "Anteprima PDF troppo grande"},
  };
  for (const auto& c : cases) {
    const auto r = parse_pdf_page_preview(c.output, kSha, "a.pdf", 3);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
    } else {
      EXPECT_TRUE(r.ok()) << c.label << ": " << (r.ok() ? "" : r.error());
    }
  }
}

// Both the digest and the file name must match with their letter case.
TEST(PdfPreview, ComparesTheDigestExactly) {
  std::string upper = preview();
  upper.replace(upper.find(kSha), 64, std::string(64, 'C'));
  EXPECT_FALSE(parse_pdf_page_preview(upper, kSha, "a.pdf", 3).ok());
  EXPECT_FALSE(parse_pdf_page_preview(preview(), kSha, "A.pdf", 3).ok());
}

}  // namespace
}  // namespace ts::structured
