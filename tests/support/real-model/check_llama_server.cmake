# The llama-server that the build put beside the executable is the pinned release, and one file:
# `--version` names the release of the bundle it was built from (-DRELEASE, the tag, e.g. v0.9.0),
# and it needs none of the release's own shared libraries at run time.
# Usage: cmake -DPROGRAM=<llama-server> -DRELEASE=<tag> -P check_llama_server.cmake
if(NOT EXISTS "${PROGRAM}" OR IS_SYMLINK "${PROGRAM}" OR IS_DIRECTORY "${PROGRAM}")
  message(FATAL_ERROR "${PROGRAM}: not a built llama-server (missing, a link or a folder)")
endif()
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE out ERROR_VARIABLE out
  RESULT_VARIABLE rc TIMEOUT 60)
string(REGEX REPLACE "^v" "" number "${RELEASE}")
string(REGEX REPLACE "\\." "\\\\." pattern "${number}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)version: ${pattern} \\(")
  message(FATAL_ERROR "${PROGRAM} --version (exit ${rc}) does not name the release ${RELEASE}:\n${out}")
endif()
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR libs MATCHES "lib(llama|ggml|mtmd)[^ ]*\\.so" OR libs MATCHES "not found")
  message(FATAL_ERROR "${PROGRAM} is not one self-contained file:\n${libs}")
endif()
message(STATUS "${PROGRAM}: ${out}")
