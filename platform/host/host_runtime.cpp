/*
 * Runs one process of the program, from its flags to the end of its event loop, and gives the app
 * a C table of functions to reach it. runHost() builds a root or a child runtime, makes it
 * current, and only then calls the app's entry function, because the table works through
 * g_current. Calls from the table are queued on the runtime's thread and go on to the router in a
 * root, the root link in a child, or the host channel. Their reply functions wait in m_unanswered
 * until an answer comes or the runtime is destroyed.
 */
#include "platform/host/host_runtime.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/frame_channel.h"
#include "contract/host_api.h"
#include "platform/host/main_window_link.h"
#include "platform/host/root_link.h"
#include "platform/host/window_router.h"

namespace host {

namespace {

// The exported table has no context of its own, so it reaches the process's runtime here.
HostRuntime *g_current = nullptr;

// Grabs the visible top-level windows into files such as "chat-4711-0.png". The process id keeps
// processes that share the directory apart, and the index does the same for windows of one name.
void saveScreenshots(const QString &dir) {
    QDir().mkpath(dir);
    int index = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const QString name = w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
        const QString file = QDir(dir).filePath(
            QStringLiteral("%1-%2-%3.png").arg(name).arg(QCoreApplication::applicationPid()).arg(index++));
        if (!w->grab().save(file)) std::fprintf(stderr, "host: cannot write %s\n", qPrintable(file));
    }
}

}  // namespace

// The part common to root() and child(), which then add the router and main window link or the
// link to the root. The callbacks given to the members hold a bare `this`, so the runtime must
// stay at its address for its whole life.
HostRuntime::HostRuntime(Options options, std::int64_t windowId)
    : m_options(std::move(options)), m_windowId(windowId),
      m_brightness(std::make_unique<PlatformBrightness>([this] { raise("brightness"); })),
      m_hostChannel([this] { endProcess(); }, [this] { return m_brightness->isDark(); }),
      m_control(std::make_unique<WindowControl>(
          [this](const std::string &event) {
              // Queued, so the app's handler does not run in the middle of the window control's
              // own work. The handler is looked up when the event is delivered, so one set in the
              // meantime gets it.
              later([this, event] {
                  if (m_eventHandler) m_eventHandler(event);
              });
          },
          [this] { endProcess(); })),
      m_local(*m_control) {
    // An empty option sets no link, so "initialLink" answers null and not an empty text.
    if (!m_options.initialLink.isEmpty()) m_hostChannel.setInitialLink(m_options.initialLink.toStdString());
}

// A root is window 0 and has m_router and m_mainLink but no m_link. The methods below tell root
// from child by which of these pointers is set.
std::unique_ptr<HostRuntime> HostRuntime::root(Options options) {
    std::unique_ptr<HostRuntime> runtime(new HostRuntime(std::move(options), 0));
    runtime->m_router = std::make_unique<WindowRouter>(runtime->m_options.program, runtime->m_options.childFlags,
                                                       runtime->m_local);
    runtime->m_mainLink = std::make_unique<MainWindowLink>(runtime->m_local);
    return runtime;
}

std::unique_ptr<HostRuntime> HostRuntime::child(Options options, int descriptor, std::int64_t windowId) {
    std::unique_ptr<HostRuntime> runtime(new HostRuntime(std::move(options), windowId));
    // The lambda needs the bare pointer: the unique_ptr is moved out on return, while the object
    // it owns stays in place.
    HostRuntime *self = runtime.get();
    runtime->m_link = std::make_unique<RootLink>(descriptor, windowId, runtime->m_local, [self] { self->endProcess(); });
    return runtime;
}

HostRuntime::~HostRuntime() {
    // Cleared first, so that table calls made while the members below are torn down find no
    // runtime.
    if (g_current == this) g_current = nullptr;
    m_router.reset();  // ends the children first: they may still be talking to this window
    m_link.reset();
    m_mainLink.reset();
    // The map is taken out before its functions run, because one of them may start another call
    // and so change m_unanswered during the loop. Calls answered during the resets above have
    // already left the map and are not answered again.
    auto unanswered = std::exchange(m_unanswered, {});
    for (auto &[call, done] : unanswered) done(std::unexpected(std::string("the host ended before it answered")));
}

