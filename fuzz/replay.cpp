// Runs every stored input of every fuzz target once, without a fuzzer:
//   fuzz_replay CORPUS_ROOT           each target on CORPUS_ROOT/<target>/*
//   fuzz_replay TARGET FILE_OR_DIR... one target on the inputs given
// A broken promise aborts with the target's message; the input's path is printed first.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace {

namespace stdfs = std::filesystem;
using harbinet_fuzz::NamedTarget;

std::optional<NamedTarget> find_target(std::string_view name) {
    const auto found = std::ranges::find(harbinet_fuzz::kTargets, name, &NamedTarget::name);
    if (found == std::end(harbinet_fuzz::kTargets)) return std::nullopt;
    return *found;
}

// The files under `path` in name order (the path itself when it is a file).
std::vector<stdfs::path> inputs_of(const stdfs::path &path) {
    std::vector<stdfs::path> files;
    if (stdfs::is_regular_file(path)) return {path};
    std::error_code ec;
    for (const auto &entry : stdfs::directory_iterator(path, ec))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.'))
            files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
}

std::size_t replay(const NamedTarget &target, const stdfs::path &path) {
    std::size_t count = 0;
    for (const auto &file : inputs_of(path)) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", file.c_str());
        target.run(bytes.data(), bytes.size());
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    harbinet_fuzz::quiet_logs();
    if (argc == 2) {
        for (const auto &target : harbinet_fuzz::kTargets) {
            const stdfs::path folder = stdfs::path(argv[1]) / target.name;
            const std::size_t count = replay(target, folder);
            if (count == 0) {
                std::fprintf(stderr, "fuzz_replay: no inputs in %s\n", folder.c_str());
                return 1;
            }
            std::printf("%.*s: %zu inputs\n", static_cast<int>(target.name.size()), target.name.data(), count);
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay CORPUS_ROOT | fuzz_replay TARGET FILE_OR_DIR...\n");
        return 2;
    }
    const auto target = find_target(argv[1]);
    if (!target) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    std::size_t count = 0;
    for (int i = 2; i < argc; ++i) count += replay(*target, argv[i]);
    std::printf("%s: %zu inputs\n", argv[1], count);
    return 0;
}
