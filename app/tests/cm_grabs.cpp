// Saves the connection manager window as PNGs into the folder given: a visitor waiting
// for the owner's answer, and a connected visitor's card with the chat open beside it.
// The window starts through App's entry ("--cm") over the core stand-in in this process,
// with its timers and visitors stepped by hand, so every run draws the same pictures.
// scripts/run --headless calls it.
#include "app/common/views/chat_page.h"
#include "app/desktop/pages/desktop_server_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/core/visitors.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "cm_grabs: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cm_grabs DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    StartupHarness harness;
    FakeUiTimers &timers = harness.useFakeTimers();
    core::control::addVisitor({{"id", 1}, {"name", "Alice"}, {"peer_id", "123456789"}, {"authorized", false}});
    const StartedWindow started = harness.start({"--cm"});
    if (!started.root) return fail("the connection manager did not start");
    QWidget *window = started.root;
    const auto cardOf = [&](int id) { return window->findChild<QWidget *>(QStringLiteral("connectionCard-%1").arg(id)); };
    if (!pumpUntil([&] { return cardOf(1) != nullptr; })) return fail("the waiting card did not show");
    drainPosted();
    if (!window->grab().save(dir.filePath(QStringLiteral("cm-waiting.png")))) return fail("cannot write the picture");

    // A second visitor, already let in, who writes; the owner answers.
    const int id = core::control::addVisitor({{"id", 2},
                                              {"name", "Bob"},
                                              {"peer_id", "987654321"},
                                              {"authorized", true},
                                              {"steps", nlohmann::json::array({{{"chat", "Hello, can you see my screen?"}}})}});
    if (!pumpUntil([&] { return cardOf(id) != nullptr; })) return fail("the connected card did not show");
    core::control::stepVisitor(id);
    drainPosted();
    timers.advance(100);
    ChatPage *chat = nullptr;
    if (!pumpUntil([&] { return window->width() == 700 && (chat = window->findChild<ChatPage *>()) != nullptr; }))
        return fail("the chat did not open");
    FFI *global = harness.context()->globalFFI();
    global->chatModel().send(ChatMessage{QStringLiteral("Yes, I can."), global->chatModel().me(), QDateTime::currentDateTime()});
    timers.advance(1000);
    drainPosted();
    if (!window->grab().save(dir.filePath(QStringLiteral("cm-connected-chat.png")))) return fail("cannot write the picture");
    return 0;
}
