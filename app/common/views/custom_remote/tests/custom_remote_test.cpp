// The support agent's view over a scripted support service, fake timers and a fake core:
// the code's issue and display, the readiness replies it takes and those it drops, the
// restored code's five minutes, the recovery from 401, the ready prompt, the approval
// session's connection and the counsellors' greetings.
#include "app/common/views/custom_remote/company_approval_wait.h"
#include "app/common/views/custom_remote/custom_remote.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/window_fixture.h"
#include "app/utils/ui_timer.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorotimer.h>
#include <gtest/gtest.h>

#include <deque>

namespace {

using nlohmann::json;

// The fixture reports the own id as "555 666 777", so comparing with this form also covers the
// removal of blanks.
const QString kOwn = QStringLiteral("555666777");
const QString kRemote = QStringLiteral("123456789");
// Zero of the fake clock: services() adds the elapsed fake milliseconds to it.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-12-27T10:00:00.000Z"), Qt::ISODateWithMs);

// The support service as the view meets it: each path answers from its queue (the last
// answer repeats), after `latencyMs` on the fake clock when that is above 0.
struct FakeSupport {
    // Keyed by the path of the URL, without host or query.
    std::map<QString, std::deque<SupportResult>> answers;
    std::vector<SupportRequest> sent;
    FakeUiTimers *timers = nullptr;
    int latencyMs = 0;

