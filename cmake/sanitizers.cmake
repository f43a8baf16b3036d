# Sanitizer builds of the GoogleTest suites (tools/sanitize.sh makes build-asan and build-tsan).
#
# LECTERN_SANITIZE names the runtime checks compiled into every target of ours:
#   ""                   none: the ordinary build
#   "address,undefined"  AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer;
#                        every suite is built and run
#   "thread"             ThreadSanitizer; only the suites of the code that runs threads of its own
#                        (the connection pool, the writers and the runtime) are built and run
# A finding ends the test that made it: nothing is only printed and let go.
#
# Under AddressSanitizer or ThreadSanitizer the programs keep the sanitizer's own allocation
# functions: src/lib/allocation.cpp compiles to nothing there (see src/lib/allocation.h).

set(LECTERN_SANITIZE "" CACHE STRING "Sanitizers for our targets: empty, address,undefined or thread")
set_property(CACHE LECTERN_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(LECTERN_SANITIZE STREQUAL "")
  return()
endif()
if(NOT LECTERN_SANITIZE MATCHES "^(address,undefined|thread)$")
  message(FATAL_ERROR "LECTERN_SANITIZE is \"${LECTERN_SANITIZE}\"; it is empty, address,undefined or thread")
endif()

# Directory-wide, so that every target added after this (src/, tests/) has them; the outside
# libraries come prebuilt and are not instrumented.
set(lectern_sanitize_flags -fsanitize=${LECTERN_SANITIZE})
if(LECTERN_SANITIZE STREQUAL "address,undefined")
  # GCC's "undefined" leaves out a float converted to an integer type that cannot hold it, which
  # is undefined all the same; and the standard library's own checks (an index past a vector's
  # size, the value of an empty optional) find what stays inside a block the allocator handed out.
  list(APPEND lectern_sanitize_flags -fsanitize=float-cast-overflow)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:${lectern_sanitize_flags};-fno-omit-frame-pointer;-fno-sanitize-recover=all>")
add_link_options(${lectern_sanitize_flags})

# GCC's instrumentation makes it warn of values "maybe used uninitialized" inside the standard
# library's templates (std::regex, std::function) where the plain build sees none; the warning
# stays on in the ordinary build, which is the one kept warning-free.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(lectern_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

if(LECTERN_SANITIZE STREQUAL "thread")
  # The suites under ThreadSanitizer: the same test files as tests/db and tests/shell, fewer of
  # them. tests/ itself is left out, and nothing else needs building (tools/sanitize.sh builds
  # these two targets only).
  set(LECTERN_BUILD_TESTS OFF)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # The write gate's timed lock, shown to the runtime (see the file).
  set(lectern_clocklock ${PROJECT_SOURCE_DIR}/tools/sanitizers/tsan_clocklock.cpp)

  add_executable(lectern_db_tests ${PROJECT_SOURCE_DIR}/tests/db/pool_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/db/writers_test.cpp ${lectern_clocklock})
  target_include_directories(lectern_db_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/db)
  target_link_libraries(lectern_db_tests PRIVATE lectern_model lectern_db GTest::gtest_main lectern_warnings)
  gtest_discover_tests(lectern_db_tests TEST_PREFIX "db." DISCOVERY_TIMEOUT 60)

  add_executable(shell_tests ${PROJECT_SOURCE_DIR}/tests/shell/runtime_test.cpp ${lectern_clocklock})
  target_link_libraries(shell_tests PRIVATE lectern_shell_core GTest::gtest_main lectern_warnings)
  gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60)
endif()
