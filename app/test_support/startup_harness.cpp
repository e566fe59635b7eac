#include "app/test_support/startup_harness.h"

#include "app/models/native_model.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QWidget>

StartupHarness::StartupHarness(QString hostProgram) {
    qputenv("HARBINET_CORE_DIR", m_coreDir.path().toLocal8Bit());
    core::control::reset();
    m_host = host::HostRuntime::root({std::move(hostProgram), {}, {}, {}});
    host::HostRuntime::setCurrent(m_host.get());
    m_binding = HostBinding(harbinet_host_api());
}

StartupHarness::~StartupHarness() {
    end();
    host::HostRuntime::setCurrent(nullptr);
    m_host.reset();
    drainPosted();
    // The window's requests through the core may still run on the stand-in's threads.
    core::control::finishAccountRequests();
    core::control::reset();
}

void StartupHarness::end() {
    // The window may have ended by itself already, with the event loop.
    delete m_root.data();
    delete m_context.data();
    m_started = {};
    // With the window gone, its requests still polling the core wake to see it and end.
    m_pollClock.drain();
    m_hub.reset();
    drainPosted();
}

StartedWindow StartupHarness::start(const QStringList &args, QString executablePath) {
    end();
    m_hub = std::make_unique<PlatformFFI>(testHubHost());
    HostBinding *binding = &m_binding;
    std::function<qint64()> clock;
    if (m_fakeClock) clock = [timers = m_timers.get()] { return timers->now(); };
    m_started = await(harbinetMain(
        args, StartupHost{m_hub.get(), binding, {}, std::move(executablePath), m_timers.get(), std::move(clock)}));
    m_root = m_started.root;
    m_context = m_started.context;
    m_pollClock.follow(m_timers.get());
    if (m_started.context) m_started.context->accountNet.pollTimers = &m_pollClock.timers;
    return m_started;
}

FakeUiTimers &StartupHarness::useFakeTimers() {
    if (!m_timers) m_timers = std::make_unique<FakeUiTimers>();
    return *m_timers;
}

FakeUiTimers &StartupHarness::useFakeClock() {
    m_fakeClock = true;
    return useFakeTimers();
}