    // Appends to the path's queue. To replace an answer, erase the path first, or the earlier one
    // is still served before it.
    void answer(const QString &path, int status, const json &body) {
        answers[path].push_back(SupportReply{status, QByteArray::fromStdString(body.dump())});
    }
    int count(const QString &path) const {
        // Compares the end of the whole URL, so "/agents" counts whatever user name stands before
        // it.
        return static_cast<int>(std::ranges::count_if(sent, [&](const SupportRequest &r) { return r.url.endsWith(path); }));
    }
};

// Takes the request by value, as the coroutine outlives the call. The request is recorded before
// the first wait, so count() sees it while the reply is still pending.
QCoro::Task<SupportResult> fakeRequest(FakeSupport *support, SupportRequest request) {
    support->sent.push_back(request);
    // A reply never comes within the call, as none does over the network.
    if (support->latencyMs > 0) co_await delay(*support->timers, support->latencyMs);
    else co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    const QString path = QUrl(request.url).path();
    // Looked up after the wait, so a test can still change the answer of a request on its way.
    auto it = support->answers.find(path);
    // A path nobody prepared fails like a refused connection, not like an HTTP error.
    if (it == support->answers.end() || it->second.empty())
        co_return std::unexpected(SupportFailure{SupportFailureKind::socket, QStringLiteral("ConnectionRefusedError"), path});
    SupportResult result = it->second.front();
    // The last answer stays in the queue, so periodic refreshes go on getting it.
    if (it->second.size() > 1) it->second.pop_front();
    co_return result;
}

// A reply for code 123456 owned by this device. Without a remote the member is left out
// altogether, which differs from sending it blank.
json searchReply(const std::string &stage, int progress, long long session, const std::string &remote = {}) {
    json reply = {{"success", true}, {"exists", true}, {"cert_code", "123456"}, {"stage", stage},
                  {"progress", progress}, {"session_id", session}, {"owner_velto_id", kOwn.toStdString()}};
    if (!remote.empty()) reply["remote_velto_id"] = remote;
    return reply;
}

json directRemote(const std::string &owner = "") {
    // agent_num 0 is what makes the record a direct remote; the blank default owner is accepted
    // for any device.
    return {{"agent_name", "고객 PC"}, {"agent_num", 0}, {"velto_id", kRemote.toStdString()}, {"owner_velto_id", owner}};
}

// Holds the view's surroundings, which outlive the view: options, timers, dialogs and recorded
// calls stay when a test deletes the view and opens another. By default the account is logged in,
// the agents list is empty and no code exists.
class CustomRemote : public WindowFixture {
public:
    CustomRemote() {
        support.timers = &timers;
        userName.setValue(QStringLiteral("demo"));
        userPkid.setValue(QStringLiteral("7"));
        ownId.setValue(QStringLiteral("555 666 777"));
        support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"agents", json::array()}});
        support.answer(QStringLiteral("/api/certno/search"), 200, {{"success", true}, {"exists", false}});
    }

    // The lambdas write into the fixture's counters and lists, so tests read there what the view
    // asked for.
    CustomRemoteServices services() {
        CustomRemoteServices s;
        s.core = &core;
        s.timers = &timers;
        s.dialogs = &dialogs;
        s.userName = &userName;
        s.userPkid = &userPkid;
        s.ownId = &ownId;
        s.remoteConnected = &remoteConnected;
        s.adminAddress = QStringLiteral("https://admin.test");
        s.serviceAddress = QStringLiteral("https://support.test");
        s.request = [this](SupportRequest r) { return fakeRequest(&support, std::move(r)); };
        s.recoverUnauthorized = [this] { return recover(); };
        s.loginDialog = [this] { ++loginDialogs; };
        s.showToast = [this](const QString &text) { toasts.append(text); };
        // Joined as "id/password", so one comparison covers both arguments.
        s.connect = [this](const QString &id, const QString &password) { connects.append(id + QLatin1Char('/') + password); };
        s.windowOnTop = [this] { return onTop(); };
        s.lastRemoteId = [this] { return lastRemote(); };
        s.diagnostics = [this](const QString &stage, const DiagnosticFields &, const QString &) { stages.append(stage); };
        // The time of day moves with the fake timers, so a code's age grows by what advance()
        // adds.
        s.nowUtc = [this] { return kStart.addMSecs(timers.now() + clockOffsetMs); };
        s.autoConnectPass = QStringLiteral("pass-of-the-build");
        return s;
    }
    // A refused recovery logs the account out, as the user model does.
    QCoro::Task<bool> recover() {
        if (!recovers) userName.setValue(QString());
        co_return recovers;
    }
    QCoro::Task<std::expected<QString, QString>> lastRemote() { co_return lastRemoteId; }
    QCoro::Task<> onTop() {
        // With 0 this ends without waiting; above 0 it holds the prompt until the fake clock has
        // moved on.
        if (onTopMs > 0) co_await delay(timers, onTopMs);
    }

    // The view starts its first load here, so answers and options it should meet must be set
    // before. May be called again after the view was deleted.
    CustomRemoteView *open() {
        view = new CustomRemoteView(services(), window.get());
        view->resize(600, 700);
        showWindow();
        view->show();
        settle();
        return view;
    }
    void settle() {
        // Several rounds, because each reply comes through the event loop and can start work that
        // needs another turn.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Replies requested by timers that fire here arrive in settle(), after the whole time has
    // passed. A timer started by such a reply therefore needs an advance() of its own.
    void advance(int ms) {
        timers.advance(ms);
        settle();
    }
    void generate() {
        auto *button = view->findChild<QPushButton *>(QStringLiteral("customRemoteGenerate"));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    QString labelText(const QString &name) const {
        auto *label = view->findChild<QLabel *>(name);
        // A missing label and a hidden one read the same. Visibility is judged relative to the
        // view, so the window's own state doesn't matter.
        return label && label->isVisibleTo(view) ? label->text() : QStringLiteral("<hidden>");
    }
    // Searches the window, as dialogs are not children of the view.
    QWidget *openDialog(const QString &name) const { return window->findChild<QWidget *>(name); }

    OverlayDialogManager dialogs{ui};
    FakeSupport support;
    ReactiveText userName, userPkid, ownId, remoteConnected;
    // These fields steer the fakes: the result of a 401 recovery, the last remote, the clock's
    // shift and the time the window takes to come to the front.
    bool recovers = true;
    std::expected<QString, QString> lastRemoteId = QString();
    qint64 clockOffsetMs = 0;
    int onTopMs = 0;
    int loginDialogs = 0;
    QStringList toasts, connects, stages;
    // Turns null when the view is deleted, by the test or along with the window.
    QPointer<CustomRemoteView> view;
};

TEST_F(CustomRemote, TheScopeKeepsLettersDigitsUnderscoreAndDash) {
    struct Case { QString pkid, name, key; };
    // The pkid comes first, and the name serves when it is blank. Each refused character gives one
    // underscore: "김 abcde" has two, the syllable and the blank, hence "__abcde".
    const Case cases[] = {
        {QStringLiteral("a.b c"), QStringLiteral("demo"), QStringLiteral("custom-remote-last-cert-code-a_b_c")},
        {QString(), QStringLiteral("김 abcde"), QStringLiteral("custom-remote-last-cert-code-__abcde")},
        {QStringLiteral("  "), QString(), QStringLiteral("custom-remote-last-cert-code")},  // no scope: the bare key
    };
    // Logged out while the view opens, so that it starts no load before the first case sets its
    // scope.
    userName.setValue(QString());
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        userPkid.setValue(c.pkid);
        userName.setValue(c.name);
        EXPECT_EQ(view->_scopedLocalOptionKey(QStringLiteral("custom-remote-last-cert-code")), c.key);
    }
}

