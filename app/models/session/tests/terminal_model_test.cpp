#include "app/models/session/terminal_model.h"
#include "app/models/session/tests/session_fixture.h"

#include "app/consts/window_identity.h"
#include "app/test_support/log_capture.h"
#include "app/test_support/terminal_draw_clock.h"

#include <algorithm>
#include <iterator>

namespace {

using Json = nlohmann::ordered_json;

class Terminal : public SessionFixture {
protected:
    // A terminal session's bundle, not started: its calls reach the stand-in all the same.
    std::shared_ptr<TerminalModel> model(FFI &b, int id = 1) {
        auto made = std::make_shared<TerminalModel>(FfiRef(&b), id);
        b.registerTerminalModel(id, made);
        drawClock.watch(*made);
        return made;
    }
    // A model of a fresh bundle whose terminal the core has opened.
    std::shared_ptr<TerminalModel> openedModel(int id = 1) {
        auto made = model(bundle(), id);
        made->handleTerminalResponse(response("opened", {{"success", true}}, id));
        return made;
    }
    static SessionEvent response(const char *type, Json members = Json::object(), Json id = 1) {
        SessionEvent event{{"name", "terminal_response"}, {"type", type}, {"terminal_id", id}};
        for (const auto &[key, value] : members.items()) event[key] = value;
        return event;
    }
    static std::vector<std::string> sentInput() {
        std::vector<std::string> sent;
        for (const auto &args : argsOf("session_send_terminal_input")) sent.push_back(args[2].get<std::string>());
        return sent;
    }
    // What the window's turns read the emulators' cost from: nothing costs anything until
    // a test says what a byte costs.
    TerminalDrawClock drawClock{TerminalOutputTurns::of(registry)};
};

TEST_F(Terminal, OpenedResponsesOpenOnlyOnSuccess) {
    struct Case {
        const char *name;
        Json members;
        bool opens;
        QString firstLine;
    };
    const std::vector<Case> cases{
        {"a text TRUE opens", {{"success", "TRUE"}}, true, ""},
        {"true opens", {{"success", true}}, true, ""},
        {"missing success fails without a message", Json::object(), false, "Failed to open terminal:"},
        {"the number 1 is no success", {{"success", 1}}, false, "Failed to open terminal:"},
        {"the peer's message is shown", {{"success", false}, {"message", "no shell"}}, false, "Failed to open terminal: no shell"},
        {"a message of another type drops the response", {{"success", true}, {"message", 5}}, false, ""},
    };
    for (const Case &c : cases) {
        FFI &b = bundle();
        auto terminal = model(b);
        int notified = 0;
        QObject::connect(terminal.get(), &TerminalModel::changed, [&] { ++notified; });
        terminal->handleTerminalResponse(response("opened", c.members));
        EXPECT_EQ(terminal->terminalOpened(), c.opens) << c.name;
        EXPECT_EQ(notified, c.opens ? 1 : 0) << c.name;
        EXPECT_EQ(terminal->terminal().lineText(0), c.firstLine) << c.name;
        EXPECT_EQ(terminal->terminal().lineText(1), QString()) << c.name;
    }
}

TEST_F(Terminal, TheTerminalIdOfAnEvent) {
    struct Case {
        Json id;
        int expected;
    };
    const std::vector<Case> cases{{"7", 7}, {7, 7}, {"x", 0}, {"", 0}, {1.5, 0}, {true, 0}, {Json::array(), 0},
                                  {int64_t{1} << 40, 0}, {"-3", -3}};
    for (const Case &c : cases)
        EXPECT_EQ(TerminalModel::getTerminalIdFromEvt({{"terminal_id", c.id}}), c.expected) << c.id.dump();
    LogCapture log;
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt({{"type", "data"}}), 0);
    EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Event does not contain terminal_id")));

    FFI &b = bundle();
    auto seven = model(b, 7);
    seven->handleTerminalResponse(response("data", {{"data", "QQ=="}}, "7"));
    seven->handleTerminalResponse(response("data", {{"data", "Qg=="}}, "x"));
    EXPECT_EQ(seven->terminal().lineText(0), QStringLiteral("A"));
    EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Ignoring event for terminal 0 (not mine)")));
}

