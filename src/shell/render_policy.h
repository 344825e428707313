// Whether the web view should draw without GPU acceleration. Where no GPU can be reached (no DRM
// render node, as on a virtual display or a machine without a graphics driver) or software GL is
// forced, OpenGL is Mesa's CPU rasteriser: accelerated compositing then only adds a shader
// compiler, its worker threads and large GL buffers to the web process, and draws nothing better
// than WebKit's own CPU painting. Called once by the shell when it creates the web view.
#pragma once

#include <filesystem>
#include <string_view>

namespace ts::shell {

// True when `dri_dir` holds a DRM render node ("renderD128", ...).
bool has_render_node(const std::filesystem::path& dri_dir);

// `software_gl_env` is LIBGL_ALWAYS_SOFTWARE (empty when unset); Mesa treats any value other than
// "0" and "false" as forcing software rendering.
bool gpu_unavailable(const std::filesystem::path& dri_dir, std::string_view software_gl_env);

// The environment of CPU painting, each variable only where the user has not set it: GTK's own GL
// set-up off (GDK_GL=disable), which on X11 would load and initialise Mesa only to pick a visual
// that nothing in the window draws with; and WebKit's DMA-BUF renderer off
// (WEBKIT_DISABLE_DMABUF_RENDERER=1), which would open Mesa's software EGL in this process while
// the web context is created, before the page can start loading, to hand over buffers that only
// a GPU makes worth sharing: the web view then draws through shared memory, the same pixels.
void set_cpu_rendering_environment();

// The decision for this machine (/dev/dri and the process environment), taken on the first call
// and kept. Call it before GTK starts and before any thread: when it decides for CPU painting it
// also sets the environment above.
bool prefer_cpu_rendering();

}  // namespace ts::shell
