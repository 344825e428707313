/*
 * Installs catalogue models by streaming each download into a ".part" file on the blocking pool,
 * hashing it as it arrives, and renaming it over the model path only after its size and SHA-256
 * match; it also lists models and hashes files. A single static slot lets one installation run per
 * process: install_model fills it, SlotRelease empties it on every exit, and cancel_model_download
 * reaches the transfer through the shared CancelToken. DownloadStage drives http_get_streamed
 * through on_head (status, space, size and lock checks) and on_chunk (write, hash, cap, throttled
 * progress), then run() guarantees one final event.
 */
#include "models/model_manager.h"

#include "base/os_error.h"
#include "base/sha256.h"
#include "models/http_download.h"
#include "platform/disk_space.h"
#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/leftovers.h"
#include "platform/paths.h"
#include "platform/safe_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace ts::models {

namespace {

constexpr std::size_t kHashBlock = 128 * 1024;
constexpr std::uint64_t kSpaceMargin = 536870912;  // 512 MiB beyond the file itself
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr const char* kProgressEvent = "model-download-progress";
constexpr const char* kCancelled = "Download annullato dall'utente";

// The one download slot of the process.
struct ActiveDownload {
  std::mutex mutex;
  std::optional<std::string> model_id;
  std::shared_ptr<CancelToken> token;
};

// A function-local static, built on first use; install_model and cancel_model_download reach the
// same slot through it and touch it only under its mutex.
ActiveDownload& active_download() {
  static ActiveDownload slot;
  return slot;
}

void clear_active_download() {
  auto& slot = active_download();
  std::lock_guard lock(slot.mutex);
  slot.token.reset();
  slot.model_id.reset();
}

// Empties the slot on every way out of an installation, also when its task is abandoned; an
// abandoned installation also stops its transfer.
struct SlotRelease {
  std::shared_ptr<CancelToken> token;
  bool finished = false;
  // finished stays false on any exit that does not set it, abandonment of the coroutine included,
  // and the cancel then makes a transfer still running on the blocking pool stop.
  ~SlotRelease() {
    if (!finished) token->cancel();
    clear_active_download();
  }
};

void emit_download_progress(Host& host, const ModelCatalogEntry& entry, const char* phase,
                            std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // totalBytes becomes JSON null when the server gave no Content-Length.
  Json payload = {{"modelId", std::string(entry.id)},
                  {"phase", phase},
                  {"downloadedBytes", downloaded},
                  {"totalBytes", total ? Json(*total) : Json(nullptr)}};
  host.emit_event(kProgressEvent, payload.dump());
}

// Presence of a model file: a regular file, links followed. nullopt: not present.
Result<std::optional<std::uint64_t>> present_size(const std::filesystem::path& path) {
  auto info = platform::followed_metadata(path);
  if (!info) return info.pass_on("Impossibile leggere il modello locale: ");
  // A directory or other non-regular entry at the model path counts as absent, not as an error.
  if (!*info || !(*info)->is_regular()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*info)->size);
}

// The host and catalogue entry are held by raw pointer: the job does not own them.
struct DownloadJob {
  Host* host;
  const ModelCatalogEntry* entry;
  std::filesystem::path dir, model_path, part_path;
  std::string url;
  std::optional<std::string> ca_file;
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> available_space;
  std::shared_ptr<CancelToken> token;
};

class DownloadStage {
 public:
  explicit DownloadStage(DownloadJob job) : job_(std::move(job)) {}

  // The whole download stage on a thread of the blocking pool, cleanup and final event included.
  Status run() {
    Status s = transfer_and_install();
    if (s) return s;
    // Cleanup: the ".part" goes (ours while we still hold its lock; a stale one only when nobody
    // else holds it), then exactly one final event.
    if (part_.valid()) {
      (void)platform::fs().remove_file(job_.part_path);
      part_.reset();
    } else if (!part_busy_) {
      // A ".part" left by an earlier run goes, unless another instance is writing it right now.
      platform::remove_unless_locked(job_.part_path);
    }
    // The phase comes from the token, not from the failure: a cancel that lands during
    // verification still reports "cancelled".
    emit(job_.token->cancelled() ? "cancelled" : "error", 0, std::nullopt);
    return s;
  }

 private:
  void emit(const char* phase, std::uint64_t bytes, std::optional<std::uint64_t> total) {
    emit_download_progress(*job_.host, *job_.entry, phase, bytes, total);
  }