TEST_F(Terminal, DataIsWrittenAsTheUserSeesIt) {
    struct Case {
        const char *name;
        Json data;
        QString shown;
    };
    const std::vector<Case> cases{
        {"base64 of UTF-8", "aGVsbG8g7ZWc", QStringLiteral("hello 한")},
        {"not base64: the text itself", "not base64!", QStringLiteral("not base64!")},
        {"base64 of a broken sequence", "aP9p", QStringLiteral("h\uFFFDi")},
        {"a list of bytes", Json::array({104, 105}), QStringLiteral("hi")},
        {"a list with a value beyond a byte is dropped", Json::array({104, 300}), QString()},
        {"another type is dropped", Json::object(), QString()},
        {"no data", nullptr, QString()},
    };
    for (const Case &c : cases) {
        FFI &b = bundle();
        auto terminal = model(b);
        terminal->handleTerminalResponse(c.data.is_null() ? response("data") : response("data", {{"data", c.data}}));
        EXPECT_EQ(terminal->terminal().lineText(0), c.shown) << c.name;
    }
}

TEST_F(Terminal, ClosedAndErrorWriteTheirNotes) {
    FFI &b = bundle();
    auto terminal = model(b);
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    terminal->handleTerminalResponse(response("error", {{"message", "disk full"}}));
    EXPECT_TRUE(terminal->terminalOpened()) << "an error leaves the state";
    terminal->handleTerminalResponse(response("error"));
    terminal->handleTerminalResponse(response("closed", {{"exit_code", "x"}}));
    EXPECT_TRUE(terminal->terminalOpened()) << "an exit code of another type drops the response";
    terminal->handleTerminalResponse(response("closed", {{"exit_code", 3}}));
    EXPECT_FALSE(terminal->terminalOpened());
    terminal->handleTerminalResponse(response("closed"));
    terminal->handleTerminalResponse(response("unknown"));
    const QString screen = terminal->terminal().screenText();
    EXPECT_TRUE(screen.contains(QStringLiteral("Terminal error: disk full\n\nTerminal error: Unknown error\n"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(QStringLiteral("Terminal closed with exit code: 3\n\nTerminal closed with exit code: 0")))
        << screen.toStdString();
}

// Typed before the terminal opened, then right after: every text once, in typing order.
TEST_F(Terminal, InputTypedBeforeTheOpeningGoesOutOnceInOrder) {
    FFI &b = bundle();
    auto terminal = model(b);
    terminal->terminal().typeText(QStringLiteral("a"));
    terminal->terminal().typeText(QStringLiteral("b"));
    EXPECT_EQ(terminal->inputBuffer().size(), 2u);
    EXPECT_TRUE(sentInput().empty());
    int notified = 0;
    QObject::connect(terminal.get(), &TerminalModel::changed, [&] { ++notified; });
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    terminal->terminal().typeText(QStringLiteral("c"));
    terminal->terminal().keyPress(TerminalKey::enter);
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 4 && notified == 1; }));
    drainPosted();
    EXPECT_EQ(sentInput(), (std::vector<std::string>{"a", "b", "c", "\r"}));
    EXPECT_EQ(argsOf("session_send_terminal_input")[0][1], 1);

    // Closed: typing is kept again until the next opening.
    terminal->handleTerminalResponse(response("closed", {{"exit_code", 0}}));
    terminal->terminal().typeText(QStringLiteral("d"));
    drainPosted();
    EXPECT_EQ(sentInput().size(), 4u);
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 5; }));
    EXPECT_EQ(sentInput().back(), "d");
}

// While not opened (before the "opened", after "closed") the emulator's answers to the
// peer's queries of that time are dropped: they would reach a later shell as typed text.
// Typed text is kept, up to its limit.
TEST_F(Terminal, WhileNotOpenedOnlyTypedTextIsKeptUpToItsLimit) {
    FFI &b = bundle();
    auto terminal = model(b);
    const Json queries = QByteArray("\x1b[6n").toBase64().toStdString();  // where is the cursor?
    terminal->handleTerminalResponse(response("data", {{"data", queries}}));
    EXPECT_TRUE(terminal->inputBuffer().empty());
    terminal->terminal().typeText(QStringLiteral("ls"));
    terminal->terminal().paste(QString(TerminalModel::kInputBufferLimit, QLatin1Char('x')));
    terminal->terminal().typeText(QStringLiteral("\r"));
    EXPECT_EQ(terminal->inputBuffer(), (std::deque<QString>{QStringLiteral("ls"), QStringLiteral("\r")})) << "the paste did not fit";

    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    terminal->handleTerminalResponse(response("data", {{"data", queries}}));
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 3; }));
    EXPECT_EQ(sentInput(), (std::vector<std::string>{"ls", "\r", "\x1b[1;1R"})) << "opened, the answer goes to the shell";

    terminal->handleTerminalResponse(response("closed", {{"exit_code", 0}}));
    terminal->handleTerminalResponse(response("data", {{"data", queries}}));
    EXPECT_TRUE(terminal->inputBuffer().empty());
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    drainPosted();
    EXPECT_EQ(sentInput().size(), 3u) << "nothing of the closed shell's queries reaches the new one";
}