TEST_F(CustomRemote, LoggedOutItPromptsToLogInAndStartsNoTimer) {
    userName.setValue(QString());
    open();
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("customRemoteLogin"))->isVisibleTo(view));
    EXPECT_FALSE(view->autoRefreshRunning());
    EXPECT_TRUE(support.sent.empty());
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("customRemoteLoginButton")), Qt::LeftButton);
    EXPECT_EQ(loginDialogs, 1);
    // The view follows the reactive name, so the login needs no call on the view itself.
    userName.setValue(QStringLiteral("demo"));
    settle();
    EXPECT_TRUE(view->autoRefreshRunning()) << "the first load after the login";
    // One of each: the login starts a single load, not one for every value that changes.
    EXPECT_EQ(support.count(QStringLiteral("/agents")), 1);
    EXPECT_EQ(support.count(QStringLiteral("/api/certno/search")), 1);
}

TEST_F(CustomRemote, GenerateOutcomesShowTheCodeOrTheFailureInRed) {
    struct Case {
        const char *name;
        int status;
        json body;
        QString code;   // shown on the card
        QString error;  // the red line, "<hidden>" when none
        QString toast;  // the last toast, empty when none
    };
    // The card shows the code without grouping while the toast groups six digits. Success must be
    // a JSON true, as the text "true" counts as refused, and a message that is a number ends as a
    // network error.
    const Case cases[] = {
        {"six digits", 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}}, "123456", "<hidden>", "인증번호: 123 456"},
        {"three digits", 200, {{"success", true}, {"cert_code", "123"}}, "123", "<hidden>", "인증번호: 123"},
        {"no code", 200, {{"success", true}}, "----", "<hidden>", "인증번호: "},
        {"refused with a message", 200, {{"success", false}, {"message", "한도 초과"}}, "----", "한도 초과", ""},
        {"refused without one", 200, {{"success", "true"}}, "----", "인증번호 생성 실패", ""},
        {"server error", 500, json::object(), "----", "오류: 500", ""},
        {"a message that is no text", 200, {{"success", false}, {"message", 5}}, "----", "네트워크 오류", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the erase, the earlier row's answer would still be first in the queue.
        support.answers.erase(QStringLiteral("/api/certno/generate"));
        support.answer(QStringLiteral("/api/certno/generate"), c.status, c.body);
        toasts.clear();
        // A code stored by the row before would otherwise be restored when the next view opens.
        core.localOptions.clear();
        open();
        generate();
        EXPECT_EQ(labelText(QStringLiteral("customRemoteCode")), c.code);
        EXPECT_EQ(labelText(QStringLiteral("customRemoteError")), c.error);
        // With no toast the index is -1, for which value() gives an empty string, matching the
        // rows that expect none.
        EXPECT_EQ(toasts.value(toasts.size() - 1), c.toast);
        // Polling is tied to having a code: a success without one starts none.
        EXPECT_EQ(view->certStatusRefreshRunning(), c.code != QStringLiteral("----"));
        EXPECT_FALSE(view->isGenerating());
        delete view;
    }
}

