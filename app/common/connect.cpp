/*
 * Opens sessions for peer IDs entered in the app and for links or command arguments from outside.
 * Connector::connect checks the login and the ID, has the core resolve the ID, and then opens the
 * session in the main window or sends the request there as a JSON record. A link is split by
 * UriLink::parse, turned into command arguments by urlLinkToCmdArgs and read by handleUriLink,
 * which queues the opening. Both ways hang on the connector's m_later: its end drops a queued
 * opening and makes a waiting connect stop.
 */
#include "app/common/connect.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <array>

#include "app/consts/window_identity.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/alive.h"
#include "app/utils/log_redaction.h"

namespace {

Q_LOGGING_CATEGORY(lcConnect, "app.connect")

using Json = nlohmann::ordered_json;

// Link authorities that become an option of the same name: "connect" gives "--connect". A new
// entry also needs a row in kActions of handleUriLink, which skips options it does not know.
constexpr std::array kLinkActions{"connect",    "play", "file-transfer", "view-camera",
                                  "port-forward", "rdp",  "terminal",      "terminal-admin"};

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

bool isMainWindow() { return thisDesktopType() == DesktopType::main; }

// Takes out plain spaces everywhere, not only at the ends: "123 456 789" becomes "123456789".
QString withoutBlanks(QString text) {
    text.remove(u' ');
    return text;
}

Json textOrNull(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

// A missing key, a null and a value of another type all give none, so a none written by textOrNull
// comes back as none.
std::optional<QString> optionalText(const Json &record, const char *key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Owns copies of its texts, because the session is opened only after handleUriLink has returned.
struct LinkSession {
    UriLinkType type;
    QString target;
    std::optional<QString> password;
    std::optional<QString> switchUuid;
    std::optional<bool> forceRelay;
};

// Not a coroutine itself: it hands on the manager's task. The session is passed by reference and
// has to live until that task is done, which openLinkSession's frame ensures.
QCoro::Task<HostResult<MultiWindowCallResult>> openLink(HarbinetMultiWindowManager *manager, const LinkSession &s) {
    using enum UriLinkType;
    // The nullopt stands in the place of the shared-password flag, so that the switch UUID reaches
    // its own parameter.
    if (s.type == remoteDesktop)
        return manager->newRemoteDesktop(s.target, s.forceRelay, s.password, std::nullopt, s.switchUuid);
    if (s.type == fileTransfer) return manager->newFileTransfer(s.target, {.password = s.password, .forceRelay = s.forceRelay});
    if (s.type == viewCamera) return manager->newViewCamera(s.target, s.forceRelay, s.password);
    if (s.type == terminal) return manager->newTerminal(s.target, s.forceRelay, s.password);
    // Only port forwarding and RDP are left here; both use the same call and differ in the flag.
    return manager->newPortForward(s.target, s.type == rdp, s.forceRelay, s.password);
}

// Takes the session by value, so it stays in the coroutine frame when the timer's lambda is gone.
// By now the link has been reported as handled, so a failure can only be logged.
QCoro::Task<> openLinkSession(HarbinetMultiWindowManager *manager, LinkSession s) {
    const HostResult<MultiWindowCallResult> opened = co_await openLink(manager, s);
    if (!opened) qCWarning(lcConnect).noquote() << "Failed to open the session of a link:" << opened.error();
}

}  // namespace

void setEnvTerminalAdmin(WindowCore &core) {
    const auto set = core.setTerminalAdminEnv(QStringLiteral("Y"));
    if (!set) qCWarning(lcConnect).noquote() << "main_set_env failed: " + set.error();
}

void setEnvTerminalAdmin(bridge::HarbinetImpl &core) {
    const auto set = core.mainSetEnv(QStringLiteral("Y"));
    if (!set) qCWarning(lcConnect).noquote() << "main_set_env failed: " + set.error().toString();
}

Json ConnectRequest::toRecord(const QString &peerId) const {
    Json record = Json::object();
    record["id"] = peerId.toStdString();
    record["isFileTransfer"] = isFileTransfer;
    record["isViewCamera"] = isViewCamera;
    record["isTerminal"] = isTerminal;
    record["isTcpTunneling"] = isTcpTunneling;
    record["isRDP"] = false;
    record["password"] = textOrNull(password);
    record["isSharedPassword"] = isSharedPassword ? Json(*isSharedPassword) : Json(nullptr);
    // The record knows only true and false here: a request without a choice comes out of
    // fromRecord with false, not none.
    record["forceRelay"] = forceRelay.value_or(false);
    record["connToken"] = textOrNull(connToken);
    return record;
}

// Never fails: missing or mistyped flags become false and such texts none. The peer ID in the
// record is not part of the request and is not read.
ConnectRequest ConnectRequest::fromRecord(const Json &record) {
    ConnectRequest request;
    request.isFileTransfer = flag(record, "isFileTransfer");
    request.isViewCamera = flag(record, "isViewCamera");
    request.isTerminal = flag(record, "isTerminal");
    request.isTcpTunneling = flag(record, "isTcpTunneling");
    request.isRDP = flag(record, "isRDP");
    request.password = optionalText(record, "password");
    if (const auto it = record.find("forceRelay"); it != record.end() && it->is_boolean()) request.forceRelay = it->get<bool>();
    request.connToken = optionalText(record, "connToken");
    return request;
}

std::optional<UriLink> UriLink::parse(const QString &text) {
    static const QRegularExpression kLink(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.-]*):(?://([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#.*)?$)"));
    const QRegularExpressionMatch m = kLink.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // Percent codes are decoded only after the split, so an encoded "/" or "?" cannot move the
    // border between the parts.
    UriLink link{m.captured(1).toLower(), QUrl::fromPercentEncoding(m.captured(2).toUtf8()),
                 QUrl::fromPercentEncoding(m.captured(3).toUtf8()), {}};
    if (m.hasCaptured(4)) link.query = QUrlQuery(m.captured(4)).queryItems(QUrl::FullyDecoded);
    return link;
}

// Three outcomes: none for a link that is refused, an empty list for a link that only brings the
// main window to the front, else the option, its target and the extras.
std::optional<QStringList> urlLinkToCmdArgs(const UriLink &uri) {
    const QString &authority = uri.authority;
    const QString &path = uri.path;
    QString option;
    QString target;
    bool found = false;
    if (authority.isEmpty() && std::ranges::all_of(path, [](QChar c) { return c == u'/'; })) return QStringList();
    if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
        option = QStringLiteral("--connect");
        // Skips the five characters of "/new/", so "/new/123" leaves "123".
        target = path.mid(5);
        found = true;
    } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
        // Refused before the last branch is reached, where "password" without a path would pass as
        // a peer ID.
        return std::nullopt;
    } else if (std::ranges::any_of(kLinkActions, [&](const char *a) { return authority == QLatin1String(a); })) {
        // An empty path or a lone "/" names no peer.
        if (path.size() < 2) return std::nullopt;
        option = QStringLiteral("--") + authority;
        target = path.mid(1);
        found = true;
    } else if (authority.size() < 3) {
        return std::nullopt;
    } else if (path.size() < 2 || path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"))) {
        // The authority itself is the peer ID. A "/r" or "/r@..." behind it stays part of the
        // target, as in "123456789/r", while a lone "/" is dropped.
        option = QStringLiteral("--connect");
        target = path.size() > 1 ? authority + path : authority;
        found = true;
    } else {
        return std::nullopt;
    }

