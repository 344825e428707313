/*
 * Tests binding a knowledge source id to one folder on disk, and checking that document paths lie
 * inside the bound folder. The fixture builds a scratch tree with Dati (holding a sub folder), a
 * sibling Dati2 that shares its name prefix, and an outside folder fuori, so prefix, link and
 * escape cases can be told apart. Tests bind with bind_source_folder, then read back with
 * load_source_binding or check paths with check_document_in_bound_folder. The binding file is
 * located through binding_file_path under the cache root, and errors are compared by message text,
 * sometimes only by prefix.
 */
#include "knowledge/bindings.h"
#include "knowledge/document_registry.h"
#include "knowledge/records.h"
#include "knowledge_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace ts::knowledge {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

class Bindings : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch directory, so no binding file or record carries over between
  // tests.
  ScratchDir scratch;
  // The cache root is never created beforehand; binding and registering work with it absent.
  fs::path root = scratch / "knowledge-cache";
  fs::path folder = scratch / "Dati";
  std::string folder_s = folder.string();

  void SetUp() override {
    fs::create_directories(folder / "sub");
    write_file(folder / "a.docx", "x");
    write_file(folder / "sub" / "b.docx", "x");
    // Only Dati/sub is created explicitly, so Dati2 and fuori come into being through these
    // writes; later tests bind Dati2 as an existing folder.
    write_file(scratch / "Dati2" / "a.docx", "x");
    write_file(scratch / "fuori" / "segreto.docx", "x");
  }
};

TEST_F(Bindings, BindOnceRebindSameFolderInAnyFormOtherFolderRefused) {
  auto b = bind_source_folder(root, "s", folder_s);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->folder_path, folder_s);
  const fs::path file = binding_file_path(root, "s");
  const auto bytes = read_file(file);
  // A trailing separator and a "." component name the same folder and return the identical
  // binding. A ".." component is refused outright instead of being resolved.
  for (const std::string& same : {folder_s + "/", folder_s + "/./", folder_s + "//sub/.."}) {
    if (same.find("..") != std::string::npos) {
      EXPECT_EQ(bind_source_folder(root, "s", same).error(), "Percorso cartella non valido");
      continue;
    }
    auto again = bind_source_folder(root, "s", same);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *b);
  }
  // A link whose last component points at the very same folder is still refused, so it does not
  // count as the bound folder.
  fs::create_directory_symlink(folder, scratch / "alias");
  EXPECT_EQ(bind_source_folder(root, "s", (scratch / "alias").string()).error(),
            "Cartella Knowledge non regolare");
  // Once an id is bound, binding it to another folder is refused.
  EXPECT_EQ(bind_source_folder(root, "s", (scratch / "Dati2").string()).error(),
            "Fonte gia' associata a un'altra cartella");
  // Neither the refused attempts nor the accepted identical rebinds change a byte of the binding
  // file.
  EXPECT_EQ(read_file(file), bytes);
  // A blank-then-a id is its own source.
  EXPECT_TRUE(bind_source_folder(root, " s", (scratch / "Dati2").string()).ok());
  // Binding " s" left the binding of "s" untouched, which shows ids are compared exactly, without
  // trimming.
  EXPECT_EQ(load_source_binding(root, "s")->value().folder_path, folder_s);
}

TEST_F(Bindings, FolderReachedThroughALinkedAncestorBindsAndChecks) {
  // A linked home: the page names documents through the link, the binding stores the real folder.
  fs::create_directory_symlink(scratch.path(), scratch / "home-link");
  const std::string through_link = (scratch / "home-link" / "Dati").string();
  auto b = bind_source_folder(root, "s", through_link);
  ASSERT_TRUE(b.ok()) << b.error();
  // A link in an ancestor is resolved, so the stored folder is the real path. In the previous
  // test, a link as the last component was refused instead.
  EXPECT_EQ(b->folder_path, folder_s);
  // Documents are accepted whether they are spelled through the linked ancestor or through the
  // real path.
  EXPECT_TRUE(check_document_in_bound_folder(root, "s", through_link + "/a.docx").ok());
  EXPECT_TRUE(check_document_in_bound_folder(root, "s", folder_s + "/sub/b.docx").ok());
  // Dati2 reached through the same linked ancestor still lies outside the bound folder.
  EXPECT_EQ(check_document_in_bound_folder(root, "s",
                                           (scratch / "home-link" / "Dati2" / "a.docx").string())
                .error(),
            "DOCX fuori dalla cartella Knowledge associata");
  // Rebinding with the real path names the same stored folder, so it succeeds.
  EXPECT_TRUE(bind_source_folder(root, "s", folder_s).ok());
}