TEST_F(CustomRemote, SearchRepliesMoveTheStageOrAreDropped) {
    // Session 8 is the one the replies below are measured against: 7 is older, 8 is current.
    support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}});
    open();
    generate();
    ASSERT_EQ(view->certCode(), QStringLiteral("123456"));
    struct Step { const char *name; json reply; QString stage; int progress; };
    json otherOwner = searchReply("preparing", 40, 8);
    otherOwner["owner_velto_id"] = "999";
    json notANumber = searchReply("verified", 0, 8);
    notANumber["progress"] = "abc";
    // The rows run on one view and build on each other. The first two must leave "issued" and 0
    // standing, while the third moves to 100 and the fourth back to 0.
    const Step steps[] = {
        {"an older session changes nothing", searchReply("verified", 30, 7), "issued", 0},
        {"another device's session changes nothing", otherOwner, "issued", 0},
        {"progress over 100 shows 100", searchReply("verified", 150, 8), "verified", 100},
        {"progress that is no number shows 0", notANumber, "verified", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        support.answers.erase(QStringLiteral("/api/certno/search"));
        support.answer(QStringLiteral("/api/certno/search"), 200, s.reply);
        // One polling period, so each row's reply is read once before it is checked.
        advance(CustomRemoteView::kCertStatusRefreshMs);
        EXPECT_EQ(view->certReadinessStage(), s.stage);
        EXPECT_EQ(view->certReadinessProgress(), s.progress);
    }
    EXPECT_EQ(labelText(QStringLiteral("customRemoteStagePercent")), QStringLiteral("0%"));
    // None of these replies names a remote, so its line stays hidden.
    EXPECT_EQ(labelText(QStringLiteral("customRemoteRemoteId")), QStringLiteral("<hidden>"));
    EXPECT_TRUE(stages.contains(QStringLiteral("readiness.poll.end")));
}

// A code the service reports without a stage is still shown; a stage is read trimmed,
// also the "declined" of a reply without "exists".
TEST_F(CustomRemote, ASearchReplysCodeIsShownAndItsStageIsReadTrimmed) {
    json takenOver = searchReply("", 0, 9);
    takenOver["cert_code"] = "777888";
    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 200, takenOver);
    // The first load finds the code; no generate is involved.
    open();
    EXPECT_EQ(view->certCode(), QStringLiteral("777888"));
    EXPECT_EQ(labelText(QStringLiteral("customRemoteCode")), QStringLiteral("777888")) << "the code taken over is drawn";

    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 200, searchReply(" verified ", 20, 9));
    advance(CustomRemoteView::kAutoRefreshMs);
    support.answers.erase(QStringLiteral("/api/certno/search"));
    // A decline is taken although "exists" is false; the session id is the one of the code taken
    // over.
    support.answer(QStringLiteral("/api/certno/search"), 200,
                   {{"success", true}, {"exists", false}, {"session_id", 9}, {"stage", " declined "}});
    // Leaves just the decline's toast for the comparison.
    toasts.clear();
    advance(CustomRemoteView::kAutoRefreshMs);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("피원격자가 원격 승인을 거절했습니다.")});
    // The decline also drops the code, and the card goes back to its dashes.
    EXPECT_EQ(view->certCode(), QString());
    EXPECT_EQ(labelText(QStringLiteral("customRemoteCode")), QStringLiteral("----"));
}

TEST_F(CustomRemote, ARestoredCodeKeepsWhatIsLeftOfItsFiveMinutes) {
    struct Case { const char *name; qint64 ageMs; bool shown; };
    // The limit is 300 s, with 300 itself already too old. At 299 s one second remains, so
    // advancing 1000 ms ends the code. An age of -5 s puts the storing time ahead of the clock.
    const Case cases[] = {
        {"299 s old: shown, cleared 1 s later", 299'000, true},
        {"300 s old: gone at once", 300'000, false},
        {"stored in the future: not restored", -5'000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core.localOptions.clear();
        // Stored with a blank, expected on the card without it.
        core.localOptions[QStringLiteral("custom-remote-last-cert-code-7")] = QStringLiteral("654 321");
        // Counted from the current fake time, since the first row moves the clock by 1000 ms.
        core.localOptions[QStringLiteral("custom-remote-last-cert-stored-at-7")] =
            kStart.addMSecs(timers.now() - c.ageMs).toString(Qt::ISODateWithMs);
        open();
        EXPECT_EQ(labelText(QStringLiteral("customRemoteCode")), c.shown ? QStringLiteral("654321") : QStringLiteral("----"));
        if (c.shown) {
            EXPECT_EQ(view->certReadinessStage(), QStringLiteral("issued"));
            advance(1000);
            EXPECT_EQ(view->certCode(), QString());
        }
        // Whether shown and expired or refused at once, both options must be gone, so a later view
        // can't restore the code.
        EXPECT_EQ(core.localOptions.value(QStringLiteral("custom-remote-last-cert-code-7")), QString());
        EXPECT_EQ(core.localOptions.value(QStringLiteral("custom-remote-last-cert-stored-at-7")), QString());
        delete view;
    }
}

TEST_F(CustomRemote, AFailedRecoveryFrom401StopsTheRefreshesAndAsksForALogin) {
    // recover() then also empties the user name, which is what brings up the login page.
    recovers = false;
    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 401, json::object());
    open();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("비밀번호가 변경되어 다시 로그인해주세요")});
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("customRemoteLogin"))->isVisibleTo(view));
    EXPECT_FALSE(view->autoRefreshRunning());
    // The toast comes at once; the login dialog opens only after its own delay.
    EXPECT_EQ(loginDialogs, 0);
    advance(CustomRemoteView::kLoginDialogDelayMs);
    EXPECT_EQ(loginDialogs, 1);
    const int sent = static_cast<int>(support.sent.size());
    // Three refresh periods, enough for a refresh left running to show up as a new request.
    advance(CustomRemoteView::kAutoRefreshMs * 3);
    EXPECT_EQ(static_cast<int>(support.sent.size()), sent) << "nothing is sent until the next login";
}

