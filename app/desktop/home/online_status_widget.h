// The service status bar: whether this device can be reached (its service runs and the
// core's connection to the ID server is ready), with a link that starts a stopped service
// and, on the public server, one to the guide for an own server. Its state reads the
// core's status every second into the window's global state. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/models/reactive.h"
#include "app/models/state_model.h"
#include "app/utils/ui_timer.h"

#include <QUrl>
#include <qcoro/qcorotask.h>
#include <QWidget>

#include <functional>
#include <memory>

class CommonHelpers;
class DependencyRegistry;
class QLabel;
namespace bridge {
class HarbinetImpl;
}

inline const QString kStopServiceTag = QStringLiteral("stop-service");

struct OnlineStatusDeps {
    bridge::HarbinetImpl *core = nullptr;
    CommonHelpers *helpers = nullptr;
    StateGlobal *state = nullptr;
    const DependencyRegistry *registry = nullptr;
    // The web site's pricing page, a setting; opened only when it is an http(s) address.
    QUrl pricingPage{};
    // Whether the system can open the address; empty: it can when it is http(s).
    std::function<bool(const QUrl &)> canOpen{};
    bool incomingOnly = false;
};

class OnlineStatusWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;
    static constexpr QRgb kStopped = 0xFFF5853B;
    static constexpr QRgb kReady = 0xFF32BEA6;
    static constexpr QRgb kNotReady = 0xFFE04F5F;

    OnlineStatusWidget(const WindowUi &ui, OnlineStatusDeps deps, std::function<void()> onServiceStatusShown = {},
                       QWidget *parent = nullptr);
    ~OnlineStatusWidget() override;

    ReactiveBool usingPublicServer{true};

    QColor squareColor() const;
    QString statusText() const;
    QLabel *startServiceLink() const { return m_startService; }
    QLabel *setupServerLink() const { return m_setupServer; }
    // One read of the core's status, as the timer does it each second.
    QCoro::Task<> refreshStatus();
    bool refreshing() const { return m_refreshing; }

private:
    bool serviceStopped() const;
    void rebuild();

    const WindowUi &m_ui;
    OnlineStatusDeps m_deps;
    std::function<void()> m_onServiceStatusShown;
    ReactiveBool *m_serviceStopped = nullptr;
    std::unique_ptr<UiTimer> m_timer;
    bool m_refreshing = false;

    QWidget *m_square{};
    QLabel *m_text{};
    QLabel *m_startService{};
    QLabel *m_setupServer{};
};
