// Bodies of the local-model commands: catalogue listings, installation and its cancellation, and
// the managed model server (start, readiness, status, stop). The work itself lives in src/models.
#include "commands/bodies.h"

#include "models/catalogue.h"
#include "models/managed_runtime.h"
#include "models/model_manager.h"

namespace ts::commands {

SyncResult get_managed_models_quick(CommandContext& ctx) {
  // A synchronous listing read straight from the models directory under the local data directory,
  // using the catalogue from the settings; its result is the reply as it stands.
  return models::list_catalogue_models(models::models_dir(ctx.host.local_data_dir()),
                                       ctx.model_settings.catalogue);
}

SyncResult cancel_managed_model(CommandContext& ctx, const std::string& model_id) {
  // A failure passes its message on; otherwise the value of the cancel outcome is sent as JSON.
  auto cancelled = models::cancel_model_download(model_id, ctx.model_settings.catalogue);
  if (!cancelled) return cancelled.pass_on();
  return Json(*cancelled);
}

SyncResult get_managed_runtime_status(CommandContext& ctx) {
  // This reads the shared ManagedRuntime, the same object that start, wait and stop act on.
  return models::runtime_status_snapshot(ctx.managed_runtime);
}

AsyncResult get_managed_models(CommandContext& ctx) {
  // The listing awaitable is created first and then awaited, and its result, success or failure,
  // is the reply.
  auto listing = models::list_managed_models(
      ctx.runtime, models::models_dir(ctx.host.local_data_dir()), ctx.model_settings.catalogue);
  co_return co_await std::move(listing);
}

AsyncResult install_managed_model(CommandContext& ctx, std::string model_id) {
  models::InstallOptions options;
  // Only the catalogue and the hub from the settings are set on the options; the install's success
  // replies null.
  options.catalogue = ctx.model_settings.catalogue;
  options.hub = ctx.model_settings.hub;
  auto installing =
      models::install_model(ctx.host, ctx.runtime, std::move(model_id), std::move(options));
  Status done = co_await std::move(installing);
  if (!done) co_return done.pass_on();
  co_return Json(nullptr);
}

AsyncResult start_managed_runtime(CommandContext& ctx, std::string model_id) {
  // Starting records its state in the shared ManagedRuntime, which later readiness, status and
  // stop commands read.
  auto starting = models::start_runtime(ctx.host, ctx.runtime, ctx.managed_runtime,
                                        std::move(model_id), ctx.model_settings.catalogue);
  co_return co_await std::move(starting);
}

AsyncResult wait_managed_runtime_ready(CommandContext& ctx) {
  // The readiness settings from the model settings govern how this wait proceeds; its result is
  // the reply.
  auto waiting =
      models::wait_runtime_ready(ctx.runtime, ctx.managed_runtime, ctx.model_settings.readiness);
  co_return co_await std::move(waiting);
}

AsyncResult stop_managed_runtime(CommandContext& ctx) {
  // Stopping acts on the same ManagedRuntime that Backend::shutdown also asks to stop at exit.
  auto stopping = models::stop_runtime(ctx.runtime, ctx.managed_runtime);
  co_return co_await std::move(stopping);
}

}  // namespace ts::commands
