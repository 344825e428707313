/*
 * Decides once per process whether the web view paints on the CPU. If LIBGL_ALWAYS_SOFTWARE forces
 * software GL, or /dev/dri has no renderD node, the answer is yes, and the matching environment is
 * set before GTK starts.
 */
#include "shell/render_policy.h"

#include "platform/process.h"

#include <cstdlib>
#include <system_error>

namespace ts::shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec and ends the loop, so it counts as having no render
  // node.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool gpu_unavailable(const std::filesystem::path& dri_dir, std::string_view software_gl_env) {
  // For example, "1" decides for the CPU without looking at /dev/dri.
  if (!software_gl_env.empty() && software_gl_env != "0" && software_gl_env != "false") return true;
  return !has_render_node(dri_dir);
}

void set_cpu_rendering_environment() {
  set_environment_default("GDK_GL", "disable");
  set_environment_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

bool prefer_cpu_rendering() {
  static const bool cpu = [] {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    bool decided = gpu_unavailable("/dev/dri", forced ? forced : "");
    if (decided) set_cpu_rendering_environment();
    return decided;
  }();
  return cpu;
}

}  // namespace ts::shell
