/*
 * Table-driven tests for extract_docx_text, which takes the bytes of a DOCX archive and returns
 * either the document text or an error message. Archives are built in memory with the fixture's
 * make_docx, make_docx_from_xml and make_zip. make_zip can set the compression method, the
 * declared size, the CRC, encryption, ZIP64 and an entry that aliases another. The cell, row and
 * table helpers only wrap their argument in the matching element. One test covers text layout, XML
 * reference handling, refused XML constructs and damaged archives; the other probes the inclusive
 * size cap kDocumentXmlLimit on word/document.xml.
 */
#include "knowledge/docx_text.h"
#include "knowledge_fixture.h"

#include <gtest/gtest.h>

namespace ts::knowledge {
namespace {

using testing::document_xml;
using testing::make_docx;
using testing::make_docx_from_xml;
using testing::make_zip;
using testing::para;

std::string cell(const std::string& inner) {
  return "<w:tc>" + inner + "</w:tc>";
}
std::string row(const std::string& inner) {
  return "<w:tr>" + inner + "</w:tr>";
}
std::string table(const std::string& inner) {
  return "<w:tbl>" + inner + "</w:tbl>";
}

// One table row: a label printed on failure, the archive bytes, whether extraction should succeed,
// and the expected value.
struct Case {
  const char* what;
  std::string docx;
  bool ok;
  std::string expected;  // the text, or the message (a prefix of it for reader texts)
};

// Layout shown by the cases: paragraphs are joined by newlines, cells of a row by a tab, and
// paragraphs inside a cell by a space. w:br and w:cr give newlines and w:tab a tab. Blanks and
// tabs are kept, but newlines at the start and end are trimmed. For example, "a", two empty
// paragraphs and "b" give "a\n\nb". Deleted text, field instructions and CDATA are dropped, while
// text inside hyperlinks and both branches of alternate content is kept.
TEST(DocxText, ExtractionTable) {
  // Inside w:t, the five predefined entities and decimal or hex references are decoded, and any
  // other named entity fails. The same unknown entity outside w:t, in w:instrText, passes
  // silently. A reference to U+0000 or to a surrogate is refused. CR and CRLF inside text become a
  // single newline.
  const Case cases[] = {
      {"paragraphs", make_docx(para("uno") + para("due")), true, "uno\ndue"},
      {"two-cell row", make_docx(table(row(cell(para("a")) + cell(para("b"))))), true, "a\tb"},
      {"cell with two paragraphs", make_docx(table(row(cell(para("x") + para("y")))) + para("z")),
       true, "x y\nz"},
      {"cell text ending in a blank", make_docx(table(row(cell(para("a ")))) + para("z")), true,
       "a \nz"},
      {"nested table",
       make_docx(table(row(cell(para("p1") + table(row(cell(para("i1")) + cell(para("i2")))) +
                                para("p2")))) +
                 para("end")),
       true, "p1 i1\ti2\np2\n\nend"},
      {"empty paragraphs", make_docx(para("a") + "<w:p/><w:p></w:p>" + para("b")), true, "a\n\nb"},
      {"breaks and tabs",
       make_docx(
           "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t><w:cr/></w:r></w:p>"),
       true, "a\nb\tc"},
      {"tab stop definition",
       make_docx("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" "
                 "w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"),
       true, "\tx"},
      {"references inside w:t", make_docx(para("&amp;&#65;&#x41;&lt;&gt;&apos;&quot;")), true,
       "&AA<>'\""},
      {"unknown entity inside w:t", make_docx(para("&nbsp;")), false,
       "Entita' XML non supportata: nbsp"},
      {"unknown entity outside w:t",
       make_docx("<w:p><w:instrText>&nbsp;</w:instrText></w:p>" + para("ok")), true, "\nok"},
      {"bad character reference", make_docx(para("&#0;")), false, "Riferimento XML: "},
      {"surrogate reference", make_docx(para("&#xD800;")), false, "Riferimento XML: "},
      {"deleted and field text ignored",
       make_docx("<w:p><w:r><w:delText>old</w:delText><w:instrText>PAGE</w:instrText><w:t>new</"
                 "w:t></w:r></w:p>"),
       true, "new"},
      {"CDATA not taken", make_docx("<w:p><w:r><w:t>a<![CDATA[hidden]]>b</w:t></w:r></w:p>"), true,
       "ab"},
      {"text nested in hyperlink",
       make_docx("<w:p><w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>"), true, "link"},
      {"alternative content twice",
       make_docx("<w:p><mc:AlternateContent><mc:Choice>" + para("v") + "</mc:Choice><mc:Fallback>" +
                 para("v") + "</mc:Fallback></mc:AlternateContent></w:p>"),
       true, "v\nv"},
      {"white space kept",
       make_docx("<w:p><w:r><w:t xml:space=\"preserve\">  a\t</w:t></w:r></w:p><w:p></w:p>"), true,
       "  a\t"},
      {"carriage returns", make_docx("<w:p><w:r><w:t>a\r\nb\rc</w:t></w:r></w:p>"), true,
       "a\nb\nc"},
      {"end tag with trailing blank", make_docx("<w:p ><w:r><w:t>a</w:t ></w:r></w:p >"), true,
       "a"},
      {"DTD before the root",
       make_docx_from_xml("<!DOCTYPE w:document [<!ENTITY x \"y\">]>" + document_xml(para("a"))),
       false, "DTD non consentito nei DOCX"},
      {"other prefix",
       make_docx_from_xml(
           "<x:document><x:body><x:p><x:r><x:t>a</x:t></x:r></x:p></x:body></x:document>"),
       false, "Corpo del documento mancante o incompleto"},
      {"empty body element", make_docx_from_xml("<w:document><w:body/></w:document>"), false,
       "Corpo del documento mancante o incompleto"},
      {"body never closed", make_docx_from_xml("<w:document><w:body>" + para("a")), false,
       "Corpo del documento mancante o incompleto"},
      {"only white space", make_docx(para(" ") + para("\t") + "<w:p></w:p>"), false,
       "Nessun testo estraibile dal DOCX"},
      {"blanks kept, newlines trimmed",
       make_docx(para("  a\t") + "<w:p/>" + "<w:p></w:p><w:p></w:p>"), true, "  a\t"},
      {"-- in a comment", make_docx("<!-- a -- b -->" + para("a")), false,
       "Errore XML: '--' dentro un commento"},
      {"mismatched end tag", make_docx("<w:p><w:r><w:t>a</w:r></w:p>"), false,
       "Errore XML: tag di chiusura"},
      {"ampersand without semicolon", make_docx(para("a & b")), false, "Errore XML: '&' senza ';'"},
      {"invalid UTF-8", make_docx(para("\xff")), false,
       "Errore XML: il documento non è UTF-8 valido"},
      {"not a zip", std::string("PK nothing here"), false, "Archivio DOCX non valido: "},
      {"no document part", make_zip({{"word/other.xml", "<a/>"}}), false,
       "DOCX privo di word/document.xml"},
      {"name differs in case", make_zip({{"Word/Document.xml", document_xml(para("a"))}}), false,
       "DOCX privo di word/document.xml"},
      {"method 12", make_zip({{"word/document.xml", document_xml(para("a")), 12}}), false,
       "DOCX privo di word/document.xml"},
      {"encrypted", make_zip({{"word/document.xml", document_xml(para("a")), 8, -1, -1, true}}),
       false, "DOCX privo di word/document.xml"},
      {"bad CRC", make_zip({{"word/document.xml", document_xml(para("a")), 8, -1, 77}}), false,
       "Lettura XML fallita: "},
      {"ZIP64 archive", make_zip({{"word/document.xml", document_xml(para("a"))}}, true), true,
       "a"},
      {"stored member", make_zip({{"word/document.xml", document_xml(para("a")), 0}}), true, "a"},
      {"one member under two names",
       make_zip({{"word/document.xml", document_xml(para("a"))},
                 {.name = "word/glossary.xml", .alias_of = 0}}),
       false, "Archivio DOCX non valido: voci sovrapposte"},
  };
  // Failures come from several stages. The XML reader refuses a DTD, '--' in a comment, a
  // mismatched end tag, a bare '&' and invalid UTF-8. A missing, empty, unclosed or differently
  // prefixed body is refused. An archive with a wrong-case name, method 12 or an encrypted entry
  // counts as lacking the document part, while a bad CRC fails at reading.
  for (const auto& c : cases) {
    auto r = extract_docx_text(c.docx);
    // ASSERT stops at the first case whose outcome is wrong, printing either the text or the error
    // so the mismatch is visible.
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.error());
    if (c.ok) {
      EXPECT_EQ(*r, c.expected) << c.what;
    } else {
      // Errors are compared as prefixes, because the reader and archive messages append details
      // after the fixed part.
      EXPECT_EQ(r.error().substr(0, c.expected.size()), c.expected) << c.what << ": " << r.error();
    }
  }
}

// A document.xml padded with a comment to exactly `size` bytes.
std::string xml_of_size(std::size_t size) {
  // The padding comment goes after the closing root element, and its body takes the size left
  // after the document and the 7 bytes of its delimiters. A size below the document length plus 7
  // would make the unsigned subtraction wrap.
  std::string xml = document_xml(para("limite"));
  const std::string open = "<!--", close = "-->";
  xml += open + std::string(size - xml.size() - open.size() - close.size(), 'x') + close;
  // The exact size is checked here because the boundary test relies on it.
  EXPECT_EQ(xml.size(), size);
  return xml;
}

TEST(DocxText, SizeLimitOfTheDocumentPart) {
  const std::size_t limit = kDocumentXmlLimit;
  // At exactly the limit, the part is read and the padding comment adds no text. One byte more is
  // refused, so the limit is inclusive.
  auto at_limit = extract_docx_text(make_docx_from_xml(xml_of_size(limit)));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(*at_limit, "limite");

  const std::string over = xml_of_size(limit + 1);
  EXPECT_EQ(extract_docx_text(make_docx_from_xml(over)).error(), "Documento XML troppo grande");
  // The declared size lies (says 100 bytes): the decompressed data is capped and refused all the
  // same.
  EXPECT_EQ(extract_docx_text(make_zip({{"word/document.xml", over, 8, 100}})).error(),
            "Documento XML troppo grande");
  // The declared size alone is over the limit: refused before anything is inflated.
  EXPECT_EQ(
      extract_docx_text(make_zip({{"word/document.xml", document_xml(para("a")), 8, limit + 1}}))
          .error(),
      "Documento XML troppo grande");
}

}  // namespace
}  // namespace ts::knowledge
