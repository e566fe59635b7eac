/*
 * Verifies support codes, links devices to agent numbers, and serves customers' branding and a
 * generated logo. The constructor loads codes and customers from the scenario and adds their
 * codes, tokens and passwords to the shared secrets list. verify() answers a code with its
 * customer, session and token and files these values in m_pending; a POST handled by
 * agentNumUpdate() must repeat them and uses the entry up. branding() can hand out a logo address
 * that answer() itself serves, with the picture drawn by logoPng().
 */
#include "platform/account_server/support.h"

#include "platform/account_server/favourites.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace account_server {
namespace {

using json = nlohmann::json;

constexpr std::string_view kVerify = "/api/certno/verify";
constexpr std::string_view kAgentNumUpdate = "/api/agentnumupdate/";
constexpr std::string_view kBranding = "/api/custom_app_config";
constexpr std::string_view kLogo = "/api/support/logo/";
constexpr std::string_view kPngSuffix = ".png";

std::string textOf(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string withoutBlanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
    return text;
}

StoreReply refused(int status, std::string error) { return {status, {{"success", false}, {"error", std::move(error)}}}; }

// The value of `key` in the query, as it stands (the agent IDs are digits).
std::string queryValue(const std::string &query, const std::string &key) {
    std::size_t at = 0;
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        // Matching the key together with its "=" keeps "agentid2=7" from answering for "agentid".
        if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

// "{customer}/{device}" after the prefix, each segment decoded; none unless exactly two.
std::optional<std::pair<std::string, std::string>> twoSegments(const std::string &rest) {
    const auto slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return std::nullopt;
    // The split comes before decoding, so "a/b%2Fc" is the two segments "a" and "b/c".
    auto first = percentDecoded(rest.substr(0, slash));
    auto second = percentDecoded(rest.substr(slash + 1));
    if (!first || !second || first->empty() || second->empty()) return std::nullopt;
    return std::pair{std::move(*first), std::move(*second)};
}

void appendBigEndian(std::string &out, std::uint32_t value) {
    // Highest byte first, as PNG wants it: 80 becomes 00 00 00 50 in hex.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendChunk(std::string &out, const char *type, const std::string &data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // A PNG chunk's checksum covers the type and the data but not the length, hence the joined
    // string.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out, static_cast<std::uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef *>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string logoPng() {
    constexpr std::uint32_t kSide = 80;
    constexpr std::uint32_t kBorder = 8;
    constexpr std::array<unsigned char, 3> kOrange{0xF2, 0x8C, 0x28};
    constexpr std::array<unsigned char, 3> kLight{0xFF, 0xD2, 0x9E};
    std::string raw;
    for (std::uint32_t y = 0; y < kSide; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // With side 80 and border 8 the inner square spans 8 to 71 both ways. Each row is one
            // filter byte and 240 colour bytes, 19280 bytes in all.
            const bool edge = x < kBorder || y < kBorder || x >= kSide - kBorder || y >= kSide - kBorder;
            for (unsigned char c : edge ? kLight : kOrange) raw.push_back(static_cast<char>(c));
        }
    }
    // compressBound() gives the worst-case size for the buffer; compress() then sets packedSize to
    // the bytes written, and the resize cuts off the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    std::string header;
    appendBigEndian(header, kSide);
    appendBigEndian(header, kSide);
    // The list form keeps the zero bytes, where a string literal would end at the first one; with
    // the two sides the header has the 13 bytes PNG requires.
    header += std::string{8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter set, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

SupportStore::SupportStore(const json &scenario, std::vector<std::string> &secrets) : m_secrets(secrets) {
    const json support = scenario.value("support", json::object());
    if (!support.is_object()) return;
    int made = 0;
    for (const json &c : support.value("codes", json::array())) {
        if (!c.is_object()) continue;
        Code code{textOf(c, "code"), textOf(c, "customer_id"), textOf(c, "owner_velto_id"), textOf(c, "session_id"),
                  textOf(c, "connection_token")};
        ++made;
        // Tests for presence, not for text: an absent member gets a made-up value, while an empty
        // one stays empty and verify() leaves it out. A first entry for customer "acme" would get
        // "session-1" and "ct-acme-1-7f3a".
        if (!c.contains("session_id")) code.session = "session-" + std::to_string(made);
        if (!c.contains("connection_token")) code.token = "ct-" + code.customer + "-" + std::to_string(made) + "-7f3a";
        for (const std::string *secret : {&code.code, &code.token})
            if (!secret->empty()) m_secrets.push_back(*secret);
        m_codes.push_back(std::move(code));
    }
    m_customers = support.value("customers", json::object());
    // An array here would make items() report indexes as customer IDs, so anything but an object
    // becomes an empty one.
    if (!m_customers.is_object()) m_customers = json::object();
    for (const auto &[id, customer] : m_customers.items())
        if (const std::string password = textOf(customer, "password"); !password.empty()) m_secrets.push_back(password);
}

bool SupportStore::serves(const std::string &path) {
    return path == kVerify || path.starts_with(kAgentNumUpdate) || path == kBranding || path.starts_with(kLogo);
}

StoreReply SupportStore::answer(const StoreRequest &r, const std::string &origin) {
    const bool post = r.method == "POST";
    if (r.path == kVerify) return post ? verify(r.body) : refused(405, "METHOD_NOT_ALLOWED");
    if (r.path == kBranding) return post ? branding(r.body, origin) : refused(405, "METHOD_NOT_ALLOWED");
    if (r.path.starts_with(kAgentNumUpdate)) return agentNumUpdate(r);
    // Only the logo path is left, provided serves() accepted the request; substr() would throw on
    // a path shorter than the prefix.
    std::string name = r.path.substr(kLogo.size());
    if (r.method != "GET" || !name.ends_with(kPngSuffix)) return refused(404, "NOT_FOUND");
    name.resize(name.size() - kPngSuffix.size());
    const auto customer = percentDecoded(name);
    if (!customer || !m_customers.contains(*customer)) return refused(404, "NOT_FOUND");
    StoreReply png;
    png.rawBody = logoPng();
    return png;
}

StoreReply SupportStore::verify(const json &body) {
    const std::string typed = textOf(body, "cert_code");
    const std::string device = textOf(body, "peer_id");
    const auto it = std::ranges::find(m_codes, typed, &Code::code);
    // An unknown code is a 200 with success false, and it is judged before the device ID, whose
    // absence is a 400.
    if (typed.empty() || it == m_codes.end()) return {200, {{"success", false}, {"message", "유효하지 않은 인증번호입니다"}}};
    if (device.empty()) return refused(400, "peer_id is required");
    json reply{{"success", true}, {"customer_id", it->customer}, {"velto_id", device}};
    if (!it->owner.empty()) reply["owner_velto_id"] = it->owner;
    if (!it->session.empty()) reply["session_id"] = it->session;
    if (!it->token.empty()) reply["connection_token"] = it->token;
    // Keyed by session, so verifying the code again replaces the device filed before. A code with
    // no session is filed under the empty key, which a POST without session_id finds.
    m_pending[it->session] = {it->customer, device, it->owner, it->token};
    return {200, reply};
}

StoreReply SupportStore::agentNumUpdate(const StoreRequest &r) {
    const auto segments = twoSegments(r.path.substr(kAgentNumUpdate.size()));
    if (!segments) return refused(404, "NOT_FOUND");
    const auto &[customer, device] = *segments;
    const std::string agent = queryValue(r.query, "agentid");
    if (agent.empty() || !std::ranges::all_of(agent, [](char c) { return c >= '0' && c <= '9'; }))
        return refused(400, "agentid must be digits");
    if (r.method == "POST") {
        // The binding of a verified session names what the verification answered.
        const auto pending = m_pending.find(textOf(r.body, "session_id"));
        // The POST must repeat what verify() answered, with agent 0. Members left out of that
        // answer are empty here and match when the request leaves them out too. Blanks in the
        // owner do not count: "12 34" equals "1234".
        if (agent != "0" || pending == m_pending.end() || pending->second.customer != customer ||
            pending->second.device != device ||
            withoutBlanks(pending->second.owner) != withoutBlanks(textOf(r.body, "owner_velto_id")) ||
            pending->second.token != textOf(r.body, "connection_token"))
            return refused(403, "FORBIDDEN");
        // A verification binds once; a refused POST above leaves the entry for another try.
        m_pending.erase(pending);
    } else if (r.method != "GET") {
        return refused(405, "METHOD_NOT_ALLOWED");
    }
    m_links[customer + "/" + device] = agent;
    return {200, {{"success", true}, {"agentid", agent}}};
}

StoreReply SupportStore::branding(const json &body, const std::string &origin) const {
    const std::string customer = textOf(body, "username");
    const auto it = m_customers.find(customer);
    if (customer.empty() || it == m_customers.end() || !it->is_object()) return {200, {{"code", 0}, {"message", "no configuration"}}};
    json data = json::object();
    for (const char *key : {"app_name", "title", "description", "password"})
        if (it->contains(key)) data[key] = (*it)[key];
    // For customer "acme" the origin is followed by /api/support/logo/acme.png, which answer()
    // strips back to "acme".
    if (it->value("logo", false)) data["logo_url"] = origin + std::string(kLogo) + customer + std::string(kPngSuffix);
    return {200, {{"code", 1}, {"data", data}}};
}

}  // namespace account_server
