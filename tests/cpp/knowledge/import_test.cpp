/*
 * End-to-end tests of the knowledge commands: binding a source folder, importing a DOCX into the
 * text cache, verifying an original's SHA-256, and listing and recovering registered documents.
 * The Import fixture sets the FakeHost data directory so the cache root sits at
 * data/knowledge-cache, and runs each coroutine command to completion with block_on. Commands
 * return Result<Json>; tests compare field values, key order or error prefixes, and inspect the
 * registry directly with list_source_documents and find_document_record. Two plain tests cover the
 * recovery text serializer and component-wise folder matching in the registry.
 */
#include "base/sha256.h"
#include "commands/bodies.h"
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/docx_import.h"
#include "knowledge/recovery.h"
#include "knowledge/text_cache.h"
#include "knowledge_fixture.h"
#include "support/block_on.h"
#include "support/fake_host.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

namespace ts::knowledge {
namespace {

using commands::Json;
using testing::make_docx;
using testing::para;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

class Import : public ::testing::Test {
 protected:
  ScratchDir scratch;
  testing::FakeHost host;
  // The runtime is shared by the context and by block_on, so the commands run on the same runtime
  // the tests drive.
  Runtime runtime{2, 4};
  models::ManagedRuntime managed;
  CommandContext ctx{host, runtime, managed};
  fs::path folder = scratch / "Dati";
  std::string folder_s = folder.string();
  // This must match where the commands place the cache under host.data_dir, since tests read the
  // registry and the v1 cache tree there directly.
  fs::path root = scratch / "data" / "knowledge-cache";

  void SetUp() override {
    host.data_dir = scratch / "data";
    fs::create_directories(folder);
    write_file(folder / "a.docx", make_docx(para("ciao") + para("mondo")));
  }

  // block_on drives the awaitable on the runtime until it completes, so every command call is
  // synchronous within a test.
  Result<Json> run(asio::awaitable<Result<Json>> task) {
    return testing::block_on(runtime, std::move(task));
  }
  Result<Json> bind(const std::string& source = "s") {
    return run(commands::bind_knowledge_source_folder(ctx, source, folder_s));
  }
  Result<Json> import(const std::string& path, const std::string& source = "s") {
    return run(commands::import_docx_for_knowledge(ctx, path, source));
  }
  // The recovery's reply as the page reads it.
  Result<Json> recover(const std::string& folder_path, const std::string& source = "s") {
    // The recovery reply is turned into text and parsed back into Json, so tests see exactly the
    // serialized form. An error result is returned unchanged.
    auto reply = run(commands::recover_registered_docx_for_knowledge(ctx, source, folder_path));
    if (!reply) return reply;
    return Result<Json>(Json::parse(commands::reply_text(std::move(*reply))));
  }
};

TEST_F(Import, ImportThenCacheHitThenChange) {
  auto b = bind();
  ASSERT_TRUE(b.ok()) << b.error();
  // The bind reply is compared as a whole dump, which also fixes its key order: schemaVersion,
  // sourceId, folderPath.
  EXPECT_EQ(b->dump(), R"({"schemaVersion":1,"sourceId":"s","folderPath":")" + folder_s + "\"}");

  const std::string path = (folder / "a.docx").string();
  auto first = import(path);
  ASSERT_TRUE(first.ok()) << first.error();
  std::vector<std::string> keys;
  // Keys are checked in order, so the reply object keeps insertion order rather than sorting its
  // keys.
  for (auto it = first->begin(); it != first->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "cachedTextPath", "cacheHit", "documentId",
                                            "sourceId", "originalPath", "originalSha256"}));
  EXPECT_EQ((*first)["text"], "ciao\nmondo");
  EXPECT_EQ((*first)["cacheHit"], false);
  EXPECT_EQ((*first)["originalSha256"], sha256_hex(read_file(path)));

  // Importing unchanged bytes again is a cache hit that reuses the same cached text path and
  // document id.
  auto second = import(path);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)["cacheHit"], true);
  EXPECT_EQ((*second)["cachedTextPath"], (*first)["cachedTextPath"]);
  EXPECT_EQ((*second)["documentId"], (*first)["documentId"]);

  // Changed content misses the cache and writes a new cached text file, but keeps the document id.
  // The registry still holds one record for the path, now pointing at the new file.
  write_file(path, make_docx(para("nuovo")));
  auto third = import(path);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ((*third)["cacheHit"], false);
  EXPECT_EQ((*third)["text"], "nuovo");
  EXPECT_EQ((*third)["documentId"], (*first)["documentId"]);
  EXPECT_NE((*third)["cachedTextPath"], (*first)["cachedTextPath"]);
  auto records = list_source_documents(root, "s");
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].cached_text_path, (*third)["cachedTextPath"]);

  // Upper-case extension accepted.
  write_file(folder / "B.DOCX", make_docx(para("b")));
  EXPECT_TRUE(import((folder / "B.DOCX").string()).ok());
}

