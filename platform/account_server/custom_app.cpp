/*
 * Answers the browser's page request with HTML chosen by the token in the query, and reduces a
 * query to its member names for the log. Both jobs split the query with members; answer then
 * decodes the token and leaves it to the userOf callback to decide whom it belongs to. No state is
 * kept between calls.
 */
#include "platform/account_server/custom_app.h"

#include <string_view>
#include <vector>

namespace account_server {
namespace {

constexpr std::string_view kPath = "/api/custom_app";

// The views point into the caller's query, which must outlive them. "a&&b" gives an empty member
// in the middle, while a trailing "&" adds none.
std::vector<std::string_view> members(std::string_view query) {
    std::vector<std::string_view> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        out.push_back(query.substr(0, amp));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The percent-decoded value; "+" stands for a blank as in a form.
std::string decoded(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Needs two characters after the "%"; a cut-off or non-hex escape is copied as it stands.
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = hexDigit(value[i + 1]);
            const int low = hexDigit(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += value[i] == '+' ? ' ' : value[i];
    }
    return out;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Escapes both texts itself, so callers pass them plain; text escaped beforehand would show its
// entities on the page.
std::string page(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>" + escaped(title) + "</title></head>\n<body><h1>" +
           escaped(title) + "</h1><p>" + escaped(body) + "</p></body></html>\n";
}

}  // namespace

bool CustomAppPage::serves(const std::string &path) { return path == kPath; }

PageReply CustomAppPage::answer(const std::string &query,
                                const std::function<std::optional<std::string>(const std::string &token)> &userOf) {
    std::string token;
    // If the token is given more than once, the last one counts.
    for (std::string_view member : members(query))
        if (member.starts_with("token=")) token = decoded(member.substr(std::string_view("token=").size()));
    // An empty token is turned down without asking userOf, and gets the same 401 page as a refused
    // one.
    const std::optional<std::string> user = token.empty() ? std::nullopt : userOf(token);
    if (!user) return {401, page("나만의 앱 관리", "로그인이 필요합니다.")};
    return {200, page("나만의 앱 관리", *user + " 계정의 나만의 앱 설정")};
}

// "token=abc&x=1" becomes "token&x". The names stay in the order sent and are not decoded.
std::string CustomAppPage::loggedQuery(const std::string &query) {
    std::string out;
    for (std::string_view member : members(query)) {
        if (!out.empty()) out += '&';
        out += member.substr(0, member.find('='));
    }
    return out;
}

}  // namespace account_server
