/*
 * Registers devices for known accounts without a login and checks account passwords, with a second
 * step where the account asks for one. answer() sends the two verification paths off first, since
 * their bodies carry no user_id to check, then demands a known user and a device ID before it
 * checks, removes or registers. limitCheck() supplies the figures for the check route, for
 * registering and for checkOwn(). When a code is needed, verify() files a key in m_keys and
 * verifyCode() looks it up.
 */
#include "platform/account_server/registrations.h"

#include <openssl/rand.h>

#include <algorithm>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kCheck = "/api/device/remote/register/check";
constexpr std::string_view kRegister = "/api/device/remote/register";
constexpr std::string_view kUnregister = "/api/device/remote/unregister";
constexpr std::string_view kVerify = "/api/verify_remote_user";
constexpr std::string_view kVerifyCode = "/api/verify_remote_user/2fa";
constexpr int kKeyBytes = 16;

// find() on JSON that is no object gives end(), so a missing member, a member of another type and
// a body that is no object all read as empty.
std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string randomKey() {
    unsigned char bytes[kKeyBytes];
    RAND_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out("rk-");
    // High nibble first: 0x3c adds "3c", so 16 bytes make 32 digits after the prefix.
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

StoreReply refused(int status, std::string error) {
    return {status, {{"success", false}, {"code", 0}, {"error", std::move(error)}}};
}

json verified(const std::string &name) {
    return {{"code", 1}, {"success", true}, {"verification_only", true}, {"data", {{"name", name}, {"username", name}}}};
}

}  // namespace

RegistrationStore::RegistrationStore(const json &scenario, std::vector<RemoteAccount> accounts, std::vector<std::string> &secrets)
    : m_accounts(std::move(accounts)), m_secrets(secrets) {
    for (const json &r : scenario.value("device_registrations", json::array()))
        if (r.is_object()) {
            json entry = r;
            // Overwrites an ID the scenario may give, so seeded and later registrations draw from
            // one counter and no number comes up twice.
            entry["device_id"] = m_nextDeviceId++;
            m_registrations.push_back(std::move(entry));
        }
    if (const auto it = scenario.find("registration_limit"); it != scenario.end() && it->is_number_integer())
        m_limit = it->get<int>();
    // Entries that are not integers are skipped, which leaves that user on the general limit in
    // limitOf().
    if (const auto it = scenario.find("registration_limits"); it != scenario.end() && it->is_object())
        for (const auto &[user, n] : it->items())
            if (n.is_number_integer()) m_limits[user] = n.get<int>();
}

bool RegistrationStore::serves(const std::string &path) {
    return path == kCheck || path == kRegister || path == kUnregister || path == kVerify || path == kVerifyCode;
}

int RegistrationStore::limitOf(const std::string &user) const {
    const auto it = m_limits.find(user);
    return it == m_limits.end() ? m_limit : it->second;
}

StoreReply RegistrationStore::limitCheck(const std::string &user, const std::string &remoteId) const {
    const int used = static_cast<int>(std::ranges::count_if(m_registrations, [&](const json &r) { return textOf(r, "user_id") == user; }));
    const bool existing = std::ranges::any_of(m_registrations, [&](const json &r) {
        return textOf(r, "user_id") == user && textOf(r, "remote_id") == remoteId;
    });
    const int limit = limitOf(user);
    // A device already registered may register again at the limit. With limit 5 and 5 used, a new
    // device gets can_register false and remaining 0; with limit 3 and 5 used, max() keeps
    // remaining at 0 instead of -2.
    return {200,
            {{"success", true},
             {"code", 1},
             {"can_register", existing || used < limit},
             {"existing_device", existing},
             {"limit", limit},
             {"used", used},
             {"remaining", std::max(0, limit - used)}}};
}

StoreReply RegistrationStore::checkOwn(const json &body, const std::string &user, bool owned) {
    if (textOf(body, "user_id") != user) return refused(403, "FORBIDDEN");
    StoreReply reply = limitCheck(user, textOf(body, "remote_id"));
    // limitCheck() sees only m_registrations, so a device known from the bearer's own list is
    // marked here; the counted figures stay as they are.
    if (owned) reply.body["existing_device"] = true;
    return reply;
}