TEST_F(Import, RequestChecksAndFileFaults) {
  ASSERT_TRUE(bind().ok());
  ASSERT_EQ(::mkfifo((folder / "fifo.docx").c_str(), 0644), 0);
  write_file(folder / "rotto.docx", "non un archivio");
  write_file(folder / "nota.txt", "x");
  write_file(scratch / "fuori" / "x.docx", make_docx(para("segreto")));
  fs::create_directory_symlink(scratch / "fuori", folder / "uscita");
  // Each entry pairs a path and a source id with the expected error prefix. A 257-character id and
  // a 256-character id with a leading blank both fail, so the 256 limit counts raw characters. The
  // cases also cover a relative path, a wrong or missing extension, a FIFO, a broken archive, a
  // link leading out of the folder, a ".." component and an unbound source.
  const std::pair<std::array<std::string, 2>, const char*> cases[] = {
      {{(folder / "a.docx").string(), std::string(257, 'x')}, "ID fonte Knowledge non valido"},
      {{(folder / "a.docx").string(), " " + std::string(256, 'x')},
       "ID fonte Knowledge non valido"},
      {{(folder / "a.docx").string(), " \t"}, "ID fonte Knowledge non valido"},
      {{"Dati/a.docx", "s"}, "Percorso DOCX non assoluto"},
      {{(folder / "nota.txt").string(), "s"}, "Formato non supportato: richiesto DOCX"},
      {{(folder / "senza").string(), "s"}, "Formato non supportato: richiesto DOCX"},
      {{(folder / "fifo.docx").string(), "s"}, "Il percorso non indica un file"},
      {{(folder / "rotto.docx").string(), "s"}, "Archivio DOCX non valido: "},
      {{(folder / "uscita" / "x.docx").string(), "s"}, "Percorso effettivo DOCX fuori dalla fonte"},
      {{(folder / ".." / "fuori" / "x.docx").string(), "s"}, "Percorso DOCX non valido"},
      {{(folder / "a.docx").string(), "altra"}, "Associazione fonte Knowledge mancante"},
  };
  for (const auto& [a, message] : cases) {
    auto r = import(a[0], a[1]);
    ASSERT_FALSE(r.ok()) << a[0];
    EXPECT_EQ(r.error().rfind(message, 0), 0u) << a[0] << ": " << r.error();
  }
  // A failed extraction writes nothing to the cache and registers nothing.
  EXPECT_FALSE(fs::exists(root / "v1"));
  EXPECT_TRUE(list_source_documents(root, "s")->empty());

  // host.allow authorizes each path. When it denies everything, both importing and binding a new
  // source fail with authorization messages.
  host.allow = [](const std::string&) { return false; };
  EXPECT_EQ(import((folder / "a.docx").string()).error(),
            "Documento fuori dalle cartelle autorizzate");
  EXPECT_EQ(bind("t").error(), "Cartella Knowledge non autorizzata");
  // Only paths containing "/link" are authorized here. The link to the folder passes authorization
  // but is then refused as not a regular directory.
  host.allow = [&](const std::string& p) { return p.find("/link") != std::string::npos; };
  fs::create_directory_symlink(folder, scratch / "link");
  EXPECT_EQ(
      run(commands::bind_knowledge_source_folder(ctx, "t", (scratch / "link").string())).error(),
      "Il percorso non indica una directory regolare");
}

