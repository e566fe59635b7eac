/*
 * Runs one peer's port-forward session behind a tab and draws either its tunnel table or its
 * remote desktop button. The constructor starts the session, registers it and then builds the
 * widgets; the destructor hands the session to a coroutine that outlives the page and closes it.
 * The table is never edited in place: an add or a removal goes to the core, then the peer's record
 * is read again, parsed by portForwardsOf and drawn afresh by showTunnels. Core calls are awaited,
 * so code that touches the page after a wait first checks that the page still exists.
 */
#include "app/desktop/pages/port_forward_page.h"

#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPortForward, "app.port_forward")

using Json = nlohmann::ordered_json;

// One alternative per digit count, the five-digit ones split so that they stop at 65535: 65535
// matches 6553[0-5], while 65536 matches none. A leading zero fits no alternative either, so 080
// is refused though 0 alone passes.
const QRegularExpression kPort(QStringLiteral(
    R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));

// The session as it is closed: kept until its close has run.
struct ClosingPortForwardBundle {
    // A shared owner of the session, so that it lives on in the registry after the page has given
    // up its own reference.
    std::shared_ptr<FFI> ffi;
};

// Registering in the constructor and unregistering after the close must use the same tag, so both
// build it here: peer 42 gives pf_42.
QString registryTag(const QString &peerId) { return QStringLiteral("pf_") + peerId; }

// Removes only the entry this page registered: a tab for the same peer opened during the
// close has registered its own session under the same tag.
QCoro::Task<> disposePortForwardSession(std::shared_ptr<FFI> bundle, QString peerId, DependencyRegistry *registry) {
    // The raw pointer and the session's ID are taken before the next statement moves the bundle
    // away; after that only the registry's holder and this weak pointer lead to the session from
    // here.
    const QPointer<FFI> ffi(bundle.get());
    const QString tag = bundle->sessionId().toString(QUuid::WithoutBraces);
    // The holder is filed under the session's own ID and not the peer's, so two sessions of one
    // peer that close at the same time don't replace each other's holder.
    registry->put(std::make_shared<ClosingPortForwardBundle>(ClosingPortForwardBundle{std::move(bundle)}), tag);
    // Must be set up before the wait: both the session and the registry can be destroyed while the
    // close is running, and everything after it uses them.
    const Alive alive(ffi, registry);
    co_await ffi->close();
    if (!alive) co_return;  // the window went, and its registry with it
    ffi->dialogManager().dismissAll();
    // Compares sessions, not tags. If peer 42 was closed and opened again during the wait, pf_42
    // now leads to the new session, the pointers differ and the new entry stays.
    if (findSession(*registry, registryTag(peerId)) == ffi.data()) unregisterSession(*registry, registryTag(peerId));
    // Comes last because it drops the reference that kept the session for this coroutine; ffi must
    // not be used after it.
    registry->remove<ClosingPortForwardBundle>(tag);
}

// Plain text is forced because a QLabel otherwise guesses the format, and a remote host that looks
// like markup would be rendered instead of shown as it is. With points at 0 the label keeps its
// default font size.
QLabel *cell(const QString &text, int points = 0, QWidget *parent = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (points > 0) {
        QFont font = label->font();
        font.setPointSize(points);
        label->setFont(font);
    }
    return label;
}

QWidget *gap(int width) {
    auto *spacer = new QWidget;
    spacer->setFixedWidth(width);
    return spacer;
}