TEST_F(CustomRemote, AReadyRemoteIsPromptedOnceAndLaterLeavesTheReconnectButton) {
    support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}});
    support.answers.erase(QStringLiteral("/api/demo/agents"));
    // The list comes under "data" here, which the view takes as well as "agents".
    support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"data", json::array({directRemote()})}});
    open();
    generate();
    support.answers.erase(QStringLiteral("/api/certno/search"));
    // The service sends the id with blanks and the list without, so the match depends on both
    // being cleaned.
    support.answer(QStringLiteral("/api/certno/search"), 200, searchReply("ready", 100, 8, "123 456 789"));
    advance(CustomRemoteView::kCertStatusRefreshMs);
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("ready"));
    EXPECT_EQ(labelText(QStringLiteral("customRemoteRemoteId")), QStringLiteral("원격 ID  123 456 789"));
    EXPECT_FALSE(view->certStatusRefreshRunning());
    // The agents fetch that the ready reply started schedules the same remote again within
    // the delay: still one prompt.
    ASSERT_FALSE(view->readyPromptOpen());
    // Lets the delay of _scheduleDirectRemoteAutoConnect run out, which opens the prompt.
    advance(CustomRemoteView::kDirectAutoConnectMs);
    ASSERT_TRUE(pumpUntil([&] { return openDialog(QStringLiteral("directRemoteReadyDialog")) != nullptr; }));
    EXPECT_EQ(stages.count(QStringLiteral("ready_dialog.shown")), 1);
    QTest::mouseClick(openDialog(QStringLiteral("directRemoteReadyDialog"))->findChild<QPushButton *>(QStringLiteral("readyLater")),
                      Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !view->readyPromptOpen(); }));
    EXPECT_TRUE(view->showReconnectButton());
    // Both refreshes bring the same ready remote again; the prompted mark has to hold them back.
    advance(CustomRemoteView::kAutoRefreshMs * 2);
    EXPECT_EQ(stages.count(QStringLiteral("ready_dialog.shown")), 1) << "after 나중에 no new prompt";
    EXPECT_TRUE(connects.isEmpty());
    // The reconnect button connects through the relay with the build's pass value.
    QTest::mouseClick(view->findChild<QWidget *>(QStringLiteral("customRemoteReconnect")), Qt::LeftButton);
    settle();
    // The button needs no confirmation, and it finds its target because the remote was stored
    // before the prompt.
    EXPECT_EQ(connects, QStringList{kRemote + QStringLiteral("/pass-of-the-build")});
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("connecting"));
    remoteConnected.setValue(QStringLiteral("987654321"));
    settle();
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("connecting")) << "another peer's report";
    // The expected peer ends "connecting"; the other id above was ignored.
    remoteConnected.setValue(kRemote);
    settle();
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("connected"));
    // The suffix 7 is the fixture's pkid.
    EXPECT_EQ(core.localOptions.value(QStringLiteral("custom-remote-last-peer-id-7")), kRemote);
}

TEST_F(CustomRemote, AnotherDevicesRemoteIsNoDirectRemote) {
    support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}});
    support.answers.erase(QStringLiteral("/api/demo/agents"));
    // The service will report this remote as ready, but the list names another owner. The view
    // needs both, so neither prompt nor connection may follow.
    support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"agents", json::array({directRemote("111222333")})}});
    open();
    generate();
    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 200, searchReply("ready", 100, 8, kRemote.toStdString()));
    advance(CustomRemoteView::kCertStatusRefreshMs + CustomRemoteView::kDirectAutoConnectMs * 2);
    EXPECT_EQ(openDialog(QStringLiteral("directRemoteReadyDialog")), nullptr);
    EXPECT_TRUE(connects.isEmpty());
}

