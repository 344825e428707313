/*
 * Writes small PDF files as strings for the extractor tests, and renders them back with poppler.
 * make_pdf turns PdfPage descriptions into numbered objects and writes them behind a
 * cross-reference table of byte offsets; catalog and page tree keep objects 1 and 2 and are filled
 * in once the page numbers are known. Text passes through win_ansi and the Helvetica width tables,
 * so text_width and right-aligned placement match what the standard fonts draw. The hostile
 * builders write their objects by hand in the layout finish_hostile expects, with the page as
 * object 3, and go through assemble. scan_of rasterises a page into gray bytes for scan pages.
 */
#include "pdf_writer.h"

#include <zlib.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace ts::extractor::testing {
namespace {

// Parentheses and backslashes are special inside a PDF literal string, so each gets a backslash in
// front; every other byte passes unchanged.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Zlib-wraps the whole input at level 6 into a buffer sized by compressBound, then trims it to the
// length compress2 writes back into size.
std::string deflate(const std::string& in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
            in.size(), 6);
  out.resize(size);
  return out;
}

// UTF-8 to the WinAnsi bytes of the standard fonts; what WinAnsi lacks becomes "?".
std::string win_ansi(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int len = 1;
    // The lead byte gives the sequence length and its payload bits, and each following byte adds
    // six more, e.g. é as C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    if (c >= 0xF0)
      cp = c & 0x07, len = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, len = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, len = 2;
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(len);
    static const std::pair<char32_t, char> kBeyondLatin1[] = {{0x20AC, '\x80'}, {0x2026, '\x85'},
                                                              {0x2019, '\x92'}, {0x2022, '\x95'},
                                                              {0x2013, '\x96'}, {0x2014, '\x97'}};
    // Code points below 256 are taken as the byte of the same value; a few marks beyond Latin-1
    // are matched to their own WinAnsi bytes, and anything else becomes '?'.
    char byte = cp < 0x100 ? static_cast<char>(cp) : '?';
    for (auto [from, to] : kBeyondLatin1)
      if (cp == from) byte = to;
    out.push_back(byte);
  }
  return out;
}

// Advance widths of the standard Helvetica faces for WinAnsi 32..126, in thousandths of an em.
constexpr short kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
constexpr short kHelveticaBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667,
    611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556,
    278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};

// Accented letters are as wide as their base letter.
int glyph_width(unsigned char c, bool bold) {
  const short* table = bold ? kHelveticaBold : kHelvetica;
  static const char kBase[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";
  // Bytes from 0xC0 up are replaced by the base letter at their offset in kBase, e.g. 0xE9 is
  // offset 41, 'e', so it takes the width of 'e'.
  if (c >= 0xC0) c = static_cast<unsigned char>(kBase[c - 0xC0]);
  // WinAnsi bytes outside 32..126 that the tables do not cover get fixed widths here; any other
  // such byte falls back to 556.
  if (c == 0x80 || c == 0x95) return 556;  // € •
  if (c == 0x85) return 1000;              // …
  if (c == 0x92) return bold ? 278 : 222;
  if (c == 0x96) return 556;
  if (c == 0x97) return 1000;
  if (c == 0xA0) return 278;
  if (c < 32 || c > 126) return 556;
  return table[c - 32];
}

}  // namespace

// Sums the per-glyph thousandths over the WinAnsi bytes and scales them by the point size, e.g.
// 500 units at 10 pt give 5 points.
double text_width(const std::string& text, double size, bool bold) {
  double units = 0;
  for (char c : win_ansi(text)) units += glyph_width(static_cast<unsigned char>(c), bold);
  return units * size / 1000;
}

