// The custom-app management page of the maker's administration site, as the browser opens
// it from App's My App tab: GET "/api/custom_app?token=<access token>". A live access token
// gives the page of its user's app, none or a refused one the page that asks for a login.
// The token never reaches the request log: only the query's member names are kept.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace account_server {

struct PageReply {
    int status = 200;
    std::string html;
};

class CustomAppPage {
public:
    static bool serves(const std::string &path);
    // `userOf` names the user of a live access token, or none.
    static PageReply answer(const std::string &query, const std::function<std::optional<std::string>(const std::string &token)> &userOf);
    // The query as the request log keeps it: the members' names without their values.
    static std::string loggedQuery(const std::string &query);
};

}  // namespace account_server
