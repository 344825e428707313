# Install step (install(SCRIPT)): writes share/applications/app.tessary.local.desktop from
# TESSARY_DESKTOP_TEMPLATE, its Exec the installed executable. A path with a character that the
# desktop entry format reserves is quoted and escaped as that format asks: inside double quotes a
# backslash, double quote, backtick or dollar takes a backslash, a percent sign is doubled, and then
# every backslash is doubled once more for the value's own string escapes.
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/tessary")
if(_exec MATCHES "[\n\r]")
  message(FATAL_ERROR "The installation prefix has a line break: no desktop entry can name it")
endif()
if(_exec MATCHES "[ \t\"'\\\\<>~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" TESSARY_DESKTOP_EXEC "${_exec}")

set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/app.tessary.local.desktop")
message(STATUS "Installing: ${_entry}")
configure_file(${TESSARY_DESKTOP_TEMPLATE} ${_entry} @ONLY)