// objects[i] is object i+1, so add returns the new object's number, and the order of the add calls
// fixes the numbering.
std::string make_pdf(const std::vector<PdfPage>& pages, const PdfOptions& options) {
  std::vector<std::string> objects;  // object i+1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  // Every page names /Parent 2 0 R and the trailer names /Root 1 0 R, so these two numbers are
  // reserved first; their bodies need the page numbers and are written after the loop.
  add("");  // 1: catalog, filled at the end
  add("");  // 2: page tree
  int font =
      add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int bold_font =
      add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  std::vector<int> kids;
  for (const PdfPage& page : pages) {
    std::string content;
    std::string resources = "/Font << /F1 " + std::to_string(font) + " 0 R /F2 " +
                            std::to_string(bold_font) + " 0 R >>";
    // A scan page draws only its image, which the cm matrix stretches from the unit square to the
    // page size; its lines, texts and rules are not written.
    if (page.scan.width > 0) {
      std::string data = deflate(page.scan.pixels);
      int image =
          add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.scan.width) +
              " /Height " + std::to_string(page.scan.height) +
              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
              std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
      resources += " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
      std::ostringstream c;
      c << "q " << page.width << " 0 0 " << page.height << " 0 0 cm /Im1 Do Q\n";
      content = c.str();
    } else {
      std::ostringstream c;
      // PDF y grows upwards, so each top-down y becomes height minus y; the plain lines start 72
      // points in from the left and the top with 18-point leading, and T* steps down after each
      // line.
      c << "BT /F1 14 Tf 72 " << page.height - 72 << " Td 18 TL\n";
      for (const std::string& line : page.lines) c << "(" << escape(line) << ") Tj T*\n";
      c << "ET\n";
      for (const PdfText& t : page.texts) {
        // Right-aligned text starts its own width to the left of x, e.g. text 30 points wide with
        // x = 200 starts at 170.
        double x = t.right ? t.x - text_width(t.text, t.size, t.bold) : t.x;
        c << "BT /" << (t.bold ? "F2 " : "F1 ") << t.size << " Tf " << x << " " << page.height - t.y
          << " Td (" << escape(win_ansi(t.text)) << ") Tj ET\n";
      }
      for (const PdfLine& l : page.rules)
        c << l.width << " w " << l.x0 << " " << page.height - l.y0 << " m " << l.x1 << " "
          << page.height - l.y1 << " l S\n";
      content = c.str();
    }
    // The quarter-turn matrix maps the upright page onto the stored landscape box: with height
    // 842, the point (x, y) lands at (842 − y, x). /Rotate 90 below shows it upright again.
    if (page.turned) {
      std::ostringstream turn;
      turn << "q 0 1 -1 0 " << page.height << " 0 cm\n";
      content = turn.str() + content + "Q\n";
    }
    int stream = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "endstream");
    std::ostringstream p;
    // A turned page stores width and height swapped, and turned takes precedence over rotate.
    p << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << (page.turned ? page.height : page.width)
      << " " << (page.turned ? page.width : page.height) << "] /Resources << " << resources
      << " >> /Contents " << stream << " 0 R";
    if (page.turned)
      p << " /Rotate 90";
    else if (page.rotate)
      p << " /Rotate " << page.rotate;
    p << " >>";
    kids.push_back(add(p.str()));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kid_refs;
  for (int k : kids) kid_refs += std::to_string(k) + " 0 R ";
  objects[1] =
      "<< /Type /Pages /Kids [" + kid_refs + "] /Count " + std::to_string(kids.size()) + " >>";
  // The encryption dictionary is added after all pages, so it takes the next free number; only the
  // trailer refers to it, together with the /ID written there.
  int encrypt = 0;
  if (options.encrypted) {
    encrypt = add("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'a') +
                  "> /U <" + std::string(64, 'b') + "> >>");
  }

  // The second line is a comment of bytes above 127, the usual sign that the file holds binary
  // data.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 is the free head of the list; each object then gets one 20-byte line whose offset is
  // padded to ten digits, as the table format requires.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (encrypt)
    out += " /Encrypt " + std::to_string(encrypt) + " 0 R /ID [<0123456789abcdef0123456789abcdef>" +
           " <0123456789abcdef0123456789abcdef>]";
  // With looping_xref the trailer's /Prev points back to this same table, so a reader that follows
  // /Prev returns to where it started.
  if (options.looping_xref) out += " /Prev " + std::to_string(xref);
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

