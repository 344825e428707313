# tessary_add_test(NAME <name> LABEL <subsystem> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest under its subsystem label.
function(tessary_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600
    ENVIRONMENT "TESSARY_BUILD_DIR=${CMAKE_BINARY_DIR};TESSARY_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_PROPERTIES})
endfunction()

# tessary_library(<target> DIR <dir> DEPS <targets...>)
# A static library of every source in <dir>; the include root is src/, so headers are included as
# "knowledge/registry.h".
function(tessary_library TARGET)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${TARGET} STATIC ${_sources})
    target_include_directories(${TARGET} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${TARGET} PUBLIC ${L_DEPS})
  else()
    add_library(${TARGET} INTERFACE)
    target_include_directories(${TARGET} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${TARGET} INTERFACE ${L_DEPS})
  endif()
endfunction()