  Status on_head(const ResponseHead& head) {
    // Any status other than 200 fails before the ".part" is opened or anything written.
    if (head.status != 200) return fail("Risposta download inattesa");
    declared_ = head.content_length;
    auto space = job_.available_space(job_.dir);
    if (!space) return space.pass_on("Impossibile verificare lo spazio disponibile: ");
    // Without Content-Length the catalogue's max_bytes is assumed; e.g. a declared 4 GiB needs 4.5
    // GiB free.
    const std::uint64_t needed = (declared_ ? *declared_ : job_.entry->max_bytes) + kSpaceMargin;
    if (*space < needed) {
      return fail("Spazio insufficiente: disponibili " + gib_text(*space) +
                  " GiB, richiesti almeno " + gib_text(needed) + " GiB");
    }
    // Checked after the space test, so an oversized declaration on a full volume reports the space
    // message first.
    if (declared_ && *declared_ > job_.entry->max_bytes)
      return fail("Dimensione del download inattesa");
    // Locked before it is emptied: a second instance installing the same model cannot truncate or
    // interleave with our file, and gives up instead.
    auto opened = platform::open_for_exclusive_rewrite(job_.part_path);
    if (!opened) return opened.pass_on();
    if (opened->busy) {
      // Tells run() that the ".part" belongs to the other instance and must be left alone.
      part_busy_ = true;
      return fail("Download dello stesso modello già in corso in un'altra finestra di Tessary");
    }
    part_ = std::move(opened->fd);
    emit("downloading", 0, declared_);
    // The first throttle interval counts from the "downloading" event just sent.
    last_event_ = std::chrono::steady_clock::now();
    return {};
  }

  Status on_chunk(std::string_view chunk) {
    if (Status s = platform::fs().write_all(part_.get(), chunk); !s) return s;
    sha_.update(chunk);
    received_ += chunk.size();
    // Checked after the write, so at most one chunk beyond max_bytes reaches the ".part", which
    // the cleanup in run() removes.
    if (received_ > job_.entry->max_bytes)
      return fail("Download oltre la dimensione massima consentita");
    // The interval counts from the end of the previous emission, so that no listener ever sees two
    // events closer than 250 ms, however long an emission takes.
    if (std::chrono::steady_clock::now() - last_event_ >= kProgressInterval) {
      emit("downloading", received_, declared_);
      last_event_ = std::chrono::steady_clock::now();
    }
    return {};
  }

  Status transfer_and_install() {
    BodySink sink{[this](const ResponseHead& h) { return on_head(h); },
                  [this](std::string_view c) { return on_chunk(c); }};
    // cancel_model_download stops this call through the shared token; the sink callbacks run on
    // this pool thread.
    TransferResult t = http_get_streamed(job_.url, job_.ca_file, *job_.token, sink);
    if (t.outcome == TransferOutcome::Cancelled) return fail(kCancelled);
    if (t.outcome == TransferOutcome::Failed) return fail(t.message);

    // Synced before the rename so the installed file's bytes are on disk.
    if (Status s = platform::fs().sync_file(part_.get()); !s) return s;
    // With Content-Length 1000 and 900 bytes received this fails as "Download incompleto: 900/1000
    // byte"; without the header only the hash catches a short body.
    if (declared_ && *declared_ != received_) {
      return fail("Download incompleto: " + std::to_string(received_) + "/" +
                  std::to_string(*declared_) + " byte");
    }
    emit("verifying", received_, declared_);
    // The digest covers the streamed bytes, so the file is not read again.
    const std::string digest = sha_.hex_digest();
    if (digest != job_.entry->expected_sha256)
      return fail("Checksum SHA-256 non valido: " + digest);
    // The last point where a cancel counts; past it the installation completes.
    if (job_.token->cancelled()) return fail(kCancelled);

    auto existing = platform::followed_metadata(job_.model_path);
    // Reached when no file was there or its hash did not match; a failed metadata read is not
    // fatal here and the rename decides.
    if (existing && *existing) {
      if (Status s = platform::fs().remove_file(job_.model_path); !s) return s;
    }
    if (Status s = platform::fs().rename(job_.part_path, job_.model_path); !s) return s;
    // The lock is given up only now: until the rename nobody else could touch the verified bytes.
    part_.reset();
    emit("installed", received_, declared_);
    return {};
  }

  DownloadJob job_;
  platform::UniqueFd part_;
  bool part_busy_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t received_ = 0;
  Sha256 sha_;
  std::chrono::steady_clock::time_point last_event_;
};

}  // namespace

std::string gib_text(std::uint64_t bytes) {
  char buf[64];
  // Divides by 2^30: 5368709120 bytes gives "5.00", 536870912 gives "0.50".
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1073741824.0);
  return buf;
}

Result<std::string> file_sha256_blocking(const std::filesystem::path& path) {
  auto fd = platform::open_for_sequential_read(path);
  if (!fd) return fd.pass_on();
  const int file = fd->get();
  // The lambda captures only the descriptor number; the UniqueFd that owns it lives until the hash
  // is done.
  return sha256_of_file(
      [file](char* buffer, std::size_t size) { return platform::read_some(file, buffer, size); },
      kHashBlock);
}

asio::awaitable<Result<std::string>> model_sha256(Runtime& runtime, std::filesystem::path path) {
  // The path is moved into the job so it stays valid while this coroutine is suspended.
  auto job = [path = std::move(path)] { return file_sha256_blocking(path); };
  auto hashing = runtime.run_blocking(std::move(job));
  co_return co_await std::move(hashing);
}

