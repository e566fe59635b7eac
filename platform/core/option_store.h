// The core stand-in's state file: every option scope and the peers the stand-in
// remembers, in one JSON file per user. Each App window is its own process, so every
// read and write goes to the file under a lock rather than to a copy in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace core {

class OptionStore {
public:
    explicit OptionStore(std::filesystem::path file);

    // HARBINET_CORE_DIR, else $XDG_CONFIG_HOME/harbinet, else ~/.config/harbinet; the
    // file in it is "core-state.json".
    static std::filesystem::path defaultFile();

    const std::filesystem::path &file() const { return m_file; }

    // The whole state under a shared lock; a missing file is the empty object.
    std::expected<nlohmann::json, std::string> read() const;

    // Read-modify-write under an exclusive lock, so that two processes writing at once
    // both keep their change. The file is replaced by a rename: a reader never sees
    // half of it.
    std::expected<void, std::string> update(const std::function<void(nlohmann::json &)> &change);

private:
    std::filesystem::path m_file;
};

}  // namespace core