namespace {

// A PDF of the given objects (the first is the catalog) with its cross-reference table.
std::string assemble(const std::vector<std::string>& objects) {
  // Same layout as the end of make_pdf, without the binary comment, encryption or /Prev; the
  // trailer names object 1 as /Root, so the catalog must come first.
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// /Length counts the data only; the newline before endstream lies outside it.
std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Objects 1 and 2 are the catalog and the page tree, object 3 the hostile page. With
// `between_text`, a plain page goes before it and another after.
std::string finish_hostile(std::vector<std::string> objects, bool between_text) {
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  if (!between_text) {
    objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    return assemble(objects);
  }
  // The font and the two plain pages are appended after the caller's objects, so their numbers
  // depend on how many were passed; the hostile page stays object 3, in the middle of /Kids.
  const int font = static_cast<int>(objects.size()) + 1;
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::vector<int> pages;
  for (const char* text :
       {"Pagina prima del contenuto ostile", "Pagina dopo il contenuto ostile"}) {
    const int content = static_cast<int>(objects.size()) + 1;
    objects.push_back(stream_object("", std::string("BT /F 12 Tf 72 760 Td (") + text + ") Tj ET"));
    pages.push_back(static_cast<int>(objects.size()) + 1);
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
        "<< /F " +
        std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + std::to_string(pages[0]) + " 0 R 3 0 R " +
               std::to_string(pages[1]) + " 0 R] /Count 3 >>";
  return assemble(objects);
}

}  // namespace

// Object 4 is the image and 5 the content; the image stream holds one byte whatever size is
// declared.
std::string make_image_bomb_pdf(long width, long height, bool between_text) {
  return finish_hostile(
      {"", "",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /I 4 0 R "
       ">> >> /Contents 5 0 R >>",
       stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                         " /Height " + std::to_string(height) +
                         " /ColorSpace /DeviceGray /BitsPerComponent 8",
                     "x"),
       stream_object("", "q 595 0 0 842 0 0 cm /I Do Q")},
      between_text);
}

std::string make_form_bomb_pdf(int levels, const std::string& leaf, bool between_text) {
  // 3 the page, 4 its font, 5.. the forms, then the page's content.
  std::vector<std::string> objects{
      "", "",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X 5 0 R "
      ">> /Font << /F 4 0 R >> >> /Contents " +
          std::to_string(5 + levels) + " 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int k = 0; k < levels; ++k) {
    const std::string dict = "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << ";
    // Each form except the last draws object 6 + k twice. With levels = 3, forms 5, 6 and 7 and
    // content 8: the page draws form 5 once, which leads to 4 drawings of form 7.
    if (k + 1 < levels)
      objects.push_back(stream_object(
          dict + "/XObject << /X " + std::to_string(6 + k) + " 0 R >> /Font << /F 4 0 R >> >>",
          "/X Do /X Do"));
    else
      objects.push_back(stream_object(dict + "/Font << /F 4 0 R >> >>", leaf));
  }
  // Pushed last, so it is object 5 + levels, as the page dictionary expects; it shows a word
  // before drawing the first form.
  objects.push_back(stream_object("", "BT /F 12 Tf 72 800 Td (Testo) Tj ET /X Do"));
  return finish_hostile(std::move(objects), between_text);
}

std::string make_text_bomb_pdf(std::size_t characters, bool between_text) {
  std::string content = "BT /F 8 Tf 20 820 Td 9 TL\n";
  const std::string line = "(" + std::string(100, 'x') + ") '\n";
  // One 100-letter line for each hundred started, e.g. characters = 250 gives 3 lines and 300
  // letters; the ' operator moves to the next line before showing each one.
  for (std::size_t n = 0; n < characters; n += 100) content += line;
  content += "ET";
  const std::string packed = deflate(content);
  return finish_hostile(
      {"", "",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F 4 0 R >> "
       ">> /Contents 5 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
           packed + "\nendstream"},
      between_text);
}

std::string make_blank_stream_pdf(std::uint64_t blanks, bool between_text, bool in_form) {
  // One mebibyte of blanks deflated with a full flush starts afresh at a byte boundary, so the
  // stream is that piece repeated, an empty final block and the checksum of the whole; deflating
  // a gigabyte itself would take the test seconds.
  constexpr std::size_t kPiece = 1 << 20;
  const std::string spaces(kPiece, ' ');
  z_stream z{};
  // Raw deflate with no zlib wrapper, because the header and the Adler-32 trailer are written by
  // hand below.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string piece(deflateBound(&z, kPiece) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(spaces.data()));
  z.avail_in = static_cast<uInt>(kPiece);
  z.next_out = reinterpret_cast<Bytef*>(piece.data());
  z.avail_out = static_cast<uInt>(piece.size());
  // One call with Z_FULL_FLUSH compresses all the input and stops at a byte boundary without a
  // final block, so copies of the piece can be joined.
  deflate(&z, Z_FULL_FLUSH);
  piece.resize(z.total_out);
  deflateEnd(&z);
  // The checksum of one piece's input, combined once per copy so that the trailer covers the whole
  // decompressed length.
  const uLong piece_sum =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(spaces.data()), kPiece);
  std::string packed = "\x78\xDA";
  uLong sum = adler32(0, nullptr, 0);
  // Only whole mebibytes are written: fewer than 1 MiB of blanks gives an empty stream, and 2.5
  // MiB gives two pieces.
  for (std::uint64_t n = 0; n < blanks / kPiece; ++n) {
    packed += piece;
    sum = adler32_combine(sum, piece_sum, kPiece);
  }
  packed += std::string("\x03\x00", 2);
  // Adler-32 is stored big-endian after the data.
  for (int shift : {24, 16, 8, 0}) packed.push_back(static_cast<char>((sum >> shift) & 0xFF));
  const std::string blank_stream = stream_object(
      in_form ? "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Filter /FlateDecode"
              : "/Filter /FlateDecode",
      packed);
  // Page 3 takes object 4 as its content; with in_form, content 4 draws form 5, the blanks.
  if (!in_form)
    return finish_hostile(
        {"", "", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
         blank_stream},
        between_text);
  return finish_hostile({"", "",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                         "/XObject << /B 5 0 R >> >> /Contents 4 0 R >>",
                         stream_object("", "q /B Do Q"), blank_stream},
                        between_text);
}