Result<Json> list_catalogue_models(const std::filesystem::path& dir, Catalogue catalogue) {
  Json rows = Json::array();
  for (const auto& entry : catalogue) {
    // Only metadata is read; an error on any row fails the whole listing.
    auto size = present_size(model_file_path(dir, entry));
    if (!size) return size.pass_on();
    rows.push_back({{"id", std::string(entry.id)},
                    {"name", std::string(entry.name)},
                    {"filePresent", size->has_value()}});
  }
  return rows;
}

asio::awaitable<Result<Json>> list_managed_models(Runtime& runtime, std::filesystem::path dir,
                                                  Catalogue catalogue) {
  Json rows = Json::array();
  for (const auto& entry : catalogue) {
    const auto path = model_file_path(dir, entry);
    auto size = present_size(path);
    if (!size) co_return size.pass_on();
    bool installed = false;
    // Present files are hashed one after another; installed is true only for a present file whose
    // digest matches.
    if (*size) {
      auto hashing = model_sha256(runtime, path);
      auto digest = co_await std::move(hashing);
      if (!digest) co_return digest.pass_on();
      installed = *digest == entry.expected_sha256;
    }
    rows.push_back({{"id", std::string(entry.id)},
                    {"name", std::string(entry.name)},
                    {"fileName", std::string(entry.file_name)},
                    {"downloadUrl", std::string(entry.download_url)},
                    {"expectedSha256", std::string(entry.expected_sha256)},
                    {"filePresent", size->has_value()},
                    {"installed", installed},
                    {"bytesOnDisk", *size ? Json(**size) : Json(nullptr)}});
  }
  co_return rows;
}

asio::awaitable<Status> install_model(Host& host, Runtime& runtime, std::string model_id,
                                      InstallOptions options) {
  // An unknown id fails before the slot is touched.
  auto found = find_catalogue_model(model_id, options.catalogue);
  if (!found) co_return found.pass_on();
  const ModelCatalogEntry& entry = **found;

  auto token = std::make_shared<CancelToken>();
  {
    auto& slot = active_download();
    std::lock_guard lock(slot.mutex);
    // Any running installation, of whatever model, refuses this one.
    if (slot.model_id) co_return fail("Un download è già in corso");
    slot.model_id = std::string(entry.id);
    slot.token = token;
  }
  // Built right after the slot is filled, so every return below empties it again.
  SlotRelease release{token};

  const auto dir = models_dir(host.local_data_dir());
  if (Status s = platform::fs().create_directories(dir); !s) co_return s;
  // A download killed with its process leaves its ".part" behind, gigabytes perhaps, whatever model
  // it was for: one that has not grown for an hour and that no installation holds goes now.
  for (const auto& other : options.catalogue)
    (void)platform::remove_if_leftover(part_file_path(dir, other));
  const auto model_path = model_file_path(dir, entry);
  const auto part_path = part_file_path(dir, entry);

  // A file already in place is checked, not downloaded again.
  auto existing = platform::followed_metadata(model_path);
  // A missing or non-regular entry, or a failed metadata read, goes straight to the download; a
  // file whose hash does not match is replaced by it.
  if (existing && *existing && (*existing)->is_regular()) {
    emit_download_progress(host, entry, "verifying", 0, std::nullopt);
    auto hashing = model_sha256(runtime, model_path);
    auto digest = co_await std::move(hashing);
    if (!digest) {
      // Set before returning so the destructor does not cancel a token that no transfer uses.
      release.finished = true;
      co_return digest.pass_on();
    }
    if (*digest == entry.expected_sha256) {
      emit_download_progress(host, entry, "installed", 0, std::nullopt);
      release.finished = true;
      co_return Status{};
    }
  }

  DownloadJob job{&host,
                  &entry,
                  dir,
                  model_path,
                  part_path,
                  std::string(entry.download_url),
                  options.hub.ca_file,
                  options.available_space ? options.available_space : platform::available_space,
                  token};
  // mutable lets the captured job be moved into the stage when the pool runs it.
  auto stage = [job = std::move(job)]() mutable { return DownloadStage(std::move(job)).run(); };
  auto downloading = runtime.run_blocking(std::move(stage));
  Status result = co_await std::move(downloading);
  // The stage has already sent its final event; only the slot remains to be released by
  // SlotRelease.
  release.finished = true;
  co_return result;
}

Result<bool> cancel_model_download(std::string_view model_id, Catalogue catalogue) {
  auto found = find_catalogue_model(model_id, catalogue);
  // An id outside the catalogue is an error, not false.
  if (!found) return found.pass_on();
  auto& slot = active_download();
  std::lock_guard lock(slot.mutex);
  if (slot.model_id && *slot.model_id == model_id && slot.token) {
    // Only raises the flag: the installation still runs its cleanup and emits "cancelled", and its
    // SlotRelease empties the slot afterwards.
    slot.token->cancel();
    return true;
  }
  return false;
}

}  // namespace ts::models
