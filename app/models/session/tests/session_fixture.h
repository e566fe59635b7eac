// Session bundles of a window over the core stand-in, as the window's start-up makes
// them: the window's event hub bound through the real bridge (state in a temporary
// folder), its registry, timers driven by hand and a window that records what the
// bundle asked of it.
#pragma once

#include "app/models/shared_state/shared_state.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/fake_ui_timers.h"
#include "app/models/session/model.h"
#include "app/test_support/stand_in_hub.h"
#include "app/test_support/fake_window_host.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// Runs real session bundles against a scripted core and records what they ask of their
// surroundings. SetUp resets the core and makes the hub, context() lends the hub, registry, timers
// and window to each bundle, and startOn() waits for the stream to open before a test posts events
// on it. Those go out as JSON arrays under the bundle's session id. Results are read from the
// core's journal, through calls() and argsOf(), and from the vectors of the window and dialog
// recorders.
class RecordingDialogs : public SessionDialogs {
public:
    void dismissByTag(const QString &tag) override {
        dismissed.push_back(tag);
        // Removes every equal entry, so a tag opened twice closes with one call; one that was not
        // open still counts as dismissed.
        std::erase(open, tag);
    }
    void dismissAll() override {
        ++dismissAllCount;
        open.clear();
    }
    bool existing(const QString &tag) const override { return std::ranges::find(open, tag) != open.end(); }
    std::vector<QString> open;
    std::vector<QString> dismissed;
    int dismissAllCount = 0;
};

class RecordingWindow : public SessionWindow {
public:
    std::unique_ptr<SessionDialogs> makeDialogs() override {
        auto made = std::make_unique<RecordingDialogs>();
        // The caller owns the dialogs. This plain pointer dangles once they are destroyed, and
        // after a second call it shows the newest ones only.
        dialogs = made.get();
        return made;
    }
    void showWaitingForImage(SessionDialogs &d, const QString &tag, const QString &, const QString &, const QString &text,
                             std::function<void()> onCancel) override {
        // The cast holds only for dialogs that makeDialogs() made; any other SessionDialogs here
        // would be undefined behaviour. The tag stays open, as existing() tells, until it is
        // dismissed.
        static_cast<RecordingDialogs &>(d).open.push_back(tag);
        waitingTexts.push_back(text);
        cancelWaiting = std::move(onCancel);
    }
    void closeConnection(const std::optional<QString> &peerId) override { closed.push_back(peerId.value_or(QStringLiteral("<selected>"))); }
    bool setClipboardText(const QString &text) override {
        clipboard.push_back(text);
        return true;
    }
    bool handleUriLink(const QString &url) override {
        links.push_back(url);
        return false;
    }
    void windowOnTop() override { ++onTop; }
    void showToast(const QString &type, const QString &text, int durationMs) override {
        toasts.push_back(type + QLatin1Char('|') + text + QLatin1Char('|') + QString::number(durationMs));
    }
    void msgBox(SessionDialogs &, QUuid, const QString &type, const QString &title, const QString &text, const QString &) override {
        boxes.push_back({type, title, text});
    }
    // The parameters come by value because a coroutine's frame does not keep the target of a
    // reference alive. This one never suspends, so the id is recorded during the call.
    QCoro::Task<> newFileTransfer(QString id, std::optional<QString>, std::optional<QString>, std::optional<QString>,
                                  std::optional<QString>) override {
        fileTransfers.push_back(id);
        co_return;
    }

    struct Box {
        QString type, title, text;
        bool operator==(const Box &) const = default;
    };
    std::vector<Box> boxes;
    void showMsgBox(FFI &, SessionMsgBox box) override { msgBoxes.push_back(std::move(box)); }
    void showPrompt(FFI &, SessionPrompt prompt) override { prompts.push_back(std::move(prompt)); }
    void showLoading(FFI &, const QString &text, std::function<void()> onCancel) override {
        loading.push_back(text);
        cancelLoading = std::move(onCancel);
    }
    QCoro::Task<bool> showEndOfConnectionNote(FFI &, QString, QString title, QString) override {
        if (endNoteApplies) notes.push_back(title);
        co_return endNoteApplies;
    }
    void showPrivacyModeSetup(FFI &, bool driver, std::function<void()> onConfirm) override {
        privacySetups.push_back(driver);
        confirmPrivacy = std::move(onConfirm);
    }
    QCoro::Task<std::expected<SessionHttpAnswer, QString>> authorizedGet(QString address, QUrlQuery query) override {
        // Fully encoded, so a space in a value reads %20 here; an empty query still leaves the
        // question mark at the end.
        gets.push_back(address + QLatin1Char('?') + query.toString(QUrl::FullyEncoded));
        co_return httpAnswer;
    }
    bool localBoolOption(const QString &key) override { return localTrue.contains(key); }

    std::vector<SessionMsgBox> msgBoxes;
    std::vector<SessionPrompt> prompts;
    std::vector<QString> loading;
    std::function<void()> cancelLoading;
    bool endNoteApplies = false;
    std::vector<QString> notes;
    std::vector<bool> privacySetups;
    std::function<void()> confirmPrivacy;
    std::vector<QString> gets;  // "address?query"
    std::expected<SessionHttpAnswer, QString> httpAnswer = SessionHttpAnswer{200, "null"};
    QStringList localTrue;

    RecordingDialogs *dialogs = nullptr;
    std::vector<QString> waitingTexts;
    std::function<void()> cancelWaiting;
    std::vector<QString> closed;
    std::vector<QString> clipboard;
    std::vector<QString> links;
    std::vector<QString> fileTransfers;
    std::vector<QString> toasts;  // "type|text|duration"
    int onTop = 0;
};

