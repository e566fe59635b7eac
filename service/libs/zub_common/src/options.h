// Option maps, the key lists that route configured keys to a scope, and the truth rule.
// The maps are process-wide: filled on the main thread at start-up, read by every thread later.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zub_common {

using OptionValues = std::map<std::string, std::string>;

// A lock-protected text map; each map has its own lock.
class OptionMap {
public:
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    void set(std::string key, std::string value);
    OptionValues values() const;
    void clear();

    // Runs `change` on the map with its lock held, for changes that must be seen whole.
    template <class F>
    void change(F &&change) {
        std::lock_guard lock(mutex_);
        change(values_);
    }

private:
    mutable std::mutex mutex_;
    OptionValues values_;
};

inline OptionMap DEFAULT_SETTINGS_MAP;
inline OptionMap OVERRIDE_SETTINGS_MAP;
inline OptionMap DEFAULT_LOCAL_MAP;
inline OptionMap OVERRIDE_LOCAL_MAP;
inline OptionMap DEFAULT_DISPLAY_MAP;
inline OptionMap OVERRIDE_DISPLAY_MAP;
inline OptionMap BUILTIN_SETTINGS_MAP;
inline OptionMap HARD_SETTINGS_MAP;

// Empties every map; the start-up fills them once, tests start each case from nothing.
void clear_option_maps();

inline constexpr std::array<std::string_view, 29> DISPLAY_SETTING_KEYS = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
    "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
    "disable_clipboard", "lock_after_session_end", "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel",
    "swap-left-right-mouse", "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session",
    "view_style", "terminal-persistent", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
    "custom_image_quality", "custom-fps", "codec-preference", "sync-init-clipboard", "trackpad-speed",
};

inline constexpr std::array<std::string_view, 39> LOCAL_SETTING_KEYS = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs", "use-texture-render",
    "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection",
    "remote-menubar-drag-left", "remote-menubar-drag-right", "hideAbTagsPanel", "remoteMenubarState",
    "peer-sorting", "peer-tab-index", "peer-tab-order", "peer-tab-visible", "peer-card-ui-type",
    "current-ab-name", "disable-floating-window", "floating-window-size", "floating-window-untouchable",
    "floating-window-transparency", "floating-window-svg", "keep-screen-on", "disable-group-panel",
    "disable-discovery-panel", "pre-elevate-service", "allow-remote-cm-modification", "allow-auto-record-outgoing",
    "recording-note-on-end", "video-save-directory", "enable-udp-punch", "enable-ipv6-punch", "touch-mode",
    "show-virtual-mouse", "show-virtual-joystick", "enable-ui-http-on-core", "allow-ask-for-note",
};

inline constexpr std::array<std::string_view, 53> SERVICE_SETTING_KEYS = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel", "enable-remote-restart",
    "enable-record-session", "enable-block-input", "allow-remote-config-modification",
    "allow-numeric-one-time-password", "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "enable-abr", "allow-remove-wallpaper", "allow-fast-relay-fallback",
    "allow-always-software-render", "allow-linux-headless", "enable-hwcodec", "approve-mode",
    "verification-method", "temporary-password-length", "proxy-url", "proxy-username", "proxy-password",
    "custom-rendezvous-server", "api-server", "key", "allow-websocket", "preset-address-book-name",
    "preset-address-book-tag", "preset-address-book-alias", "preset-address-book-password",
    "preset-address-book-note", "preset-device-username", "preset-device-name", "preset-note",
    "enable-directx-capture", "enable-android-software-encoding-half-scale", "enable-trusted-devices",
    "relay-server", "ice-servers", "disable-udp", "allow-insecure-tls-fallback",
};

inline constexpr std::array<std::string_view, 26> BUILTIN_SETTING_KEYS = {
    "display-name", "preset-device-group-name", "preset-user-name", "preset-strategy-name",
    "remove-preset-password-warning", "hide-security-settings", "hide-network-settings", "hide-server-settings",
    "hide-proxy-settings", "hide-remote-printer-settings", "hide-websocket-settings", "hide-username-on-card",
    "hide-help-cards", "default-connect-password", "hide-tray", "one-way-clipboard-redirection",
    "allow-logon-screen-password", "allow-deep-link-password", "allow-deep-link-server-settings",
    "one-way-file-transfer", "allow-https-21114", "allow-hostname-as-id", "register-device",
    "hide-powered-by-me", "main-window-always-on-top", "file-transfer-max-files",
};

// Which list a configured key belongs to; the lists are searched in this order, so a key in
// two lists ("touch-mode") belongs to the first.
enum class KeyScope { Display, Local, Service, Builtin, None };
KeyScope key_scope(std::string_view key);

// The service's truth rule: "enable-" keys are on unless "N"; "allow-" keys and a few
// others only with "Y"; every other key is on unless "N".
bool option_is_enabled(std::string_view key, std::string_view value);

// Whether a value is worth storing: keys fixed by the override map and values equal to the
// default are not, except the two recording keys, whose effective value is kept explicitly.
bool option_should_be_stored(const OptionMap &overrides, std::string_view key, const OptionMap &defaults,
                             std::string_view value);

// The option keys whose values are server addresses.
bool is_server_option_key(std::string_view key);

}  // namespace zub_common
