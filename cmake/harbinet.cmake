include(GoogleTest)

# The sanitizer build instruments every target of the tree; a fault stops the program
# so the test that reached it fails. The runtime options (leak checks, halting on the
# first undefined behaviour, the suppressions of scripts/sanitizer/) come from
# scripts/test --sanitize, so tests are listed when they run, under those options,
# rather than at build time. Undefined behaviour stays recoverable at compile time only
# so that a suppression of a third-party fault can take effect.
if(HARBINET_SANITIZE)
  # -O1 keeps the instrumented build's compile time within reach and its stacks readable.
  # float-cast-overflow is part of Clang's undefined set: a double that does not fit the
  # integer it is cast to stops the program like any other undefined behaviour.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
# Each test program carries the debug information of every library it links, which makes
# a build tree several gigabytes (the instrumented one over 30); compressed sections cut
# that by about two thirds, and debuggers and the sanitizers' symbolizer read them as
# they are.
# LLVM's linker links these programs in a fraction of the GNU linker's time and memory.
add_link_options(-fuse-ld=lld -Wl,--compress-debug-sections=zlib)

# Code that runs asio coroutines links this: Boost 1.74's Asio recognises C++20
# coroutines only under GCC and MSVC, so under Clang over libstdc++ it is told that
# co_await and <coroutine> are there.
add_library(harbinet_asio_coroutines INTERFACE)
target_compile_definitions(harbinet_asio_coroutines INTERFACE BOOST_ASIO_HAS_CO_AWAIT
  BOOST_ASIO_HAS_STD_COROUTINE)

# Every target shares one warning set and repo-root-relative includes, so an
# include line reads the same from anywhere in the tree.
# Every source reads cmake/libstdcxx_tempbuf.h first, which keeps libstdc++ 12's one
# deprecated call inside its stable sorts from being reported at ours.
# Each one is listed for the precompiled headers (cmake/precompiled_headers.cmake), which
# are handed out once every target's links are known; with them, programs compile
# position-independent like the libraries, as Clang reuses a header only then.
function(harbinet_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_tempbuf.h"
    $<$<BOOL:${HARBINET_WERROR}>:-Werror>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  get_target_property(type ${target} TYPE)
  if(HARBINET_PCH AND type STREQUAL EXECUTABLE)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  set_property(GLOBAL APPEND PROPERTY HARBINET_TARGETS ${target})
endfunction()

# The core stand-in keeps its copy of the service's configuration in step with the
# service on this machine; tests meet no service unless they start one of their own.
set(HARBINET_TEST_NO_SERVICE "HARBINET_SERVICE_SOCKET=${PROJECT_BINARY_DIR}/no-service/ipc_service")

# harbinet_add_test(name SOURCES a.cpp ... LIBS lib ...): a GoogleTest program with a plain main.
function(harbinet_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  harbinet_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "${HARBINET_TEST_NO_SERVICE}")
endfunction()

# harbinet_add_qt_test(...): the same, with a main that makes a QApplication on the
# offscreen platform, so widget tests need no display.
function(harbinet_add_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  harbinet_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} harbinet_qt_test_main Qt6::Widgets GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${HARBINET_TEST_NO_SERVICE}")
endfunction()
