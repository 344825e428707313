# Configures the cloned release (-DSOURCE) in -DBINARY, builds its target llama-server alone and
# puts the program at -DOUTPUT. Run with `cmake -P` by the build (runtime-sidecar/CMakeLists.txt).
# The release's own build prints hundreds of lines: they go to -DLOG and are shown only on failure.
foreach(_v SOURCE BINARY OUTPUT LOG GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER NATIVE JOBS)
  if(NOT DEFINED ${_v} OR "${${_v}}" STREQUAL "")
    message(FATAL_ERROR "build-llama-server.cmake: -D${_v}=... is missing")
  endif()
endforeach()

set(_options
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  # One file beside the executable: the release's libraries are linked in statically.
  -DBUILD_SHARED_LIBS=OFF
  # The CPU alone (no GPU back end is on by default); see TESSARY_LLAMA_NATIVE.
  -DGGML_NATIVE=${NATIVE}
  # The server is reached over plain HTTP on loopback and downloads nothing itself: no TLS. This
  # release has no libcurl option any more (its downloads would go through OpenSSL).
  -DLLAMA_OPENSSL=OFF
  # Nothing is fetched at build time: the release would otherwise download its web interface.
  -DLLAMA_BUILD_UI=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF
  # The server lives among the release's tools; its tests, examples and other programs stay out.
  -DLLAMA_BUILD_TOOLS=ON
  -DLLAMA_BUILD_SERVER=ON
  -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_BUILD_APP=OFF
  # The bundle is the release its carrier names, not a development snapshot: --version prints that
  # release's number.
  -DLLAMA_BUILD_IS_DEV=OFF)

function(run_logged what)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${LOG}.part ERROR_FILE ${LOG}.part RESULT_VARIABLE _rc)
  file(READ ${LOG}.part _out)
  file(APPEND ${LOG} "${_out}")
  file(REMOVE ${LOG}.part)
  if(NOT _rc EQUAL 0)
    string(LENGTH "${_out}" _n)
    if(_n GREATER 6000)
      math(EXPR _from "${_n} - 6000")
      string(SUBSTRING "${_out}" ${_from} -1 _out)
    endif()
    message(FATAL_ERROR "${_out}\nllama-server: ${what} failed (${_rc}); the whole output is in ${LOG}")
  endif()
endfunction()

file(WRITE ${LOG} "")
run_logged("configuring the release" ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
  ${_options})
set(_nice)
if(NICE)
  set(_nice ${NICE} -n 10)
endif()
run_logged("the build" ${_nice} ${CMAKE_COMMAND} --build ${BINARY} --target llama-server -j ${JOBS})
# Copied under another name and renamed into place: a running server keeps its old file, and the
# build sees a fresh time stamp, newer than what the program was made from.
file(COPY_FILE ${BINARY}/bin/llama-server ${OUTPUT}.tmp)
file(TOUCH ${OUTPUT}.tmp)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
