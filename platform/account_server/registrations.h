// The account server stand-in's remote-user registrations: which devices each user has
// registered without a login (within a limit per user), and the check of a remote user's
// account name and password (with a second-factor code) that comes first. In memory;
// called under the server's lock.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <string>
#include <vector>

namespace account_server {

struct RemoteAccount {
    std::string name;
    std::string password;
    std::string email;
    std::string secondFactor;  // "tfa_required" or "tfa_check" ask a code of the remote user too
    std::string code;
};

// Scenario members read: "device_registrations": [{"user_id", "remote_id", "alias",
// "hostname"}], "registration_limit": n (every user; 5 when absent), "registration_limits":
// {user: n}.
class RegistrationStore {
public:
    // `secrets` collects the second-factor keys handed out.
    RegistrationStore(const nlohmann::json &scenario, std::vector<RemoteAccount> accounts, std::vector<std::string> &secrets);

    // POST "/api/device/remote/register/check", "/api/device/remote/register",
    // "/api/device/remote/unregister" (tokenless), "/api/verify_remote_user" and
    // "/api/verify_remote_user/2fa".
    static bool serves(const std::string &path);
    StoreReply answer(const std::string &path, const nlohmann::json &body);
    // POST "/api/device/register/check" for the bearer's user: whether the device is one
    // of that user's (`owned`: the bearer's own device list holds it).
    StoreReply checkOwn(const nlohmann::json &body, const std::string &user, bool owned);

private:
    StoreReply limitCheck(const std::string &user, const std::string &remoteId) const;
    int limitOf(const std::string &user) const;
    StoreReply verify(const nlohmann::json &body);
    StoreReply verifyCode(const nlohmann::json &body);

    std::vector<RemoteAccount> m_accounts;
    std::vector<std::string> &m_secrets;
    nlohmann::json m_registrations = nlohmann::json::array();
    int m_limit = 5;
    std::map<std::string, int> m_limits;
    std::map<std::string, std::string> m_keys;  // second-factor key -> user
    int m_nextDeviceId = 1;
};

}  // namespace account_server
