// Stand-in for macOS's ioreg tool, answering only "ioreg -rd1 -c IOPlatformExpertDevice":
// it prints the platform expert device with its "IOPlatformUUID", made from this machine's
// own identifier (/etc/machine-id), in the form the real tool uses. Tests steer it:
// HARBINET_IOREG_UUID chooses the UUID, HARBINET_IOREG_FAIL makes it print no entry, as the
// real tool does for a class it does not find. Any other question is refused.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string machine_identifier() {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in >> id && id.size() == 32) return id;
    }
    return {};
}

std::string as_uuid(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += static_cast<char>(hex[i] >= 'a' && hex[i] <= 'f' ? hex[i] - 'a' + 'A' : hex[i]);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 || std::string_view(argv[1]) != "-rd1" || std::string_view(argv[2]) != "-c" ||
        std::string_view(argv[3]) != "IOPlatformExpertDevice") {
        std::fputs("usage: ioreg -rd1 -c IOPlatformExpertDevice\n", stderr);
        return 1;
    }
    if (std::getenv("HARBINET_IOREG_FAIL") != nullptr) return 0;  // no entry: nothing printed
    const char *chosen = std::getenv("HARBINET_IOREG_UUID");
    const std::string uuid = chosen != nullptr ? std::string(chosen) : as_uuid(machine_identifier());
    if (uuid.empty()) return 0;
    std::printf("+-o Stand-in  <class IOPlatformExpertDevice, id 0x100000110, registered, matched, active, busy 0 "
                "(0 ms), retain 30>\n"
                "  {\n"
                "    \"IOPlatformSerialNumber\" = \"STANDIN0001\"\n"
                "    \"IOPlatformUUID\" = \"%s\"\n"
                "    \"model\" = <\"Stand-in\">\n"
                "  }\n",
                uuid.c_str());
    return 0;
}
