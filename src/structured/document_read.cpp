/*
 * Reads a document of a bound source, either for the extractor or for the PDF preview, through one
 * shared routine. The two entry points differ only in the messages they fail with and in whether
 * an empty file is refused already at the metadata step.
 */
#include "structured/document_read.h"

#include "knowledge/bindings.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

namespace ts::structured {
namespace {

// The failure texts of one caller; the ones ending in ": " are handed to pass_on together with the
// underlying failure.
struct ReadMessages {
  const char* open;
  const char* metadata;
  const char* not_regular;
  const char* read;
  const char* wrong_size;
  bool empty_is_irregular;  // the preview refuses an empty file by its metadata already
};

constexpr ReadMessages kDocument = {"Apertura documento: ",
                                    "Metadati documento: ",
                                    "Documento non regolare o oltre 48 MiB",
                                    "Lettura documento: ",
                                    "Documento vuoto o troppo grande",
                                    false};
constexpr ReadMessages kPdf = {
    "Apertura PDF: ", "Metadati PDF: ",      "PDF vuoto, troppo grande o non regolare",
    "Lettura PDF: ",  "PDF oltre il limite", true};

// The folder check comes first and yields the folder. The file is then opened without following
// links, and every later test uses that descriptor, never the path again.
Result<std::string> read_bound_document(const std::filesystem::path& cache_dir,
                                        const std::string& source_id, const std::string& path,
                                        const ReadMessages& m) {
  auto folder = knowledge::check_document_in_bound_folder_for_open(cache_dir, source_id, path);
  if (!folder) return folder.pass_on();
  auto file = platform::open_nofollow(path);
  if (!file) return file.pass_on(m.open);
  const auto info = platform::descriptor_metadata(file->get());
  if (!info) return info.pass_on(m.metadata);
  // A size of exactly kMaxDocumentBytes passes here, and one byte more fails.
  if (!info->is_regular() || info->size > kMaxDocumentBytes ||
      (m.empty_is_irregular && info->size == 0))
    return fail(m.not_regular);
  // The check above resolved the path; the file opened may have been put there since, so the
  // descriptor's own path is tested against the folder again.
  if (auto still_inside = knowledge::check_descriptor_in_folder(file->get(), *folder);
      !still_inside)
    return still_inside.pass_on();
  // One byte over the limit is asked for, so a file that grew after the metadata step shows up as
  // too long: if 50,331,649 bytes come back, the test below refuses it.
  auto bytes = platform::read_capped(file->get(), kMaxDocumentBytes + 1);
  if (!bytes) return bytes.pass_on(m.read);
  // An empty read also ends here, which is how the extraction path refuses a 0-byte file.
  if (bytes->empty() || bytes->size() > kMaxDocumentBytes) return fail(m.wrong_size);
  return std::move(*bytes);
}

}  // namespace

Result<std::string> read_document_blocking(const std::filesystem::path& cache_dir,
                                           const std::string& source_id, const std::string& path) {
  return read_bound_document(cache_dir, source_id, path, kDocument);
}

Result<std::string> read_pdf_blocking(const std::filesystem::path& cache_dir,
                                      const std::string& source_id, const std::string& path) {
  return read_bound_document(cache_dir, source_id, path, kPdf);
}

}  // namespace ts::structured
