#include "app/utils/ui_timer.h"

#include <QObject>
#include <QTimer>

namespace {

class QtUiTimer : public UiTimer {
public:
    QtUiTimer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback may stop or restart this timer, or destroy its owner.
            auto fire = m_onFire;
            if (fire) fire();
        });
    }
    void start(int intervalMs, bool repeat, std::function<void()> onFire) override {
        m_timer.stop();
        m_onFire = std::move(onFire);
        m_timer.setSingleShot(!repeat);
        m_timer.start(intervalMs);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onFire;
};

}  // namespace

std::unique_ptr<UiTimer> QtUiTimers::make() { return std::make_unique<QtUiTimer>(); }
