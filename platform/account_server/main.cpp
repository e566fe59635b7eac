// The local account server as a program for scripts/run:
//   account_server --state DIR [--scenario FILE] [--port N]
// makes a fresh authority and server certificate, writes the authority to DIR/ca.pem and,
// once it listens, the port to DIR/port; each request goes to standard output as one line.
#include "platform/account_server/account_server.h"
#include "platform/account_server/test_ca.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <chrono>

namespace {

bool writeFile(const std::filesystem::path &path, const std::string &content) {
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!(out << content)) return false;
    }
    std::error_code ec;
    // A reader polling for the file sees it whole or not at all.
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

int usage() {
    std::fputs("usage: account_server --state DIR [--scenario FILE] [--port N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::filesystem::path state;
    std::filesystem::path scenarioFile;
    unsigned long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--state") state = argv[i + 1];
        else if (flag == "--scenario") scenarioFile = argv[i + 1];
        else if (flag == "--port") port = std::stoul(argv[i + 1]);
        else return usage();
    }
    if (state.empty() || argc % 2 == 0 || port > 65535) return usage();

    nlohmann::json scenario = nlohmann::json::object();
    if (!scenarioFile.empty()) {
        std::ifstream in(scenarioFile);
        std::stringstream text;
        text << in.rdbuf();
        scenario = nlohmann::json::parse(text.str(), nullptr, false);
        if (scenario.is_discarded() || !scenario.is_object()) {
            fmt::print(stderr, "account_server: {} is not a JSON object\n", scenarioFile.string());
            return 1;
        }
    }
    const auto certificates = account_server::makeTestCertificates();
    if (!certificates) {
        fmt::print(stderr, "account_server: {}\n", certificates.error());
        return 1;
    }
    std::filesystem::create_directories(state);
    if (!writeFile(state / "ca.pem", certificates->caPem)) {
        fmt::print(stderr, "account_server: cannot write {}\n", (state / "ca.pem").string());
        return 1;
    }
    account_server::AccountServer server(std::move(scenario));
    server.setRequestLogger([](const account_server::LoggedRequest &r) {
        fmt::print("{} {} -> {} body members [{}]\n", r.method, r.path, r.status, fmt::join(r.bodyMembers, ", "));
        std::fflush(stdout);
    });
    const auto bound = server.listen(*certificates, static_cast<std::uint16_t>(port));
    if (!bound) {
        fmt::print(stderr, "account_server: {}\n", bound.error());
        return 1;
    }
    if (!writeFile(state / "port", std::to_string(*bound) + "\n")) return 1;
    fmt::print("account_server: listening on https://127.0.0.1:{}\n", *bound);
    std::fflush(stdout);
    // The supported device's readiness moves on by itself here; tests step it.
    std::jthread stepper;
    if (const int interval = server.supportStageIntervalMs(); interval > 0)
        stepper = std::jthread([&server, interval](const std::stop_token &stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(interval));
                server.stepSupportStages();
            }
        });
    server.run();
    return 0;
}
