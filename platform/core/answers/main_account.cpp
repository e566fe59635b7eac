// The account side: HTTP requests made for App, and the sign-in option flow.
#include "platform/core/answers/kit.h"

namespace core::answers {

void addMainAccount(Table &t) {
    t.emplace("main_http_request", [](StandIn &c, const CallArgs &a) {
        const json body = a["body"];
        // Stays unset unless App passed text, so a request without a body differs from one with an
        // empty body.
        std::optional<std::string> text;
        if (body.is_string()) text = body.get<std::string>();
        c.accounts().startRequest(a.text("url"), a.text("method"), std::move(text), a.text("header"));
        return nothing();
    });
    // App must poll with the same URL text it requested. Null means nothing is known for it, while
    // " " means still pending.
    t.emplace("main_get_http_status", [](StandIn &c, const CallArgs &a) { return optionalText(c.accounts().httpStatus(a.text("url"))); });
    t.emplace("main_account_auth", [](StandIn &c, const CallArgs &a) {
        // The flow gets the core itself because a completed sign-in stores its tokens in the local
        // options.
        c.accounts().startAuth(c, a.text("op"));
        return nothing();
    });
    t.emplace("main_account_auth_result", [](StandIn &c, const CallArgs &) { return value(c.accounts().authResult(c)); });
    t.emplace("main_account_auth_cancel", [](StandIn &c, const CallArgs &) {
        c.accounts().cancelAuth();
        return nothing();
    });
}

}  // namespace core::answers
