// The start that the window-grab programs of scripts/run --headless share: a local account
// server on 127.0.0.1 serving the scenario file given, trusted through an authority of its
// own, and the main window over the core stand-in with that server as its API server.
#pragma once

#include "app/test_support/startup_harness.h"
#include "platform/account_server/account_server.h"

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

class AccountGrabs {
public:
    // `program` names the grab program in its failure lines.
    explicit AccountGrabs(const char *program);
    ~AccountGrabs();
    AccountGrabs(const AccountGrabs &) = delete;
    AccountGrabs &operator=(const AccountGrabs &) = delete;

    // Reads the scenario and starts its server; false (after a failure line) when either fails.
    bool startServer(const QString &scenarioPath);
    // The same for a scenario the program read (and adjusted) itself.
    bool startServer(const nlohmann::json &scenario);
    // The main window, the prompt of its first run answered, with the core's state also
    // holding `moreState` (merged over it); null (after a failure line) when it does not
    // start. The harness is made here, after what the caller set up.
    QWidget *startMainWindow(const nlohmann::json &moreState = nullptr);
    std::uint16_t port() const { return m_port; }
    // The running server; only after a successful start.
    account_server::AccountServer &server() { return *m_server; }
    StartupHarness &harness() { return *m_harness; }
    // Prints "<program>: <what>" and gives the exit status of a failure.
    int fail(const char *what) const;
    // Turns the event loop `turns` times, then lets the posted steps run: what a grab
    // waits for before it draws, where nothing says when the window has settled.
    static void settle(int turns);

private:
    const char *m_program;
    QTemporaryDir m_caDir;
    std::unique_ptr<account_server::AccountServer> m_server;
    std::uint16_t m_port = 0;
    std::optional<StartupHarness> m_harness;
};
