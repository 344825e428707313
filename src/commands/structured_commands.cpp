// Bodies of the structured commands: extraction of a PDF, spreadsheet or DOCX document (answered
// from its sidecar or by the extractor), the PDF page preview, and the recovery of earlier
// structured results. File work runs on the blocking pool; the extractor in its own process.
#include "commands/bodies.h"

#include "base/sha256.h"
#include "base/text.h"
#include "platform/paths.h"
#include "structured/document_read.h"
#include "structured/extractor_answer.h"
#include "structured/extractor_runner.h"
#include "structured/pdf_preview.h"
#include "structured/requests.h"
#include "structured/sidecar.h"
#include "structured/structured_recovery.h"
#include "structured/structured_registry.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

namespace ts::commands {

namespace fs = std::filesystem;
namespace st = ts::structured;

namespace {

Result<fs::path> ocr_root(const Host& host, const char* context) {
  const fs::path resources = host.resource_dir();
  if (resources.empty())
    return fail(std::string(context) + "directory delle risorse non determinata");
  return st::ocr_root_path(resources);
}

// A read document with its digest and the name the extractor and the sidecar know it by.
struct ReadDocument {
  std::string bytes;
  std::string sha256;
  std::string file_name;
};

Json extraction_reply(std::string answer_text, const std::string& sha256, bool cache_hit) {
  return json_text_reply(st::extraction_reply_text(std::move(answer_text), sha256, cache_hit));
}

// A registration that fails leaves the reply as it is (the document is simply extracted again
// next time), but it is written to the log, never dropped unseen.
void report_registration(const Status& registered, const std::string& path) {
  if (registered) return;
  std::fprintf(stderr, "structured registration not written for %s: %s\n", lossy_utf8(path).c_str(),
               registered.error().c_str());
}

}  // namespace

AsyncResult extract_structured_for_knowledge(CommandContext& ctx, std::string path,
                                             std::string source_id) {
  if (auto s = st::check_extract_request(path, source_id, grants_of(ctx)); !s)
    co_return s.pass_on();
  // The page may name the document with "." components or doubled separators; the registry keeps
  // the one normal form of the path, the form later walks report failures in.
  const std::string registered_path = platform::normal_path(path);
  auto cache = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!cache) co_return cache.pass_on();
  const fs::path cache_dir = *cache;

  struct Lookup {
    ReadDocument doc;
    fs::path side_path;
    std::optional<Json> hit;
  };
  auto read_and_look_up = [=]() -> Result<Lookup> {
    auto bytes = st::read_document_blocking(cache_dir, source_id, path);
    if (!bytes) return bytes.pass_on();
    Lookup l;
    l.doc.sha256 = sha256_hex(*bytes);
    l.doc.bytes = std::move(*bytes);
    const auto name = platform::final_component(path);
    if (!name || !is_valid_utf8(*name)) return fail("Nome documento non valido");
    l.doc.file_name = *name;
    l.side_path = st::structured_sidecar_path(cache_dir, l.doc.sha256, l.doc.file_name);
    if (auto stored =
            st::load_structured_sidecar_text(l.side_path, l.doc.file_name, l.doc.sha256)) {
      report_registration(st::register_verified_structured_entry(cache_dir, source_id,
                                                                 registered_path, l.doc.sha256),
                          path);
      l.hit = extraction_reply(std::move(*stored), l.doc.sha256, true);
    }
    return l;
  };
  auto reading =
      run_blocking_or_fail(ctx.runtime, "Lettura interrotta: ", std::move(read_and_look_up));
  auto lookup = co_await std::move(reading);
  if (!lookup) co_return lookup.pass_on();
  if (lookup->hit) co_return std::move(*lookup->hit);

  auto program = st::locate_extractor(ctx.host);
  if (!program) co_return program.pass_on();
  auto ocr = ocr_root(ctx.host, "Directory risorse OCR non disponibile: ");
  if (!ocr) co_return ocr.pass_on();

  ReadDocument doc = std::move(lookup->doc);
  auto slot = ctx.extraction_runs.take();
  auto held = co_await std::move(slot);
  auto extraction =
      st::run_extractor({std::move(doc.bytes), /*render=*/false, 0, *program, doc.file_name, *ocr});
  auto output = co_await std::move(extraction);
  if (!output) co_return output.pass_on();