// A send the core holds is given up after its time limit, with a log line, and the texts
// behind it (a Ctrl+C among them) go; one that fails is logged and the rest go too. While
// sends wait, what the emulator produces beyond the queue's bounds is dropped.
TEST_F(Terminal, ASendTheCoreHoldsOrFailsHoldsNothingBehindIt) {
    using core::control::Reply;
    // Long enough (in real time) for the test to step the window's timers past the limit first.
    constexpr int kHeldMs = 1500;
    auto terminal = openedModel();
    LogCapture log;
    core::control::setReply("session_send_terminal_input", Reply::ofValue(nullptr, kHeldMs));
    terminal->terminal().typeText(QStringLiteral("a"));
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 1; }));
    core::control::setReply("session_send_terminal_input", Reply::ofError("unreachable", "the peer is gone"));
    terminal->terminal().keyChar(U'c', {.ctrl = true});
    terminal->terminal().typeText(QStringLiteral("b"));
    timers.advance(TerminalModel::kSendTimeoutMs - 1);
    drainPosted();
    EXPECT_EQ(sentInput().size(), 1u) << "the next send waits for the held one within the limit";
    timers.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 3; }));
    EXPECT_EQ(sentInput(), (std::vector<std::string>{"a", "\x03", "b"}));
    EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Error sending terminal input: sessionSendTerminalInput timed out after 3 seconds")));
    const auto failures = [&] {
        return std::ranges::count_if(log.lines(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[TerminalModel] Error sending terminal input: ")) && line.contains(QStringLiteral("the peer is gone"));
        });
    };
    ASSERT_TRUE(pumpUntil([&] { return failures() == 2; })) << "each failure logged, the queue goes on";

    // Held again: beyond its characters or its texts, what waits to be sent loses what comes.
    core::control::setReply("session_send_terminal_input", Reply::ofValue(nullptr, kHeldMs));
    terminal->terminal().typeText(QStringLiteral("held"));
    ASSERT_TRUE(pumpUntil([&] { return sentInput().size() == 4; }));
    core::control::setReply("session_send_terminal_input", Reply::ofValue(nullptr));
    terminal->terminal().paste(QString(TerminalModel::kSendQueueLimit + 1, QLatin1Char('p')));
    EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Too much input waits to be sent: dropping input")));
    for (std::size_t i = 0; i <= TerminalModel::kSendQueueTexts; ++i) terminal->terminal().typeText(QStringLiteral("k"));
    timers.advance(TerminalModel::kSendTimeoutMs);
    const auto sends = [&] { return static_cast<std::size_t>(calls("session_send_terminal_input")); };
    ASSERT_TRUE(pumpUntil([&] { return sends() == 4 + TerminalModel::kSendQueueTexts; }));
    drainPosted();
    const auto sent = sentInput();
    EXPECT_EQ(sent.size(), 4 + TerminalModel::kSendQueueTexts) << "the paste and the last key did not fit";
    EXPECT_TRUE(std::all_of(sent.begin() + 4, sent.end(), [](const std::string &one) { return one == "k"; }));
    terminal->terminal().typeText(QStringLiteral("after"));
    ASSERT_TRUE(pumpUntil([&] { return sends() == 5 + TerminalModel::kSendQueueTexts; }));
    EXPECT_EQ(sentInput().back(), "after");
    std::vector<QString> dropLines;
    std::ranges::copy_if(log.lines(), std::back_inserter(dropLines), [](const QString &line) { return line.contains(QStringLiteral("to be sent")); });
    const QString full = QStringLiteral("[TerminalModel] Too much input waits to be sent: dropping input");
    const QString room = QStringLiteral("[TerminalModel] Input waits to be sent again; texts dropped: 1");
    EXPECT_EQ(dropLines, (std::vector<QString>{full, room, full, room})) << "the paste, then the last key";

    // The held answers come before a later call with the same hold is answered.
    core::control::setReply("session_send_terminal_input", Reply::ofValue(nullptr, kHeldMs));
    ASSERT_TRUE(finish(hub->ffiBind().sessionSendTerminalInput(bundles.back()->sessionId(), 9, QString())));
}

