// The window as the tab bar sees it, for tests: answers come from its fields, and what
// was asked of it is written down in order.
#pragma once

#include "app/desktop/views/desktop_tab.h"

#include <QStringList>

// Queries answer from the public fields and finish without suspending. Only setMaximized changes a
// state field; the other actions leave just their entry in `calls`.
class FakeTabWindow : public TabWindow {
public:
    QCoro::Task<bool> isMaximized() override { co_return maximized; }
    QCoro::Task<> setMaximized(bool on) override {
        maximized = on;
        co_return;
    }
    QCoro::Task<bool> isFullScreen() override {
        // Counted apart from `calls`, so asking does not disturb a comparison of the recorded
        // actions.
        ++fullScreenQueries;
        co_return fullScreen;
    }
    QCoro::Task<> leaveFullScreen() override {
        // fullScreen keeps its value, so isFullScreen goes on answering true until the test clears
        // the field itself.
        calls << "leave full screen";
        co_return;
    }
    QCoro::Task<> hide() override {
        calls << "hide";
        co_return;
    }
    void startDragging() override {}
    QCoro::Task<std::expected<void, QString>> saveFrame(bool flush) override {
        // The two texts let a test tell a flushed save from a plain one; the save itself always
        // succeeds.
        calls << (flush ? "save flushed" : "save");
        co_return std::expected<void, QString>();
    }
    QCoro::Task<> unregisterMainWindowIfActive() override {
        calls << "unregister";
        co_return;
    }
    QCoro::Task<> tellMainWindowHidden(qint64 windowId) override {
        calls << QStringLiteral("tell main hide %1").arg(windowId);
        co_return;
    }
    int doubleClickInterval() override { return 500; }
    bool isIncomingOnly() override { return incomingOnly; }

    bool maximized = false;
    bool fullScreen = false;
    bool incomingOnly = false;
    int fullScreenQueries = 0;
    QStringList calls;
};