TEST_F(CustomRemote, AnApprovalSessionWaitsInItsDialogThenConnectsOnceWithoutAPrompt) {
    support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}});
    support.answers.erase(QStringLiteral("/api/demo/agents"));
    support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"agents", json::array({directRemote()})}});
    open();
    generate();
    json waiting = searchReply("awaiting_approval", 80, 8, kRemote.toStdString());
    // This flag turns the wait into an approval session; without it the remote would go through
    // the prompt.
    waiting["agent_company_notice"] = true;
    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 200, waiting);
    advance(CustomRemoteView::kCertStatusRefreshMs);
    ASSERT_TRUE(view->activeCompanySessionKey().has_value());
    // The key is own id, session, code and remote, joined by slashes.
    EXPECT_EQ(*view->activeCompanySessionKey(), kOwn + QStringLiteral("/8/123456/") + kRemote);
    ASSERT_TRUE(pumpUntil([&] { return openDialog(QStringLiteral("companyApprovalDialog")) != nullptr; }));
    // A second poll with the same reply gives the same key, so no second dialog may be stacked.
    advance(CustomRemoteView::kCertStatusRefreshMs);
    EXPECT_EQ(dialogs.tags().size(), 1) << "the same key keeps its one dialog";
    json ready = searchReply("ready", 100, 8, kRemote.toStdString());
    ready["agent_company_notice"] = true;
    support.answers.erase(QStringLiteral("/api/certno/search"));
    support.answer(QStringLiteral("/api/certno/search"), 200, ready);
    advance(CustomRemoteView::kCertStatusRefreshMs);
    ASSERT_TRUE(pumpUntil([&] { return openDialog(QStringLiteral("companyApprovalDialog")) == nullptr; }));
    // The connection follows the ready reply directly, without the prompt and its delay.
    EXPECT_EQ(connects, QStringList{kRemote + QStringLiteral("/pass-of-the-build")});
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("connecting"));
    EXPECT_EQ(openDialog(QStringLiteral("directRemoteReadyDialog")), nullptr);
    // Further lists still hold the ready remote; the handled session key keeps them from
    // connecting again.
    advance(CustomRemoteView::kAutoRefreshMs * 2);
    EXPECT_EQ(connects.size(), 1);
    EXPECT_EQ(view->certReadinessStage(), QStringLiteral("connecting"));
    // A view made again does not connect the same session a second time.
    delete view;
    // The new view's own mark is empty, so the session key in the stored options has to stop it.
    // That is why the options are not cleared here.
    open();
    advance(CustomRemoteView::kAutoRefreshMs);
    EXPECT_EQ(connects.size(), 1);
}

TEST_F(CustomRemote, TheApprovalKeyNeedsEveryPartAsSent) {
    json reply = searchReply("awaiting_approval", 0, 8, kRemote.toStdString());
    reply["agent_company_notice"] = true;
    // The unchanged reply must give a key; otherwise the rows below could fail for some other
    // reason and prove nothing.
    EXPECT_TRUE(companyApprovalSessionKey(reply, QStringLiteral("123456"), kOwn).has_value());
    struct Case { const char *name; const char *member; json value; };
    // Each row spoils one member. The types are strict: an owner or code sent as a number is
    // refused even though its digits are right.
    const Case cases[] = {
        {"session 0", "session_id", 0},
        {"notice as text", "agent_company_notice", "true"},
        {"owner as a number", "owner_velto_id", 555666777},
        {"code as a number", "cert_code", 123456},
        {"blank remote", "remote_velto_id", "  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json changed = reply;
        changed[c.member] = c.value;
        EXPECT_FALSE(companyApprovalSessionKey(changed, QStringLiteral("123456"), kOwn).has_value());
    }
}

TEST_F(CustomRemote, OnlyALaterListWithANewDeviceGreetsItsCounsellor) {
    support.answers.erase(QStringLiteral("/api/demo/agents"));
    // The first load takes this answer and the refresh the next, which then repeats.
    support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"agents", json::array({{{"agent_name", "김"}, {"agent_num", 3}, {"velto_id", "1"}}})}});
    support.answer(QStringLiteral("/api/demo/agents"), 200,
                   {{"code", 1}, {"agents", json::array({{{"agent_name", "김"}, {"agent_num", 3}, {"velto_id", "1"}}, "이름만",
                                                         {{"agent_num", 4}, {"velto_id", "2"}}})}});
    open();
    EXPECT_TRUE(toasts.isEmpty()) << "the first list never toasts";
    advance(CustomRemoteView::kAutoRefreshMs);
    // One toast for the new device "2", with the general title because its record has no name. The
    // entry that is plain text has no device id and greets nobody.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("상담사님이 접속하셨습니다!")});
    ASSERT_EQ(view->counselors().size(), 3u);
    // A plain text entry is kept as a record holding just a name.
    EXPECT_EQ(view->counselors()[1], json({{"agent_name", "이름만"}}));
}

