/*
 * Validates the arguments of the Knowledge commands and their file-system grants without changing
 * anything on disk. Bind, list and recover share check_folder and differ only in the messages
 * passed in a FolderMessages; import and verify check only the text of the path and the grant.
 */
#include "knowledge/requests.h"

#include "base/os_error.h"
#include "base/text.h"
#include "platform/paths.h"

namespace ts::knowledge {

namespace {

// Messages marked with a cause are prefixes: the failure's text is appended to them.
struct FolderMessages {
  const char* unavailable;  // + cause
  const char* not_regular;
  const char* resolve;  // + cause
  const char* canonical_not_granted;
};

// Checks run in a fixed order and the first failure returns: source id, plain absolute path, grant
// on the path as given, its own metadata as an existing directory, then the grant again on its
// canonical path, because resolution can lead somewhere the given path does not name.
Status check_folder(const std::string& source_id, const std::string& folder_path,
                    const GrantCheck& grants, const FolderMessages& m) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  if (!platform::is_absolute_plain(folder_path))
    return fail("Percorso cartella Knowledge non valido");
  if (!grants(folder_path)) return fail("Cartella Knowledge non autorizzata");
  auto own = platform::own_metadata(folder_path);
  if (!own) return own.pass_on(m.unavailable);
  if (!*own) return fail(m.unavailable + os_error_text(ENOENT));
  if (!(*own)->is_directory()) return fail(m.not_regular);
  auto canonical = platform::canonical_path(folder_path);
  if (!canonical) return canonical.pass_on(m.resolve);
  if (!grants(*canonical)) return fail(m.canonical_not_granted);
  return {};
}

}  // namespace

Status check_bind_request(const std::string& source_id, const std::string& folder_path,
                          const GrantCheck& grants) {
  return check_folder(
      source_id, folder_path, grants,
      {"Cartella non disponibile: ", "Il percorso non indica una directory regolare",
       "Verifica percorso cartella: ", "Percorso effettivo fuori dalle cartelle autorizzate"});
}

Status check_folder_request(FolderCommand command, const std::string& source_id,
                            const std::string& folder_path, const GrantCheck& grants) {
  // The two commands differ only in their messages.
  if (command == FolderCommand::List)
    return check_folder(
        source_id, folder_path, grants,
        {"Cartella Knowledge non disponibile: ", "La fonte Knowledge non e' una directory regolare",
         "Risoluzione cartella Knowledge: ", "Percorso effettivo della cartella non autorizzato"});
  return check_folder(source_id, folder_path, grants,
                      {"Cartella Knowledge non disponibile: ", "Cartella Knowledge non regolare",
                       "Risoluzione cartella: ", "Percorso effettivo non autorizzato"});
}

Status check_import_request(const std::string& path, const std::string& source_id,
                            const GrantCheck& grants) {
  if (!is_valid_source_id(source_id)) return fail("ID fonte Knowledge non valido");
  // Only a leading slash is required here, not a plain path, and nothing about the file is read.
  if (path.empty() || path.front() != '/') return fail("Percorso DOCX non assoluto");
  // The comparison is case-insensitive ASCII, so report.DOCX passes.
  if (!iequals_ascii(platform::path_extension(path), "docx"))
    return fail("Formato non supportato: richiesto DOCX");
  if (!grants(path)) return fail("Documento fuori dalle cartelle autorizzate");
  return {};
}

Status check_verify_request(const std::string& path, const std::string& source_id,
                            const std::string& expected_sha256, const GrantCheck& grants) {
  // The expected hash must be 64 hex characters; every failure here gives the same message.
  if (!is_valid_source_id(source_id) || !is_hex_text(expected_sha256, 64))
    return fail("Richiesta verifica originale non valida");
  if (path.empty() || path.front() != '/' || !grants(path))
    return fail("Documento fuori dalle cartelle autorizzate");
  return {};
}

}  // namespace ts::knowledge
