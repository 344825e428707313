/*
 * Reads members of a ZIP document under a per-member and a per-document decompression cap, and
 * holds the XML helpers the format readers share. Package::read is the one path to member bytes:
 * each call takes its cap from what is left of the document budget in spent_, so members read
 * earlier shrink what later ones may inflate, and a member read twice counts twice. relationships
 * builds on read to map relationship ids to normalised part paths, and read_sheet_part turns a
 * budget failure into the refusal of the whole document. The attribute and text helpers resolve
 * predefined and numeric character references and drop those they cannot resolve.
 */
#include "extractor/package.h"

#include <vector>

#include "extractor/text_encoding.h"

namespace ts::extractor {
namespace {

// read_sheet_part compares failures against this text to tell a budget refusal from a damaged
// member, so read must return it unchanged.
const char* const kSuspicious =
    "Documento sospetto: contenuto compresso oltre il limite di decompressione";

}  // namespace

Result<Package> Package::open(std::string_view bytes) {
  Result<ZipArchive> archive = ZipArchive::open(bytes);
  if (!archive) return archive.pass_on("Archivio del documento danneggiato: ");
  return Package(std::move(*archive));
}

Result<std::string> Package::read(std::string_view name) {
  const ZipEntry* entry = archive_.find(name);
  if (!entry) return fail("Parte mancante nel documento: " + std::string(name));
  Result<ZipMember> member = archive_.open_member(*entry);
  if (!member) return fail("Parte " + std::string(name) + " non leggibile: " + member.error());
  // spent_ never passes kMaxPackageBytes, since each read adds at most cap, which is at most left;
  // after 600 MiB spent, cap is min(256, 168) = 168 MiB.
  std::uint64_t left = kMaxPackageBytes - spent_;
  std::uint64_t cap = std::min(kMaxMemberBytes, left);
  // A member that owns up to its size is refused before anything is inflated; one that lies is
  // read into no more than the size it declared.
  if (entry->uncompressed_size > cap) return fail(kSuspicious);
  // Asking for one byte past the cap exposes an oversized member: a result of cap + 1 bytes, or
  // the archive's past-cap error, means it holds more than it declared.
  Result<std::string> data = archive_.read(*member, cap + 1);
  if (!data && data.error() == kZipPastCap) return fail(kSuspicious);
  if (!data) return fail("Parte " + std::string(name) + " non leggibile: " + data.error());
  if (data->size() > cap) return fail(kSuspicious);
  // Only bytes actually returned are charged, so a failed read leaves the budget unchanged.
  spent_ += data->size();
  return data;
}

std::map<std::string, std::string> Package::relationships(std::string_view rels_name,
                                                          std::string_view base_folder) {
  std::map<std::string, std::string> out;
  Result<std::string> xml = read(rels_name);
  // A missing or unreadable relationships part gives an empty map rather than a failure.
  if (!xml) return out;
  XmlPullReader reader(*xml);
  for (;;) {
    Result<XmlEvent> e = reader.next();
    // A malformed event ends the walk quietly, keeping the ids found so far.
    if (!e || e->kind == XmlEventKind::Eof) break;
    if ((e->kind != XmlEventKind::Empty && e->kind != XmlEventKind::Start) ||
        local_name(e->name) != "Relationship")
      continue;
    auto id = xml_attribute(e->attributes, "Id");
    auto target = xml_attribute(e->attributes, "Target");
    if (!id || !target) continue;
    // External targets point outside the package and have no part to resolve.
    if (xml_attribute(e->attributes, "TargetMode") == std::optional<std::string>("External"))
      continue;
    // Resolve "../x", "./x" and absolute "/xl/x" against the base folder.
    std::vector<std::string> parts;
    // Base "xl/worksheets" with target "../media/a.png" gives "xl/worksheets/../media/a.png",
    // which the loop below reduces to "xl/media/a.png".
    std::string path = target->size() && (*target)[0] == '/'
                           ? target->substr(1)
                           : std::string(base_folder) + "/" + *target;
    std::size_t at = 0;
    // The <= takes the piece after the last slash; empty pieces from doubled or trailing slashes
    // and "." are skipped, and a ".." at the top is dropped rather than climbing above the package
    // root.
    while (at <= path.size()) {
      std::size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      std::string piece = path.substr(at, slash - at);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      at = slash + 1;
    }
    std::string resolved;
    for (const std::string& p : parts) resolved += (resolved.empty() ? "" : "/") + p;
    // A repeated id keeps its last target.
    out[*id] = resolved;
  }
  return out;
}

std::optional<std::string> read_sheet_part(Package& package, const std::string& part,
                                           const std::string& sheet_name, Extraction& out) {
  if (!package.has(part)) return std::nullopt;
  Result<std::string> data = package.read(part);
  if (data) return std::move(*data);
  // A budget failure refuses the whole document; any other failure only costs this sheet, with a
  // warning.
  if (data.error() == kSuspicious)
    out.refusal = data.error();
  else
    out.issues.push_back(warning("sheet_unreadable", "Foglio " + sheet_name + ": " + data.error()));
  return std::nullopt;
}

std::string_view local_name(std::string_view qualified) {
  std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

namespace {

void append_reference(std::string& out, std::string_view body) {
  // A named entity yields its single character and a numeric one its UTF-8 bytes; a reference that
  // is neither is dropped.
  if (char c = predefined_entity(body)) {
    out.push_back(c);
  } else if (Result<char32_t> cp = parse_character_reference(body)) {
    append_utf8(out, *cp);
  }
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      std::size_t end = raw.find(';', i);
      // Only a ';' within 12 bytes of the '&' closes a reference; otherwise the '&' is kept as
      // text, as in "a & b".
      if (end != std::string_view::npos && end - i <= 12) {
        append_reference(out, raw.substr(i + 1, end - i - 1));
        i = end;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> xml_attribute(std::string_view a, std::string_view name) {
  std::optional<std::string> value;
  for_each_xml_attribute(a, [&](std::string_view key, std::string_view raw) {
    // The first attribute with that name wins; later duplicates are ignored.
    if (key == name && !value) value = attribute_value(raw);
  });
  return value;
}

std::string attribute_value(std::string_view raw) {
  // Values without '&' skip the unescaping copy.
  for (char c : raw)
    if (c == '&') return unescape(raw);
  return std::string(raw);
}

void append_xml_text(std::string& out, const XmlEvent& e) {
  switch (e.kind) {
    case XmlEventKind::Text:
    case XmlEventKind::CData:
      out.append(e.text);
      break;
    case XmlEventKind::Reference:
      append_reference(out, e.name);
      break;
    // Start, end and other events add no text.
    default:
      break;
  }
}

}  // namespace ts::extractor
