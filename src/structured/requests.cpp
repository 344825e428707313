/*
 * Checks request arguments before any file is touched. Each check returns the message of the first
 * failing group, and the grant callback runs last, only after the text checks pass.
 */
#include "structured/requests.h"

#include "base/text.h"
#include "platform/paths.h"
#include "structured/extensions.h"

namespace ts::structured {

Status check_extract_request(const std::string& path, const std::string& source_id,
                             const GrantCheck& grants) {
  if (!is_valid_source_id(source_id)) return fail("ID Knowledge non valido");
  if (!path.starts_with('/') || !is_extractable_extension(path))
    return fail("Documento strutturato o percorso non supportato");
  if (!grants(path)) return fail("Documento fuori dallo scope autorizzato");
  return {};
}

Status check_pdf_page_request(const std::string& path, const std::string& source_id,
                              const std::string& expected_sha256, std::uint32_t page,
                              const GrantCheck& grants) {
  // The page is limited to the range 1 to 1000, and the expected hash must be 64 hexadecimal
  // characters.
  if (!is_valid_source_id(source_id) || !is_hex_text(expected_sha256, 64) || page < 1 ||
      page > 1000)
    return fail("Richiesta pagina PDF non valida");
  // Here the extension comes from platform::path_extension and is then tested case-insensitively
  // against "pdf".
  if (!path.starts_with('/') || !is_pdf_extension(platform::path_extension(path)) || !grants(path))
    return fail("PDF non autorizzato");
  return {};
}

Status check_recovery_request(const std::string& folder_path, const GrantCheck& grants) {
  if (!folder_path.starts_with('/') || !grants(folder_path))
    return fail("Cartella Knowledge non autorizzata");
  return {};
}

}  // namespace ts::structured