// As wide as the gap that the header and the data rows have in the same place, which keeps the
// columns in line.
QLabel *arrow(const QStyle &style) {
    auto *label = new QLabel;
    label->setFixedWidth(PortForwardPage::kGap);
    label->setPixmap(style.standardIcon(QStyle::SP_ArrowRight).pixmap(18, 18));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// Empty text is Intermediate so that a field can be cleared and typed anew; Invalid makes the line
// edit reject the keystroke. 0 is Acceptable here, and addTunnel turns it down for the local port
// only.
QValidator::State PortValidator::validate(QString &input, int &) const {
    if (input.isEmpty()) return Intermediate;
    return kPort.match(input).hasMatch() ? Acceptable : Invalid;
}

// All or nothing: one entry of the wrong form fails the whole list, so a caller never shows part
// of a table. An entry [8080, "localhost", 80] becomes local port 8080 forwarded to localhost:80,
// and an empty list is a valid result with no tunnels.
std::expected<QList<PortForward>, QString> portForwardsOf(const QString &peerRecord) {
    const Json record = parseBoundedJsonOrDiscarded<Json>(peerRecord.toStdString());
    if (!record.is_object()) return std::unexpected(QStringLiteral("the peer record is not an object"));
    const auto list = record.find("port_forwards");
    if (list == record.end() || !list->is_array()) return std::unexpected(QStringLiteral("the peer record has no port_forwards list"));
    QList<PortForward> tunnels;
    for (const Json &entry : *list) {
        // The checks run left to right, so the elements are looked at only once the entry is known
        // to be an array of three. A port written as 80.0 or "80" is no integer and fails.
        const bool sound = entry.is_array() && entry.size() == 3 && entry[0].is_number_integer() && entry[1].is_string() &&
                           entry[2].is_number_integer();
        if (!sound) return std::unexpected(QStringLiteral("a tunnel is not [int, text, int]: ") + QString::fromStdString(entry.dump()));
        // Read as 64 bits and range-checked before the narrowing to int; cast first, 4294967376
        // would commonly pass as port 80.
        const auto local = entry[0].get<int64_t>();
        const auto remote = entry[2].get<int64_t>();
        if (local < 0 || local > 65535 || remote < 0 || remote > 65535)
            return std::unexpected(QStringLiteral("a tunnel's port is outside 0 to 65535: ") + QString::fromStdString(entry.dump()));
        tunnels.append(PortForward{static_cast<int>(local), QString::fromStdString(entry[1].get<std::string>()), static_cast<int>(remote)});
    }
    return tunnels;
}

// The registry's address is taken in the initialiser list because the body moves the context into
// the session. The session must exist before build, which reads the peer's record through it.
PortForwardPage::PortForwardPage(PortForwardPageArgs args, SessionContext context, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_registry(*context.registry) {
    setObjectName(QStringLiteral("PortForwardPage"));
    m_ffi = std::make_shared<FFI>(std::move(context));
    SessionStart start;
    start.password = m_args.password;
    start.isSharedPassword = m_args.isSharedPassword;
    start.forceRelay = m_args.forceRelay;
    start.connToken = m_args.connToken;
    start.isPortForward = true;
    start.isRdp = m_args.isRDP;
    m_ffi->start(m_args.id, std::move(start));
    registerSession(m_registry, registryTag(m_args.id), m_ffi);
    qCDebug(lcPortForward).noquote() << "Port forward page init success with id " + m_args.id;

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kFrame, kFrame, kFrame, kFrame);
    m_column->setSpacing(0);
    build();
    // Queued because the tab page constructs this widget before it adds the tab, so a direct call
    // would name a tab that the controller doesn't have yet. With this as the context object, the
    // call is dropped if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_args.tabController && m_args.tabController->onSelected) m_args.tabController->onSelected(m_args.id);
        },
        Qt::QueuedConnection);
}

// The coroutine runs at once up to its first suspension, so the session is in the registry's
// holder before the destructor goes on. Dropping the task doesn't cancel it. It gets copies and
// the registry, nothing of the page itself.
PortForwardPage::~PortForwardPage() {
    auto disposing = disposePortForwardSession(std::move(m_ffi), m_args.id, &m_registry);
    Q_UNUSED(disposing);
}

// Null when the session's window doesn't offer session dialogs; callers have to expect that.
DialogSession *PortForwardPage::dialogSession() {
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&m_ffi->window());
    return dialogs ? &dialogs->dialogSession(*m_ffi) : nullptr;
}

QList<QWidget *> PortForwardPage::tunnelRows() const {
    QList<QWidget *> rows;
    for (const QPointer<QWidget> &row : m_tunnelRows)
        if (row) rows << row.data();
    return rows;
}