TEST_F(Bindings, DocumentCheckCases) {
  ASSERT_TRUE(bind_source_folder(root, "s", folder_s).ok());
  fs::create_symlink(scratch / "fuori" / "segreto.docx", folder / "link.docx");
  fs::create_directory_symlink(scratch / "fuori", folder / "uscita");
  fs::create_directories(folder / "cartella.docx");
  // An empty message means the check must pass. The bound folder itself is outside because it is
  // not strictly under itself. A link to a file and a directory named .docx are not regular. A
  // path through a linked subdirectory fails only once its real location is seen to leave the
  // folder.
  const std::pair<std::string, const char*> cases[] = {
      {folder_s + "/a.docx", ""},
      {folder_s + "//sub/./b.docx", ""},
      {"Dati/a.docx", "Percorso DOCX non valido"},
      {folder_s + "/../fuori/segreto.docx", "Percorso DOCX non valido"},
      {(scratch / "Dati2" / "a.docx").string(), "DOCX fuori dalla cartella Knowledge associata"},
      {folder_s, "DOCX fuori dalla cartella Knowledge associata"},
      {folder_s + "/manca.docx", "Documento originale non disponibile: "},
      {folder_s + "/link.docx", "DOCX originale non regolare"},
      {folder_s + "/cartella.docx", "DOCX originale non regolare"},
      {folder_s + "/uscita/segreto.docx", "Percorso effettivo DOCX fuori dalla fonte"},
  };
  for (const auto& [path, message] : cases) {
    auto r = check_document_in_bound_folder(root, "s", path);
    if (*message == '\0') {
      EXPECT_TRUE(r.ok()) << path << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << path;
      // rfind at position 0 is a prefix match, so the missing-file message may go on to name the
      // file.
      EXPECT_EQ(r.error().rfind(message, 0), 0u) << path << ": " << r.error();
    }
  }
  // A source that was never bound and an all-blank id are both refused regardless of the document
  // path.
  EXPECT_EQ(check_document_in_bound_folder(root, "nessuna", folder_s + "/a.docx").error(),
            "Associazione fonte Knowledge mancante");
  EXPECT_EQ(check_document_in_bound_folder(root, "   ", folder_s + "/a.docx").error(),
            "ID fonte Knowledge non valido");
}

TEST_F(Bindings, BindingFileFaults) {
  ASSERT_TRUE(bind_source_folder(root, "s", folder_s).ok());
  const fs::path file = binding_file_path(root, "s");
  const std::string good = read_file(file);
  // The file padded with spaces to exactly 8192 bytes still loads, while one byte more is refused
  // as unsafe. 8192 is therefore an inclusive cap on the binding file's size.
  write_file(file, good + std::string(8192 - good.size(), ' '));
  EXPECT_TRUE(load_source_binding(root, "s").ok());
  write_file(file, good + std::string(8193 - good.size(), ' '));
  EXPECT_EQ(load_source_binding(root, "s").error(), "Associazione fonte non sicura");
  // A well-formed record whose source id differs from the requested one, or whose folder is
  // relative, is refused as inconsistent.
  write_file(file, *write_folder_binding_json({1, "altro", folder_s}));
  EXPECT_EQ(load_source_binding(root, "s").error(), "Associazione fonte incoerente");
  write_file(file, *write_folder_binding_json({1, "s", "relativo"}));
  EXPECT_EQ(load_source_binding(root, "s").error(), "Associazione fonte incoerente");
  // A record that lacks fields is refused with the missing-field message as a prefix, followed by
  // further detail.
  write_file(file, "{\"schemaVersion\":1}");
  EXPECT_EQ(load_source_binding(root, "s").error().rfind(
                "Associazione fonte non valida: campo mancante", 0),
            0u);
  fs::remove(file);
  // A symbolic link in place of the binding file is refused even though its target is a regular
  // file.
  fs::create_symlink(scratch / "fuori" / "segreto.docx", file);
  EXPECT_EQ(load_source_binding(root, "s").error(), "Associazione fonte non sicura");
}

// Binding checks the records already registered for the source. A record under the folder is
// accepted even when its document no longer exists, while a record in Dati2 refuses the binding.
TEST_F(Bindings, ExistingRecordsMustLieInTheFolder) {
  const std::string cached = (scratch / "c.txt").string();
  write_file(cached, "t");
  // A deleted document under the folder does not prevent the binding.
  ASSERT_TRUE(
      register_document(root, "s", folder_s + "/cancellato.docx", cached, std::string(64, 'a'))
          .ok());
  ASSERT_TRUE(register_document(root, "t", (scratch / "Dati2" / "a.docx").string(), cached,
                                std::string(64, 'a'))
                  .ok());
  EXPECT_TRUE(bind_source_folder(root, "s", folder_s).ok());
  EXPECT_EQ(bind_source_folder(root, "t", folder_s).error(),
            "Record preesistente fuori dalla cartella Knowledge");
  // The refused bind leaves no binding file behind.
  EXPECT_FALSE(fs::exists(binding_file_path(root, "t")));
}

}  // namespace
}  // namespace ts::knowledge
