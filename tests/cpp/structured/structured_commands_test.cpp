#include "commands/bodies.h"

#include "block_on.h"
#include "fixture.h"
#include "structured/extractor_runner.h"
#include "structured/sidecar.h"
#include "structured/structured_registry.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

namespace ts::structured {
namespace {

using namespace ts::structured::testing;
using commands::Json;

class Commands : public StructuredTree {
 protected:
  Runtime runtime{2, 4};
  models::ManagedRuntime managed;
  CommandContext ctx{host, runtime, managed};

  // The reply as the page receives it: the text the command table sends, read back.
  Result<Json> extract(const std::string& path, const std::string& source_id = "fonte") {
    // The reply goes through reply_text and is parsed back, so the tests see the text the page
    // receives rather than the in-memory value.
    auto r = ts::testing::block_on(
        runtime, commands::extract_structured_for_knowledge(ctx, path, source_id));
    if (!r) return r;
    return Json::parse(commands::reply_text(*r));
  }
  Result<Json> preview(const std::string& path, const std::string& expected, std::uint32_t page,
                       const std::string& source_id = "fonte") {
    return ts::testing::block_on(
        runtime, commands::render_knowledge_pdf_page(ctx, path, source_id, expected, page));
  }
  // Recovery always uses the fixture's source and bound folder; paths lists documents and dirs
  // lists folders to search.
  Result<Json> recover(const std::vector<std::string>& paths,
                       const std::vector<std::string>& dirs = {}) {
    return ts::testing::block_on(runtime, commands::recover_registered_structured_for_knowledge(
                                              ctx, source, folder, paths, dirs));
  }
  std::string doc(const std::string& name, const std::string& content) {
    write_file(folder / name, content);
    // The returned absolute path lies inside the bound, granted folder.
    return folder / name;
  }
  std::size_t runs() const {
    const std::string log = read_file(extractor_path().parent_path() / "runs.log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

TEST_F(Commands, ExtractionRunsTheExtractorOnceThenAnswersFromTheSidecar) {
  install_extractor(answering_extractor());
  const std::string path = doc("dati.csv", "a;b\n1;2\n");
  const auto first = extract(path);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string sha = sha256_hex("a;b\n1;2\n");
  // On a miss the reply carries the stored result, the digest of the original bytes and cacheHit
  // false.
  EXPECT_EQ(first->dump(),
            "{\"result\":{\"filename\":\"dati.csv\",\"sha256\":\"" + sha +
                "\",\"status\":\"ok\",\"tables\":[],\"texts\":[{\"text\":\"ciao\"}]},"
                "\"originalSha256\":\"" +
                sha + "\",\"cacheHit\":false}");

  // The extractor is gone from the build: an unchanged document still answers, from its sidecar.
  fs::remove(extractor_path());
  const auto second = extract(path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE((*second)["cacheHit"].get<bool>());
  EXPECT_EQ((*second)["result"], (*first)["result"]);
  EXPECT_EQ(runs(), 1u);
  // Both extractions registered the document.
  const auto entries =
      list_document_entries(structured_registry_dir(cache_dir, source), path_sha256_hex(path));
  EXPECT_EQ(entries->size(), 2u);

  // A changed document misses, and without an extractor it is refused with the build's message.
  write_file(path, "a;b\n3;4\n");
  // New bytes give a new digest whose sidecar does not exist, so the missing program becomes the
  // error.
  EXPECT_EQ(extract(path).error(), kNoExtractorMessage);
}

// A folder walk asks for several documents at once: no more than two extractor processes run for
// extractions at the same time, the others wait their turn, and every document is answered.
TEST_F(Commands, ExtractionsBeyondTwoWaitForAFreeRun) {
  // Each run leaves a marker named after its pid, logs how many markers exist, holds its slot for
  // 0.3 s and then removes the marker. Each logged number is therefore the count of runs
  // overlapping at that moment.
  install_extractor(
      "d=$(dirname \"$0\"); touch \"$d/run.$$\"\n"
      "ls \"$d\" | grep -c '^run\\.' >> \"$d/overlap.log\"\n"
      "sleep 0.3\n"
      "rm \"$d/run.$$\"\n"
      "sha=$(sha256sum | cut -c1-64)\n"
      "printf '{\"texts\":[{\"text\":\"ciao\"}],\"status\":\"ok\",\"filename\":\"%s\",\"sha256\":"
      "\"%s\",\"tables\":[]}' \"$2\" \"$sha\"\n");
  std::vector<std::future<std::optional<Result<Json>>>> replies;
  for (int i = 0; i < 6; ++i) {
    const std::string path = doc("dati" + std::to_string(i) + ".csv", "a;" + std::to_string(i));
    // The coroutine lambda captures nothing: it is destroyed at the end of the iteration, while
    // the parameters it takes by value live on in the coroutine frame.
    auto task = [](CommandContext& c,
                   std::string p) -> asio::awaitable<std::optional<Result<Json>>> {
      co_return std::optional<Result<Json>>(
          co_await commands::extract_structured_for_knowledge(c, std::move(p), "fonte"));
    };
    // All six are spawned before any result is read, so they compete for runs at the same time.
    replies.push_back(asio::co_spawn(runtime.io(), task(ctx, path), asio::use_future));
  }
  for (auto& reply : replies) {
    auto r = reply.get();
    ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "nessuna risposta");
  }
  const std::string log = read_file(extractor_path().parent_path() / "overlap.log");
  // Six lines means every document ran once. Only 1s and 2s means never more than two runs at
  // once, and at least one 2 means two did overlap.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
  EXPECT_EQ(log.find_first_not_of("12\n"), std::string::npos) << log;
  EXPECT_NE(log.find('2'), std::string::npos) << "two extractions at once: " << log;
}

// The reply is written as text around the stored answer: escapes, characters outside ASCII, number
// spellings, nested keys out of order and control characters reach the page exactly as the
// answer's canonical form, on a miss as on a sidecar hit.
TEST_F(Commands, ExtractionReplyTextIsTheCanonicalAnswer) {
  install_extractor(answering_extractor(
      R"(x\\u00e8\\n\\u0022€😀","z":1.50,"a":[1E2,-0.0,10,{"y":null,"w":true}],"b":"\\u0001)"));
  const std::string path = doc("strano.csv", "x;y\n");
  const std::string sha = sha256_hex("x;y\n");
  // In canonical form keys are sorted at every level (a, b, text, z and then w before y), 1.50
  // becomes 1.5 and 1E2 becomes 100.0. Escapes of printable characters become the characters
  // themselves, while the control character stays escaped.
  const std::string result =
      R"({"filename":"strano.csv","sha256":")" + sha +
      R"(","status":"ok","tables":[],"texts":[{"a":[100.0,-0.0,10,{"w":true,"y":null}],)"
      R"("b":"\u0001","text":"xè\n\"€😀","z":1.5}]})";
  // The first pass is a miss and the second a sidecar hit; both must produce the same text apart
  // from cacheHit.
  for (const bool hit : {false, true}) {
    const auto r = ts::testing::block_on(
        runtime, commands::extract_structured_for_knowledge(ctx, path, "fonte"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(commands::reply_text(*r), R"({"result":)" + result + R"(,"originalSha256":")" + sha +
                                            R"(","cacheHit":)" + (hit ? "true" : "false") + "}");
  }
  // The hit did not start the extractor.
  EXPECT_EQ(runs(), 1u);
}

TEST_F(Commands, ExtractionRefusesBadRequestsBeforeTouchingFiles) {
  install_extractor(answering_extractor());
  const std::string csv = doc("dati.csv", "x");
  struct Case {
    std::string path, source_id, error;
  } cases[] = {
      {csv, "   ", "ID Knowledge non valido"},
      {csv, std::string(257, 'f'), "ID Knowledge non valido"},
      {doc("note.txt", "x"), "fonte", "Documento strutturato o percorso non supportato"},
      {doc("note.md", "x"), "fonte", "Documento strutturato o percorso non supportato"},
      {"k/dati.csv", "fonte", "Documento strutturato o percorso non supportato"},
      {(tree.path() / "fuori.csv").string(), "fonte", "Documento fuori dallo scope autorizzato"},
      {csv, "sconosciuta", "Associazione fonte Knowledge mancante"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.path, c.source_id).error(), c.error) << c.path;
  EXPECT_EQ(runs(), 0u);
  // 256 characters passes validation and fails later only because no binding exists, which places
  // the length limit at 256.
  EXPECT_TRUE(extract(csv, std::string(256, 'f')).error() ==
              "Associazione fonte Knowledge mancante");
}

// The cache root is checked the same way for every command that reaches it.
TEST_F(Commands, AnUnknownOrRelativeDataDirectoryIsRefused) {
  install_extractor(answering_extractor());
  const std::string csv = doc("dati.csv", "x");
  for (const auto& [dir, reason] :
       {std::pair<fs::path, std::string>{"", "directory dei dati non determinata"},
        {"relativa/dati", "percorso della directory dati non valido"}}) {
    host.data_dir = dir;
    EXPECT_EQ(extract(csv).error(), "Directory dati non disponibile: " + reason) << dir;
    // The preview command reports both cases with its single generic refusal.
    EXPECT_EQ(preview(csv, std::string(64, 'a'), 1).error(), "PDF non autorizzato") << dir;
    EXPECT_EQ(recover({csv}).error(), "Directory dati non disponibile: " + reason) << dir;
  }
  EXPECT_EQ(runs(), 0u);
}

TEST_F(Commands, ExtractionReadsOnlyRegularFilesInsideTheFolder) {
  install_extractor(answering_extractor());
  // An empty file is refused before the extractor runs.
  EXPECT_EQ(extract(doc("vuoto.csv", "")).error(), "Documento vuoto o troppo grande");
  fs::create_directory(folder / "cartella.xlsx");
  EXPECT_EQ(extract(folder / "cartella.xlsx").error(), "DOCX originale non regolare");
  write_file(tree.path() / "segreto.csv", "segreto");
  // A link inside the folder pointing outside is refused even though the link itself lies in the
  // folder.
  fs::create_symlink(tree.path() / "segreto.csv", folder / "link.csv");
  EXPECT_EQ(extract(folder / "link.csv").error(), "DOCX originale non regolare");
  // A FIFO is refused on its descriptor at once instead of blocking the read.
  ASSERT_EQ(mkfifo((folder / "coda.csv").c_str(), 0600), 0);
  EXPECT_EQ(extract(folder / "coda.csv").error(), "Documento non regolare o oltre 48 MiB");
  // A path through a linked directory that leads outside the folder.
  fs::create_directories(tree.path() / "fuori");
  write_file(tree.path() / "fuori" / "a.csv", "x");
  // Each component of the path lies inside the folder, but the linked directory resolves outside
  // it, so the resolved path is checked.
  fs::create_directory_symlink(tree.path() / "fuori", folder / "sotto");
  EXPECT_EQ(extract(folder / "sotto" / "a.csv").error(),
            "Percorso effettivo DOCX fuori dalla fonte");
  // None of the refused files reached the extractor.
  EXPECT_EQ(runs(), 0u);
}

TEST_F(Commands, ExtractionRefusesAnswersThatDoNotFit) {
  const std::string path = doc("dati.xlsx", "PK");
  struct Case {
    const char* label;
    std::string script;
    std::string error;
  } cases[] = {
      {"wrong digest",
       "cat >/dev/null; printf "
       "'{\"filename\":\"%s\",\"sha256\":\"%064d\",\"status\":\"ok\",\"texts\":[1]}' \"$2\" 0",
       "Risultato estrattore non corrispondente al file"},
      {"refusal with an issue",
       "sha=$(sha256sum | cut -c1-64); printf "
       "'{\"filename\":\"%s\",\"sha256\":\"%s\",\"status\":\"error\","
       "\"issues\":[{\"code\":\"x\"},{\"message\":\"Cartella di lavoro cifrata\"}]}' \"$2\" "
       "\"$sha\"",
       "Cartella di lavoro cifrata"},
      {"refusal without issues",
       "sha=$(sha256sum | cut -c1-64); printf "
       "'{\"filename\":\"%s\",\"sha256\":\"%s\",\"status\":\"partial\"}' \"$2\" \"$sha\"",
       "Estrazione non riuscita"},
      {"empty output", "cat >/dev/null", "Dimensione risposta estrattore non valida"},
      {"non-zero exit", "cat >/dev/null; echo 'file danneggiato' >&2; exit 3",
       "Estrattore locale: file danneggiato\n"},
  };
  for (const auto& c : cases) {
    install_extractor(c.script);
    EXPECT_EQ(extract(path).error(), c.error) << c.label;
  }
  // Nothing refused was kept.
  EXPECT_FALSE(fs::exists(cache_dir / "structured-v1"));
  EXPECT_FALSE(fs::exists(cache_dir / "structured-registry-v1"));
}

TEST_F(Commands, AnAnswerOfExactly24MiBIsAcceptedAndOneByteMoreIsNot) {
  const std::string content = "a;b\n";
  const std::string path = doc("grande.csv", content);
  std::string answer = "{\"filename\":\"grande.csv\",\"sha256\":\"" + sha256_hex(content) +
                       "\",\"status\":\"ok\",\"texts\":[\"";
  const std::string tail = "\"]}";
  // The text is padded with x until the whole answer is exactly 25,165,824 bytes, the 24 MiB cap.
  answer += std::string(25'165'824 - answer.size() - tail.size(), 'x') + tail;
  write_file(tree.path() / "answer.json", answer);
  install_extractor("cat >/dev/null; cat \"" + (tree.path() / "answer.json").string() + "\"");
  const auto ok = extract(path);
  ASSERT_TRUE(ok.ok()) << ok.error();
  const std::size_t text_start = answer.find("[\"") + 2;
  // The reply's text has exactly the padded length, so nothing was truncated on the way.
  EXPECT_EQ((*ok)["result"]["texts"][0].get_ref<const std::string&>().size(),
            answer.size() - text_start - tail.size());
  // One trailing space makes the answer one byte over the cap. The document's bytes change too, so
  // its old sidecar cannot answer instead of the extractor.
  write_file(tree.path() / "answer.json", answer + " ");
  write_file(path, "c;d\n");  // new bytes, so no sidecar answers
  EXPECT_EQ(extract(path).error(), "Risultato troppo grande per l'indice");
}

TEST_F(Commands, SidecarFailuresNeverFailTheExtraction) {
  install_extractor(answering_extractor());
  const std::string path = doc("dati.ods", "ods");
  // A file named structured-v1 blocks the sidecar directory, so every store fails.
  write_file(cache_dir / "structured-v1", "occupato");  // the sidecar directory cannot be made
  for (int i = 0; i < 2; ++i) {
    const auto r = extract(path);
    ASSERT_TRUE(r.ok()) << r.error();
    // Each request succeeds as a miss and runs the extractor again, because nothing could be
    // cached.
    EXPECT_FALSE((*r)["cacheHit"].get<bool>());
  }
  EXPECT_EQ(runs(), 2u);

  // A damaged sidecar is replaced by the next accepted answer instead of missing forever.
  fs::remove(cache_dir / "structured-v1");
  const fs::path side = structured_sidecar_path(cache_dir, sha256_hex("ods"), "dati.ods");
  // A truncated sidecar at the exact path: the next extraction must miss, run the extractor and
  // overwrite the file.
  write_file(side, "{\"filename\":\"dati.ods\"");
  EXPECT_FALSE((*extract(path))["cacheHit"].get<bool>());
  // The second request is a hit, so the damaged file was replaced; the total rises to three runs.
  EXPECT_TRUE((*extract(path))["cacheHit"].get<bool>());
  EXPECT_EQ(runs(), 3u);
}

std::string preview_extractor(const std::string& extra = "", const std::string& page_count = "9") {
  // The arguments are --filename, name, --render-pdf-page, --page, N, so $2 is the file name and
  // $5 is the requested page, echoed back as the page.
  return "d=$(dirname \"$0\"); echo run >> \"$d/runs.log\"\nsha=$(sha256sum | cut -c1-64)\n"
         "printf '{\"width\":10,\"sha256\":\"%s\",\"filename\":\"%s\",\"page\":%s,\"pageCount\":" +
         page_count +
         ",\"height\":20,"
         "\"image\":\"data:image/png;base64,iVBORw0KGgo=\"" +
         extra + "}' \"$sha\" \"$2\" \"$5\"\n";
}

TEST_F(Commands, PreviewRendersTheRequestedPage) {
  install_extractor(preview_extractor(",\"extra\":true"));
  const std::string pdf = doc("Relazione.PDF", "%PDF-1.4 uno");
  const std::string sha = sha256_hex("%PDF-1.4 uno");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The expected digest is given in upper case and accepted. The reply carries the lower-case
  // digest that the extractor computed.
  const auto r = preview(pdf, upper, 4);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(),
            "{\"extra\":true,\"filename\":\"Relazione.PDF\",\"height\":20,\"image\":\"data:image/"
            "png;base64,"
            "iVBORw0KGgo=\",\"page\":4,\"pageCount\":9,\"sha256\":\"" +
                sha + "\",\"width\":10}");
  // Page 10 is rendered, but the answer's pageCount of 9 makes it incoherent.
  EXPECT_EQ(preview(pdf, sha, 10).error(),
            "Anteprima PDF incoerente con la fonte");  // beyond pageCount
}