void PortForwardPage::build() {
    if (!m_args.isRDP) {
        // The table as the core keeps it now; shown from the first build on.
        const auto peer = m_ffi->context().hub->ffiBind().mainGetPeerSync(m_args.id);
        // Fills m_tunnels only, since there is no row layout yet; buildTunnel draws them later. A
        // failed read leaves the list empty and the page is still built.
        if (peer) {
            if (auto read = portForwardsOf(*peer)) m_tunnels = std::move(*read);
            else qCDebug(lcPortForward).noquote() << "refreshTunnelConfig: " + read.error();
        }
    }
    m_banner = buildPrompt();
    // The banner gets its parent here, before buildTunnel runs. showTunnels sets its visibility,
    // and showing a widget without a parent would open it as a window of its own.
    m_column->addWidget(m_banner);
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("portForwardPanel"));
    panel->setStyleSheet(QStringLiteral("#portForwardPanel { border: 1px solid #CCCCCC; }"));
    auto *inside = new QVBoxLayout(panel);
    inside->setContentsMargins(1, 1, 1, 1);
    inside->addWidget(m_args.isRDP ? buildRdp() : buildTunnel());
    m_column->addWidget(panel, 1);
    // Needed for the RDP page, which never goes through showTunnels while it is built.
    m_banner->setVisible(m_args.isRDP || !m_tunnels.isEmpty());
}

QWidget *PortForwardPage::buildPrompt() {
    auto *banner = new QFrame;
    banner->setObjectName(QStringLiteral("listeningBanner"));
    banner->setFixedHeight(kBannerHeight);
    // The style is tied to the object name so that it applies to the frame and isn't inherited by
    // the labels inside.
    banner->setStyleSheet(QStringLiteral("#listeningBanner { background: #007F00; }"));
    auto *texts = new QVBoxLayout(banner);
    texts->setContentsMargins(10, 2, 10, 2);
    texts->setSpacing(0);
    QLabel *listening = cell(translate(QStringLiteral("Listening ...")), 16);
    listening->setStyleSheet(QStringLiteral("color: white;"));
    QLabel *tip = cell(translate(QStringLiteral("not_close_tcp_tip")), 10);
    tip->setStyleSheet(QStringLiteral("color: #DDDDDD;"));
    texts->addWidget(listening);
    texts->addWidget(tip);
    return banner;
}

QLineEdit *PortForwardPage::buildTunnelInputCell(const QString &hint, bool port) {
    auto *field = new QLineEdit;
    field->setPlaceholderText(hint);
    if (port) field->setValidator(new PortValidator(field));
    return field;
}

QWidget *PortForwardPage::buildTunnelAddRow() {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("tunnelAddRow"));
    row->setFixedHeight(kRowHeight);
    auto *cells = new QHBoxLayout(row);
    m_localPort = buildTunnelInputCell({}, true);
    m_localPort->setObjectName(QStringLiteral("localPort"));
    m_remoteHost = buildTunnelInputCell(QStringLiteral("localhost"), false);
    m_remoteHost->setObjectName(QStringLiteral("remoteHost"));
    m_remotePort = buildTunnelInputCell({}, true);
    m_remotePort->setObjectName(QStringLiteral("remotePort"));
    m_add = new QPushButton(translate(QStringLiteral("Add")));
    m_add->setObjectName(QStringLiteral("addTunnel"));
    m_add->setFixedWidth(kActionWidth);
    connect(m_add, &QPushButton::clicked, this, [this] {
        auto adding = addTunnel();
        Q_UNUSED(adding);
    });
    cells->addWidget(m_localPort, 1);
    cells->addWidget(arrow(*style()));
    cells->addWidget(m_remoteHost, 1);
    cells->addWidget(m_remotePort, 1);
    cells->addWidget(m_add);
    return row;
}

