// Steers the stand-in ioreg, which the service runs by its fixed path: the platform UUID it
// gives, or none.
#pragma once

#include <cstdlib>
#include <string>

namespace zub_common::testing {

inline constexpr const char *kTestPlatformUuid = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

class StandInIoreg {
public:
    explicit StandInIoreg(const char *uuid = kTestPlatformUuid) { use_uuid(uuid); }
    StandInIoreg(const StandInIoreg &) = delete;
    ~StandInIoreg() {
        ::unsetenv("HARBINET_IOREG_UUID");
        ::unsetenv("HARBINET_IOREG_FAIL");
    }
    void use_uuid(const char *uuid) { ::setenv("HARBINET_IOREG_UUID", uuid, 1); }
    void fail(bool failing) {
        if (failing) ::setenv("HARBINET_IOREG_FAIL", "1", 1);
        else ::unsetenv("HARBINET_IOREG_FAIL");
    }
};

}  // namespace zub_common::testing
