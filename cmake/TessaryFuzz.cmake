# TESSARY_FUZZ: a build tree of libFuzzer targets (tests/fuzz) with AddressSanitizer and
# UndefinedBehaviorSanitizer on everything they link. It needs clang; scripts/fuzz configures it
# in build-fuzz. The ordinary build leaves it off and replays the fuzz inputs under CTest.
option(TESSARY_FUZZ "Build the libFuzzer targets with sanitizers (clang only)" OFF)
if(TESSARY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSARY_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