QWidget *PortForwardPage::buildTunnelDataRow(const PortForward &tunnel, int index) {
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("tunnelRow"));
    row->setFixedHeight(kRowHeight);
    // Every other row shaded, the first one included.
    if (index % 2 == 0) {
        row->setAutoFillBackground(true);
        QPalette shaded = row->palette();
        shaded.setColor(QPalette::Window, MyTheme::isDark(this) ? QColor(0x20, 0x20, 0x20) : QColor(0xF4, 0xF5, 0xF6));
        row->setPalette(shaded);
    }
    auto *cells = new QHBoxLayout(row);
    cells->addWidget(cell(QString::number(tunnel.localPort), 20), 1);
    cells->addWidget(gap(kGap));
    cells->addWidget(cell(tunnel.remoteHost, 20), 1);
    cells->addWidget(cell(QString::number(tunnel.remotePort), 20), 1);
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("removeTunnel"));
    remove->setFixedWidth(kActionWidth);
    remove->setAutoRaise(true);
    remove->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // Copied out because the tunnel reference points into m_tunnels, which is replaced at each
    // refresh, while the button's handler runs later. The local port is what identifies a tunnel
    // to the core.
    const int port = tunnel.localPort;
    connect(remove, &QToolButton::clicked, this, [this, port] {
        auto removing = removeTunnel(port);
        Q_UNUSED(removing);
    });
    cells->addWidget(remove);
    return row;
}

QWidget *PortForwardPage::buildTunnel() {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tunnelTable"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto *header = new QWidget;
    header->setFixedHeight(kHeaderHeight);
    auto *titles = new QHBoxLayout(header);
    titles->setContentsMargins(9, 0, 9, 0);
    titles->addWidget(cell(translate(QStringLiteral("Local Port"))), 1);
    titles->addWidget(gap(kGap));
    titles->addWidget(cell(translate(QStringLiteral("Remote Host"))), 1);
    titles->addWidget(cell(translate(QStringLiteral("Remote Port"))), 1);
    QLabel *action = cell(translate(QStringLiteral("Action")));
    action->setFixedWidth(kActionWidth);
    titles->addWidget(action);
    list->addWidget(header);
    list->addWidget(buildTunnelAddRow());
    m_localPortNote = cell(translate(QStringLiteral("local_port_zero_tip")));
    m_localPortNote->setObjectName(QStringLiteral("localPortNote"));
    m_localPortNote->setWordWrap(true);
    m_localPortNote->setStyleSheet(QStringLiteral("color: #E04F5F; padding-left: 9px;"));
    m_localPortNote->hide();
    // The field exists only after buildTunnelAddRow, hence the order. textEdited fires for the
    // user's typing and not for clear() or setText(), so the note goes away when the user corrects
    // the port.
    connect(m_localPort, &QLineEdit::textEdited, m_localPortNote, &QWidget::hide);
    list->addWidget(m_localPortNote);
    // The rows have a layout of their own between the note and the stretch, so showTunnels can
    // replace them without touching the header or the add row.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    list->addLayout(m_rows);
    list->addStretch(1);
    scroll->setWidget(content);
    showTunnels(m_tunnels);
    return scroll;
}

// Takes the list by value because buildTunnel passes m_tunnels itself; moving a reference to it
// would assign the member to itself.
void PortForwardPage::showTunnels(QList<PortForward> tunnels) {
    m_tunnels = std::move(tunnels);
    for (const QPointer<QWidget> &row : m_tunnelRows)
        if (row) {
            // Hidden at once because the deletion waits for the event loop, and the old rows would
            // otherwise still take up space beside the new ones.
            row->hide();
            row->deleteLater();  // its own button may be what asked for the change
        }
    m_tunnelRows.clear();
    if (m_rows)
        for (qsizetype i = 0; i < m_tunnels.size(); ++i) {
            QWidget *row = buildTunnelDataRow(m_tunnels[i], static_cast<int>(i));
            m_rows->addWidget(row);
            m_tunnelRows.append(row);
        }
    if (m_banner) m_banner->setVisible(m_args.isRDP || !m_tunnels.isEmpty());
}