std::string make_tiny_pages_pdf(int pages, double side) {
  std::ostringstream box;
  box << side;
  // 1 the catalog, 2 the page tree, 3 the content every page draws, then the pages.
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      stream_object("", "0.5 g 0 0 " + box.str() + " " + box.str() + " re f")};
  // Written without spaces to keep each page object short.
  const std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + box.str() + " " + box.str() +
                           "]/Contents 3 0 R>>";
  std::string kids;
  kids.reserve(static_cast<std::size_t>(pages) * 10);
  objects.reserve(static_cast<std::size_t>(pages) + 3);
  for (int p = 0; p < pages; ++p) {
    objects.push_back(page);
    // The pages follow the three fixed objects, so page p is object p + 4.
    kids += std::to_string(p + 4) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return assemble(objects);
}

std::string make_dense_table_pdf(int pages, int rows, int columns) {
  const double left = 20, top = 20, width = 555, height = 800;
  const double cell_w = width / columns, cell_h = height / rows;
  std::vector<PdfPage> out;
  for (int p = 0; p < pages; ++p) {
    PdfPage page;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        page.texts.push_back({left + c * cell_w + 1, top + (r + 0.8) * cell_h,
                              std::to_string((p * rows * columns + r * columns + c) % 1000), 2});
    // rows + 1 horizontal and columns + 1 vertical rules close every cell.
    for (int r = 0; r <= rows; ++r)
      page.rules.push_back({left, top + r * cell_h, left + width, top + r * cell_h, 0.1});
    for (int c = 0; c <= columns; ++c)
      page.rules.push_back({left + c * cell_w, top, left + c * cell_w, top + height, 0.1});
    out.push_back(std::move(page));
  }
  return make_pdf(out);
}

GrayImage scan_of(const std::string& pdf, int page, double dpi) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  // Throws if poppler cannot load the bytes.
  if (!doc) throw std::runtime_error("scan_of: bad pdf");
  std::unique_ptr<poppler::page> p(doc->create_page(page));
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image image = renderer.render_page(p.get(), dpi, dpi);
  GrayImage out;
  out.width = image.width();
  out.height = image.height();
  // Rows are copied one by one because a row in poppler's image can be padded past its width;
  // pixels ends up as width × height bytes.
  for (int y = 0; y < out.height; ++y)
    out.pixels.append(image.const_data() + static_cast<std::size_t>(y) * image.bytes_per_row(),
                      static_cast<std::size_t>(out.width));
  return out;
}

}  // namespace ts::extractor::testing