    QMap<QString, QString> query;
    // Names are matched in lower case and values keep theirs. When a name occurs twice, the last
    // value wins.
    for (const auto &[key, value] : uri.query) query.insert(key.toLower(), value);
    // The key travels inside the target, as "123?key=abc", and not as an option of its own.
    if (found && query.contains(QStringLiteral("key"))) target += QStringLiteral("?key=") + query.value(QStringLiteral("key"));
    if (option.isEmpty() || target.isEmpty()) return std::nullopt;
    QStringList args{option, target};
    if (query.contains(QStringLiteral("password"))) args << QStringLiteral("--password") << query.value(QStringLiteral("password"));
    if (query.contains(QStringLiteral("switch_uuid")))
        args << QStringLiteral("--switch_uuid") << query.value(QStringLiteral("switch_uuid"));
    // The name alone counts; its value is not looked at.
    if (query.contains(QStringLiteral("relay"))) args << QStringLiteral("--relay");
    return args;
}

Connector::Connector(HarbinetMultiWindowManager &manager, WindowCore &core, ConnectWindow window)
    : m_manager(manager), m_core(core), m_window(std::move(window)) {}

// Success does not mean that a session opened: an empty ID, a failed login check, the own ID and a
// closed window also end without an error. Errors come from the core's answer and from opening or
// sending.
QCoro::Task<HostResult<void>> Connector::connect(QPointer<QWidget> context, QString peerId, ConnectRequest request) {
    if (peerId.isEmpty()) co_return HostResult<void>();
    // The connector lives in its window's context, which may close while the core answers.
    const Alive alive(&m_later);
    if (isMainWindow() && m_window.isLogin && m_window.isLogin() && m_window.checkLoginSession) {
        const bool checked = co_await m_window.checkLoginSession();
        if (!alive || !checked) co_return HostResult<void>();
    }
    peerId = withoutBlanks(peerId);
    const QString ownId = m_window.ownId ? withoutBlanks(m_window.ownId()) : QString();
    // Both IDs are compared without spaces, so the own ID is also recognised when typed in groups.
    if (!ownId.isEmpty() && ownId == peerId) {
        if (m_window.showToast) m_window.showToast(kCannotConnectToSelf);
        co_return HostResult<void>();
    }
    if (isMainWindow() && m_window.showPeerId) m_window.showPeerId(peerId);

    const QString typed = withoutBlanks(peerId);
    WindowCoreResult<QString> bare = co_await m_core.mainHandleRelayId(typed);
    if (!alive) co_return HostResult<void>();
    if (!bare) co_return std::unexpected(bare.error());
    peerId = *bare;
    // An ID that the core hands back changed asks for the relay: if "123456789/r" comes back as
    // "123456789", the two differ. The spaces had to go before, or they would count as a change.
    if (peerId != typed) request.forceRelay = true;
    request.isRDP = false;

    if (isMainWindow()) {
        HostResult<void> opened = co_await connectMainDesktop(peerId, request);
        if (!opened) co_return opened;
    } else {
        // Other windows do not open sessions themselves; the main window gets the request as a
        // record.
        HostResult<MultiWindowCallResult> sent =
            co_await m_manager.call(WindowType::Main, QStringLiteral("connect"), request.toRecord(peerId));
        if (!sent) co_return std::unexpected(sent.error());
    }
    // Both are checked again after the wait, since the widget can go without the connector. Focus
    // is taken only from a child, not from the context widget itself.
    if (alive && context) {
        QWidget *focused = context->focusWidget();
        if (focused && focused != context) focused->clearFocus();
    }
    co_return HostResult<void>();
}