TEST_F(Import, VerifyOriginal) {
  ASSERT_TRUE(bind().ok());
  const std::string path = (folder / "a.docx").string();
  write_file(folder / "r.pdf", "%PDF-1.4");
  const std::string digest = sha256_hex(read_file(path));
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is accepted in either case and compared with the original's bytes. Any regular file
  // in the bound folder can be verified, a PDF included, and a mismatch is a false result, not an
  // error.
  auto verify = [&](const std::string& p, const std::string& d, const std::string& s = "s") {
    return run(commands::verify_knowledge_original_sha(ctx, p, s, d));
  };
  EXPECT_EQ(*verify(path, digest), true);
  EXPECT_EQ(*verify(path, upper), true);
  EXPECT_EQ(*verify(path, sha256_hex("x")), false);
  EXPECT_EQ(*verify((folder / "r.pdf").string(), sha256_hex("%PDF-1.4")), true);
  // A 63-digit digest, a non-hex character or a blank source id make the request malformed, which
  // is an error and not a false result.
  EXPECT_EQ(verify(path, digest.substr(1)).error(), "Richiesta verifica originale non valida");
  EXPECT_EQ(verify(path, digest.substr(1) + "g").error(),
            "Richiesta verifica originale non valida");
  EXPECT_EQ(verify(path, digest, " ").error(), "Richiesta verifica originale non valida");
  // A relative path is refused under the authorization message.
  EXPECT_EQ(verify("Dati/a.docx", digest).error(), "Documento fuori dalle cartelle autorizzate");
  ASSERT_EQ(::mkfifo((folder / "f.docx").c_str(), 0644), 0);
  // The FIFO is refused under the same message that covers oversized originals, without its
  // contents being read.
  EXPECT_EQ(verify((folder / "f.docx").string(), digest).error(),
            "Originale non regolare o troppo grande");
}

TEST_F(Import, ListAndRecover) {
  auto list = [&](const std::string& f, const std::string& s = "s") {
    return run(commands::list_registered_docx_for_knowledge(ctx, s, f));
  };
  // Never bound, no records: recovery is empty, listing has no binding.
  EXPECT_EQ(recover(folder_s)->dump(), "[]");
  EXPECT_EQ(list(folder_s).error(), "Associazione Knowledge non presente");

  ASSERT_TRUE(bind().ok());
  // write_file creates the sub folder, which the fixture did not make.
  write_file(folder / "sub" / "b.docx", make_docx(para("bi")));
  write_file(folder / "c.docx", make_docx(para("ci")));
  for (auto name : {"a.docx", "sub/b.docx", "c.docx"})
    ASSERT_TRUE(import((folder / name).string()).ok()) << name;

  // A trailing separator on the folder still matches the binding; the first two entries come in
  // increasing document-id order.
  auto listed = list(folder_s + "/");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_LT((*listed)[0]["documentId"].get<std::string>(),
            (*listed)[1]["documentId"].get<std::string>());

  // Three recovery states are set up. a.docx is deleted, so it is missing but its cached text
  // comes back. c.docx is replaced by a directory, so it is unavailable. b.docx's original is
  // present, but its cache file is overwritten, so text is null and cacheError is set.
  fs::remove(folder / "a.docx");
  fs::remove(folder / "c.docx");
  fs::create_directories(folder / "c.docx");
  auto b_record = *find_document_record(*list_source_documents(root, "s"), "s",
                                        (folder / "sub" / "b.docx").string());
  write_file(b_record.cached_text_path, "danneggiato");

  auto recovered = recover(folder_s);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  ASSERT_EQ(recovered->size(), 3u);
  std::map<std::string, Json> by_path;
  for (const auto& d : *recovered) by_path[d["originalPath"]] = d;
  const Json& a = by_path[(folder / "a.docx").string()];
  EXPECT_EQ(a["originalStatus"], "missing");
  EXPECT_EQ(a["text"], "ciao\nmondo");
  EXPECT_TRUE(a["cacheError"].is_null());
  EXPECT_EQ(by_path[(folder / "c.docx").string()]["originalStatus"], "unavailable");
  const Json& b = by_path[(folder / "sub" / "b.docx").string()];
  EXPECT_EQ(b["originalStatus"], "present");
  EXPECT_TRUE(b["text"].is_null());
  EXPECT_EQ(b["cacheError"], "TXT cache danneggiato o non corrispondente");
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // The recovered record keeps this fixed key order, with the stored fields first and the recovery
  // results after them.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "documentId", "sourceId",
                                            "originalPath", "cachedTextPath", "originalSha256",
                                            "text", "cacheError", "originalStatus"}));

  // Another folder than the bound one; a sibling with a common prefix; a relative path.
  fs::create_directories(scratch / "Dati2");
  EXPECT_EQ(list((scratch / "Dati2").string()).error(),
            "La cartella non corrisponde alla fonte Knowledge associata");
  // A relative folder or one with a ".." component is refused as invalid rather than compared with
  // the binding.
  EXPECT_EQ(recover("Dati").error(), "Percorso cartella Knowledge non valido");
  EXPECT_EQ(list(folder_s + "/../Dati").error(), "Percorso cartella Knowledge non valido");

  // One unreadable record makes both fail with the registry's message.
  write_file(root / "registry-v1" / "rotto.json", "{");
  // A malformed file anywhere in registry-v1 fails both listing and recovery instead of being
  // skipped.
  EXPECT_EQ(list(folder_s).error().rfind("Record non valido: ", 0), 0u);
  EXPECT_EQ(recover(folder_s).error().rfind("Record non valido: ", 0), 0u);
}

