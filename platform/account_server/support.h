// The account server stand-in's part of the maker's support service as the supported
// user's App meets it: support-code verification, the binding of a verified session, the
// agent link, and each customer's branding with its logo (a PNG drawn here). All in
// memory; called under the server's lock. It leaves out everything the agent's side asks.
#pragma once

#include "platform/account_server/address_books.h"

#include <map>
#include <string>
#include <vector>

namespace account_server {

// Scenario member read: "support": {"codes": [{"code", "customer_id", "owner_velto_id",
// "session_id", "connection_token"}], "customers": {id: {"app_name", "title",
// "description", "password", "logo": bool}}}. A code's missing session ID or token is
// made on the spot; the verification answers the asking device's ID as "velto_id".
class SupportStore {
public:
    // The codes, tokens and passwords are added to `secrets`.
    SupportStore(const nlohmann::json &scenario, std::vector<std::string> &secrets);

    // POST "/api/certno/verify", POST and GET "/api/agentnumupdate/{customer}/{device}",
    // POST "/api/custom_app_config", GET "/api/support/logo/{customer}.png"; no bearer.
    static bool serves(const std::string &path);
    // `origin`: "https://" + the Host the request named, for the logo's address.
    StoreReply answer(const StoreRequest &request, const std::string &origin);

    // The agent each device was linked to last ("customer/device" -> agent).
    const std::map<std::string, std::string> &links() const { return m_links; }

private:
    struct Code {
        std::string code, customer, owner, session, token;
    };
    struct Binding {
        std::string customer, device, owner, token;
    };

    StoreReply verify(const nlohmann::json &body);
    StoreReply agentNumUpdate(const StoreRequest &request);
    StoreReply branding(const nlohmann::json &body, const std::string &origin) const;

    std::vector<Code> m_codes;
    std::map<std::string, Binding> m_pending;  // session ID -> what its binding must name
    std::map<std::string, std::string> m_links;
    nlohmann::json m_customers = nlohmann::json::object();
    std::vector<std::string> &m_secrets;
};

// An 80 x 80 PNG: an orange square with a lighter border, the stand-in's logo.
std::string logoPng();

}  // namespace account_server
