#include "service/src/ipc/data.h"

#include <array>

namespace ipc {
namespace {

constexpr std::array<std::string_view, 51> kDataNames = {
    "Login", "ChatMessage", "SwitchPermission", "SystemInfo", "ClickTime", "MouseMoveTime", "Authorize", "Close",
    "UserSid", "OnlineStatus", "Config", "Options", "NatType", "ConfirmedKey", "RawMessage", "Socks", "FS", "Test",
    "SyncConfig", "ClipboardFileEnabled", "PrivacyModeState", "TestRendezvousServer", "Keyboard", "KeyboardResponse",
    "Mouse", "Control", "Theme", "Language", "Empty", "Disconnected", "DataPortableService", "SwitchSidesRequest",
    "SwitchSidesBack", "UrlLink", "VoiceCallIncoming", "StartVoiceCall", "VoiceCallResponse", "CloseVoiceCall",
    "FileTransferLog", "FileTransferAuditOutcome", "CmErr", "CheckHwcodec", "VideoConnCount",
    "WaylandScreencastRestoreToken", "HwCodecConfig", "RemoveTrustedDevices", "ClearTrustedDevices", "InstallOption",
    "ControllingSessionCount", "SocksWs", "Whiteboard",
};
static_assert(kDataVariantCount == kDataNames.size());

}  // namespace

std::string_view data_name(const Data &message) { return kDataNames[message.value.index()]; }

Result<std::string> ipc_data_to_json(const Data &message) {
    auto text = write_compact(write_tagged_union(message.value, kDataNames));
    if (!text) return std::unexpected(text.error().wrap(fmt::format("writing {}", data_name(message))));
    return text;
}

Result<Data> ipc_data_from_json(std::string_view text) {
    // The configuration request is nearly every message on the service's channel, and the
    // clients write it in one of these two forms: it is known without the parse, which
    // was most of what the service spent on a request of its own.
    if (text == R"({"t":"SyncConfig","c":null})" || text == R"({"t":"SyncConfig"})") return Data{Data::SyncConfig{}};
    auto json = parse_ipc_json(text);
    if (!json) return std::unexpected(json.error());
    // The message's own tag always comes from the text, never as an index.
    auto value = read_tagged_union<Data::Value>(*json, kDataNames, false);
    if (!value) return std::unexpected(value.error());
    return Data{std::move(*value)};
}

}  // namespace ipc
