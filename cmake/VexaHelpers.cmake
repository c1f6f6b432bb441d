# Shared build settings and helpers for every component.

add_library(vexa_warnings INTERFACE)
target_compile_options(vexa_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  $<$<BOOL:${VEXA_WERROR}>:-Werror>)

if(VEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The libraries a fuzz target links need the coverage hooks too, or the
# fuzzer is blind to the code it is meant to explore.
if(VEXA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Where tests find the stand-in programs and modules they drive.
set(VEXA_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VEXA_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VEXA_BIN_DIR})

# vexa_add_test(NAME name SOURCES ... [LIBS ...] [ENV VAR=VALUE ...])
# One GoogleTest executable; its tests run with console message boxes and the
# offscreen Qt platform (each test sets up its own VEXA_ROOT).
function(vexa_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vexa_warnings GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    VEXA_BIN_DIR="${VEXA_BIN_DIR}"
    VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VEXA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # A list-valued ENVIRONMENT property loses all but its first entry in
  # PRE_TEST discovery, so the variables are set by env(1) around the test.
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    env VEXA_UI=console QT_QPA_PLATFORM=offscreen VEXA_BIN_DIR=${VEXA_BIN_DIR} ${T_ENV})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# vexa_add_fuzz(NAME name SOURCES ... [LIBS ...])
# With VEXA_FUZZ a libFuzzer binary; otherwise a ctest that replays fuzz/corpus/<name>.
function(vexa_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(VEXA_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${F_NAME}.corpus
             COMMAND ${F_NAME} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# vexa_add_bench(NAME name SOURCES ... [LIBS ...]): built, never run by ctest.
function(vexa_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(VEXA_BENCH)
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  endif()
endfunction()
