/*
 * Turns many holders' wishes into one system power assertion. DisplayAwake keeps a list of
 * distinct holders and calls its DisplaySleep only when that list gains its first entry or loses
 * its last.
 */
#include "app/native/display_sleep.h"

#include "platform/macos/power_assertions.h"

#include <algorithm>

namespace {

// One assertion while awake: asking twice must not leave a second one the release misses.
class SystemDisplaySleep final : public DisplaySleep {
public:
    // Without this, an object destroyed while awake would leave its assertion behind.
    ~SystemDisplaySleep() override { allowSleep(); }
    void keepAwake() override {
        if (m_assertion == macos::kNoPowerAssertion) m_assertion = macos::createDisplayAwakeAssertion("Velto remote session");
    }
    void allowSleep() override {
        if (m_assertion == macos::kNoPowerAssertion) return;
        macos::releasePowerAssertion(m_assertion);
        m_assertion = macos::kNoPowerAssertion;
    }

private:
    macos::PowerAssertionId m_assertion = macos::kNoPowerAssertion;
};

}  // namespace

std::unique_ptr<DisplaySleep> makeDisplaySleep() { return std::make_unique<SystemDisplaySleep>(); }

void DisplayAwake::hold(const void *holder) {
    if (std::ranges::find(m_held, holder) != m_held.end()) return;
    m_held.push_back(holder);
    // A second holder makes the size 2 and asks nothing. Without a DisplaySleep the holders are
    // still tracked.
    if (m_held.size() == 1 && m_sleep) m_sleep->keepAwake();
}

void DisplayAwake::release(const void *holder) {
    const auto it = std::ranges::find(m_held, holder);
    // An unknown holder must not reach the empty check below.
    if (it == m_held.end()) return;
    m_held.erase(it);
    if (m_held.empty() && m_sleep) m_sleep->allowSleep();
}
