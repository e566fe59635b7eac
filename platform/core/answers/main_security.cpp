// Passwords, the second factor, trusted devices, servers and the proxy.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/core/answers/kit.h"
#include "platform/core/control.h"

namespace core::answers {
namespace {

// Answers the calls about passwords, the unlock PIN, the second factor, trusted devices and the
// proxy. The temporary password and the second-factor key are not stored but derived from the
// system ID, so each call computes them again and agrees with the others while its inputs stay the
// same. What is stored goes either into the state through writeState or into the service's records
// through changeService. A verified code or bot token leaves just a "Y" among the service options,
// which the matching main_has_valid call looks for.
constexpr int kMaxEncryptLen = 128;

std::string temporaryPassword(const StandIn &core, const json &state) {
    // Derived, not random: every window shows the same one until it is renewed.
    const auto serial = state.value("device", json::object()).value("temporary-password-serial", 0);
    // The serial is part of the derived text, so raising it by one in
    // main_update_temporary_password is all a renewal takes.
    const std::string digits = derivedId(fmt::format("{}#{}", core.systemId(), serial));
    const auto length = static_cast<std::size_t>(std::atoi(serviceOption(state, "temporary-password-length").c_str()));
    // Lengths from 6 up to the digits at hand are used; anything else gives 6. A text without a
    // number reads as 0, and a negative one turns into a huge unsigned value that fails the upper
    // bound.
    return digits.substr(0, length >= 6 && length <= digits.size() ? length : 6);
}

// The key shown for a new second factor, derived from the device like the ID rather than
// built in or drawn at random: the codes checked are those of this key.
std::string twoFactorKey(const StandIn &core, const std::string &id) {
    constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    constexpr std::size_t kKeyLength = 16;
    constexpr unsigned kBitsPerChar = 5;
    std::string key;
    for (std::size_t i = 0; key.size() < kKeyLength; ++i) {
        // The index makes each round derive another number. A round yields four characters, so the
        // sixteen of the key take rounds 0 to 3.
        uint64_t bits = std::stoull(derivedId(fmt::format("{}#2fa#{}#{}", core.systemId(), id, i)));
        // The alphabet has 32 characters, so each one uses up five bits, lowest first. For 1000,
        // the remainder 8 gives "I"; shifted right by five it is 31, which gives "7"; then nothing
        // is left and two "A" follow.
        for (int n = 0; n < 4 && key.size() < kKeyLength; ++n, bits >>= kBitsPerChar) key += kBase32[bits % kBase32.size()];
    }
    return key;
}

}  // namespace

void addMainSecurity(Table &t) {
    t.emplace("main_get_temporary_password", [](StandIn &c, const CallArgs &) { return value(temporaryPassword(c, readState(c))); });
    t.emplace("main_update_temporary_password", [](StandIn &c, const CallArgs &) {
        return writeState(c, [](json &s) {
            json &device = objectAt(s, {"device"});
            device["temporary-password-serial"] = device.value("temporary-password-serial", 0) + 1;
        });
    });
    // Only its presence is asked for; the password itself is never handed out.
    t.emplace("main_get_permanent_password", [](StandIn &c, const CallArgs &) {
        const json stored = serviceRecord(readState(c), "config", "password");
        // The stars are a fixed text, so they do not show how long the password is.
        return value(stored.is_string() && !stored.get<std::string>().empty() ? "********" : "");
    });
    t.emplace("main_get_unlock_pin", [](StandIn &c, const CallArgs &) {
        const json pin = serviceRecord(readState(c), "config2", "unlock_pin");
        // A PIN that is missing or of another type answers as the empty text, so the caller gets a
        // text in either case.
        return value(pin.is_string() ? pin : json(""));
    });
    t.emplace("main_set_unlock_pin", [](StandIn &c, const CallArgs &a) {
        // The patch does not depend on what is stored, so it is built beforehand and the callback
        // ignores its arguments.
        const json patches = json::array({json{{"config2", {{"unlock_pin", a.text("pin")}}}}});
        const Reply stored = changeService(c, [&](const json &, const json &) -> std::expected<json, std::string> { return patches; }, value(""));
        // The caller shows the failure's text.
        return stored.kind == Reply::Kind::Error ? value(stored.message) : stored;
    });
    t.emplace("main_max_encrypt_len", [](StandIn &, const CallArgs &) { return value(kMaxEncryptLen); });
    t.emplace("main_generate2fa", [](StandIn &c, const CallArgs &) {
        const std::string id = myId(c, readState(c));
        // The ID is both the label and an input of the key, so a device whose ID changes gets
        // another key, and codes of the earlier one no longer match.
        return value(fmt::format("otpauth://totp/{}:{}?secret={}&issuer={}", kCodeName, id, twoFactorKey(c, id), kCodeName));
    });
    t.emplace("main_verify2fa", [](StandIn &c, const CallArgs &a) {
        const std::string code = a.text("code");
        // Derived again exactly as in main_generate2fa; the two calls agree without anything being
        // kept between them, as long as the ID is the same.
        const std::string key = twoFactorKey(c, myId(c, readState(c)));
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        constexpr std::int64_t kStep = 30;
        bool ok = false;
        // The steps before and after the current one are tried too, to allow for clocks that
        // differ a little: at second 1000 the codes for 970, 1000 and 1030 are accepted. An empty
        // code does not match.
        for (std::int64_t step = -1; step <= 1 && !ok; ++step) ok = !code.empty() && control::totpCode(key, now + step * kStep) == code;
        if (!ok) return value(false);
        // The mark is set only after a match, and true is answered only when the write succeeds.
        return writeState(c, [](json &s) { objectAt(s, {"service"})["2fa"] = "Y"; }, value(true));
    });
    t.emplace("main_has_valid_2fa_sync", [](StandIn &c, const CallArgs &) { return value(!serviceOption(readState(c), "2fa").empty()); });
    t.emplace("main_verify_bot", [](StandIn &c, const CallArgs &a) {
        // The answer is an error text for the user; the empty one means that the bot is set.
        if (a.text("token").empty()) return value("invalid bot token");
        return writeState(c, [](json &s) { objectAt(s, {"service"})["bot"] = "Y"; }, value(""));
    });
    t.emplace("main_has_valid_bot_sync", [](StandIn &c, const CallArgs &) { return value(!serviceOption(readState(c), "bot").empty()); });
    t.emplace("main_get_trusted_devices", [](StandIn &c, const CallArgs &) { return value(readState(c).value("trusted-devices", json::array()).dump()); });
    t.emplace("main_remove_trusted_devices", [](StandIn &c, const CallArgs &a) {
        const json hwids = json::parse(a.text("json"), nullptr, false);
        if (hwids.is_discarded() || !hwids.is_array()) return failure("the trusted devices are not a JSON list");
        return writeState(c, [&](json &s) {
            json kept = json::array();
            // A device without a "hwid" compares as null, so it stays unless the given list itself
            // holds a null.
            for (const json &d : s.value("trusted-devices", json::array()))
                if (std::find(hwids.begin(), hwids.end(), d.value("hwid", json())) == hwids.end()) kept.push_back(d);
            s["trusted-devices"] = kept;
        });
    });
    t.emplace("main_clear_trusted_devices", [](StandIn &c, const CallArgs &) { return writeState(c, [](json &s) { s["trusted-devices"] = json::array(); }); });
    t.emplace("main_is_share_rdp", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "share-rdp") == "Y"); });
    // Only a JSON true switches sharing on; anything else stores the empty text, which
    // main_is_share_rdp reads as off.
    t.emplace("main_set_share_rdp", [](StandIn &c, const CallArgs &a) { return setServiceOption(c, "share-rdp", a["enable"] == true ? "Y" : ""); });
    t.emplace("main_is_using_public_server", [](StandIn &c, const CallArgs &) { return value(serviceOption(readState(c), "custom-rendezvous-server").empty()); });
    // No proxy is reported as an empty list rather than null.
    t.emplace("main_get_socks", [](StandIn &c, const CallArgs &) { return value(socksOf(readState(c)).value_or(json::array())); });
    t.emplace("main_set_socks", [](StandIn &c, const CallArgs &a) {
        const std::string proxy = a.text("proxy"), username = a.text("username"), password = a.text("password");
        // Three empty texts: no proxy.
        const json socks = proxy.empty() && username.empty() && password.empty()
                               ? json(nullptr)
                               : json{{"proxy", proxy}, {"username", username}, {"password", password}};
        // Replaced whole: a merge would keep members of the old proxy.
        const json patches = json::array({json{{"config2", {{"socks", nullptr}}}}, json{{"config2", {{"socks", socks}}}}});
        return changeService(c, [&](const json &, const json &) -> std::expected<json, std::string> { return patches; });
    });
}

}  // namespace core::answers