// Much output at once (a core may send events of any size) reaches the emulator over
// several turns of the event loop, so that keys and paints go through between them; past
// its limit what waits loses its oldest part, with a log line; a model disposed or
// closed meanwhile takes none of it, and its notes come after what it still shows.
TEST_F(Terminal, MuchOutputReachesTheScreenOverSeveralTurns) {
    constexpr qsizetype kEvent = TerminalModel::kPendingOutputLimit / 2;
    // Lines of text, each event's last line its marker.
    const auto event = [](int number) {
        QByteArray text;
        text.reserve(kEvent + 64);
        for (int line = 0; text.size() < kEvent; ++line) text += "event " + QByteArray::number(number) + " line " + QByteArray::number(line) + " " + QByteArray(60, 'x') + "\r\n";
        text += "end of event " + QByteArray::number(number) + "\r\n";
        return Json(text.toBase64().toStdString());
    };
    const auto marker = [](int number) { return QStringLiteral("end of event %1").arg(number); };
    enum class Then { turns, dispose, closedNote };
    struct Case {
        const char *name;
        int events;
        Then then;
        bool dropped;
    };
    const std::vector<Case> cases{
        {"one event of half the limit", 1, Then::turns, false},
        {"five of them: the oldest beyond the limit go", 5, Then::turns, true},
        {"disposed while output waits", 1, Then::dispose, false},
        {"closed while output waits: the note comes last", 1, Then::closedNote, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto terminal = openedModel();
        for (int i = 0; i < c.events; ++i) terminal->handleTerminalResponse(response("data", {{"data", event(i)}}));
        const TerminalEmulator &screen = terminal->terminal();
        ASSERT_FALSE(screen.screenText().contains(marker(c.events - 1))) << "not all in one turn";
        EXPECT_GE(terminal->pendingOutput(), std::min(c.events * kEvent - TerminalOutputTurns::kTurnBytes - TerminalModel::kOutputSlice,
                                                      TerminalModel::kPendingOutputLimit));
        EXPECT_LE(terminal->pendingOutput(), TerminalModel::kPendingOutputLimit);
        EXPECT_EQ(log.has(QStringLiteral("[TerminalModel] Output comes faster than the screen takes it")), c.dropped);

        if (c.then == Then::dispose) {
            terminal->dispose();
            const QString shown = screen.screenText();
            drainPosted();
            drainPosted();
            EXPECT_EQ(terminal->pendingOutput(), 0);
            EXPECT_EQ(screen.screenText(), shown) << "a disposed model feeds nothing";
            continue;
        }
        if (c.then == Then::closedNote) terminal->handleTerminalResponse(response("closed", {{"exit_code", 3}}));
        qsizetype before = terminal->pendingOutput();
        int turns = 0;
        while (terminal->pendingOutput() > 0 && turns < 100000) {
            drainPosted();
            ++turns;
            EXPECT_LE(before - terminal->pendingOutput(), TerminalOutputTurns::kTurnBytes + TerminalModel::kOutputSlice);
            before = terminal->pendingOutput();
        }
        EXPECT_GT(turns, 1);
        EXPECT_EQ(terminal->pendingOutput(), 0);
        const QString text = screen.screenText();
        EXPECT_TRUE(text.contains(marker(c.events - 1))) << text.toStdString();
        if (c.then == Then::closedNote)
            EXPECT_TRUE(text.contains(marker(0) + QStringLiteral("\n\nTerminal closed with exit code: 3"))) << text.toStdString();
        EXPECT_EQ(log.has(QStringLiteral("[TerminalModel] The screen caught up with the output")), c.dropped);
        // Lines of 77 to 81 bytes went up the screen: all of them, or what the first turn
        // took and the newest of the limit, and the newest marker came last.
        const qint64 lines = screen.droppedLines() + screen.scrollbackSize();
        if (c.dropped) EXPECT_LT(lines, (TerminalModel::kPendingOutputLimit + TerminalOutputTurns::kTurnBytes + TerminalModel::kOutputSlice) / 77);
        else EXPECT_GE(lines, c.events * kEvent / 81 - screen.rows());
    }
}

// What waits is bounded by what it costs to draw, whatever its bytes: a flood of sequences
// that each rework the whole screen is cut to what the emulator draws in about two
// seconds, as text is only past the bytes' limit, and no slice of either holds the window
// more than a frame or two, the first slice of sequences (not yet measured) included.
TEST_F(Terminal, WhatWaitsIsBoundByWhatItCostsToDraw) {
    struct Case {
        const char *name;
        QByteArray unit;  // repeated
        qint64 nsPerByte;
        bool dropped;
    };
    const QByteArray line = "drwxr-xr-x 2 peer peer 4096 the quick brown fox jumps over the lazy dog\r\n";
    const std::vector<Case> cases{
        {"text drawn at its usual cost: all of it", line, 100, false},
        {"text on a slow machine: what 2 s draw", line, 2'000, true},
        {"the screen filled with E again and again: what 2 s draw", "\x1b#8", 10'000, true},
        {"the screen cleared again and again: what 2 s draw", "\x1b[2J", 10'000, true},
        {"line feeds alone", "\n", 10'000, true},
    };
    constexpr qint64 kFrameNs = 16'666'667;
    constexpr qsizetype kFlood = qsizetype{3} << 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto terminal = openedModel();
        drawClock.setNsPerByte(c.nsPerByte);
        const qsizetype slicesBefore = static_cast<qsizetype>(drawClock.slices().size());
        const qint64 startNs = drawClock.now();
        QByteArray flood;
        flood.reserve(kFlood + 64);
        while (flood.size() < kFlood) flood += c.unit;
        flood += "\r\nend of the flood";
        const qint64 fedBefore = terminal->outputFed();
        terminal->handleTerminalResponse(response("data", {{"data", flood.toBase64().toStdString()}}));

        int turns = 0;
        qint64 turnStart = drawClock.now();
        while (terminal->pendingOutput() > 0 && turns < 100000) {
            drainPosted();
            ++turns;
            EXPECT_LE(drawClock.now() - turnStart, TerminalOutputTurns::kShareNs + TerminalOutputTurns::kSliceNs) << "turn " << turns;
            EXPECT_LE(terminal->waitingDrawNs(), TerminalModel::kDrawBoundNs + c.nsPerByte * c.unit.size()) << "turn " << turns;
            turnStart = drawClock.now();
        }
        EXPECT_EQ(terminal->pendingOutput(), 0);
        EXPECT_TRUE(terminal->terminal().screenText().contains(QStringLiteral("end of the flood")));
        EXPECT_EQ(log.has(QStringLiteral("[TerminalModel] Output comes faster than the screen takes it")), c.dropped);
        EXPECT_EQ(log.has(QStringLiteral("[TerminalModel] The screen caught up with the output")), c.dropped);
        if (!c.dropped) EXPECT_EQ(terminal->outputFed() - fedBefore, flood.size());
        // From the flood's arrival to the screen caught up: the share of the turn it came in
        // and what was left to draw then.
        EXPECT_LE(drawClock.now() - startNs, TerminalOutputTurns::kShareNs + TerminalModel::kDrawBoundNs + 2 * kFrameNs);
        const auto &slices = drawClock.slices();
        ASSERT_GT(static_cast<qsizetype>(slices.size()), slicesBefore);
        for (auto it = slices.begin() + slicesBefore; it != slices.end(); ++it)
            EXPECT_LE(it->bytes * c.nsPerByte, 2 * kFrameNs) << "slice " << (it - slices.begin() - slicesBefore);
        terminal->dispose();
    }
}

// Slices grow back after a dear one as cheap ones follow, and stay whole however many
// cheap ones came (an echo of each typed key is one): what fits in a slice's time at a
// cost per byte fallen towards nothing lies past any integer, which cut every later slice
// to one byte.
TEST_F(Terminal, AfterManyCheapSlicesOutputStillGoesInWholeSlices) {
    auto terminal = openedModel();
    drawClock.setNsPerByte(100);
    terminal->handleTerminalResponse(response("data", {{"data", QByteArray(4096, 'a').toBase64().toStdString()}}));
    drainPosted();
    drawClock.setNsPerByte(0);
    for (int key = 0; key < 500; ++key) terminal->handleTerminalResponse(response("data", {{"data", "eA=="}}));  // "x"
    drainPosted();
    ASSERT_EQ(terminal->pendingOutput(), 0);
    const std::size_t before = drawClock.slices().size();
    constexpr qsizetype kOutput = 16 * TerminalModel::kOutputSlice;
    terminal->handleTerminalResponse(response("data", {{"data", QByteArray(kOutput, 'y').toBase64().toStdString()}}));
    while (terminal->pendingOutput() > 0) drainPosted();
    const auto &slices = drawClock.slices();
    ASSERT_EQ(slices.size() - before, 16u);
    for (auto it = slices.begin() + static_cast<std::ptrdiff_t>(before); it != slices.end(); ++it) EXPECT_EQ(it->bytes, TerminalModel::kOutputSlice);
}

// After output was dropped the emulator reads what comes next from its ground state: a
// sequence begun before the gap does not take its end from after it. Without a gap the
// sequence goes on across outputs as the peer wrote it.
TEST_F(Terminal, AfterADropTheNextOutputStartsAfresh) {
    struct Case {
        const char *name;
        qint64 nsPerByte;  // of the output after the first
        qsizetype between;  // bytes the peer printed between the sequence's start and its end
        bool dropped;
    };
    constexpr qint64 kDear = 10'000'000;
    const std::vector<Case> cases{
        {"nothing between: the alternate screen's sequence ends in the next output", 0, 0, false},
        {"what came between dropped: the rest of the sequence is text", kDear, 1000, true},
    };
    // What two seconds draw at that cost, after a gap: the sequence's end and text.
    const qsizetype kept = TerminalModel::kDrawBoundNs / kDear;
    const QByteArray after = "49h" + QByteArray(kept - 8, 'z') + "after";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto terminal = openedModel();
        // A share's worth first, so that the next outputs wait for the next turn together.
        drawClock.setNsPerByte(TerminalOutputTurns::kShareNs / 1000);
        terminal->handleTerminalResponse(response("data", {{"data", (QByteArray(1000, 'p') + "\r\n").toBase64().toStdString()}}));
        drawClock.setNsPerByte(c.nsPerByte);
        terminal->handleTerminalResponse(response("data", {{"data", QByteArray("before\r\n\x1b[?10").toBase64().toStdString()}}));
        terminal->handleTerminalResponse(response("data", {{"data", (QByteArray(c.between, 'y') + after).toBase64().toStdString()}}));
        ASSERT_GT(terminal->pendingOutput(), 0) << "waiting for the next turn";
        ASSERT_TRUE(pumpUntil([&] { return terminal->pendingOutput() == 0; }));
        EXPECT_EQ(log.has(QStringLiteral("[TerminalModel] Output comes faster than the screen takes it")), c.dropped);
        const QString screen = terminal->terminal().screenText();
        EXPECT_TRUE(screen.contains(QStringLiteral("zzzafter"))) << screen.toStdString();
        EXPECT_EQ(screen.contains(QStringLiteral("before")), c.dropped) << "the alternate screen hides the main one";
        EXPECT_EQ(screen.contains(QStringLiteral("49hzzz")), c.dropped) << screen.toStdString();
        EXPECT_FALSE(screen.contains(QStringLiteral("y"))) << screen.toStdString();
        terminal->dispose();
    }
}

// The terminals of a window share one share of each turn: two that flood at once take
// their slices in turn, and a turn holds the window no longer than for one terminal.
TEST_F(Terminal, TheTerminalsOfAWindowShareItsTurns) {
    FFI &b = bundle();
    auto first = model(b, 1);
    auto second = model(b, 2);
    QByteArray text;
    while (text.size() < (qsizetype{1} << 20)) text += "flooding text 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
    for (const auto &terminal : {first, second}) terminal->handleTerminalResponse(response("opened", {{"success", true}}, terminal->terminalId()));
    drawClock.setNsPerByte(1'000);
    for (const auto &terminal : {first, second})
        terminal->handleTerminalResponse(response("data", {{"data", text.toBase64().toStdString()}}, terminal->terminalId()));
    for (int turn = 0; turn < 5; ++turn) {
        SCOPED_TRACE(turn);
        const qint64 before = drawClock.now();
        const qint64 firstFed = first->outputFed();
        const qint64 secondFed = second->outputFed();
        drainPosted();
        EXPECT_LE(drawClock.now() - before, TerminalOutputTurns::kShareNs + TerminalOutputTurns::kSliceNs);
        const qint64 firstTook = first->outputFed() - firstFed;
        const qint64 secondTook = second->outputFed() - secondFed;
        EXPECT_GT(firstTook, 0);
        EXPECT_GT(secondTook, 0);
        EXPECT_LE(std::abs(firstTook - secondTook), TerminalModel::kOutputSlice);
    }
    ASSERT_TRUE(pumpUntil([&] { return first->pendingOutput() == 0 && second->pendingOutput() == 0; }));
    for (const auto &terminal : {first, second}) terminal->dispose();
}

TEST_F(Terminal, ResizesReachThePeerOnlyWhenValidAndOpen) {
    FFI &b = bundle();
    auto terminal = model(b);
    std::vector<std::vector<int>> reported;
    terminal->onResizeExternal = [&](int c, int r, int w, int h) { reported.push_back({c, r, w, h}); };
    terminal->terminal().resize(100, 0, 8, 16);
    terminal->terminal().resize(100, 30, 8, 16);  // not open: only reported
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    terminal->terminal().resize(120, 40, 8, 16);
    terminal->terminal().resize(120, 40, 0, 16);
    ASSERT_TRUE(pumpUntil([&] { return calls("session_resize_terminal") == 1; }));
    drainPosted();
    EXPECT_EQ(reported, (std::vector<std::vector<int>>{{100, 30, 8, 16}, {120, 40, 8, 16}}));
    EXPECT_EQ(argsOf("session_resize_terminal")[0], nlohmann::json::array({sid(b), 1, 40, 120}));
    EXPECT_EQ(terminal->terminal().columns(), 120);
    EXPECT_EQ(terminal->terminal().rows(), 40);
}

TEST_F(Terminal, OpeningAsksAtTheEmulatorsSizeAndTimesOut) {
    FFI &b = bundle();
    auto terminal = model(b);
    terminal->terminal().resize(90, 20, 8, 16);
    ASSERT_TRUE(finish(terminal->openTerminal()));
    EXPECT_EQ(argsOf("session_open_terminal").back(), nlohmann::json::array({sid(b), 1, 20, 90}));
    EXPECT_EQ(terminal->terminal().lineText(0), QString()) << "a completed call writes nothing";

    // The core does not answer within 5 s: the call is given up and the user told.
    core::control::setReply("session_open_terminal", core::control::Reply::ofValue(nullptr, 300));
    std::optional<std::optional<QString>> failure;
    auto waiting = [](QCoro::Task<std::optional<QString>> t, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(terminal->openTerminal(), &failure);
    timers.advance(4999);
    drainPosted();
    EXPECT_FALSE(failure.has_value());
    timers.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, QStringLiteral("sessionOpenTerminal timed out after 5 seconds"));
    EXPECT_EQ(terminal->terminal().lineText(0), QStringLiteral("Failed to open terminal: Connection timeout"));

    // The owner ends during the wait: the time-out touches nothing.
    auto other = std::make_shared<TerminalModel>(FfiRef(&b), 2);
    auto ended = [](QCoro::Task<std::optional<QString>> t) -> QCoro::Task<> { co_await std::move(t); }(other->openTerminal());
    other.reset();
    timers.advance(5000);
    drainPosted();
    // Both late answers come before a third call with the same delay completes.
    ASSERT_TRUE(finish(hub->ffiBind().sessionOpenTerminal(b.sessionId(), 9, 1, 1)));
}

TEST_F(Terminal, ClosingEndsTheTerminalOnlyWhenOpen) {
    FFI &b = bundle();
    auto terminal = model(b);
    ASSERT_TRUE(finish(terminal->closeTerminal()));
    EXPECT_EQ(calls("session_close_terminal"), 0);
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    ASSERT_TRUE(finish(terminal->closeTerminal()));
    EXPECT_EQ(argsOf("session_close_terminal"), (std::vector<nlohmann::json>{nlohmann::json::array({sid(b), 1})}));
    EXPECT_FALSE(terminal->terminalOpened());

    // A close the core never answers ends after 3 s all the same.
    terminal->handleTerminalResponse(response("opened", {{"success", true}}));
    core::control::setReply("session_close_terminal", core::control::Reply::ofValue(nullptr, 300));
    bool done = false;
    auto closing = [](QCoro::Task<> t, bool *out) -> QCoro::Task<> {
        co_await std::move(t);
        *out = true;
    }(terminal->closeTerminal(), &done);
    timers.advance(3000);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(terminal->terminalOpened());
    ASSERT_TRUE(finish(hub->ffiBind().sessionCloseTerminal(b.sessionId(), 9)));
}

TEST_F(Terminal, PersistentSessionsAskThisWindowToRestoreThemForThePeer) {
    setWindowIdentity(windowIdentityFromLaunchArgs({QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral(R"({"type":5})")}));
    FFI &b = bundle();
    b.start(kPeer, {.isTerminal = true});
    auto terminal = model(b);
    terminal->handleTerminalResponse(response("opened", {{"success", true}, {"persistent_sessions", "1,2"}}));
    terminal->handleTerminalResponse(response("opened", {{"success", true}, {"persistent_sessions", Json::array()}}));
    drainPosted();
    EXPECT_TRUE(windowCalls.empty()) << "not a list, or empty: nothing to restore";
    terminal->handleTerminalResponse(response("closed"));
    terminal->handleTerminalResponse(response("opened", {{"success", true}, {"persistent_sessions", Json::array({2, 5})}}));
    ASSERT_TRUE(pumpUntil([&] { return windowCalls.size() == 1; }));
    EXPECT_EQ(windowCalls[0].method, QStringLiteral("restore_terminal_sessions"));
    EXPECT_EQ(windowCalls[0].windowId, 3);
    EXPECT_EQ(Json::parse(windowCalls[0].arguments.toStdString()), (Json{{"persistent_sessions", {2, 5}}, {"id", kPeer.toStdString()}}));
    setWindowIdentity({});
}

TEST_F(Terminal, PagesOfAPeerShareOneSession) {
    const SessionContext c = context();
    auto first = TerminalConnectionManager::getConnection(c, kPeer, QStringLiteral("pw"), false, false, std::nullopt);
    auto second = TerminalConnectionManager::getConnection(c, kPeer, QStringLiteral("other"), false, false, std::nullopt);
    EXPECT_EQ(first, second);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(registry, kPeer), 2);
    EXPECT_EQ(first->connType(), ConnType::terminal);
    EXPECT_EQ(calls("session_add_sync"), 1);
    EXPECT_EQ(findSession(registry, QStringLiteral("terminal_") + kPeer), first.get());
    EXPECT_TRUE(TerminalConnectionManager::hasConnection(registry, kPeer));

    TerminalConnectionManager::releaseConnection(registry, kPeer);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(registry, kPeer), 1);
    EXPECT_FALSE(first->closed());
    TerminalConnectionManager::releaseConnection(registry, kPeer);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(registry, kPeer), 0);
    EXPECT_FALSE(TerminalConnectionManager::hasConnection(registry, kPeer));
    EXPECT_EQ(TerminalConnectionManager::getExistingConnection(registry, kPeer), nullptr);
    EXPECT_EQ(findSession(registry, QStringLiteral("terminal_") + kPeer), nullptr);
    EXPECT_TRUE(first->closed());
    ASSERT_TRUE(pumpUntil([&] { return calls("session_close") == 1; }));

    auto third = TerminalConnectionManager::getConnection(c, kPeer, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_NE(third, first);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(registry, kPeer), 1);
    TerminalConnectionManager::releaseConnection(registry, kPeer);
    TerminalConnectionManager::releaseConnection(registry, kPeer);  // nothing left: nothing happens
    ASSERT_TRUE(pumpUntil([&] { return calls("session_close") == 2; }));
    drainPosted();
}

// The simulated peer runs a real shell: what is typed reaches it, and its answers the screen.
TEST_F(Terminal, ARealShellAnswersTypedCommandsAndFollowsTheSize) {
    const QString peer = QStringLiteral("123456789");
    FFI &b = bundle();
    auto terminal = model(b);
    startOn(b, {.isTerminal = true}, peer);
    ASSERT_TRUE(pumpUntil([&] { return terminal->terminalOpened(); }));
    const auto showsLine = [&](const QString &line) {
        return pumpUntil([&] { return terminal->terminal().screenText().split(QLatin1Char('\n')).contains(line); });
    };
    terminal->terminal().typeText(QStringLiteral("echo hello\r"));
    EXPECT_TRUE(showsLine(QStringLiteral("hello"))) << terminal->terminal().screenText().toStdString();
    terminal->terminal().resize(100, 30, 8, 16);
    terminal->terminal().typeText(QStringLiteral("stty size\r"));
    EXPECT_TRUE(showsLine(QStringLiteral("30 100"))) << terminal->terminal().screenText().toStdString();
    terminal->terminal().typeText(QStringLiteral("echo $HOME; exit 4\r"));
    ASSERT_TRUE(pumpUntil([&] { return !terminal->terminalOpened(); }));
    EXPECT_TRUE(showsLine(QStringLiteral("Terminal closed with exit code: 4"))) << terminal->terminal().screenText().toStdString();
    EXPECT_TRUE(terminal->terminal().screenText().contains(QStringLiteral("/tmp/velto-peer-home-")));
}

}  // namespace