// Files `done` under a call number and returns a function that knows just that number. Whichever
// comes first, the answer or the destructor, takes the entry out; an answer that finds no entry is
// ignored.
ReplyFn HostRuntime::answeredOnce(ReplyFn done) {
    const std::uint64_t call = m_nextCall++;
    m_unanswered.emplace(call, std::move(done));
    // Held only by what this runtime owns, so it never outlives the runtime.
    return [this, call](Reply reply) {
        const auto it = m_unanswered.find(call);
        if (it == m_unanswered.end()) return;
        ReplyFn answer = std::move(it->second);
        // Erased before the call: the answer may start a new call, which adds to the same map.
        m_unanswered.erase(it);
        answer(std::move(reply));
    };
}

void HostRuntime::setCurrent(HostRuntime *runtime) { g_current = runtime; }

// The work runs from the event loop even when posted from the runtime's own thread, so callers
// return before it starts. Qt drops work still queued when this object is destroyed.
void HostRuntime::later(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void HostRuntime::raise(std::string event) {
    later([this, event = std::move(event)] {
        if (m_eventHandler) m_eventHandler(event);
    });
}

// The link is queued before the event is raised, so a handler that asks for it finds it. When two
// links come in quick succession, the first ask may return both and the ask after the second event
// an empty list.
void HostRuntime::receiveLink(std::string link) {
    m_hostChannel.queueLink(std::move(link));
    raise("link");
}

void HostRuntime::send(Request request, ReplyFn done) {
    // answeredOnce() runs now and not inside the queued work, so that a request dropped with the
    // queue is still answered by the destructor.
    later([this, request = std::move(request), done = answeredOnce(std::move(done))]() mutable {
        if (m_router) m_router->send(std::move(request), std::move(done));
        else m_link->send(std::move(request), std::move(done));
    });
}

void HostRuntime::createWindow(std::string argument, ReplyFn done) {
    // The argument travels as one JSON string and is not parsed here: the text {"a":1} stays a
    // text and does not become an object.
    send({RequestKind::Create, 0, m_windowId, {}, Json(std::move(argument))}, std::move(done));
}

void HostRuntime::invokeWindowMethod(std::int64_t target, std::string method, Json argument, ReplyFn done) {
    send({RequestKind::Invoke, target, m_windowId, std::move(method), std::move(argument)}, std::move(done));
}

void HostRuntime::controlWindow(std::int64_t target, std::string command, Json argument, ReplyFn done) {
    // Recorded when asked for, before the outcome is known, so commands that fail are in the
    // journal too. The command is copied here because the next line moves it away.
    m_controlJournal.push_back({target, command});
    send({RequestKind::Control, target, m_windowId, std::move(command), std::move(argument)}, std::move(done));
}

void HostRuntime::invokeHostMethod(std::string channel, std::string method, Json argument, ReplyFn done) {
    later([this, channel = std::move(channel), method = std::move(method), argument = std::move(argument),
           done = answeredOnce(std::move(done))] {
        // Caught before the host channel, which has no link to other windows and would answer that
        // it has no such method.
        if (channel == kHostChannel && method == "callMainWindow") return callMainWindow(argument, done);
        m_hostChannel.invoke(channel, method, argument, done);
    });
}

// A child sends an ordinary invoke to window 0 over its root link, and a root goes through
// m_mainLink. A missing "argument" is passed on as null.
void HostRuntime::callMainWindow(const Json &argument, ReplyFn done) {
    if (!argument.is_object() || !argument.contains("method") || !argument["method"].is_string())
        return done(std::unexpected(std::string("callMainWindow: the argument must be {\"method\": text, \"argument\"}")));
    std::string method = argument["method"].get<std::string>();
    Json value = argument.contains("argument") ? argument["argument"] : Json();
    if (m_link) return m_link->send({RequestKind::Invoke, 0, m_windowId, std::move(method), std::move(value)}, std::move(done));
    m_mainLink->call(std::move(method), std::move(value), std::move(done));
}

void HostRuntime::replyWindowMethod(std::uint64_t callId, Reply reply) {
    later([this, callId, reply = std::move(reply)]() mutable { m_local.reply(callId, std::move(reply)); });
}

void HostRuntime::setWindowMethodHandler(LocalWindow::MethodHandler handler) {
    m_local.setMethodHandler(std::move(handler));
}

void HostRuntime::setWindowEventHandler(std::function<void(const std::string &)> handler) {
    m_eventHandler = std::move(handler);
}

// More than one path leads here, such as "terminate", the quit timer and the root link, so
// m_ending keeps the screenshots and the exit to one time. The pictures are taken while the
// windows still exist. The exit only makes the event loop return; runHost() does the teardown.
void HostRuntime::endProcess() {
    if (m_ending) return;
    m_ending = true;
    if (!m_options.screenshotDir.isEmpty()) saveScreenshots(m_options.screenshotDir);
    QCoreApplication::exit(0);
}

void HostRuntime::flush() {
    if (m_link) m_link->flush();
}

namespace {

// Wraps a C callback as a reply function. Success passes 1 and the value as JSON text, so the text
// dark arrives with its quotes; failure passes 0 and the bare message. The text lives only during
// the callback, which must copy what it keeps. A null callback drops the answer.
ReplyFn toReplyFn(harbinet_host_done done, void *context) {
    return [done, context](Reply reply) {
        if (!done) return;
        const std::string text = reply ? toText(*reply) : reply.error();
        done(context, reply ? 1 : 0, text.c_str());
    };
}

// A null pointer means no argument and becomes JSON null, while text that does not parse is an
// error.
std::expected<Json, std::string> parseArgument(const char *text) {
    if (!text) return Json();
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("the argument is not JSON"));
    return json;
}

// Runs `call` with the process's runtime and the parsed argument; a failure before
// that is still answered later, as every answer is.
template <class Call>
void withRuntime(const char *argumentJson, harbinet_host_done done, void *context, Call call) {
    ReplyFn reply = toReplyFn(done, context);
    auto argument = parseArgument(argumentJson);
    if (!g_current || !argument) {
        // The message is copied because the timer fires after this function has returned and
        // `argument` is gone. A missing runtime is reported ahead of a bad argument.
        const std::string why = g_current ? argument.error() : "the host is not running";
        QTimer::singleShot(0, qApp, [reply, why] { reply(std::unexpected(why)); });
        return;
    }
    call(*g_current, std::move(*argument), std::move(reply));
}

std::string textOf(const char *text) { return text ? text : ""; }

void apiCreateWindow(const char *argumentText, harbinet_host_done done, void *context) {
    // Passes null as the JSON to parse, because a window argument is free text and need not be
    // JSON. Capturing by reference works since withRuntime() runs the lambda before it returns.
    withRuntime(nullptr, done, context, [&](HostRuntime &runtime, Json, ReplyFn reply) {
        runtime.createWindow(textOf(argumentText), std::move(reply));
    });
}

void apiInvokeWindowMethod(int64_t windowId, const char *method, const char *argumentJson, harbinet_host_done done,
                           void *context) {
    withRuntime(argumentJson, done, context, [&](HostRuntime &runtime, Json argument, ReplyFn reply) {
        runtime.invokeWindowMethod(windowId, textOf(method), std::move(argument), std::move(reply));
    });
}

// Without a current runtime the handler is dropped without notice, so it has to be set after
// setCurrent(). A null handler removes the one in place.
void apiSetWindowMethodHandler(harbinet_host_method_handler handler, void *context) {
    if (!g_current) return;
    if (!handler) return g_current->setWindowMethodHandler({});
    g_current->setWindowMethodHandler(
        [handler, context](std::uint64_t callId, std::int64_t from, const std::string &method, const Json &argument) {
            // Both texts are temporaries that end with this call, so the handler must copy what it
            // needs for a later reply.
            handler(context, callId, from, method.c_str(), toText(argument).c_str());
        });
}

// With `ok` zero the text is a plain error message, otherwise it is JSON, and null stands for a
// null value. A success whose text does not parse is turned into an error, so that the call is
// still answered.
void apiReplyWindowMethod(uint64_t callId, int ok, const char *text) {
    if (!g_current) return;
    if (!ok) return g_current->replyWindowMethod(callId, std::unexpected(textOf(text)));
    auto value = parseArgument(text);
    if (!value) return g_current->replyWindowMethod(callId, std::unexpected(std::string("the reply is not JSON")));
    g_current->replyWindowMethod(callId, std::move(*value));
}

void apiControlWindow(int64_t windowId, const char *command, const char *argumentJson, harbinet_host_done done,
                      void *context) {
    withRuntime(argumentJson, done, context, [&](HostRuntime &runtime, Json argument, ReplyFn reply) {
        runtime.controlWindow(windowId, textOf(command), std::move(argument), std::move(reply));
    });
}

void apiSetWindowEventHandler(harbinet_host_event_handler handler, void *context) {
    if (!g_current) return;
    if (!handler) return g_current->setWindowEventHandler({});
    g_current->setWindowEventHandler([handler, context](const std::string &event) { handler(context, event.c_str()); });
}

void apiInvokeHostMethod(const char *channel, const char *method, const char *argumentJson, harbinet_host_done done,
                         void *context) {
    withRuntime(argumentJson, done, context, [&](HostRuntime &runtime, Json argument, ReplyFn reply) {
        runtime.invokeHostMethod(textOf(channel), textOf(method), std::move(argument), std::move(reply));
    });
}

const char *apiDeviceInfo(const char *key) { return g_current && key ? g_current->deviceInfo(key) : nullptr; }

// For the two numbers -1 means not given, since 0 is a usable value for both: quit as soon as the
// loop runs, or descriptor 0.
struct HostFlags {
    QString screenshotDir;
    QString openLink;
    int quitAfterMs = -1;
    int windowChannel = -1;
    // Window arguments of windows the root opens at start, as App's main window would.
    std::vector<std::string> openWindows;
    std::vector<std::string> appArgs;
};

// Host flags must come first. Parsing stops at the first argument that is not a host flag, or at a
// host flag without a value, and everything from there on goes to the app: "--quit-after-ms 500
// --foo --open-link x" sets the timer and passes on "--foo", "--open-link" and "x".
HostFlags parseFlags(int argc, char **argv) {
    HostFlags flags;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshot-dir" && i + 1 < argc) flags.screenshotDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--open-link" && i + 1 < argc) flags.openLink = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--quit-after-ms" && i + 1 < argc) flags.quitAfterMs = std::atoi(argv[++i]);
        else if (arg == "--window-channel" && i + 1 < argc) flags.windowChannel = std::atoi(argv[++i]);
        else if (arg == "--open-window" && i + 1 < argc) flags.openWindows.emplace_back(argv[++i]);
        else break;
    }
    for (; i < argc; ++i) flags.appArgs.emplace_back(argv[i]);
    return flags;
}