TEST_F(CustomRemote, TheViewEndsWhileItsReadyPromptWaits) {
    struct Case { const char *name; int onTopMs; };
    // The two places where _showDirectRemoteReadyDialog waits. In the first row the window takes
    // 50 ms, so no dialog exists yet when the view goes; in the second it is already on screen.
    const Case cases[] = {
        {"for the window to come to the front", 50},
        {"for the agent's answer", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        onTopMs = c.onTopMs;
        // What the row before left behind must go, above all its stored code and its ready reply.
        // Clearing all answers also takes the constructor's, so the list and the search are set
        // again below.
        core.localOptions.clear();
        support.answers.clear();
        support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}, {"session_id", 8}});
        support.answer(QStringLiteral("/api/demo/agents"), 200, {{"code", 1}, {"agents", json::array({directRemote()})}});
        support.answer(QStringLiteral("/api/certno/search"), 200, {{"success", true}, {"exists", false}});
        open();
        generate();
        support.answers.erase(QStringLiteral("/api/certno/search"));
        support.answer(QStringLiteral("/api/certno/search"), 200, searchReply("ready", 100, 8, kRemote.toStdString()));
        // Kept apart from the next advance: the delay's timer is started only when this poll's
        // reply is delivered, after the clock has moved.
        advance(CustomRemoteView::kCertStatusRefreshMs);
        advance(CustomRemoteView::kDirectAutoConnectMs);
        ASSERT_TRUE(view->readyPromptOpen());
        // The dialog is awaited only in the second row; in the first the prompt counts as open
        // while still waiting for the window.
        if (c.onTopMs == 0) ASSERT_TRUE(pumpUntil([&] { return openDialog(QStringLiteral("directRemoteReadyDialog")) != nullptr; }));
        delete view;
        // More than the 50 ms, so the wait for the window ends after the view is gone and has to
        // stop there.
        advance(100);
        // The dialog may outlast the view, as it hangs on the window. Its answer must then reach
        // nobody.
        if (QWidget *prompt = openDialog(QStringLiteral("directRemoteReadyDialog")))
            QTest::mouseClick(prompt->findChild<QPushButton *>(QStringLiteral("readyConnect")), Qt::LeftButton);
        settle();
        EXPECT_TRUE(connects.isEmpty());
    }
}

TEST_F(CustomRemote, TheViewEndsWhileItsRequestsWait) {
    struct Case { const char *name; std::function<void(CustomRemote &)> start; };
    const Case cases[] = {
        {"first load's search and agents", [](CustomRemote &) {}},
        {"a code request", [](CustomRemote &t) { t.generate(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake clock stands still until the view is deleted, so all replies are still on their
        // way at that moment.
        support.latencyMs = 50;
        support.answer(QStringLiteral("/api/certno/generate"), 200, {{"success", true}, {"cert_code", "123456"}});
        open();
        c.start(*this);
        toasts.clear();
        stages.clear();
        // Emptied before the deletion, so that whatever is found afterwards was written by a late
        // reply.
        core.localOptions.clear();
        const std::size_t sent = support.sent.size();
        delete view;
        advance(100);  // the replies come back to nobody
        // Two more periods would bring out a refresh timer that outlived its view.
        advance(CustomRemoteView::kAutoRefreshMs * 2);
        EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
        EXPECT_TRUE(core.localOptions.isEmpty()) << "no code stored after the view's end";
        EXPECT_TRUE(stages.isEmpty()) << "nothing journalled";
        EXPECT_EQ(support.sent.size(), sent) << "no refresh after the view's end";
        EXPECT_TRUE(connects.isEmpty());
    }
}

}  // namespace
