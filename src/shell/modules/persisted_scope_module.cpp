/*
 * Restores the fs module's folder grants from a JSON file, writes them back and saves them again
 * after each later change. read_into merges the file's allowed and forbidden patterns into the
 * GrantList owned by the fs module; save turns the whole list into a document under a mutex and
 * replaces the file through a temporary.
 */
#include "shell/modules/persisted_scope_module.h"

#include "shell/modules/fs_module.h"

#include "platform/dirs.h"
#include "platform/durable_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ts::shell {

using nlohmann::json;

Status replace_file_atomically(const std::filesystem::path& file, std::string_view content) {
  const auto dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  platform::keep_private(dir);
  // The four strings are the labels put before the error of each step: create, write, sync and
  // rename.
  return platform::replace_file_durably(
      file, content, {"creazione: ", "scrittura: ", "sincronizzazione: ", "rinomina: "});
}

PersistedScopeModule::PersistedScopeModule(const std::filesystem::path& roaming_dir,
                                           Runtime* runtime)
    : file_(roaming_dir / kPersistedScopeFile), runtime_(runtime) {}

Status PersistedScopeModule::init(App& app) {
  auto* fs = app.module<FsModule>("fs");
  // The grants belong to the fs module's scope, so that module has to be set up before this one.
  if (!fs) return fail("the fs module must be registered first");
  GrantList& grants = fs->scope().grants();
  read_into(grants);
  // A grant made meanwhile is written by its own save; whichever write comes last holds every
  // grant, since each one takes the grants as they stand once it has the write lock.
  if (runtime_) {
    runtime_->post_blocking([this, &grants] { write_back(grants); });
  } else {
    write_back(grants);
  }
  // Each later change triggers a full save on the calling thread; a failure is only reported on
  // stderr and the change still stands in memory.
  grants.on_change([this, &grants] {
    if (auto s = save(grants); !s) {
      std::fprintf(stderr, "cannot save the folder grants: %s\n", s.error().c_str());
    }
  });
  return {};
}

void PersistedScopeModule::restore(GrantList& grants) {
  read_into(grants);
  write_back(grants);
}

void PersistedScopeModule::read_into(GrantList& grants) const {
  // The grants file is added to the forbidden list before the stored patterns are read, even when
  // the file does not exist yet.
  if (auto self = normalize_absolute(file_.string())) grants.forbid({*self, GrantKind::File});
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    // Parsing without exceptions: a malformed file gives a discarded value, which is not an
    // object, so both lists come out empty.
    json doc = json::parse(buf.str(), nullptr, false);
    auto list = [&](const char* key) {
      std::vector<Grant> out;
      if (!doc.is_object() || !doc.contains(key) || !doc[key].is_array()) return out;
      for (const auto& p : doc[key]) {
        // Non-string entries and patterns that decode_grant_pattern rejects are skipped one by
        // one; the rest of the list still loads.
        if (!p.is_string()) continue;
        if (auto g = decode_grant_pattern(p.get<std::string>())) out.push_back(std::move(*g));
      }
      return out;
    };
    for (auto& g : list("allowed_paths")) grants.allow(std::move(g));
    for (auto& g : list("forbidden_patterns")) grants.forbid(std::move(g));
  }
}

void PersistedScopeModule::write_back(const GrantList& grants) {
  if (auto s = save(grants); !s) {
    std::fprintf(stderr, "cannot save the folder grants: %s\n", s.error().c_str());
  }
}

Status PersistedScopeModule::save(const GrantList& grants) {
  // Saves from the start-up write-back and from change callbacks may run on different threads; the
  // lock lets only one of them build and write the file at a time.
  std::lock_guard lock(write_mutex_);
  json doc = {{"allowed_paths", json::array()}, {"forbidden_patterns", json::array()}};
  for (const auto& g : grants.allowed()) doc["allowed_paths"].push_back(encode_grant_pattern(g));
  for (const auto& g : grants.forbidden()) {
    doc["forbidden_patterns"].push_back(encode_grant_pattern(g));
  }
  return replace_file_atomically(file_, doc.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace ts::shell