// Window arguments given on the command line are visible to every user of the machine, so
// the ones that would carry a secret are refused: those travel only on the window channel.
bool carriesSecret(const std::string &argument) {
    // Text that is not a JSON object gives an empty record, and so false. A member counts by its
    // name at the top level, whatever its value.
    const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(argument)).object();
    for (const char *member : {"password", "connToken", "switch_uuid"})
        if (record.contains(QLatin1String(member))) return true;
    return false;
}

// Blocks until the root has sent the first frame, which must happen before RootLink takes the
// descriptor over. The read takes exactly one frame, so what follows it stays in the socket for
// the link.
std::expected<StartFrame, std::string> readStart(int descriptor) {
    auto json = readFrameBlocking(descriptor);
    if (!json) return std::unexpected(json.error());
    auto frame = decodeFrame(*json);
    if (!frame) return std::unexpected(frame.error());
    if (frame->type != Frame::Type::Start) return std::unexpected(std::string("the first frame is not a start frame"));
    return frame->start;
}

}  // namespace

int runHost(int argc, char **argv, const std::function<AppMain()> &loadApp) {
    std::signal(SIGPIPE, SIG_IGN);  // a window that ended must not end the one writing to it
    QApplication application(argc, argv);
    // A window's process ends through its host: when its window closes, when it is told
    // to terminate, or when its root ends; never because Qt saw no visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    const HostFlags flags = parseFlags(argc, argv);
    for (const std::string &argument : flags.openWindows) {
        if (carriesSecret(argument)) {
            std::fprintf(stderr, "host: --open-window refuses a password, connToken or switch_uuid on the command line\n");
            return 2;
        }
    }

    HostRuntime::Options options{QCoreApplication::applicationFilePath(), {}, flags.screenshotDir, {}};
    // Children get the same directory, so each process saves its own windows there.
    if (!flags.screenshotDir.isEmpty()) options.childFlags = {QStringLiteral("--screenshot-dir"), flags.screenshotDir};

    std::unique_ptr<HostRuntime> runtime;
    std::vector<std::string> appArgs{argv[0]};
    // The window channel decides the role: with it the process is a child window, without it a
    // root.
    if (flags.windowChannel >= 0) {
        auto start = readStart(flags.windowChannel);
        if (!start) {
            std::fprintf(stderr, "host: no start frame on the window channel: %s\n", start.error().c_str());
            return 1;
        }
        // Only this process speaks for its window: nothing it starts inherits the channel.
        ::fcntl(flags.windowChannel, F_SETFD, FD_CLOEXEC);
        runtime = HostRuntime::child(options, flags.windowChannel, start->windowId);
        // For window 3 the app sees its program name, "multi_window", "3" and the window argument.
        // Other arguments from the command line are not passed on in a child.
        appArgs.insert(appArgs.end(), {"multi_window", std::to_string(start->windowId), start->argument});
    } else {
        options.initialLink = flags.openLink;
        runtime = HostRuntime::root(options);
        appArgs.insert(appArgs.end(), flags.appArgs.begin(), flags.appArgs.end());
    }
    HostRuntime::setCurrent(runtime.get());

    const AppMain entry = loadApp();
    if (!entry) return 1;
    // The pointers lead into appArgs, which must not change from here on. No null pointer closes
    // the list, so the app has to go by the count.
    std::vector<const char *> appArgv;
    for (const std::string &arg : appArgs) appArgv.push_back(arg.c_str());
    // A result of 0 means the app is set up and the event loop should run; another value ends the
    // process with it.
    if (const int rc = entry(static_cast<int>(appArgv.size()), appArgv.data()); rc != 0) return rc;

    if (flags.windowChannel < 0) {
        for (const std::string &argument : flags.openWindows) {
            // This only queues the request. The window is asked for once the event loop below
            // runs.
            runtime->createWindow(argument, [argument](const Reply &reply) {
                if (!reply) std::fprintf(stderr, "host: cannot open the window %s: %s\n", argument.c_str(), reply.error().c_str());
            });
        }
    }
    if (flags.quitAfterMs >= 0)
        QTimer::singleShot(flags.quitAfterMs, runtime.get(), [&runtime] { runtime->endProcess(); });
    const int rc = QApplication::exec();
    // The order matters: closing a frame channel aborts its socket and loses what is still queued,
    // so the last replies are written first. The runtime then goes while the QApplication still
    // exists.
    runtime->flush();
    runtime.reset();
    return rc;
}

}  // namespace host

extern "C" __attribute__((visibility("default"))) const HarbinetHostApi *harbinet_host_api(void) {
    // The values are matched by position, so their order must follow the fields of
    // HarbinetHostApi. The table is static, so the pointer stays valid after the call.
    static const HarbinetHostApi table{
        HARBINET_HOST_API_VERSION, host::apiCreateWindow,  host::apiInvokeWindowMethod, host::apiSetWindowMethodHandler,
        host::apiReplyWindowMethod, host::apiControlWindow, host::apiSetWindowEventHandler, host::apiInvokeHostMethod,
        host::apiDeviceInfo,
    };
    return &table;
}