class SessionFixture : public ::testing::Test {
protected:
    // Not nine digits: the stand-in's simulated peer leaves it to the test.
    static inline const QString kPeer = QStringLiteral("12345678");

    void SetUp() override {
        ASSERT_TRUE(m_state.isValid());
        ::setenv("HARBINET_CORE_DIR", m_state.path().toLocal8Bit().constData(), 1);
        core::control::reset();
        core::control::resetAnswers();
        // Made after the folder is in the environment and the core is reset, so nothing of an
        // earlier test is counted.
        hub = hubOnStandIn(DesktopType::remote, QStringLiteral("remote"));
        initSharedStates(registry, kPeer);
    }
    void TearDown() override {
        // Comes before the resets, so that calls a bundle makes while it is destroyed do not stay
        // in the journal.
        bundles.clear();
        core::control::reset();
        core::control::resetAnswers();
    }

    SessionContext context() {
        SessionContext c;
        c.hub = hub.get();
        c.registry = &registry;
        c.window = &window;
        c.timers = &timers;
        // Keeps the call for the test and answers that the other window has no data. The body
        // never suspends, so the captured this is used only during the call.
        c.invokeWindowMethod = [this](qint64 windowId, QString method, QString arguments) -> QCoro::Task<std::optional<QString>> {
            windowCalls.push_back({windowId, method, arguments});
            co_return std::nullopt;
        };
        return c;
    }

    // The reference stays good when more bundles are made, since the vector moves only the owning
    // pointers. Bundles from earlier rounds of a loop live on until TearDown.
    FFI &bundle(std::optional<QUuid> sessionId = std::nullopt) {
        bundles.push_back(std::make_unique<FFI>(context(), sessionId));
        return *bundles.back();
    }

    std::string sid(const FFI &b) const { return b.sessionId().toString(QUuid::WithoutBraces).toStdString(); }

    // Posts one event of the session stream and waits until the core has posted it.
    void emitEvent(const FFI &b, const nlohmann::json &event) {
        // A string such as close goes out as it stands, while an object is first turned into its
        // JSON text: either way the array holds 0 and a string, not nested JSON.
        core::control::emitSession(sid(b), nlohmann::json::array({0, event.is_string() ? event.get<std::string>() : event.dump()}));
    }
    // Carries just the display's number; the pixels have to be put in place with
    // core::control::setFrame before.
    void emitFrame(const FFI &b, int display) { core::control::emitSession(sid(b), nlohmann::json::array({1, display})); }
    void emitTexture(const FFI &b, int display, bool gpu) {
        core::control::emitSession(sid(b), nlohmann::json::array({2, display, gpu}));
    }
    // The peer's displays as peer_info tells them.
    static nlohmann::json peerInfo(const std::vector<std::pair<int, int>> &sizes) {
        nlohmann::json displays = nlohmann::json::array();
        // The displays stand side by side from the left: sizes 4 x 2 and 6 x 3 give x 0 and 4,
        // both with y 0.
        int x = 0;
        for (const auto &[w, h] : sizes) {
            displays.push_back({{"x", x}, {"y", 0}, {"width", w}, {"height", h}, {"cursor_embedded", 0},
                                {"original_width", w}, {"original_height", h}});
            x += w;
        }
        return {{"name", "peer_info"}, {"version", "1.4.0"}, {"platform", "Mac OS"}, {"displays", displays.dump()},
                {"current_display", "0"}, {"features", "{}"}};
    }
    // Posts the event and waits until the model told its listeners.
    void send(FFI &b, const nlohmann::json &event) {
        bool notified = false;
        // Connected before the event is posted, so the signal cannot be missed. A change caused by
        // an earlier event counts too.
        auto connection = QObject::connect(&b.ffiModel(), &FfiModel::changed, [&notified] { notified = true; });
        emitEvent(b, event);
        // EXPECT and not ASSERT: the function must go on to disconnect, or the slot could later
        // write to a local that is gone.
        EXPECT_TRUE(pumpUntil([&] { return notified; })) << event.dump();
        QObject::disconnect(connection);
    }
    // Starts the bundle on the stand-in and waits until its stream is open.
    void startOn(FFI &b, SessionStart options = {}, const QString &peer = kPeer) {
        b.start(peer, std::move(options));
        // Should this fail, ASSERT leaves only this helper and the test body goes on.
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto &s : core::control::streams())
                if (s.key == sid(b)) return true;
            return false;
        }));
    }

    // The arguments of every call of that operation, in order.
    static std::vector<nlohmann::json> argsOf(const std::string &operation) {
        std::vector<nlohmann::json> out;
        for (const auto &call : core::control::journal())
            if (call.operation == operation) out.push_back(call.args);
        return out;
    }

    int calls(const std::string &operation) const {
        const auto ops = core::control::journalOperations();
        return static_cast<int>(std::ranges::count(ops, operation));
    }

    struct WindowCall {
        qint64 windowId;
        QString method;
        QString arguments;
    };

    // Members are destroyed from the last to the first, so the bundles go before the window,
    // timers, registry and hub they point to, and the folder goes last.
    QTemporaryDir m_state;
    std::unique_ptr<PlatformFFI> hub;
    DependencyRegistry registry;
    FakeUiTimers timers;
    RecordingWindow window;
    std::vector<WindowCall> windowCalls;
    std::vector<std::unique_ptr<FFI>> bundles;
};
