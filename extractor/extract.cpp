/*
 * Picks a reader for one document from its extension, after checking the first bytes against PDF,
 * compound-file and ZIP signatures. An unsupported extension, empty input and bytes of the wrong
 * kind are refused with a message. ZIP archives are told apart by the parts they contain, so an
 * OOXML workbook named .ods is still read as a workbook.
 */
#include "extractor/extract.h"

#include <algorithm>

#include "extractor/compound_file.h"
#include "extractor/delimited.h"
#include "extractor/docx.h"
#include "extractor/ods.h"
#include "extractor/package.h"
#include "extractor/pdf.h"
#include "extractor/xls.h"
#include "extractor/xlsb.h"
#include "extractor/xlsx.h"

namespace ts::extractor {
namespace {

enum class Kind { Pdf, Delimited, Xls, Zip, Unknown };

Kind sniff(std::string_view bytes) {
  // The PDF marker may sit anywhere in the first 1024 bytes, not only at the start.
  if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Kind::Pdf;
  if (bytes.substr(0, 8) == kCompoundFileSignature) return Kind::Xls;
  // A ZIP local file header, or the end-of-central-directory record that opens an archive with no
  // entries.
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
      bytes.substr(0, 4) == std::string_view("PK\x05\x06", 4))
    return Kind::Zip;
  return Kind::Unknown;
}

Extraction refused(std::string format, std::string message) {
  Extraction out;
  out.format = std::move(format);
  out.refusal = std::move(message);
  return out;
}

Extraction read_package(const std::string& ext, std::string_view bytes, const Budget& budget) {
  Result<Package> package = Package::open(bytes);
  if (!package) return refused(ext, package.error());
  if (package->has("xl/workbook.bin")) return read_xlsb(*package, budget);
  if (package->has("xl/workbook.xml")) {
    Extraction out = read_xlsx(*package, budget);
    // The format follows the extension only between xlsm and xlsx; the xlsb, docx and ods readers
    // set their own.
    out.format = ext == "xlsm" ? "xlsm" : "xlsx";
    return out;
  }
  if (package->has("word/document.xml")) return read_docx(*package, budget);
  if (package->has("content.xml")) {
    // An encrypted OpenDocument file keeps a readable archive around encrypted parts.
    if (package->has("META-INF/manifest.xml")) {
      Result<std::string> manifest = package->read("META-INF/manifest.xml");
      if (manifest && manifest->find("encryption-data") != std::string::npos)
        return refused(ext, "Documento protetto da password: non indicizzabile");
    }
    Result<std::string> mimetype =
        package->has("mimetype") ? package->read("mimetype") : Result<std::string>(std::string());
    if (mimetype && mimetype->find("opendocument.text") != std::string::npos)
      return refused(ext, "Documento di testo OpenDocument non supportato");
    return read_ods(*package, budget);
  }
  return refused(ext, "Archivio ZIP che non contiene un documento supportato");
}

}  // namespace

std::string extension_of(std::string_view filename) {
  std::size_t slash = filename.find_last_of('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  std::size_t dot = filename.rfind('.');
  // A name whose only dot is its first character, such as ".csv", has no extension; "dir/Data.TSV"
  // gives "tsv".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(filename.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

Extraction extract_document(std::string_view filename, std::string_view bytes,
                            const std::filesystem::path& ocr_root, const Budget& budget) {
  const std::string ext = extension_of(filename);
  const bool known = ext == "pdf" || ext == "csv" || ext == "tsv" || ext == "xls" ||
                     ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "ods" ||
                     ext == "docx";
  if (!known) return refused(ext, "Formato di file non supportato dall'estrattore");
  if (bytes.empty()) return refused(ext, "Documento vuoto");
  Kind kind = sniff(bytes);
  if (ext == "pdf") {
    if (kind != Kind::Pdf) return refused(ext, "Il file non è un PDF valido");
    return read_pdf(bytes, ocr_root, budget);
  }
  // This check comes before the others, so PDF bytes under any other known extension are refused.
  if (kind == Kind::Pdf) return refused(ext, "Il file è un PDF salvato con un'altra estensione");
  if (kind == Kind::Xls) {
    Result<CompoundFile> file = CompoundFile::open(bytes);
    if (!file)
      return refused(ext,
                     ext == "docx" ? "Documento Word in formato non supportato" : file.error());
    // Password-protected OOXML documents are a compound file around the encrypted package.
    if (file->stream_size(u"EncryptedPackage") > 0)
      return refused(ext, "Documento protetto da password: non indicizzabile");
    if (ext == "docx") return refused(ext, "Documento Word in formato non supportato");
    // A compound file under any spreadsheet extension is read as xls, and the extension is kept as
    // its format.
    Extraction out = read_xls(*file, budget);
    out.format = ext;
    return out;
  }
  if (kind == Kind::Zip) return read_package(ext, bytes, budget);
  // Delimited text is read only when the bytes match none of the signatures above.
  if (ext == "csv" || ext == "tsv") return read_delimited(bytes, ext == "tsv", budget);
  return refused(ext, "Il file non è nel formato indicato dalla sua estensione");
}

}  // namespace ts::extractor