TEST_F(Commands, PreviewRefusesBadRequestsAndChangedDocuments) {
  // With pageCount 1000, any refusal of page 1001 must come from the request check, not from the
  // answer.
  install_extractor(preview_extractor("", "1000"));
  const std::string pdf = doc("a.pdf", "%PDF-1.4 uno");
  const std::string sha = sha256_hex("%PDF-1.4 uno");
  struct Case {
    std::string path, expected;
    std::uint32_t page;
    std::string source_id, error;
  } cases[] = {
      {pdf, sha, 0, "fonte", "Richiesta pagina PDF non valida"},
      {pdf, sha, 1001, "fonte", "Richiesta pagina PDF non valida"},
      {pdf, sha.substr(1), 1, "fonte", "Richiesta pagina PDF non valida"},
      {pdf, sha, 1, "   ", "Richiesta pagina PDF non valida"},
      {pdf, sha, 1, std::string(257, 's'), "Richiesta pagina PDF non valida"},
      {doc("a.csv", "x"), sha, 1, "fonte", "PDF non autorizzato"},
      {"a.pdf", sha, 1, "fonte", "PDF non autorizzato"},
      {(tree.path() / "b.pdf").string(), sha, 1, "fonte", "PDF non autorizzato"},
      {doc("vuoto.pdf", ""), sha, 1, "fonte", "PDF vuoto, troppo grande o non regolare"},
      {pdf, sha256_hex("prima"), 1, "fonte",
       "Documento modificato: ricarica la Knowledge prima di visualizzare la fonte"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview(c.path, c.expected, c.page, c.source_id).error(), c.error) << c.path;
  // Every refusal above happened before the extractor started.
  EXPECT_EQ(runs(), 0u);  // none of them started the extractor
  // Both ends of the accepted range, 1 and 1000, render.
  EXPECT_TRUE(preview(pdf, sha, 1000).ok());
  EXPECT_TRUE(preview(pdf, sha, 1).ok());
}

TEST_F(Commands, PreviewOutputLimits) {
  const std::string pdf = doc("a.pdf", "%PDF");
  // 9 MiB of spaces is over the 8 MiB preview limit but under the runner's 24 MiB cap, so the
  // preview check refuses it.
  install_extractor("cat >/dev/null; head -c 9437184 /dev/zero | tr '\\0' ' '; printf '{}'");
  EXPECT_EQ(preview(pdf, sha256_hex("%PDF"), 1).error(), "Anteprima PDF troppo grande");
  // 30 MiB passes the preview limit's concern only after the runner's cap, which stops it first.
  install_extractor("cat >/dev/null; head -c 31457280 /dev/zero");
  EXPECT_EQ(preview(pdf, sha256_hex("%PDF"), 1).error(), "Risultato troppo grande per l'indice");
  install_extractor("cat >/dev/null; printf 'non json'");
  EXPECT_EQ(preview(pdf, sha256_hex("%PDF"), 1).error(), "Risposta anteprima PDF non valida");
  fs::remove(extractor_path());
  EXPECT_EQ(preview(pdf, sha256_hex("%PDF"), 1).error(), kNoExtractorMessage);
}

TEST_F(Commands, RecoveryReturnsEarlierResultsOfFailedDocuments) {
  install_extractor(answering_extractor("dal registro"));
  // One document lies in a subfolder and one at the top, so recovery must find them by path and by
  // directory.
  const std::string a = doc("sub/a.xlsx", "uno"), b = doc("b.pdf", "due");
  ASSERT_TRUE(extract(a).ok());
  ASSERT_TRUE(extract(b).ok());
  // Without the program, results can come only from earlier registered answers.
  fs::remove(extractor_path());

  // b is named directly and a is found through the sub directory: two items, each a sidecar hit
  // with its path.
  const auto r = recover({b}, {(folder / "sub").string()});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  for (const auto& item : *r) {
    EXPECT_EQ(item.dump().find("{\"path\":"), 0u);
    EXPECT_TRUE(item["cacheHit"].get<bool>());
    EXPECT_EQ(item["result"]["texts"][0]["text"], "dal registro");
  }
  // A changed original is not recovered.
  write_file(b, "cambiato");
  // A changed original no longer matches its registered digest and yields no item rather than an
  // error.
  EXPECT_EQ(recover({b})->size(), 0u);

  // Once the grant no longer covers the bound folder, recovery refuses the whole request.
  grant(tree.path() / "altrove");
  EXPECT_EQ(recover({b}).error(), "Cartella Knowledge non autorizzata");
}

// A document named with "." components and doubled separators passes the bound-folder check like
// its plain path does, so it must be registered too: under the path's normal form, where a later
// walk's failure finds it.
TEST_F(Commands, ADocumentNamedWithDotComponentsIsRegisteredUnderItsNormalPath) {
  install_extractor(answering_extractor("con punti"));
  const std::string plain = doc("sub/c.pdf", "tre");
  // Both spellings pass the folder check and must land under the same entries as the plain path.
  const std::string dotted = (folder / "." / "sub" / "." / "c.pdf").string();
  for (const std::string& path : {dotted, folder.string() + "//sub/./c.pdf"}) {
    const auto r = extract(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
  }
  const auto entries =
      list_document_entries(structured_registry_dir(cache_dir, source), path_sha256_hex(plain));
  ASSERT_TRUE(entries.ok()) << entries.error();
  // Two extractions give two entries under the plain path's digest.
  EXPECT_EQ(entries->size(), 2u);

  fs::remove(extractor_path());
  const auto r = recover({plain});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // The recovered item names the plain path, not either dotted spelling.
  EXPECT_EQ((*r)[0]["path"], plain);
  EXPECT_EQ((*r)[0]["result"]["texts"][0]["text"], "con punti");
}

TEST_F(Commands, RealExtractorHappyPath) {
  // The build makes the extractor before this test, so a missing one is a fault of the build, not
  // a reason to pass without running.
  const char* build = std::getenv("TESSARY_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "TESSARY_BUILD_DIR is not set: run the test through CTest";
  // The real program is looked for under the build's out/share, the same layout as the resource
  // directory.
  const fs::path share = fs::path(build) / "out" / "share";
  ASSERT_TRUE(fs::is_regular_file(extractor_program_path(share)))
      << "no extractor at " << extractor_program_path(share);
  host.res_dir = share;
  const std::string path = doc("vendite.csv", "regione;importo\nNord;120\nSud;80\n");
  const auto r = extract(path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE((*r)["cacheHit"].get<bool>());
  EXPECT_EQ((*r)["result"]["status"], "ok");
  EXPECT_EQ((*r)["result"]["filename"], "vendite.csv");
  // The second request is answered from the sidecar that the first stored.
  EXPECT_TRUE((*extract(path))["cacheHit"].get<bool>());
}

}  // namespace
}  // namespace ts::structured
