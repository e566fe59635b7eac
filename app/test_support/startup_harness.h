// One window's start-up through App's real entry, in the test's process: the host
// stand-in's runtime as this process's host (window 0, the root, so the window control
// acts on the window App makes), the core stand-in with its state in a folder of its
// own, and the log of App's categories. One per test. Windows that App opens start as
// processes of `hostProgram`; by default there is none, so opening one fails. The
// window's account requests go the way the product's do, their polling through the core
// on a `CorePollClock`.
#pragma once

#include "app/main.h"
#include "app/test_support/core_poll_clock.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/test_support/log_capture.h"
#include "app/utils/platform_channel.h"
#include "platform/host/host_runtime.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QTemporaryDir>

#include <memory>

class StartupHarness {
public:
    explicit StartupHarness(QString hostProgram = QStringLiteral("/nonexistent/harbinet_host"));
    ~StartupHarness();
    StartupHarness(const StartupHarness &) = delete;
    StartupHarness &operator=(const StartupHarness &) = delete;

    // Runs `harbinetMain` with the launch arguments (without the program's name) to its
    // end. A harness starts one window; starting again ends the first one before.
    StartedWindow start(const QStringList &args, QString executablePath = QStringLiteral("/x/velto"));
    // Ends the window started last, its core bridge with it (the harness's end does it too).
    void end();
    // The window started last and its objects; null before, and once they ended.
    QWidget *root() const { return m_root.data(); }
    WindowContext *context() const { return m_context ? m_started.context : nullptr; }

    // The windows started from now on take their timers from these, which the test
    // advances by hand; made on the first call.
    FakeUiTimers &useFakeTimers();
    // The same, and the windows' sessions read the time from their clock.
    FakeUiTimers &useFakeClock();

    host::HostRuntime &host() { return *m_host; }
    HostBinding binding() const { return m_binding; }
    LogCapture &log() { return m_log; }

private:
    QTemporaryDir m_coreDir;
    LogCapture m_log;
    std::unique_ptr<host::HostRuntime> m_host;
    HostBinding m_binding;
    std::unique_ptr<PlatformFFI> m_hub;
    // Outlives every window that uses them: a window's teardown may still make a timer.
    std::unique_ptr<FakeUiTimers> m_timers;
    CorePollClock m_pollClock;
    bool m_fakeClock = false;
    StartedWindow m_started;
    QPointer<QWidget> m_root;
    QPointer<QObject> m_context;
};
