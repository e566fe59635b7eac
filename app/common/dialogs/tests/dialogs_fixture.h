// A window for the session dialogs' tests: the shell views' test window, the window's
// event hub over the core stand-in (state in a temporary folder), the window's helpers
// and a session whose models record what the dialogs did to them.
#pragma once

#include "app/common/dialogs/account_http.h"
#include "app/common/dialogs/session_dialog_context.h"
#include "app/models/options.h"
#include "app/common/views/dialog.h"
#include "app/test_support/window_fixture.h"
#include "app/models/dependency_registry.h"
#include "app/models/facade_shell_core.h"
#include "app/models/native_model.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/stand_in_hub.h"
#include "platform/core/control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

class FakeSession : public DialogSession {
public:
    explicit FakeSession(OverlayDialogManager &manager) : m_manager(manager) {}
    QUuid sessionId() const override { return id; }
    QString peerId() const override { return peer; }
    OverlayDialogManager &dialogManager() override { return m_manager; }
    DialogPeerInfo peerInfo() const override { return info; }
    bool recordingNotePending() const override { return notePending; }
    void updateRecordingStatus(bool started) override {
        if (started) notePending = true;
        recording = started;
    }
    void markRecordingNoteSaved() override { notePending = false; }
    void enterOrLeave(bool enter) override { entered = enter; }
    int trackpadSpeed() const override { return speed; }
    QCoro::Task<> updateTrackpadSpeed() override {
        ++speedReads;
        co_return;
    }
    void showRequestElevationDialog() override { ++elevationRequests; }

    QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    QString peer = QStringLiteral("123456789");
    DialogPeerInfo info{QStringLiteral("1.3.0"), QStringLiteral("alice"), QStringLiteral("mac-mini")};
    bool notePending = false;
    bool recording = false;
    std::optional<bool> entered;
    int speed = 100;
    int speedReads = 0;
    int elevationRequests = 0;

private:
    OverlayDialogManager &m_manager;
};

class DialogsFixture : public WindowFixture {
protected:
    DialogsFixture() {
        ::setenv("HARBINET_CORE_DIR", stateDir.path().toLocal8Bit().constData(), 1);
        core::control::reset();
        hub = hubOnStandIn(DesktopType::main, QStringLiteral("main"));
        shellCore = std::make_unique<FacadeShellCore>(*hub);
        helpers = std::make_unique<CommonHelpers>(*shellCore, [] () -> QCoro::Task<> { co_return; });
        http = std::make_unique<AccountHttp>(
            [this] { return hub->ffiBind().mainGetLocalOption(QStringLiteral("access_token")).value_or(QString()); }, timers);
        dialogWindow.facade = &hub->ffiBind();
        dialogWindow.helpers = helpers.get();
        dialogWindow.http = http.get();
        dialogWindow.userName = [this] { return userName; };
        dialogWindow.userKey = [] { return QString(); };
        dialogWindow.closeConnection = [this](std::optional<QString> id) { closedTabs.append(id.value_or(QStringLiteral("<selected>"))); };
        dialogWindow.registry = &registry;
        dialogWindow.setClipboardText = [this](const QString &text) {
            clipboard = text;
            return true;
        };
        dialogWindow.downloadServer = QStringLiteral("https://download.example");
        showWindow();
    }

    ~DialogsFixture() override {
        // The network goes on a later turn, and its thread with it: a TLS greeting still
        // under way on that thread as the process exits races OpenSSL's own cleanup.
        // A loop's turn runs what the network's end posted in order: the aborted replies'
        // waiters resume, then the network goes.
        dialogWindow.http = nullptr;
        http.reset();
        QEventLoop turn;
        QTimer::singleShot(0, &turn, &QEventLoop::quit);
        turn.exec();
        core::control::reset();
    }

    void run(QCoro::Task<> task) { await(std::move(task)); }
    template <class T>
    T run(QCoro::Task<T> task) {
        return await(std::move(task));
    }
    // Lets posted answers and dialog results arrive until the condition holds.
    bool settle(const std::function<bool()> &condition) { return pumpUntil(condition); }
    // Also lets replaced dialog views go, so that a search finds only what is on screen.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template <class W = QWidget>
    W *find(const QString &name) const {
        return window->findChild<W *>(name);
    }
    // The button of the open dialog with this label.
    QAbstractButton *button(const QString &label) const {
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            if (b->text() == label && b->isVisible()) return b;
        return nullptr;
    }
    QLineEdit *lineIn(const QString &name) const {
        QWidget *w = find(name);
        return w ? w->findChild<QLineEdit *>() : nullptr;
    }
    QWidget *findText(const QString &text) const {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->text() == text) return label;
        return nullptr;
    }
    // Keeps a picture of the window in the test's build folder, under "screenshots".
    void grabWindow(const QString &name) {
        settle();
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/");
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + name + QStringLiteral(".png")));
    }
    void press(QWidget *target, Qt::Key key) {
        QTest::keyClick(target, key);
        settle();
    }

    std::vector<core::control::Call> calls(const std::string &operation) const {
        std::vector<core::control::Call> found;
        for (const auto &call : core::control::journal())
            if (call.operation == operation) found.push_back(call);
        return found;
    }
    std::string sid() const { return session.id.toString(QUuid::WithoutBraces).toStdString(); }

    QTemporaryDir stateDir;
    std::unique_ptr<PlatformFFI> hub;
    std::unique_ptr<FacadeShellCore> shellCore;
    std::unique_ptr<CommonHelpers> helpers;
    std::unique_ptr<AccountHttp> http;
    DependencyRegistry registry;
    SessionDialogWindow dialogWindow;
    OverlayDialogManager manager{ui};
    FakeSession session{manager};
    QString userName;
    QStringList closedTabs;
    QString clipboard;
};
