// The portable-service channel's records and the privacy-mode end states that IPC
// messages carry, with one writer and one reader each. The service acts on neither.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "service/src/ipc/value_codec.h"

namespace ipc {

// A tagged union; the order of the alternatives is the variant index.
struct DataPortableService {
    struct Ping {
        bool operator==(const Ping &) const = default;
    };
    struct Pong {
        bool operator==(const Pong &) const = default;
    };
    struct AuthToken {
        std::string value;
        bool operator==(const AuthToken &) const = default;
    };
    struct AuthResult {
        bool value = false;
        bool operator==(const AuthResult &) const = default;
    };
    struct ConnCount {
        std::optional<std::uint64_t> value;
        bool operator==(const ConnCount &) const = default;
    };
    // The tuple members carry no names on the wire; the service gives them no meaning.
    struct Mouse {
        std::tuple<Bytes, std::int32_t, std::string, std::uint32_t, bool, bool> value;
        bool operator==(const Mouse &) const = default;
    };
    struct Pointer {
        std::pair<Bytes, std::int32_t> value;
        bool operator==(const Pointer &) const = default;
    };
    struct Key {
        Bytes value;
        bool operator==(const Key &) const = default;
    };
    struct RequestStart {
        bool operator==(const RequestStart &) const = default;
    };
    struct WillClose {
        bool operator==(const WillClose &) const = default;
    };
    struct CmShowElevation {
        bool value = false;
        bool operator==(const CmShowElevation &) const = default;
    };

    std::variant<Ping, Pong, AuthToken, AuthResult, ConnCount, Mouse, Pointer, Key, RequestStart, WillClose,
                 CmShowElevation>
        value;
    bool operator==(const DataPortableService &) const = default;
};

// How a privacy mode ended; written as {"t":"OffByPeer"}.
enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };

Json write_json(const DataPortableService &service);
Json write_json(PrivacyModeState state);
Result<DataPortableService> read_data_portable_service(const Json &value, bool held = false);
Result<PrivacyModeState> read_privacy_mode_state(const Json &value, bool held = false);

template <>
struct Codec<DataPortableService> {
    static Json write(const DataPortableService &service) { return write_json(service); }
    static Result<DataPortableService> read(const Json &value, bool held) {
        return read_data_portable_service(value, held);
    }
};

template <>
struct Codec<PrivacyModeState> {
    static Json write(PrivacyModeState state) { return write_json(state); }
    static Result<PrivacyModeState> read(const Json &value, bool held) { return read_privacy_mode_state(value, held); }
};

}  // namespace ipc