// The first flag that is set decides, in the order of the branches; a request without any flag
// opens a remote desktop.
QCoro::Task<HostResult<void>> Connector::connectMainDesktop(QString peerId, ConnectRequest r) {
    HostResult<MultiWindowCallResult> opened;
    // Named, not braced in the co_await: GCC 12 destroys such a temporary twice.
    const HarbinetMultiWindowManager::FileTransferArgs fileTransfer{
        .password = r.password, .isSharedPassword = r.isSharedPassword, .forceRelay = r.forceRelay, .connToken = r.connToken};
    if (r.isFileTransfer)
        opened = co_await m_manager.newFileTransfer(peerId, fileTransfer);
    else if (r.isViewCamera)
        opened = co_await m_manager.newViewCamera(peerId, r.forceRelay, r.password, r.isSharedPassword, r.connToken);
    else if (r.isTcpTunneling || r.isRDP)
        opened = co_await m_manager.newPortForward(peerId, r.isRDP, r.forceRelay, r.password, r.isSharedPassword, r.connToken);
    else if (r.isTerminal)
        opened = co_await m_manager.newTerminal(peerId, r.forceRelay, r.password, r.isSharedPassword, r.connToken);
    else
        opened = co_await m_manager.newRemoteDesktop(peerId, r.forceRelay, r.password, r.isSharedPassword);
    if (!opened) co_return std::unexpected(opened.error());
    co_return HostResult<void>();
}

