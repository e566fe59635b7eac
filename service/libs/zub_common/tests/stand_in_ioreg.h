// Puts the stand-in ioreg first on PATH with a chosen platform UUID, for tests whose
// program defines HARBINET_MACOS_TOOLS_DIR.
#pragma once

#include <cstdlib>
#include <string>

namespace zub_common::testing {

// Being fixed, it gives secrets the same platform UUID from one run to the next.
inline constexpr const char *kTestPlatformUuid = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

// Works through the environment of the whole process, so two objects must not overlap and no other
// thread should read the environment meanwhile. The destructor puts PATH back and removes both
// control variables.
class StandInIoreg {
public:
    explicit StandInIoreg(const char *uuid = kTestPlatformUuid) {
        const char *path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (std::string(HARBINET_MACOS_TOOLS_DIR) + ":" + saved_path_).c_str(), 1);
        use_uuid(uuid);
    }
    StandInIoreg(const StandInIoreg &) = delete;
    ~StandInIoreg() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("HARBINET_IOREG_UUID");
        ::unsetenv("HARBINET_IOREG_FAIL");
    }
    void use_uuid(const char *uuid) { ::setenv("HARBINET_IOREG_UUID", uuid, 1); }
    // Can be switched during a test; the UUID stays set, so fail(false) brings the same one back.
    void fail(bool failing) {
        if (failing) ::setenv("HARBINET_IOREG_FAIL", "1", 1);
        else ::unsetenv("HARBINET_IOREG_FAIL");
    }

private:
    std::string saved_path_;
};

}  // namespace zub_common::testing
