// The configuration stores: process-wide in-memory copies of the service settings and the
// local settings, each filled from its file at first use, and the option scopes on top of
// them. Every write goes through the file's lock and the verified atomic writer, and starts
// from what is on disk, so a concurrent writer in another process keeps its keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/options.h"

namespace zub_common {

inline constexpr std::string_view kConfigLog = "zub_common::config";

// A reader-writer lock around one record, filled by `load` at first use. Its generation
// grows with every write and reset, so a reader may keep something made from the record
// for as long as the generation it read before the record stays the current one.
template <class T>
class ConfigStore {
public:
    using Loader = T (*)();
    explicit ConfigStore(Loader load) : load_(load) {}

    T read() {
        {
            std::shared_lock lock(mutex_);
            if (value_) return *value_;
        }
        std::unique_lock lock(mutex_);
        return loaded();
    }

    template <class F>
    auto read_with(F &&f) {
        {
            std::shared_lock lock(mutex_);
            if (value_) return f(std::as_const(*value_));
        }
        std::unique_lock lock(mutex_);
        return f(std::as_const(loaded()));
    }

    // Runs `f` on the record with the write lock held; saves happen inside. The generation
    // moves on before the lock is released, whatever `f` did.
    template <class F>
    auto write(F &&f) {
        std::unique_lock lock(mutex_);
        const NextGeneration next{generation_};
        return f(loaded());
    }

    // Forgets the copy; the next use reads the file again.
    void reset() {
        std::unique_lock lock(mutex_);
        const NextGeneration next{generation_};
        value_.reset();
    }

    // Read before the record: a change made after this read gives a later generation.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    T &loaded() {
        if (!value_) value_ = load_();
        return *value_;
    }

    struct NextGeneration {
        std::atomic<std::uint64_t> &generation;
        ~NextGeneration() { generation.fetch_add(1, std::memory_order_acq_rel); }
    };

    std::shared_mutex mutex_;
    std::optional<T> value_;
    std::atomic<std::uint64_t> generation_{0};
    Loader load_;
};

Config load_current_config();
Config2 load_current_config2();
LocalConfig load_current_local_config();

inline ConfigStore<Config> CURRENT_CONFIG{load_current_config};
inline ConfigStore<Config2> CURRENT_CONFIG2{load_current_config2};
inline ConfigStore<LocalConfig> CURRENT_LOCAL_CONFIG{load_current_local_config};

// The local settings' locked read-modify-write: the change is applied to the record as the
// file holds it, never to the in-memory copy.
void update_local_config_file(const std::function<void(LocalConfig &)> &change);

// The same for the service settings; the error says why the file was not written (the
// in-memory copy may hold the change all the same).
Result<void> update_config2_file(const std::function<void(Config2 &)> &change);

std::string local_option_with_punch_default(std::string_view key);

int approve_mode();
int verification_method();
bool allow_websocket();
bool allow_insecure_tls_fallback();

// Start-up steps, in this order, after the custom client configuration is applied (it may
// rename the folder).
void remove_stale_config_temporaries();
void install_builtin_defaults();
void force_password_approve_mode();
void migrate_recording_options();

// Forgets every process-wide configuration value (in-memory copies, option maps, caches,
// the temporary password), as at process start, after any background save has finished.
void reset_config_state();

}  // namespace zub_common
