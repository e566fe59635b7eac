# The fuzz build (a build folder of its own, configured with -DHARBINET_FUZZ=ON): every
# object is compiled with GCC's coverage calls, which fuzz/coverage.cpp feeds into AFL++'s
# edge map; AFL++'s runtime and libFuzzer-style driver come from the afl++ package.
# (The package's own GCC plugin, behind afl-g++-fast, refuses this system's GCC build.)
set(HARBINET_AFL_DIR /usr/lib/afl CACHE PATH "Folder of AFL++'s runtime objects")

# Made before the coverage flags are set, so the hooks do not call themselves.
add_library(harbinet_fuzz_coverage OBJECT ${PROJECT_SOURCE_DIR}/fuzz/coverage.cpp)
target_link_libraries(harbinet_fuzz_coverage INTERFACE ${HARBINET_AFL_DIR}/afl-compiler-rt-64.o)

add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
# Every program of this build carries the hooks, so all of it links.
link_libraries(harbinet_fuzz_coverage)
