# Shared helpers for every target of the project.

# Warnings for our own code only (third-party headers come in as SYSTEM).
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# kx_add_library(NAME SOURCES ... [LIBS ...] [INCLUDES ...])
# A shared library with public include folders and its warnings on.
function(kx_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT A_SOURCES)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} SHARED ${A_SOURCES})
  kx_warnings(${name})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# kx_add_gtest(NAME LABEL <unit|gl|net|e2e> SOURCES ... [LIBS ...])
# A GoogleTest program whose cases are registered one by one with ctest,
# labelled so the suite can be filtered.
function(kx_add_gtest name)
  cmake_parse_arguments(A "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  kx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Window tests share the one X display of the test run and look at what
  # it shows: they take turns (with the end-to-end runs, which show the
  # wizard), so no test's window covers another's.
  if(A_LABEL STREQUAL "gl" OR A_LABEL STREQUAL "e2e")
    set(kx_lock RESOURCE_LOCK x_display)
  else()
    set(kx_lock)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT 120 ${kx_lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# kx_add_benchmark(NAME SOURCES ... [LIBS ...])
# A Google Benchmark program; built with the tree, run by hand (not a test).
find_package(benchmark QUIET)
function(kx_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  kx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# kx_add_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir] [OPTIONS ...])
# A fuzz target: a source defining LLVMFuzzerTestOneInput (and optionally
# LLVMFuzzerInitialize) over one parser of outside input, with its corpus
# folder (default: corpus/NAME beside the calling CMakeLists.txt).
# The normal build links it with a small replay main that feeds every file of
# the corpus to the target, registered with ctest (label unit), so every
# stored input, past crashes included, is run on every change.
# With KX_FUZZ=ON (tools/fuzz.sh: clang, libFuzzer and the sanitizers) it is
# linked with libFuzzer instead and listed in fuzz-targets.txt of the build
# folder with its corpus and its extra libFuzzer options.
option(KX_FUZZ "Link the fuzz targets with libFuzzer (clang only)" OFF)
set(KX_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${KX_FUZZ_MANIFEST} "")
function(kx_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(KX_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    string(REPLACE ";" " " kOptions "${A_OPTIONS}")
    file(APPEND ${KX_FUZZ_MANIFEST} "${name}\t${A_CORPUS}\t${kOptions}\n")
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tools/fuzz/ReplayMain.cpp)
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  kx_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/fuzz)
  target_compile_definitions(${name} PRIVATE
    KX_WMSP_DATA_DIR="${PROJECT_SOURCE_DIR}/wm4/data/wmsp")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
