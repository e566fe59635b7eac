// Shows and hides the connection manager's window. Requests are applied one at a time,
// each toward the last requested state, so a late hide can never leave the window hidden
// after a later show. The window's opacity marks its state: 1 shown, 0 hidden. One per
// connection manager window, owned by its start-up; UI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class CmWindowVisibility {
public:
    // The window steps; each completes when the window did it.
    struct Steps {
        std::function<QCoro::Task<>(bool shown, bool startUp)> apply;
    };
    explicit CmWindowVisibility(Steps steps) : m_steps(std::move(steps)) {}

    // The start-up forms prepare the window; the plain forms do nothing before that.
    QCoro::Task<> showCmWindow(bool isStartup = false);
    QCoro::Task<> hideCmWindow(bool isStartup = false);
    bool prepared() const { return m_prepared; }
    std::optional<bool> shown() const { return m_shown; }

private:
    QCoro::Task<> request(bool shown, bool isStartup);

    Steps m_steps;
    bool m_prepared = false;
    bool m_running = false;
    std::optional<bool> m_shown;   // as the window is
    std::optional<bool> m_target;  // as last requested
    bool m_startUpPending = false;
};
