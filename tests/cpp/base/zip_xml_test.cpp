#include "base/xml.h"
#include "base/zip.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ts {
namespace {

using testing::make_zip;
using testing::ZipMemberSpec;

Result<std::string> read_member(const std::string& archive, const std::string& name,
                                std::uint64_t cap) {
  auto zip = ZipArchive::open(archive);
  if (!zip) return std::move(zip).take_error();
  auto member = zip->open_member(name);
  if (!member) return std::move(member).take_error();
  return zip->read(*member, cap);
}

TEST(Zip, ReadsStoredDeflateAndZip64Members) {
  const std::string text(100000, 'x');
  for (bool zip64 : {false, true}) {
    const auto archive = make_zip({{"a.txt", "stored", 0}, {"word/document.xml", text, 8}}, zip64);
    auto zip = ZipArchive::open(archive);
    ASSERT_TRUE(zip.ok()) << zip.error();
    ASSERT_EQ(zip->entries().size(), 2u);
    EXPECT_EQ(zip->find("word/document.xml")->uncompressed_size, text.size());
    EXPECT_EQ(zip->find("WORD/document.xml"), nullptr);
    EXPECT_EQ(*read_member(archive, "a.txt", 100), "stored");
    EXPECT_EQ(*read_member(archive, "word/document.xml", 1 << 20), text);
  }
}

TEST(Zip, Faults) {
  struct Case {
    const char* what;
    std::string archive;
    const char* error_part;
  };
  const std::string body = "contenuto del membro";
  std::string truncated_deflate = make_zip({{"m", std::string(5000, 'q'), 8}});
  truncated_deflate[40] ^= 0x55;  // inside the compressed stream
  const Case cases[] = {
      {"bad crc", make_zip({{"m", body, 8, -1, 1234}}), "CRC-32"},
      {"bad crc stored", make_zip({{"m", body, 0, -1, 1234}}), "CRC-32"},
      {"method 12", make_zip({{"m", body, 12}}), "metodo di compressione non supportato: 12"},
      {"method 14", make_zip({{"m", body, 14}}), "metodo di compressione non supportato: 14"},
      {"encrypted", make_zip({{"m", body, 8, -1, -1, true}}), "cifrata"},
      {"declared smaller than data", make_zip({{"m", body, 8, 3}}), "dimensione dichiarata"},
      {"declared larger than data", make_zip({{"m", body, 8, 1000}}), "dimensione dichiarata"},
      {"damaged deflate", truncated_deflate, "dati compressi"},
      {"missing member", make_zip({{"other", body}}), "voce non trovata"},
  };
  for (const auto& c : cases) {
    auto r = read_member(c.archive, "m", 1 << 20);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
  }
  EXPECT_NE(ZipArchive::open("not a zip at all, just text").error().find("directory centrale"),
            std::string::npos);
  std::string multi = make_zip({{"m", body}});
  multi[multi.size() - 22 + 4] = 1;  // number of this disk
  EXPECT_NE(ZipArchive::open(multi).error().find("più dischi"), std::string::npos);
  std::string cut = make_zip({{"m", body}});
  cut[0] = 'X';  // local header signature
  EXPECT_NE(read_member(cut, "m", 100).error().find("intestazione locale"), std::string::npos);
}

TEST(Zip, LyingMembersAreRefusedWithinTheirDeclaredSize) {
  // Declares 10 bytes but inflates to a megabyte: nothing past its word is kept, and whether it
  // reaches the cap is told apart from a plain mismatch.
  const auto liar = make_zip({{"m", std::string(1 << 20, 'z'), 8, 10}});
  EXPECT_EQ(read_member(liar, "m", 1001).error(), kZipPastCap);
  EXPECT_NE(read_member(liar, "m", 2u << 20).error().find("dimensione dichiarata"),
            std::string::npos);
  const auto stored_liar = make_zip({{"m", std::string(5000, 'z'), 0, 10}});
  EXPECT_EQ(read_member(stored_liar, "m", 1001).error(), kZipPastCap);
  // Declares more than its compressed bytes could ever give: refused before anything is inflated.
  const auto boaster = make_zip({{"m", "poco", 8, 100u << 20}});
  EXPECT_NE(read_member(boaster, "m", 200u << 20).error().find("dimensione dichiarata"),
            std::string::npos);
  // A member whose declared size reaches the cap gives the cap's bytes, for the caller to refuse.
  const auto large = make_zip({{"m", std::string(1 << 20, 'z'), 8}});
  EXPECT_EQ(read_member(large, "m", 1001)->size(), 1001u);
  // Exactly at the cap minus one the whole member is checked.
  const auto exact = make_zip({{"m", std::string(1000, 'z'), 8}});
  EXPECT_EQ(read_member(exact, "m", 1001)->size(), 1000u);
}

TEST(Zip, MembersThatShareTheirDataAreRefusedWhenTheArchiveOpens) {
  const std::string body(4000, 'k');
  // Three names for one local header and its data.
  const auto aliases = make_zip({{"xl/worksheets/sheet1.xml", body},
                                 {.name = "xl/worksheets/sheet2.xml", .alias_of = 0},
                                 {.name = "xl/worksheets/sheet3.xml", .alias_of = 0}});
  // A member whose local header and data stand quoted inside another member's stored data, its
  // entry pointing there: each header is its own, but the data overlap.
  const auto alone = make_zip({{"b", body, 0}});
  const std::string b_local = alone.substr(0, 30 + 1 + body.size());
  std::string quoted = make_zip({{"a", b_local, 0}, {"b", body, 0}});
  const std::size_t second_entry = quoted.find("PK\x01\x02", quoted.find("PK\x01\x02") + 4);
  ASSERT_NE(second_entry, std::string::npos);
  const std::uint32_t inside_a = 30 + 1;  // where a's data starts
  std::memcpy(quoted.data() + second_entry + 42, &inside_a, 4);
  for (const std::string& archive : {aliases, quoted}) {
    auto zip = ZipArchive::open(archive);
    ASSERT_FALSE(zip.ok());
    EXPECT_EQ(zip.error(), "voci sovrapposte: più nomi dell'archivio condividono gli stessi dati");
  }
  // Members side by side, empty ones and directories included, still open.
  const auto side_by_side = make_zip({{"dir/", ""}, {"vuoto", ""}, {"pieno", body, 0}});
  auto plain = ZipArchive::open(side_by_side);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*read_member(make_zip({{"vuoto", ""}, {"m", body}}), "m", 1 << 20), body);
}

