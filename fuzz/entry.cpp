// The entry libFuzzer calls; HARBINET_FUZZ_TARGET names the target.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    harbinet_fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return harbinet_fuzz::HARBINET_FUZZ_TARGET(data, size);
}
