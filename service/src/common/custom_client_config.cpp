/*
 * Reads a signed settings file from the application bundle and spreads its values over the global
 * option maps. load_custom_client_config finds the file and passes its trimmed text to
 * parse_custom_client_config, which decodes it, checks the signature and parses the JSON before it
 * touches a setting. The application name and the two settings sections are then taken out one by
 * one, and the text values left at the top level become hard settings. The sections go through
 * route_custom_settings, which picks a map by the scope of each key.
 */
#include "service/src/common/custom_client_config.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <vector>

#include "platform/macos/system.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/options.h"
#include "service/libs/zub_common/src/password_security.h"
#include "service/libs/zub_common/src/text.h"

namespace rizarureved {

const std::string_view kCustomConfigPublicKey = HARBINET_CUSTOM_CONFIG_PUBLIC_KEY;

namespace {

using namespace zub_common;

constexpr std::string_view kLog = "rizarureved::common";
constexpr int kMaxJsonDepth = 128;

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    // For "  ab\n" the first kept index is 2 and the last is 3, so 3 - 2 + 1 gives two characters.
    // Blank text returns early, because find_last_not_of would find nothing either.
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string replaced(std::string text, char from, char to) {
    for (char &c : text)
        if (c == from) c = to;
    return text;
}

// A JSON object nested no deeper than the limit, with nothing but white space after it.
std::optional<nlohmann::json> parse_object(std::string_view text) {
    bool too_deep = false;
    // The callback cannot stop the parser, so it notes the excess in too_deep and returns true to
    // keep the values. The outermost object has depth 0, so 128 nested levels pass and the 129th,
    // at depth 128, sets the flag.
    nlohmann::json::parser_callback_t watch_depth = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json &) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            too_deep = true;
        return true;
    };
    // The false turns exceptions off: malformed text gives a discarded value, which is tested
    // next.
    nlohmann::json value = nlohmann::json::parse(text, watch_depth, false);
    if (value.is_discarded() || too_deep || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

// A missing file is normal, since the customisation is optional, so the early exits log nothing.
// An error is logged once a file exists but cannot be read as UTF-8 text.
void load_custom_client_config() {
    const auto executable = platform::macos::executable_path();
    if (!executable) return;
    const std::filesystem::path folder = std::filesystem::path(*executable).parent_path();
    if (folder.empty()) return;
    // In a macOS bundle the executable is in Contents/MacOS, so going up one level leads to
    // Contents/Resources.
    const std::filesystem::path path = folder / "../Resources" / "custom.txt";
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined is treated
    // like a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_valid_utf8(text)) {
        log_error(kLog, "Failed to read custom client config");
        return;
    }
    // Trimmed so that a line break at the end of the file does not reach the Base64 decoder.
    parse_custom_client_config(trim(text), kCustomConfigPublicKey);
}

void parse_custom_client_config(std::string_view text, std::string_view public_key) {
    const auto signed_message = base64_decode(text);
    if (!signed_message) {
        log_error(kLog, "Failed to decode custom client config");
        return;
    }
    const auto key = base64_decode(public_key);
    // crypto_sign_open takes the key as a bare pointer and reads a fixed number of bytes, so the
    // size has to be checked here.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        log_error(kLog, "Failed to parse public key of custom client");
        return;
    }
    // Protects the subtraction below: the sizes are unsigned, so 63 - 64 would wrap to a huge
    // allocation. Exactly 64 bytes leave an empty message, which then fails as JSON.
    if (signed_message->size() < crypto_sign_BYTES) {
        log_error(kLog, "Failed to dec custom client config");
        return;
    }
    std::vector<unsigned char> message(signed_message->size() - crypto_sign_BYTES);
    unsigned long long length = 0;
    // The signature comes first and the message follows it; on success the message is copied out
    // and length is set. No setting changes before this check has passed.
    if (crypto_sign_open(message.data(), &length, signed_message->data(), signed_message->size(), key->data()) != 0) {
        log_error(kLog, "Failed to dec custom client config");
        return;
    }
    auto config = parse_object(std::string_view(reinterpret_cast<const char *>(message.data()), length));
    if (!config) {
        log_error(kLog, "Failed to parse custom client config");
        return;
    }
    if (const auto name = config->find("app-name"); name != config->end()) {
        if (name->is_string()) APPLICATION_NAME.set(name->get<std::string>());
        // Erased even when it is not text, so the last loop cannot store it as a hard setting.
        config->erase(name);
    }
    if (const auto section = config->find("default-settings"); section != config->end()) {
        route_custom_settings(*section, false);
        // A section given as plain text by mistake is ignored by the routing, and erasing it keeps
        // it out of the hard settings too.
        config->erase(section);
    }
    if (const auto section = config->find("override-settings"); section != config->end()) {
        // Routed after the defaults. Both sections write to the same built-in map, so for a
        // built-in key found in both, the override value is the one that stays.
        route_custom_settings(*section, true);
        config->erase(section);
    }
    for (const auto &[key_name, value] : config->items())
        if (value.is_string()) HARD_SETTINGS_MAP.set(key_name, value.get<std::string>());
}

void route_custom_settings(const nlohmann::json &section, bool fixed) {
    OptionMap &display = fixed ? OVERRIDE_DISPLAY_MAP : DEFAULT_DISPLAY_MAP;
    OptionMap &local = fixed ? OVERRIDE_LOCAL_MAP : DEFAULT_LOCAL_MAP;
    OptionMap &service = fixed ? OVERRIDE_SETTINGS_MAP : DEFAULT_SETTINGS_MAP;
    // The four maps change together, so no reader sees half a section.
    display.change([&](OptionValues &display_values) {
        local.change([&](OptionValues &local_values) {
            service.change([&](OptionValues &service_values) {
                // The built-in map has no default and override versions, so the fixed flag makes
                // no difference to it.
                BUILTIN_SETTINGS_MAP.change([&](OptionValues &builtin_values) {
                    if (!section.is_object()) return;
                    for (const auto &[key, value] : section.items()) {  // object keys iterate in byte order
                        // Numbers, booleans and nested values are skipped one at a time; the rest
                        // of the section still applies.
                        if (!value.is_string()) continue;
                        const std::string text = value.get<std::string>();
                        switch (key_scope(key)) {
                        case KeyScope::Display: display_values.insert_or_assign(key, text); break;
                        case KeyScope::Local: local_values.insert_or_assign(key, text); break;
                        case KeyScope::Service: service_values.insert_or_assign(key, text); break;
                        case KeyScope::Builtin: builtin_values.insert_or_assign(key, text); break;
                        // A key of unknown scope is stored in the four maps under both spellings,
                        // so a lookup with either finds it.
                        case KeyScope::None: {
                            // The hyphen form is made first and the underscore form from it, so a
                            // mixed key such as "a_b-c" gives "a-b-c" and "a_b_c". If a section
                            // has both "a-b" and "a_b", the latter comes later in byte order and
                            // its value stays.
                            const std::string hyphen = replaced(key, '_', '-');
                            const std::string underscore = replaced(hyphen, '-', '_');
                            for (OptionValues *values : {&display_values, &local_values, &service_values, &builtin_values}) {
                                values->insert_or_assign(underscore, text);
                                values->insert_or_assign(hyphen, text);
                            }
                            break;
                        }
                        }
                    }
                });
            });
        });
    });
}

}  // namespace rizarureved
