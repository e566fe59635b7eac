// A host with windows that answer at once, and a core whose options live in maps: what
// the window bookkeeping tests drive. Every call is recorded in order.
#pragma once

#include <QRectF>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "app/utils/multi_window_manager.h"
#include "app/utils/window_core.h"
#include "app/utils/window_host.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/log_capture.h"

// One entry of the host's record. A "create" entry leaves `name` empty and holds its argument as a
// JSON string, not parsed; the other kinds keep the JSON they were given.
struct HostCall {
    std::string kind;  // "create", "invoke" or "control"
    qint64 window = 0;
    QString name;      // method or command
    nlohmann::ordered_json argument;
};

// Each call is recorded before its outcome is decided, so failed calls appear in `calls` too. The
// test steers the outcomes through the public maps and sets below, and may change them between
// calls.
class FakeWindowHost : public WindowHost {
public:
    using Json = nlohmann::ordered_json;
    using Handler = std::function<Json(const QString &method, const Json &argument)>;

    QCoro::Task<HostResult<qint64>> createWindow(QString argument) override {
        // Ids count up from 1 and are not reused, so the first two windows are 1 and 2 unless the
        // test sets nextId.
        const qint64 id = nextId++;
        calls.push_back({"create", id, {}, argument.toStdString()});
        created.push_back(id);
        co_return id;
    }
    QCoro::Task<HostResult<HostJson>> invokeMethod(qint64 windowId, QString method, Json argument) override {
        calls.push_back({"invoke", windowId, method, argument});
        // Fails either by method name, for all windows, or by window, for all methods. The handler
        // is not run in that case.
        if (failing.contains(method) || failingWindows.contains(windowId))
            co_return std::unexpected(method + QStringLiteral(" failed"));
        const auto it = handlers.find(windowId);
        // A window without a handler still succeeds, with a null JSON answer. A handler runs
        // within this call, after the entry was recorded.
        co_return HostJson{it == handlers.end() ? Json() : it->second(method, argument)};
    }
    QCoro::Task<HostResult<HostJson>> control(qint64 windowId, QString command, Json argument) override {
        calls.push_back({"control", windowId, command, argument});
        // Only the command name can make a control call fail; failingWindows is not looked at
        // here.
        if (failing.contains(command)) co_return std::unexpected(command + QStringLiteral(" failed"));
        if (command == QLatin1String("get_frame")) {
            // contains() comes first because operator[] would insert an empty rectangle for an
            // unknown window. Such a window reports 800 by 600 at the origin.
            const QRectF f = frames.contains(windowId) ? frames[windowId] : QRectF(0, 0, 800, 600);
            co_return HostJson{{{"left", f.x()}, {"top", f.y()}, {"width", f.width()}, {"height", f.height()}}};
        }
        // Read from the set the test fills; a control command that would maximize a window does
        // not change it. Commands without a case here succeed with a null answer.
        if (command == QLatin1String("is_maximized")) co_return HostJson{maximized.contains(windowId)};
        co_return HostJson{};
    }
    QCoro::Task<HostResult<QList<qint64>>> subWindowIds() override { co_return QList<qint64>(created.begin(), created.end()); }

    // Copies the matching calls of all windows, oldest first. Creations have an empty name, so
    // they are not found under "create".
    std::vector<HostCall> named(const QString &name) const {
        std::vector<HostCall> out;
        for (const HostCall &c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    std::vector<QString> names(qint64 window) const {
        std::vector<QString> out;
        // Creations are given the word "create" here, so the list shows a window's whole history
        // in order, for example "create", then "get_frame".
        for (const HostCall &c : calls)
            if (c.window == window) out.push_back(c.kind == "create" ? QStringLiteral("create") : c.name);
        return out;
    }

    qint64 nextId = 1;
    std::vector<HostCall> calls;
    std::vector<qint64> created;
    std::map<qint64, Handler> handlers;
    std::map<qint64, QRectF> frames;
    std::set<qint64> maximized;
    std::set<QString> failing;
    // Windows whose every method call fails, as a window that went away does.
    std::set<qint64> failingWindows;
};

// Options are kept in maps that setters and getters share, and an absent key reads as an empty
// string. What leaves the core, such as URLs and the terminal value, is collected in vectors in
// call order.
class FakeWindowCore : public WindowCore {
public:
    // Only a stored "N" is false, so an option the test never set reads as true.
    bool mainGetLocalBoolOptionSync(const QString &key) override { return localOptions.value(key) != QLatin1String("N"); }
    WindowCoreResult<QString> getLocalUiOption(const QString &key) override { return uiOptions.value(key); }
    QCoro::Task<WindowCoreResult<void>> setLocalUiOption(QString key, QString value) override {
        // uiWrites keeps every write in order, repeats included, while uiOptions holds just the
        // latest value for each key.
        uiWrites.push_back({key, value});
        uiOptions[key] = value;
        co_return WindowCoreResult<void>();
    }
    WindowCoreResult<QString> mainGetPeerUiOptionSync(const QString &id, const QString &key) override {
        // Both peer methods join id and key with a slash, so a test that fills peerOptions
        // directly must do the same: peer "42" and key "pos" are stored under "42/pos".
        return peerOptions.value(id + u'/' + key);
    }
    WindowCoreResult<void> mainSetPeerUiOptionSync(const QString &id, const QString &key, const QString &value) override {
        peerOptions[id + u'/' + key] = value;
        return {};
    }
    WindowCoreResult<QString> restoreDisabledEnv() override { return restoreDisabled; }
    WindowCoreResult<void> setTerminalAdminEnv(const QString &value) override {
        terminalAdmin.push_back(value);
        return {};
    }
    WindowCoreResult<bool> isIncomingOnly() override { return incomingOnly; }
    WindowCoreResult<bool> isOutgoingOnly() override { return outgoingOnly; }
    WindowCoreResult<QString> mainGetAppNameSync() override { return QStringLiteral("Harbinet"); }
    QCoro::Task<WindowCoreResult<QString>> mainHandleRelayId(QString id) override {
        // An id without an entry comes back unchanged.
        co_return relayIds.contains(id) ? relayIds.value(id) : id;
    }
    WindowCoreResult<QString> mainUriPrefixSync() override { return QStringLiteral("harbinet://"); }
    QCoro::Task<WindowCoreResult<void>> sendUrlScheme(QString url) override {
        sentUrls.push_back(url);
        co_return WindowCoreResult<void>();
    }

    QMap<QString, QString> localOptions;
    QMap<QString, QString> uiOptions;
    std::vector<std::pair<QString, QString>> uiWrites;
    QMap<QString, QString> peerOptions;
    QString restoreDisabled;
    std::vector<QString> terminalAdmin;
    bool incomingOnly = false;
    bool outgoingOnly = false;
    QMap<QString, QString> relayIds;
    std::vector<QString> sentUrls;
};

// Positions that are neither kept nor restored.
class NoPositions : public WindowPositionKeeper {
public:
    // Reports success although nothing is stored, so the calling code carries on as after a real
    // save.
    QCoro::Task<HostResult<void>> saveWindowPosition(WindowType, std::optional<qint64>, bool) override {
        co_return HostResult<void>();
    }
    QCoro::Task<> restoreWindowPosition(WindowType, std::optional<qint64>, std::optional<QString>, std::optional<int>) override {
        co_return;
    }
    QCoro::Task<> flushPendingPositions() override { co_return; }
};
