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

// The decision for this machine (/dev/dri and the process environment), taken on the first call
// and kept. Call it before GTK starts and before any thread: when it decides for CPU painting it
// also switches off GTK's own GL set-up (GDK_GL=disable, unless the user set GDK_GL), which on X11
// would load and initialise Mesa only to pick a visual that nothing in the window draws with.
bool prefer_cpu_rendering();

}  // namespace ts::shell