// The recovery's text is the compact dump of its tree, including strings that need escapes and
// bytes that are not UTF-8 (a path from disk), which come out as U+FFFD.
TEST(RecoveredDocuments, TextIsTheTreesDump) {
  // The source id holds a quote and a backslash, so every case needs escapes in the output.
  auto doc = [](std::string path, std::optional<std::string> text, std::optional<std::string> error,
                std::string status) {
    RecoveredDocument d;
    d.record.document_id = "doc-1";
    d.record.source_id = "s\"1\\";
    d.record.original_path = std::move(path);
    d.record.cached_text_path = "/c/content.txt";
    d.record.original_sha256 = std::string(64, 'a');
    d.text = std::move(text);
    d.cache_error = std::move(error);
    d.original_status = std::move(status);
    return d;
  };
  // The cases are an empty list, then one document with control characters, quotes and non-ASCII
  // text. The last case has two documents: one with invalid UTF-8 in its path and error, and one
  // with a 70000-character text ending in U+2028.
  const std::vector<std::vector<RecoveredDocument>> cases = {
      {},
      {doc("/Dati/a.docx", "riga\n\t\"citata\" \x01 perché €", std::nullopt, "present")},
      {doc("/Dati/\xff\xfe.docx", std::nullopt, "Errore su /Dati/\xc3.docx", "missing"),
       doc("/Dati/b.docx", std::string(70000, 'x') + "\u2028", std::nullopt, "unavailable")},
  };
  for (const auto& documents : cases) {
    // dump(-1) is the compact form; ensure_ascii false leaves valid non-ASCII unescaped, and the
    // replace handler turns invalid bytes into U+FFFD. The text helper must match that output byte
    // for byte.
    EXPECT_EQ(recovered_documents_text(documents),
              recovered_documents_json(documents).dump(-1, ' ', false,
                                                       OrderedJson::error_handler_t::replace));
  }
}

TEST(FolderDocuments, ComponentsNotTextPrefixes) {
  ScratchDir scratch;
  const fs::path root = scratch / "kc";
  write_file(scratch / "c.txt", "t");
  const std::string sha(64, 'a');
  // The registered paths share the text prefix /Dati, differ only in case, contain "." or ".."
  // components, or name the folder itself.
  for (const std::string p : {"/Dati/sub/a.docx", "/Dati2/a.docx", "/dati/a.docx", "/Dati/./x.docx",
                              "/Dati//y.docx", "/Dati/../Dati/z.docx", "/Dati", "/Dati/."})
    ASSERT_TRUE(register_document(root, "s", p, (scratch / "c.txt").string(), sha).ok()) << p;
  // Components as the bound-folder check reads them: "." and doubled separators do not count.
  auto kept = list_folder_documents(root, "s", "/./Dati");
  ASSERT_TRUE(kept.ok());
  std::set<std::string> paths;
  for (const auto& r : *kept) paths.insert(r.original_path);
  // Only paths with at least one component below Dati are kept, returned as registered rather than
  // normalized. /Dati2, /dati, /Dati, /Dati/. and /Dati/../Dati/z.docx are all left out.
  EXPECT_EQ(paths, (std::set<std::string>{"/Dati/sub/a.docx", "/Dati/./x.docx", "/Dati//y.docx"}));
}

// The import accepts a path with a "." component; after a restart the same path must come back.
TEST_F(Import, ADocumentImportedThroughADotComponentIsListedAndRecovered) {
  ASSERT_TRUE(bind().ok());
  // The path is imported with a "." component, and the tests below check it comes back exactly as
  // given.
  const std::string dotted = folder_s + "/./a.docx";
  auto imported = import(dotted);
  ASSERT_TRUE(imported.ok()) << imported.error();
  auto listed = run(commands::list_registered_docx_for_knowledge(ctx, "s", folder_s));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // Listing returns the registered original path unchanged, "." component included.
  EXPECT_EQ((*listed)[0]["originalPath"], dotted);
  auto recovered = recover(folder_s);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  ASSERT_EQ(recovered->size(), 1u);
  // Recovery likewise returns the dotted path, with its cached text and the original reported
  // present.
  EXPECT_EQ((*recovered)[0]["originalPath"], dotted);
  EXPECT_EQ((*recovered)[0]["text"], "ciao\nmondo");
  EXPECT_EQ((*recovered)[0]["originalStatus"], "present");
}

}  // namespace
}  // namespace ts::knowledge
