// The one message type of the service's local socket, `Data`, with its writer and its
// reader. Each message is one compact JSON text in one frame: {"t":"Close"},
// {"t":"Config","c":["id",null]}. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "service/src/ipc/fs_records.h"
#include "service/src/ipc/input_records.h"
#include "service/src/ipc/portable_records.h"
#include "service/src/ipc/sync_config.h"
#include "service/src/ipc/value_codec.h"
#include "service/src/ipc/whiteboard_records.h"

namespace ipc {

// The input records have readers of their own; these let a message carry them.
template <>
struct Codec<DataKeyboard> {
    static Json write(const DataKeyboard &keyboard) { return write_json(keyboard); }
    // The flag `held` goes to the record's reader unchanged. The outermost tag is read with it set
    // to false, so that tag must be a name in the text and not an index.
    static Result<DataKeyboard> read(const Json &value, bool held) { return read_data_keyboard(value, held); }
};
// The compiler must see a specialisation like this one before anything makes it instantiate the
// general `Codec` for the same type. Keep these above `Data` and above code that reads or writes a
// message.
template <>
struct Codec<DataKeyboardResponse> {
    static Json write(const DataKeyboardResponse &response) { return write_json(response); }
    static Result<DataKeyboardResponse> read(const Json &value, bool held) {
        return read_data_keyboard_response(value, held);
    }
};
template <>
struct Codec<DataMouse> {
    static Json write(const DataMouse &mouse) { return write_json(mouse); }
    static Result<DataMouse> read(const Json &value, bool held) { return read_data_mouse(value, held); }
};
template <>
struct Codec<DataControl> {
    static Json write(const DataControl &control) { return write_json(control); }
    static Result<DataControl> read(const Json &value, bool held) { return read_data_control(value, held); }
};

// A tagged union of 51 variants; the order of the alternatives is the variant index that
// log lines show. A variant is a unit (an empty struct), a record (named members, written
// in the order of `fields()`), or one payload `value`; a payload that is a std::optional
// is optional at the top, so a message without content reads with it absent.
struct Data {
    // A record: its content is an object keyed by the names in `fields()`. A new member needs an
    // entry there as well. Without one the member would still count in `operator==` but would not
    // travel, so a message written and read back could differ from the one sent.
    struct Login {
        // The initial values here and below serve messages built in code. They don't excuse a
        // sender from naming the member, apart from the one marked as optional further down.
        std::int32_t id = 0;
        bool is_file_transfer = false;
        bool is_view_camera = false;
        bool is_terminal = false;
        std::string peer_id;
        std::string name;
        std::string ip;
        bool authorized = false;
        std::string port_forward;
        bool keyboard = false;
        bool clipboard = false;
        bool audio = false;
        bool file = false;
        bool file_transfer_enabled = false;
        // The one member a sender may leave out; it then reads as false.
        bool direct_file_receive_supported = false;
        bool restart = false;
        bool recording = false;
        bool block_input = false;
        bool from_switch = false;
        bool operator==(const Login &) const = default;
        // Pairs each key of the JSON text with the member it fills. The string is what the other
        // side sees: renaming the C++ member leaves messages as they were, while changing the
        // string breaks exchange with a peer that still uses the old key. The third argument,
        // false, marks a key that may be missing.
        static constexpr auto fields() {
            return std::tuple{Field{"id", &Login::id},
                              Field{"is_file_transfer", &Login::is_file_transfer},
                              Field{"is_view_camera", &Login::is_view_camera},
                              Field{"is_terminal", &Login::is_terminal},
                              Field{"peer_id", &Login::peer_id},
                              Field{"name", &Login::name},
                              Field{"ip", &Login::ip},
                              Field{"authorized", &Login::authorized},
                              Field{"port_forward", &Login::port_forward},
                              Field{"keyboard", &Login::keyboard},
                              Field{"clipboard", &Login::clipboard},
                              Field{"audio", &Login::audio},
                              Field{"file", &Login::file},
                              Field{"file_transfer_enabled", &Login::file_transfer_enabled},
                              Field{"direct_file_receive_supported", &Login::direct_file_receive_supported, false},
                              Field{"restart", &Login::restart},
                              Field{"recording", &Login::recording},
                              Field{"block_input", &Login::block_input},
                              Field{"from_switch", &Login::from_switch}};
        }
    };
    // A record although it has a single member, so the text sits under its key:
    // {"t":"ChatMessage","c":{"text":"hi"}}. Turning it into a payload named `value`, as in
    // `Theme`, would change the form to {"t":"ChatMessage","c":"hi"}.
    struct ChatMessage {
        std::string text;
        bool operator==(const ChatMessage &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"text", &ChatMessage::text}};
        }
    };
    struct SwitchPermission {
        std::string name;
        bool enabled = false;
        bool operator==(const SwitchPermission &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"name", &SwitchPermission::name},
                              Field{"enabled", &SwitchPermission::enabled}};
        }
    };
    // Absent and empty are different values: a message without content leaves `value` unset, while
    // a content of "" gives a set, empty string.
    struct SystemInfo {
        std::optional<std::string> value;
        bool operator==(const SystemInfo &) const = default;
    };
    struct ClickTime {
        std::int64_t value = 0;
        bool operator==(const ClickTime &) const = default;
    };
    struct MouseMoveTime {
        std::int64_t value = 0;
        bool operator==(const MouseMoveTime &) const = default;
    };
    // A unit: the tag is the whole message. The comparison has no members to look at and so is
    // true for two of them, but it must exist, because comparing two `Data` needs it for each
    // alternative.
    struct Authorize {
        bool operator==(const Authorize &) const = default;
    };
    struct Close {
        bool operator==(const Close &) const = default;
    };
    struct UserSid {
        std::optional<std::uint32_t> value;
        bool operator==(const UserSid &) const = default;
    };
    // The pair is written as an array of two, so [5,true] sets both halves and null sets neither.
    // The optional wraps the pair, which rules out having one half without the other.
    struct OnlineStatus {
        std::optional<std::pair<std::int64_t, bool>> value;
        bool operator==(const OnlineStatus &) const = default;
    };
    // Here the optional sits inside the pair, not at the top. The content itself is therefore
    // required and just its second element may be null: ["id",null] gives first "id" and an unset
    // second.
    struct Config {
        std::pair<std::string, std::optional<std::string>> value;
        bool operator==(const Config &) const = default;
    };
    // The map keeps its keys sorted, so equal options give the same text whatever order they were
    // added in. An empty map is a set value and differs from an absent one.
    struct Options {
        std::optional<std::map<std::string, std::string>> value;
        bool operator==(const Options &) const = default;
    };
    struct NatType {
        std::optional<std::int32_t> value;
        bool operator==(const NatType &) const = default;
    };
    // Both byte strings come together or not at all, as the optional is around the pair.
    struct ConfirmedKey {
        std::optional<std::pair<Bytes, Bytes>> value;
        bool operator==(const ConfirmedKey &) const = default;
    };
    struct RawMessage {
        Bytes value;
        bool operator==(const RawMessage &) const = default;
    };
    struct Socks {
        std::optional<Socks5Server> value;
        bool operator==(const Socks &) const = default;
    };
    struct FS {
        // The qualifier is needed: inside this struct a bare `FS` names the struct itself, which
        // is still incomplete here and can't be its own member.
        ipc::FS value;
        bool operator==(const FS &) const = default;
    };
    struct Test {
        bool operator==(const Test &) const = default;
    };
    struct SyncConfig {
        // Unset in the short request that `ipc_data_from_json` recognises without parsing; a
        // message that carries content goes through the full reader and fills it.
        std::optional<SyncConfigPayload> value;
        bool operator==(const SyncConfig &) const = default;
    };
    struct ClipboardFileEnabled {
        bool value = false;
        bool operator==(const ClipboardFileEnabled &) const = default;
    };
    struct PrivacyModeState {
        // Three values told apart by position alone, so their order is part of the message format.
        // The middle type is qualified because the bare name would mean the enclosing struct.
        std::tuple<std::int32_t, ipc::PrivacyModeState, std::string> value;
        bool operator==(const PrivacyModeState &) const = default;
    };
    struct TestRendezvousServer {
        bool operator==(const TestRendezvousServer &) const = default;
    };
    struct Keyboard {
        // Written and read through the `Codec` specialisation above, which hands over to the
        // record's own functions.
        DataKeyboard value;
        bool operator==(const Keyboard &) const = default;
    };
    struct KeyboardResponse {
        DataKeyboardResponse value;
        bool operator==(const KeyboardResponse &) const = default;
    };
    struct Mouse {
        DataMouse value;
        bool operator==(const Mouse &) const = default;
    };
    struct Control {
        DataControl value;
        bool operator==(const Control &) const = default;
    };
    struct Theme {
        std::string value;
        bool operator==(const Theme &) const = default;
    };
    struct Language {
        std::string value;
        bool operator==(const Language &) const = default;
    };
    struct Empty {
        bool operator==(const Empty &) const = default;
    };
    struct Disconnected {
        bool operator==(const Disconnected &) const = default;
    };
    struct DataPortableService {
        // Qualified for the same reason as in `FS`: the bare name is the enclosing struct.
        ipc::DataPortableService value;
        bool operator==(const DataPortableService &) const = default;
    };
    struct SwitchSidesRequest {
        std::string value;
        bool operator==(const SwitchSidesRequest &) const = default;
    };
    struct SwitchSidesBack {
        bool operator==(const SwitchSidesBack &) const = default;
    };
    struct UrlLink {
        std::string value;
        bool operator==(const UrlLink &) const = default;
    };
    struct VoiceCallIncoming {
        bool operator==(const VoiceCallIncoming &) const = default;
    };
    struct StartVoiceCall {
        bool operator==(const StartVoiceCall &) const = default;
    };
    struct VoiceCallResponse {
        bool value = false;
        bool operator==(const VoiceCallResponse &) const = default;
    };
    struct CloseVoiceCall {
        std::string value;
        bool operator==(const CloseVoiceCall &) const = default;
    };
    // Two strings of the same type in an array of two. Swapping them still compiles and still
    // reads, so keep the order the same on both sides.
    struct FileTransferLog {
        std::pair<std::string, std::string> value;
        bool operator==(const FileTransferLog &) const = default;
    };
    // A record like `Login`: both keys must be present, and a member added here must also be added
    // to `fields()`.
    struct FileTransferAuditOutcome {
        std::int32_t id = 0;
        bool succeeded = false;
        bool operator==(const FileTransferAuditOutcome &) const = default;
        static constexpr auto fields() {
            return std::tuple{Field{"id", &FileTransferAuditOutcome::id},
                              Field{"succeeded", &FileTransferAuditOutcome::succeeded}};
        }
    };
    struct CmErr {
        std::string value;
        bool operator==(const CmErr &) const = default;
    };
    struct CheckHwcodec {
        bool operator==(const CheckHwcodec &) const = default;
    };
    // Unset and 0 are different: a message without content carries no count, while a content of 0
    // carries the count zero. `ControllingSessionCount` has no such unset state, so its content
    // must be a number.
    struct VideoConnCount {
        std::optional<std::uint64_t> value;
        bool operator==(const VideoConnCount &) const = default;
    };
    struct WaylandScreencastRestoreToken {
        std::pair<std::string, std::string> value;
        bool operator==(const WaylandScreencastRestoreToken &) const = default;
    };
    struct HwCodecConfig {
        std::optional<std::string> value;
        bool operator==(const HwCodecConfig &) const = default;
    };
    struct RemoveTrustedDevices {
        std::vector<Blob> value;
        bool operator==(const RemoveTrustedDevices &) const = default;
    };
    struct ClearTrustedDevices {
        bool operator==(const ClearTrustedDevices &) const = default;
    };
    // Optional as a whole: either both strings are there or the message has no content.
    struct InstallOption {
        std::optional<std::pair<std::string, std::string>> value;
        bool operator==(const InstallOption &) const = default;
    };
    struct ControllingSessionCount {
        std::uint64_t value = 0;
        bool operator==(const ControllingSessionCount &) const = default;
    };
    // Can be absent at two levels. Without content the whole pair is unset; with [null,"x"] the
    // pair is set, its server is unset and its string is "x". Check the outer optional before
    // looking at the inner one.
    struct SocksWs {
        std::optional<std::pair<std::optional<Socks5Server>, std::string>> value;
        bool operator==(const SocksWs &) const = default;
    };
    // The last alternative, at index 50. A new variant added after it leaves the existing indices
    // as they are; one put in the middle shifts those behind it and changes what log lines show.
    struct Whiteboard {
        std::pair<std::string, CustomEvent> value;
        bool operator==(const Whiteboard &) const = default;
    };

    using Value = std::variant<
        Login, ChatMessage, SwitchPermission, SystemInfo, ClickTime, MouseMoveTime, Authorize, Close, UserSid,
        OnlineStatus, Config, Options, NatType, ConfirmedKey, RawMessage, Socks, FS, Test, SyncConfig,
        ClipboardFileEnabled, PrivacyModeState, TestRendezvousServer, Keyboard, KeyboardResponse, Mouse,
        Control, Theme, Language, Empty, Disconnected, DataPortableService, SwitchSidesRequest,
        SwitchSidesBack, UrlLink, VoiceCallIncoming, StartVoiceCall, VoiceCallResponse, CloseVoiceCall,
        FileTransferLog, FileTransferAuditOutcome, CmErr, CheckHwcodec, VideoConnCount,
        WaylandScreencastRestoreToken, HwCodecConfig, RemoveTrustedDevices, ClearTrustedDevices, InstallOption,
        ControllingSessionCount, SocksWs, Whiteboard>;
    // A default-built `Data` holds the first alternative, a `Login` with id 0 and empty strings,
    // not an empty message. Set the variant explicitly.
    Value value;
    // Compares which alternative is held before its content, so a `ClickTime` of 5 and a
    // `MouseMoveTime` of 5 are not equal.
    bool operator==(const Data &) const = default;
};

// Taken from the variant itself and checked against the length of the name table when data.cpp is
// built, so a variant added without a name does not compile. The check covers the count and not
// the order: two names swapped in the table would build and send each message under the other's
// tag.
inline constexpr std::size_t kDataVariantCount = std::variant_size_v<Data::Value>;

// The variant's name as the message carries it ("Close", "SyncConfig").
std::string_view data_name(const Data &message);

// The compact JSON text of a message. Fails only for text that is not valid UTF-8.
Result<std::string> ipc_data_to_json(const Data &message);
// Reads one message from the text of one frame (already found to be UTF-8). Blanks
// around and between tokens are allowed, anything else after the value is refused.
Result<Data> ipc_data_from_json(std::string_view text);

}  // namespace ipc