namespace {

// While the core's "IS_TERMINAL_ADMIN" is "Y", the peer asks for its administrator's login
// first and greets (so the terminal opens) only once it has one.
TEST_F(Terminal, AnAdministratorTerminalAsksForTheLoginFirst) {
    struct Unset {
        ~Unset() { ::unsetenv("IS_TERMINAL_ADMIN"); }
    } unset;
    ASSERT_TRUE(hub->ffiBind().mainSetEnv(QStringLiteral("Y")));
    FFI &b = bundle();
    auto terminal = model(b);
    startOn(b, {.isTerminal = true}, QStringLiteral("123456789"));
    ASSERT_TRUE(pumpUntil([&] { return !window.prompts.empty(); }));
    EXPECT_EQ(window.prompts[0].type, QStringLiteral("terminal-admin-login"));
    EXPECT_EQ(window.prompts[0].tip, QStringLiteral("terminal-admin-login-tip"));
    drainPosted();
    EXPECT_FALSE(terminal->terminalOpened());
    EXPECT_EQ(calls("session_open_terminal"), 0);
    ASSERT_TRUE(finish(b.login(QStringLiteral("admin"), QStringLiteral("pw"), b.sessionId(), QString(), false)));
    ASSERT_TRUE(pumpUntil([&] { return terminal->terminalOpened(); }));
}

}  // namespace