std::string events(std::string_view xml) {
  XmlPullReader reader(xml);
  std::string out;
  for (;;) {
    auto ev = reader.next();
    if (!ev) return out + "!" + ev.error();
    switch (ev->kind) {
      case XmlEventKind::Start:
        out += "<" + std::string(ev->name) + ">";
        break;
      case XmlEventKind::End:
        out += "</" + std::string(ev->name) + ">";
        break;
      case XmlEventKind::Empty:
        out += "<" + std::string(ev->name) + "/>";
        break;
      case XmlEventKind::Text:
        out += "T(" + std::string(ev->text) + ")";
        break;
      case XmlEventKind::Reference:
        out += "R(" + std::string(ev->name) + ")";
        break;
      case XmlEventKind::CData:
        out += "C(" + std::string(ev->text) + ")";
        break;
      case XmlEventKind::Comment:
        out += "#";
        break;
      case XmlEventKind::Declaration:
        out += "?xml";
        break;
      case XmlEventKind::Instruction:
        out += "?pi";
        break;
      case XmlEventKind::DocType:
        out += "DTD";
        break;
      case XmlEventKind::Eof:
        return out;
    }
  }
}

TEST(Xml, EventsAndStrictChecks) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a x=\"1>2\" y='/'><b/> t &amp;&#65;x<![CDATA[<z>]]></a "
       ">",
       "?xml<a><b/>T( t )R(amp)R(#65)T(x)C(<z>)</a>"},
      {"<a><!-- ok - fine --><?pi x?></a>", "<a>#?pi</a>"},
      {"<a>\r\n</a>", "<a>T(\r\n)</a>"},
      {"<!DOCTYPE a [<!ENTITY e \"]>\">]><a/>", "DTD<a/>"},
      {"<a><b></a>", "<a><b>!tag di chiusura </a> al posto di </b>"},
      {"</a>", "!tag di chiusura </a> senza elemento aperto"},
      {"<a><!-- x -- y --></a>", "<a>!'--' dentro un commento"},
      {"<a>x & y</a>", "<a>T(x )!'&' senza ';' di chiusura"},
      {"<a>x &amp</a>", "<a>T(x )!'&' senza ';' di chiusura"},
      {"<a>\xff</a>", "!il documento non è UTF-8 valido"},
      {"<a", "!tag non terminato"},
      {"<a><b>", "<a><b>"},
      // Attribute values: either quote, the other one and '>' inside; '<' never.
      {"<a x='\">' y=\"'\">t</a>", "<a>T(t)</a>"},
      {"<a x=\"1<2\">", "!'<' nel valore di un attributo"},
      {"<a x=\"never closed>", "!tag non terminato"},
      {"<a x=\"1\" <b/>", "!tag non terminato"},
  };
  for (auto [xml, expected] : cases) {
    const std::string got = events(xml);
    const std::string want = expected;
    if (want.find('!') != std::string::npos) {
      EXPECT_EQ(got.substr(0, got.find(" (posizione")), want) << xml;
    } else {
      EXPECT_EQ(got, want) << xml;
    }
  }
  XmlPullReader strict("<a><b>", {.require_closed_elements = true});
  while (true) {
    auto ev = strict.next();
    if (!ev) break;
    ASSERT_NE(ev->kind, XmlEventKind::Eof);
  }
}

TEST(Xml, CharacterReferences) {
  const std::pair<const char*, long> cases[] = {
      {"#65", 65},      {"#x41", 65},
      {"#X41", -1},     {"#x1F600", 0x1f600},
      {"#0", -1},       {"#-5", -1},
      {"#+5", -1},      {"#xD800", -1},
      {"#x110000", -1}, {"#99999999999999999999", -1},
      {"#", -1},        {"#x", -1},
      {"#a", -1},
  };
  for (auto [body, cp] : cases) {
    auto r = parse_character_reference(body);
    EXPECT_EQ(r.ok(), cp >= 0) << body;
    if (cp >= 0 && r.ok()) {
      EXPECT_EQ(static_cast<long>(*r), cp) << body;
    }
  }
  EXPECT_EQ(predefined_entity("quot"), '"');
  EXPECT_EQ(predefined_entity("nbsp"), 0);
  EXPECT_EQ(predefined_entity("AMP"), 0);
}

}  // namespace
}  // namespace ts
