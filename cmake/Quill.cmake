# Helpers shared by every folder's CMakeLists.txt.

set(QUILL_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# The application's own code has no object destroyed as the process exits: the workers and
# actors live for the process and may still be running then, and would use it after its end.
set(QUILL_SOURCE_WARNINGS ${QUILL_WARNINGS} -Wexit-time-destructors)

# quill_library(<target> SOURCES <files…> [DEPS <targets…>])
# A static library of one source folder. Headers are included as "Folder/File.hpp".
function(quill_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${QUILL_SOURCE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# quill_test(<target> SOURCES <files…> [DEPS <targets…>] [LABELS unit|gui|integration] [TIMEOUT s]
#            [RESOURCE_LOCK name] [SERIAL])
# RESOURCE_LOCK keeps the cases from running beside any other test holding the same lock
# (for example the X clipboard, which the whole display shares); SERIAL runs them beside nothing
# (real pointer clicks land on whatever window is on top).
# A GoogleTest executable; each test case becomes one CTest test carrying the labels.
# Unit and integration tests are also collected into the target `quill_check_tests`
# that the sanitizer builds run.
function(quill_test target)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QUILL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quillpost_testsupport_main)
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${lock}
               ENVIRONMENT "QUILLPOST_APP_INFO=${QUILL_APP_INFO_PATH}")
  if(NOT "gui" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY QUILL_CHECK_TESTS ${target})
  endif()
endfunction()

# quill_benchmark(<target> SOURCES <files…> [DEPS <targets…>])
# A Google Benchmark program; CTest runs it once briefly under the label bench-smoke.
function(quill_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QUILL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  add_test(NAME ${target}.smoke COMMAND ${target} --benchmark_min_time=0.01)
  set_tests_properties(${target}.smoke PROPERTIES LABELS bench-smoke TIMEOUT 300
    ENVIRONMENT "QUILLPOST_APP_INFO=${QUILL_APP_INFO_PATH};QUILLPOST_BENCH_SMOKE=1")
endfunction()
