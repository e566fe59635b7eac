#include "app/startup/connection_manager_window.h"

#include <utility>

QCoro::Task<> CmWindowVisibility::showCmWindow(bool isStartup) { return request(true, isStartup); }
QCoro::Task<> CmWindowVisibility::hideCmWindow(bool isStartup) { return request(false, isStartup); }

QCoro::Task<> CmWindowVisibility::request(bool shown, bool isStartup) {
    // Once start-up has begun to prepare the window, later requests queue behind it.
    if (!isStartup && !m_prepared && !m_running) co_return;
    m_target = shown;
    if (isStartup) m_startUpPending = true;
    if (m_running) co_return;  // the running request goes on to the new target
    m_running = true;
    while (m_target != m_shown || m_startUpPending) {
        const bool target = *m_target;
        const bool startUp = std::exchange(m_startUpPending, false);
        co_await m_steps.apply(target, startUp);
        m_shown = target;
        m_prepared = true;
    }
    m_running = false;
}