// Leaves the input fields and m_rows null. addTunnel and showTunnels test for that, so calling
// them on an RDP page does no harm to the view.
QWidget *PortForwardPage::buildRdp() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("rdpView"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto *header = new QWidget;
    header->setFixedHeight(kHeaderHeight);
    auto *titles = new QHBoxLayout(header);
    titles->addWidget(cell(translate(QStringLiteral("Local Port"))), 1);
    titles->addWidget(gap(kGap));
    titles->addWidget(cell(translate(QStringLiteral("Remote Host"))), 1);
    titles->addWidget(cell(translate(QStringLiteral("Remote Port"))), 1);
    list->addWidget(header);
    auto *row = new QWidget;
    row->setFixedHeight(kRowHeight);
    auto *cells = new QHBoxLayout(row);
    auto *button = new QPushButton(translate(QStringLiteral("New RDP")));
    button->setObjectName(QStringLiteral("newRdp"));
    button->setFixedWidth(kRdpButtonWidth);
    connect(button, &QPushButton::clicked, this, [this] {
        auto starting = newRdp();
        Q_UNUSED(starting);
    });
    cells->addWidget(button);
    cells->addWidget(arrow(*style()));
    cells->addWidget(cell(QStringLiteral("localhost"), 20), 1);
    cells->addWidget(cell(QStringLiteral("RDP"), 20), 1);
    list->addWidget(row);
    list->addStretch(1);
    return content;
}

// A record with an empty port_forwards list is a good read and empties the table; only a failed
// call or a malformed record leaves it alone.
void PortForwardPage::refreshTunnelConfig() {
    const auto peer = m_ffi->context().hub->ffiBind().mainGetPeerSync(m_args.id);
    if (!peer) {
        qCDebug(lcPortForward).noquote() << "refreshTunnelConfig: main_get_peer_sync failed: " + peer.error().toString();
        return;
    }
    auto read = portForwardsOf(*peer);
    if (!read) {
        qCDebug(lcPortForward).noquote() << "refreshTunnelConfig: " + read.error();
        return;
    }
    showTunnels(std::move(*read));
}

QCoro::Task<> PortForwardPage::addTunnel() {
    if (!m_localPort || !m_remoteHost || !m_remotePort) co_return;
    bool localOk = false;
    bool remoteOk = false;
    // Empty text fails the conversion, so an unfilled port field ends the add without a call to
    // the core.
    const int local = m_localPort->text().toInt(&localOk, 10);
    const int remote = m_remotePort->text().toInt(&remoteOk, 10);
    if (!localOk || !remoteOk) co_return;
    // Port 0 would listen on a port the system picks and nobody is told: the table would
    // show 0, and no connection could find the tunnel.
    if (local == 0) {
        if (m_localPortNote) m_localPortNote->show();
        co_return;
    }
    const QString typed = m_remoteHost->text();
    // Blank text is refused, while an empty field means localhost, as its placeholder says: ""
    // gives localhost, "  " adds nothing and " nas " gives nas.
    if (!typed.isEmpty() && typed.trimmed().isEmpty()) co_return;
    const QString host = typed.trimmed().isEmpty() ? QStringLiteral("localhost") : typed.trimmed();
    const QPointer<PortForwardPage> self(this);
    const auto added = co_await m_ffi->context().hub->ffiBind().sessionAddPortForward(m_ffi->sessionId(), local, host, remote);
    if (!self) co_return;
    if (!added) qCDebug(lcPortForward).noquote() << "session_add_port_forward failed: " + added.error().toString();
    m_localPort->clear();
    m_remoteHost->clear();
    m_remotePort->clear();
    // Reached after a failed add too, so the table shows what the core has kept and not what was
    // asked for.
    refreshTunnelConfig();
}

QCoro::Task<> PortForwardPage::removeTunnel(int localPort) {
    // The tab can be closed while the core works; without this check the refresh would run on a
    // destroyed page.
    const QPointer<PortForwardPage> self(this);
    const auto removed = co_await m_ffi->context().hub->ffiBind().sessionRemovePortForward(m_ffi->sessionId(), localPort);
    if (!self) co_return;
    if (!removed) qCDebug(lcPortForward).noquote() << "session_remove_port_forward failed: " + removed.error().toString();
    refreshTunnelConfig();
}

QCoro::Task<> PortForwardPage::newRdp() {
    // Nothing of the page is used after this wait, so unlike addTunnel it needs no check that the
    // page is still there.
    const auto started = co_await m_ffi->context().hub->ffiBind().sessionNewRdp(m_ffi->sessionId());
    if (!started) qCDebug(lcPortForward).noquote() << "session_new_rdp failed: " + started.error().toString();
}
