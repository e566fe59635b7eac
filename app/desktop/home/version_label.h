// The home page's version label with its button that looks for a newer version, and the
// window's update checker behind it. No update service is known to this program, so a
// check sends nothing anywhere and always finds no newer version. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class DependencyRegistry;
class QLabel;
class QToolButton;
class QProgressBar;
namespace bridge {
class HarbinetImpl;
}

// One per window, registered in its registry by `checkUpdate`.
class VeltoUpdateChecker {
public:
    explicit VeltoUpdateChecker(UiTimers *timers) : m_timers(timers) {}
    // Completes a turn later with false: no newer version. Makes no request.
    QCoro::Task<bool> checkNow();
    int checksRun() const { return m_checks; }

private:
    UiTimers *m_timers;
    int m_checks = 0;
};

// Makes sure the window's checker exists; starts no check and no timer.
void checkUpdate(DependencyRegistry &registry, UiTimers *timers);
// The window's checker's check; false when there is no checker.
QCoro::Task<bool> checkVeltoUpdate(DependencyRegistry &registry);

class VersionLabelWithRefresh : public QWidget {
public:
    // `onUpdateFound` runs when a check finds a newer version (never, here).
    VersionLabelWithRefresh(const WindowUi &ui, bridge::HarbinetImpl &core, DependencyRegistry &registry,
                            std::function<void()> onUpdateFound = {}, QWidget *parent = nullptr);

    // Asks the core for the version again and shows it.
    QCoro::Task<> build();
    bool checking() const { return m_checking; }
    QLabel *label() const { return m_label; }
    QToolButton *refreshButton() const { return m_button; }

private:
    QCoro::Task<> onRefresh();
    void rebuild();

    const WindowUi &m_ui;
    bridge::HarbinetImpl &m_core;
    DependencyRegistry &m_registry;
    std::function<void()> m_onUpdateFound;
    bool m_checking = false;
    QLabel *m_label;
    QToolButton *m_button;
    QProgressBar *m_spinner;
};