// Command arguments go before `uri`, and `uri` before the text. True means that the link was
// taken, not that its session opened, because the opening is queued.
bool Connector::handleUriLink(QStringList cmdArgs, std::optional<UriLink> uri, QString uriString) {
    std::optional<QStringList> args;
    // When the core cannot name the prefix it stays empty, and the first argument is then not
    // treated as a link.
    const QString prefix = m_core.mainUriPrefixSync().value_or(QString());
    if (cmdArgs.isEmpty()) {
        if (uri) args = urlLinkToCmdArgs(*uri);
        else if (const auto parsed = UriLink::parse(uriString)) args = urlLinkToCmdArgs(*parsed);
    } else if (const auto parsed = UriLink::parse(cmdArgs.first()); !prefix.isEmpty() && cmdArgs.first().startsWith(prefix) && parsed) {
        args = urlLinkToCmdArgs(*parsed);
    } else {
        args = cmdArgs;
    }
    if (!args) return false;
    if (args->isEmpty()) {
        if (m_bringMainToFront) m_bringMainToFront();
        return true;
    }

    std::optional<UriLinkType> action;
    QString target;
    std::optional<QString> password;
    std::optional<QString> switchUuid;
    std::optional<bool> forceRelay;
    struct Action {
        const char *option;
        UriLinkType type;
    };
    static constexpr Action kActions[] = {
        {"--connect", UriLinkType::remoteDesktop},   {"--play", UriLinkType::remoteDesktop},
        {"--file-transfer", UriLinkType::fileTransfer}, {"--view-camera", UriLinkType::viewCamera},
        {"--port-forward", UriLinkType::portForward},  {"--rdp", UriLinkType::rdp},
        {"--terminal", UriLinkType::terminal},         {"--terminal-admin", UriLinkType::terminal},
    };
    // Reads options in pairs: for "--connect 123 --relay" the first step takes "123" as the target
    // and the next one meets "--relay". Taking a value moves the index past it, so a password that
    // looks like an option is not read as one. With several actions the last one wins.
    for (qsizetype i = 0; i < args->size(); ++i) {
        const QString &arg = (*args)[i];
        const bool hasValue = i + 1 < args->size();
        // Comes before the check for a value, because it needs none and may stand last.
        if (arg == QLatin1String("--relay")) {
            forceRelay = true;
            continue;
        }
        if (!hasValue) continue;  // an option that needs a value but stands last
        if (arg == QLatin1String("--password")) {
            password = (*args)[++i];
            continue;
        }
        if (arg == QLatin1String("--switch_uuid")) {
            switchUuid = (*args)[++i];
            continue;
        }
        const auto known = std::ranges::find_if(kActions, [&](const Action &a) { return arg == QLatin1String(a.option); });
        if (known == std::end(kActions)) continue;
        // The terminal opens elevated from the core's environment, which stays set.
        if (arg == QLatin1String("--terminal-admin")) setEnvTerminalAdmin(m_core);
        action = known->type;
        target = (*args)[++i];
    }
    if (!action || target.isEmpty()) return false;

    LinkSession session{*action, target, password, switchUuid, forceRelay};
    HarbinetMultiWindowManager *manager = &m_manager;
    // Opens from the event loop, after the caller has its answer. The lambda holds the manager and
    // a copy of the session, not the connector, so an opening already under way does not use the
    // connector.
    QTimer::singleShot(0, &m_later, [manager, session] { openLinkSession(manager, session); });
    return true;
}

bool Connector::initUniLinks(std::optional<QString> initialLink) {
    qCDebug(lcConnect).noquote() << "initialLink:" << (initialLink ? redactLink(*initialLink) : QStringLiteral("null"));
    if (!initialLink || initialLink->isEmpty()) return false;
    const std::optional<UriLink> uri = UriLink::parse(*initialLink);
    if (!uri) {
        qCDebug(lcConnect).noquote() << "initUniLinks: not a link:" << redactLink(*initialLink);
        return false;
    }
    return handleUriLink({}, uri);
}

// The receiver is the source, so the link connection does not end with the connector, although its
// lambda uses it. The caller has to cut the returned connection before the connector goes.
QMetaObject::Connection Connector::listenUniLinks(UniLinkSource &source, bool handleByUi) {
    QObject::connect(&source, &UniLinkSource::failed, &source,
                     [](const QString &error) { qCDebug(lcConnect).noquote() << "uni links error:" << error; });
    return QObject::connect(&source, &UniLinkSource::linkReceived, &source, [this, handleByUi](const QString &link) {
        qCDebug(lcConnect).noquote() << "uni links:" << redactLink(link) << "handleByUi:" << handleByUi;
        // Only the log line is redacted; the link is passed on whole, as it may carry a password
        // that the session needs.
        if (handleByUi) handleUriLink({}, std::nullopt, link);
        else m_core.sendUrlScheme(link);
    });
}
