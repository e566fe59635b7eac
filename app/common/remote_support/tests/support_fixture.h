// The support service's tests: the account fixture's local server (which is the support
// service's stand-in as well, on both origins), its network with the fake timers, and a
// global session bundle whose server model takes that network.
#pragma once

#include "app/models/dependency_registry.h"
#include "app/models/session/model.h"
#include "app/models/session/server_model.h"
#include "app/test_support/account_fixture.h"

#include <memory>

class SupportFixture : public AccountFixture {
protected:
    static nlohmann::json supportScenario() {
        nlohmann::json scenario = defaultScenario();
        scenario["support"] = {
            {"codes", nlohmann::json::array({{{"code", "482913"}, {"customer_id", "shop1"}, {"owner_velto_id", "111 222 333"},
                                              {"session_id", "sess-77"}, {"connection_token", "ct-secret-5521"}}})},
            {"customers",
             {{"shop1", {{"app_name", "Shop One"}, {"description", "Help for shop one"}, {"password", "Brand-pw-8812"},
                         {"logo", true}}},
              {"plain", {{"app_name", "Plain"}, {"password", ""}}}}}};
        return scenario;
    }

    explicit SupportFixture(nlohmann::json scenario = supportScenario()) : AccountFixture(std::move(scenario)) {
        ::setenv("HARBINET_DEFAULT_SUPPORT_HOST", serverUrl.mid(8).toLocal8Bit().constData(), 1);
        SessionContext c;
        c.hub = hub.get();
        c.registry = &registry;
        c.timers = &timers;
        bundle = std::make_unique<FFI>(c);
        bundle->serverModel().setSupportNetwork(&net);
    }
    ~SupportFixture() override {
        bundle.reset();
        ::unsetenv("HARBINET_DEFAULT_SUPPORT_HOST");
    }

    ServerModel &model() { return bundle->serverModel(); }
    int served(const std::string &method, const std::string &path) const { return server->count(method, path); }

    DependencyRegistry registry;
    std::unique_ptr<FFI> bundle;
};