  auto accept_and_store = [=, output = std::move(*output), side_path = lookup->side_path,
                           doc = std::move(doc)]() mutable -> Result<Json> {
    // The accepted answer as compact JSON is both the sidecar and the reply's "result".
    auto text = st::accept_extractor_answer(output, doc.file_name, doc.sha256);
    output = std::string();
    if (!text) return text.pass_on();
    // Neither failure reaches the page: without a sidecar or an entry the document is simply
    // extracted again next time.
    const Status registered =
        st::write_structured_text(side_path, *text, doc.file_name, doc.sha256)
            ? st::register_verified_structured_entry(cache_dir, source_id, registered_path,
                                                     doc.sha256)
            : st::register_structured_entry(cache_dir, source_id, registered_path, doc.sha256);
    report_registration(registered, path);
    return extraction_reply(std::move(*text), doc.sha256, false);
  };
  auto storing =
      run_blocking_or_fail(ctx.runtime, "Lettura interrotta: ", std::move(accept_and_store));
  co_return co_await std::move(storing);
}

AsyncResult render_knowledge_pdf_page(CommandContext& ctx, std::string path, std::string source_id,
                                      std::string expected_sha256, std::uint32_t page) {
  if (auto s = st::check_pdf_page_request(path, source_id, expected_sha256, page, grants_of(ctx));
      !s)
    co_return s.pass_on();
  auto cache = knowledge_cache_root(ctx.host, "Dati Knowledge non disponibili: ");
  if (!cache) co_return cache.pass_on();
  const fs::path cache_dir = *cache;

  auto read_pdf = [=]() -> Result<ReadDocument> {
    auto bytes = st::read_pdf_blocking(cache_dir, source_id, path);
    if (!bytes) return bytes.pass_on();
    ReadDocument doc;
    doc.sha256 = sha256_hex(*bytes);
    doc.bytes = std::move(*bytes);
    return doc;
  };
  auto reading = run_blocking_or_fail(ctx.runtime, "Lettura PDF interrotta: ", std::move(read_pdf));
  auto read = co_await std::move(reading);
  if (!read) co_return read.pass_on();
  ReadDocument doc = std::move(*read);
  if (!iequals_ascii(doc.sha256, expected_sha256))
    co_return fail("Documento modificato: ricarica la Knowledge prima di visualizzare la fonte");
  const auto name = platform::final_component(path);
  if (!name || !is_valid_utf8(*name)) co_return fail("Nome PDF non valido");
  doc.file_name = *name;

  auto program = st::locate_extractor(ctx.host);
  if (!program) co_return program.pass_on();
  auto ocr = ocr_root(ctx.host, "Risorse OCR: ");
  if (!ocr) co_return ocr.pass_on();
  auto rendering = st::run_extractor(
      {std::move(doc.bytes), /*render=*/true, page, *program, doc.file_name, *ocr});
  auto output = co_await std::move(rendering);
  if (!output) co_return output.pass_on();

  auto check = [output = std::move(*output), doc = std::move(doc), page]() -> Result<Json> {
    auto preview = st::parse_pdf_page_preview(output, doc.sha256, doc.file_name, page);
    if (!preview) return preview.pass_on();
    return Json(*preview);
  };
  auto checking = run_blocking_or_fail(ctx.runtime, "Lettura PDF interrotta: ", std::move(check));
  co_return co_await std::move(checking);
}

AsyncResult recover_registered_structured_for_knowledge(
    CommandContext& ctx, std::string source_id, std::string folder_path,
    std::vector<std::string> failed_paths, std::vector<std::string> failed_directories) {
  if (auto s = st::check_recovery_request(folder_path, grants_of(ctx)); !s) co_return s.pass_on();
  auto cache = knowledge_cache_root(ctx.host, "Directory dati non disponibile: ");
  if (!cache) co_return cache.pass_on();

  auto recover = [cache_dir = *cache, source_id = std::move(source_id),
                  folder_path = std::move(folder_path), failed_paths = std::move(failed_paths),
                  failed_directories = std::move(failed_directories)]() -> Result<Json> {
    auto items = st::recover_structured_from_registry(cache_dir, source_id, folder_path,
                                                      failed_paths, failed_directories);
    if (!items) return items.pass_on();
    return st::recovered_structured_json(std::move(*items));
  };
  auto recovering =
      run_blocking_or_fail(ctx.runtime, "Recupero strutturato interrotto: ", std::move(recover));
  co_return co_await std::move(recovering);
}

}  // namespace ts::commands