StoreReply RegistrationStore::answer(const std::string &path, const json &body) {
    if (path == kVerify) return verify(body);
    if (path == kVerifyCode) return verifyCode(body);
    const std::string user = textOf(body, "user_id");
    const std::string remoteId = textOf(body, "remote_id");
    if (!std::ranges::any_of(m_accounts, [&](const RemoteAccount &a) { return a.name == user; }))
        return refused(404, "USER_NOT_FOUND");
    if (remoteId.empty()) return refused(400, "remote_id is required");
    if (path == kCheck) return limitCheck(user, remoteId);
    // User and device together identify a registration, so two users can each hold the same
    // remote_id.
    const auto mine = [&](const json &r) { return textOf(r, "user_id") == user && textOf(r, "remote_id") == remoteId; };
    if (path == kUnregister) {
        const auto it = std::ranges::find_if(m_registrations, mine);
        if (it == m_registrations.end()) return refused(404, "DEVICE_NOT_FOUND");
        m_registrations.erase(it);
        return {200, {{"success", true}, {"code", 1}, {"message", "Device unregistered"}}};
    }
    const StoreReply check = limitCheck(user, remoteId);
    if (!check.body["can_register"].get<bool>()) {
        StoreReply over = refused(403, "DEVICE_LIMIT_EXCEEDED");
        // Adds the figures behind the refusal, so the caller gets them without another request.
        for (const char *key : {"limit", "used", "remaining"}) over.body[key] = check.body[key];
        return over;
    }
    json entry{{"user_id", user}, {"remote_id", remoteId}, {"alias", textOf(body, "alias")},
               {"hostname", textOf(body, "hostname")}, {"platform", textOf(body, "platform")}};
    const auto it = std::ranges::find_if(m_registrations, mine);
    // Registering again replaces the entry in place and keeps its device_id, so the used count
    // does not grow; only a new pair takes the next number.
    if (it != m_registrations.end()) {
        entry["device_id"] = (*it)["device_id"];
        *it = entry;
    } else {
        entry["device_id"] = m_nextDeviceId++;
        m_registrations.push_back(entry);
    }
    return {200,
            {{"success", true},
             {"code", 1},
             {"message", "Device registered"},
             {"data",
              {{"device_id", entry["device_id"]}, {"remote_id", remoteId}, {"alias", entry["alias"]}, {"memo", ""},
               {"registered_at", "2026-12-27T00:00:00Z"}}}}};
}

StoreReply RegistrationStore::verify(const json &body) {
    const std::string name = textOf(body, "username");
    const auto account = std::ranges::find(m_accounts, name, &RemoteAccount::name);
    // An account without a password cannot be verified, even by a body that leaves the password
    // out and so reads as empty. The failure is a 200 with code 0, the same for an unknown name
    // and a wrong password.
    if (account == m_accounts.end() || account->password.empty() || textOf(body, "password") != account->password)
        return {200, {{"code", 0}, {"error", "Wrong username or password"}}};
    if (account->secondFactor == "tfa_required" || account->secondFactor == "tfa_check") {
        const std::string key = randomKey();
        m_secrets.push_back(key);
        m_keys[key] = name;
        return {200,
                {{"code", 1},
                 {"verification_only", true},
                 {"tfa_required", true},
                 {"tfa_key", key},
                 {"tfa_message", "Enter the code sent to you"},
                 {"tfa_methods", json::array({{{"type", "email"}, {"target", account->email}}})}}};
    }
    return {200, verified(name)};
}

StoreReply RegistrationStore::verifyCode(const json &body) {
    const auto pending = m_keys.find(textOf(body, "tfa_key"));
    if (pending == m_keys.end()) return {200, {{"code", 0}, {"error", "Verification expired"}}};
    const auto account = std::ranges::find(m_accounts, pending->second, &RemoteAccount::name);
    // A wrong code leaves the key in m_keys for another try; the right one uses it up below.
    if (account == m_accounts.end() || textOf(body, "tfa_code") != account->code)
        return {200, {{"code", 0}, {"error", "Wrong verification code"}}};
    m_keys.erase(pending);
    return {200, verified(account->name)};
}

}  // namespace account_server
