# The fuzz build (a build folder of its own, configured with -DHARBINET_FUZZ=ON): every
# object carries libFuzzer's coverage and comparison hooks and AddressSanitizer and
# UndefinedBehaviorSanitizer, so a memory fault that does not crash still ends the run;
# only the fuzz programs link libFuzzer's driver.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
