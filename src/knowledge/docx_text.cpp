/*
 * Pulls the plain text out of a DOCX by streaming word/document.xml through a pull parser. Flags
 * track whether the reader is inside the body, inside a w:t run or inside a table cell. Only runs
 * inside the body contribute text, while breaks, tabs and paragraph, cell and row ends become
 * newline, tab or blank. append_text carries a pending carriage return from one text event to the
 * next, so end-of-line handling holds across event boundaries.
 */
#include "knowledge/docx_text.h"

#include "base/text.h"
#include "base/xml.h"
#include "base/zip.h"

namespace ts::knowledge {

namespace {

// Appends text with XML end-of-line handling: "\r\n" and a lone "\r" become "\n".
void append_text(std::string& out, std::string_view text, bool& pending_cr) {
  // For "a\r\nb" the output gains "a\nb". For "a\r" followed by an event "\nb", the first call
  // emits "a\n" and sets pending_cr, and the second skips its leading "\n", again giving "a\nb".
  std::size_t i = 0;
  if (pending_cr) {
    pending_cr = false;
    if (!text.empty() && text[0] == '\n') i = 1;  // the "\n" of a "\r\n" split across events
  }
  while (i < text.size()) {
    const std::size_t cr = text.find('\r', i);
    if (cr == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, cr - i));
    out.push_back('\n');
    if (cr + 1 < text.size()) {
      i = text[cr + 1] == '\n' ? cr + 2 : cr + 1;
    } else {
      pending_cr = true;
      return;
    }
  }
}

}  // namespace

Result<std::string> extract_docx_text(std::string_view docx_bytes) {
  auto archive = ZipArchive::open(docx_bytes);
  if (!archive) return archive.pass_on("Archivio DOCX non valido: ");
  auto member = archive->open_member("word/document.xml");
  if (!member) return fail("DOCX privo di word/document.xml");
  // The header's uncompressed size rejects early; reading up to limit + 1 and checking the bytes
  // actually produced catches an entry whose header understates its size.
  if (member->entry->uncompressed_size > kDocumentXmlLimit)
    return fail("Documento XML troppo grande");
  auto xml = archive->read(*member, kDocumentXmlLimit + 1);
  if (!xml) {
    if (xml.error() == kZipPastCap) return fail("Documento XML troppo grande");
    return xml.pass_on("Lettura XML fallita: ");
  }
  if (xml->size() > kDocumentXmlLimit) return fail("Documento XML troppo grande");

  std::string text;
  text.reserve(xml->size() / 4);
  bool in_body = false, body_seen = false, in_text = false, in_cell = false, pending_cr = false;
  XmlPullReader reader(*xml);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return ev.pass_on("Errore XML: ");
    const std::string_view name = ev->name;
    switch (ev->kind) {
      case XmlEventKind::Eof:
        goto done;
      case XmlEventKind::DocType:
        return fail("DTD non consentito nei DOCX");
      case XmlEventKind::Text:
        if (in_text) append_text(text, ev->text, pending_cr);
        break;
      case XmlEventKind::Reference:
        if (!in_text) break;
        // Every non-text event clears pending_cr, because a "\n" that follows a reference or
        // markup is no longer the second half of a "\r\n".
        pending_cr = false;
        if (!name.empty() && name[0] == '#') {
          auto cp = parse_character_reference(name);
          if (!cp) return cp.pass_on("Riferimento XML: ");
          append_utf8(text, *cp);
        } else if (const char c = predefined_entity(name)) {
          text.push_back(c);
        } else {
          return fail("Entita' XML non supportata: " + std::string(name));
        }
        break;
      case XmlEventKind::Start:
        pending_cr = false;
        // Start tags outside the body are ignored, except w:body itself; body_seen records that a
        // body was opened at all, for the check after the loop.
        if (name == "w:body") {
          in_body = body_seen = true;
        } else if (!in_body) {
          break;
        } else if (name == "w:t") {
          in_text = true;
        } else if (name == "w:br" || name == "w:cr") {
          text.push_back('\n');
        } else if (name == "w:tab") {
          text.push_back('\t');
        } else if (name == "w:tc") {
          in_cell = true;
        }
        break;
      case XmlEventKind::Empty:
        pending_cr = false;
        if (!in_body) break;
        if (name == "w:br" || name == "w:cr")
          text.push_back('\n');
        else if (name == "w:tab")
          text.push_back('\t');
        break;
      case XmlEventKind::End:
        pending_cr = false;
        if (name == "w:body") {
          in_body = false;
        } else if (name == "w:t") {
          in_text = false;
        } else if (!in_body) {
          break;
        } else if (name == "w:p") {
          text.push_back(in_cell ? ' ' : '\n');
        } else if (name == "w:tc") {
          if (!text.empty() && text.back() == ' ') text.pop_back();
          text.push_back('\t');
          in_cell = false;
        } else if (name == "w:tr") {
          if (!text.empty() && text.back() == '\t') text.pop_back();
          text.push_back('\n');
        }
        break;
      default:
        pending_cr = false;
        break;
    }
  }
done:
  // A body that never opened or never closed fails; trailing newlines are dropped before the blank
  // test, so text made only of breaks is rejected as well.
  if (!body_seen || in_body) return fail("Corpo del documento mancante o incompleto");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (is_blank(text)) return fail("Nessun testo estraibile dal DOCX");
  text.shrink_to_fit();
  return text;
}

}  // namespace ts::knowledge
