#include "app/desktop/pages/desktop_server_page.h"

#include "app/common/formatting.h"
#include "app/common/views/chat_page.h"
#include "app/common/views/msg_box.h"
#include "app/desktop/pages/cm_file_log_page.h"
#include "app/desktop/pages/remote_tab_content.h"
#include "app/models/options.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace {

Q_LOGGING_CATEGORY(lcCm, "app.cm")

constexpr int kClickWindowMs = 120;
constexpr int kButtonHeight = 28;
constexpr int kBoardHeight = 160;
constexpr QRgb kOnColor = 0xFF0071FF;
constexpr QRgb kOffColor = 0xFF9E9E9E;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kBlue = 0xFF0071FF;

void detach(QCoro::Task<> task) { Q_UNUSED(task); }

QString cmText(const CmPageDeps &deps, const char *key) { return deps.ui.translated(QString::fromLatin1(key)); }

qint64 epochMs(const CmPageDeps &deps) { return deps.nowMs ? deps.nowMs() : QDateTime::currentMSecsSinceEpoch(); }

bridge::HarbinetImpl &coreOf(const CmPageDeps &deps) { return deps.global.context().hub->ffiBind(); }

QLabel *plainText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // names and IDs come from the peer
    label->setText(text);
    return label;
}

// A painted icon: the icon font is not at hand.
enum class CmIcon { check, call, callEnd, phoneOff, reply, shield, linkOff, chat, file, keyboard, clipboard, speaker, upload, restart, camera, mic };

QIcon cmIcon(CmIcon which, QColor color) {
    constexpr int kSize = 32;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kSize / 24.0, kSize / 24.0);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (which) {
    case CmIcon::check: p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(10, 17), QPointF(19, 7)})); break;
    case CmIcon::call:
    case CmIcon::callEnd:
    case CmIcon::phoneOff: {
        QPainterPath handset;
        handset.moveTo(5, 8);
        handset.cubicTo(5, 14, 10, 19, 16, 19);
        handset.lineTo(19, 16);
        handset.lineTo(15, 13);
        handset.lineTo(13, 15);
        handset.cubicTo(11, 14, 10, 13, 9, 11);
        handset.lineTo(11, 9);
        handset.lineTo(8, 5);
        handset.closeSubpath();
        p.drawPath(handset);
        if (which != CmIcon::call) p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case CmIcon::reply: p.drawPolyline(QPolygonF({QPointF(10, 6), QPointF(4, 12), QPointF(10, 18)})); p.drawLine(QPointF(4, 12), QPointF(20, 12)); break;
    case CmIcon::shield: {
        QPainterPath s;
        s.moveTo(12, 3);
        s.lineTo(19, 6);
        s.lineTo(19, 12);
        s.cubicTo(19, 17, 12, 21, 12, 21);
        s.cubicTo(12, 21, 5, 17, 5, 12);
        s.lineTo(5, 6);
        s.closeSubpath();
        p.drawPath(s);
        break;
    }
    case CmIcon::linkOff: p.drawEllipse(QPointF(8, 12), 4, 3); p.drawEllipse(QPointF(16, 12), 4, 3); p.drawLine(QPointF(4, 4), QPointF(20, 20)); break;
    case CmIcon::chat: p.drawRoundedRect(QRectF(3, 4, 18, 12), 4, 4); p.drawLine(QPointF(8, 16), QPointF(6, 21)); break;
    case CmIcon::file: p.drawRect(QRectF(6, 3, 12, 18)); p.drawLine(QPointF(9, 9), QPointF(15, 9)); p.drawLine(QPointF(9, 13), QPointF(15, 13)); break;
    case CmIcon::keyboard: p.drawRoundedRect(QRectF(3, 7, 18, 10), 2, 2); p.drawLine(QPointF(7, 14), QPointF(17, 14)); break;
    case CmIcon::clipboard: p.drawRect(QRectF(6, 5, 12, 16)); p.drawRect(QRectF(9, 3, 6, 4)); break;
    case CmIcon::speaker: p.drawPolygon(QPolygonF({QPointF(4, 9), QPointF(8, 9), QPointF(13, 5), QPointF(13, 19), QPointF(8, 15), QPointF(4, 15)})); p.drawArc(QRectF(13, 8, 6, 8), -60 * 16, 120 * 16); break;
    case CmIcon::upload: p.drawLine(QPointF(12, 18), QPointF(12, 5)); p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 5), QPointF(17, 10)})); p.drawLine(QPointF(5, 20), QPointF(19, 20)); break;
    case CmIcon::restart: p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 300 * 16); p.drawPolyline(QPolygonF({QPointF(17, 3), QPointF(18, 7), QPointF(14, 8)})); break;
    case CmIcon::camera: p.drawRoundedRect(QRectF(3, 7, 13, 10), 2, 2); p.drawPolygon(QPolygonF({QPointF(16, 11), QPointF(21, 8), QPointF(21, 16), QPointF(16, 13)})); break;
    case CmIcon::mic: p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3); p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16); p.drawLine(QPointF(12, 17), QPointF(12, 21)); break;
    }
    return QIcon(pixmap);
}

// A rounded tile 28 high with an optional icon left of the label; never takes the focus.
QToolButton *tileButton(const QString &label, std::optional<CmIcon> icon, QRgb colour, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(label);
    button->setFixedHeight(kButtonHeight);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(icon ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
    if (icon) button->setIcon(cmIcon(*icon, Qt::white));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border-radius: 6px; padding: 0 8px; }")
                              .arg(QColor::fromRgba(colour).name()));
    return button;
}

// A click of the card's controls, through the click-time check.
// The button's life guards the window's objects: it goes before they do.
// The cards belong to the server model's tabs and may outlive the page that holds `deps`:
// nothing of `deps` is touched once the page is gone.
void onClick(QToolButton *button, const CmPageDeps &deps, int connId, std::function<void()> action) {
    const QPointer<QObject> owner(deps.owner);
    QObject::connect(button, &QToolButton::clicked, button, [&deps, owner, connId, button, action = std::move(action)] {
        if (!owner) return;
        auto guarded = [owner, action] {
            if (owner) action();
        };
        detach(checkClickTime(deps, connId, std::move(guarded), QPointer<QObject>(button)));
    });
}

QCoro::Task<> elevate(const CmPageDeps *deps, QPointer<QObject> alive, int connId) {
    deps->global.serverModel().setShowElevation(false);
    const auto done = co_await coreOf(*deps).cmElevatePortable(connId);
    if (!alive) co_return;
    if (!done) qCDebug(lcCm).noquote() << "cm_elevate_portable failed:" << done.error().toString();
    if (deps->minimize) deps->minimize();
}

QCoro::Task<> accept(const CmPageDeps *deps, QPointer<QObject> alive, std::shared_ptr<Client> client) {
    deps->global.serverModel().sendLoginResponse(client, true);
    if (coreOf(*deps).cmCanElevate().value_or(false)) {
        co_await elevate(deps, alive, client->id);
        if (alive && deps->minimize) deps->minimize();
    }
}

QCoro::Task<> sendAndLog(QCoro::Task<bridge::Result<void>> call, const char *operation) {
    const auto done = co_await std::move(call);
    if (!done) qCDebug(lcCm).noquote() << QLatin1String(operation) << "failed:" << done.error().toString();
}

QCoro::Task<> closeDisconnected(const CmPageDeps *deps, QPointer<QObject> alive, int connId) {
    bridge::HarbinetImpl &core = coreOf(*deps);
    const auto removed = co_await core.cmRemoveDisconnectedConnection(connId);
    if (!alive) co_return;
    if (!removed) qCDebug(lcCm).noquote() << "cm_remove_disconnected_connection failed:" << removed.error().toString();
    const auto left = co_await core.cmGetClientsLength();
    if (!alive) co_return;
    if (left && *left == 0 && deps->closeWindow) deps->closeWindow();
}

QCoro::Task<> showAudioMenu(const CmPageDeps *deps, QPointer<QObject> owner, QPointer<QWidget> anchor, QPoint at) {
    bridge::HarbinetImpl &core = coreOf(*deps);
    const auto translate = deps->ui.translate;
    const AudioDevices info = co_await AudioInput::getDevicesInfo(core, translate, {.isCm = true, .isVoiceCall = true});
    if (!anchor || !owner) co_return;
    if (info.devices.isEmpty()) {
        msgBox(deps->global.sessionId(), QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
               QStringLiteral("no_audio_input_device_tip"), QString(), deps->dialogs);
        co_return;
    }
    auto *menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("audioInputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString &device : info.devices) {
        const QString shown = menu->fontMetrics().elidedText(device, Qt::ElideRight, 220);
        QAction *item = menu->addAction(shown);
        item->setCheckable(true);
        item->setChecked(device == info.current);
        QObject::connect(item, &QAction::triggered, menu, [&core, translate, device] {
            detach(AudioInput::setDevice(core, translate, device, {.isCm = true, .isVoiceCall = true}));
        });
    }
    menu->popup(at);
}

// The first whole character of a name, as it is written: an emoji or a letter with its
// marks stays one.
QString firstCharacter(const QString &name) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype next = graphemes.toNextBoundary();
    return next > 0 ? name.left(next) : QString();
}

// The header of a card: avatar, name, peer ID, kind, status and the side page's button.
// It lives as long as its card: the connected time and the first-frame step survive the
// card's rebuilds, so the step names the window once per card.
class CmHeader : public QWidget {
public:
    CmHeader(const CmPageDeps &deps, std::shared_ptr<Client> client, QWidget *parent)
        : QWidget(parent), m_deps(deps), m_owner(deps.owner), m_client(std::move(client)) {
        setObjectName(QStringLiteral("cmHeader"));
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(10, 10, 10, 0);
        m_avatar = plainText(QString(), this);
        m_avatar->setObjectName(QStringLiteral("avatar"));
        m_avatar->setFixedSize(70, 70);
        m_avatar->setAlignment(Qt::AlignCenter);
        QFont big = m_avatar->font();
        big.setPixelSize(55);
        big.setBold(true);
        m_avatar->setFont(big);
        m_row->addWidget(m_avatar, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_name = plainText(QString(), this);
        m_name->setObjectName(QStringLiteral("clientName"));
        QFont bold = m_name->font();
        bold.setPixelSize(20);
        bold.setBold(true);
        m_name->setFont(bold);
        texts->addWidget(m_name);
        m_peerId = plainText(QString(), this);
        texts->addWidget(m_peerId);
        m_kind = plainText(QString(), this);
        m_kind->setObjectName(QStringLiteral("kind"));
        QFont small = m_kind->font();
        small.setPixelSize(12);
        m_kind->setFont(small);
        texts->addWidget(m_kind);
        m_status = plainText(QString(), this);
        m_status->setObjectName(QStringLiteral("status"));
        texts->addWidget(m_status);
        texts->addStretch(1);
        m_row->addLayout(texts, 1);
        refresh();
        m_timer = deps.timers.make();
        m_timer->start(1000, true, [this] {
            if (!m_owner) return;
            if (m_client->authorized && !m_client->disconnected) ++m_seconds;
            updateStatus();
        });
        // After the first frame: the added card becomes the current conversation.
        QTimer::singleShot(0, this, [this] {
            if (!m_owner) return;
            DesktopTabController &tabs = m_deps.global.serverModel().tabController();
            if (tabs.onSelected) tabs.onSelected(QString::number(m_client->id));
        });
    }

    // The card follows another record of its connection (the list was read again).
    void setClient(std::shared_ptr<Client> client) {
        m_client = std::move(client);
        refresh();
    }

    // Admission and the end change the status and the side page's button, nothing else.
    void refresh() {
        m_avatar->setText(firstCharacter(m_client->name));
        m_avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 15px; }")
                                    .arg(QColor::fromRgba(str2color(m_client->name)).name()));
        m_name->setText(m_name->fontMetrics().elidedText(m_client->name, Qt::ElideRight, 150));
        m_peerId->setText(QStringLiteral("(%1)").arg(m_client->peerId));
        QString kind;
        switch (m_client->type()) {
        case ClientType::terminal: kind = cmText(m_deps, "Terminal"); break;
        case ClientType::file: kind = cmText(m_deps, "File Transfer"); break;
        case ClientType::camera: kind = cmText(m_deps, "View Camera"); break;
        default: break;
        }
        if (!m_client->portForward.isEmpty()) kind = QStringLiteral("Port Forward: ") + m_client->portForward;
        m_kind->setText(kind);
        m_kind->setVisible(!kind.isEmpty());
        const ClientType type = m_client->type();
        const bool wanted = m_client->authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera);
        // The button goes only when it is no longer wanted or serves another record: a click
        // waiting on its check keeps its button.
        if (m_side && (!wanted || m_sideFor != m_client)) {
            m_side->hide();
            m_side->deleteLater();
            m_side = nullptr;
        }
        if (wanted && !m_side) addSideButton();
        updateStatus();
    }

private:
    void addSideButton() {
        const ClientType type = m_client->type();
        m_side = new QToolButton(this);
        m_side->setObjectName(QStringLiteral("sidePageButton"));
        m_side->setFocusPolicy(Qt::NoFocus);
        m_side->setIcon(QIcon(type == ClientType::file ? QStringLiteral(":/assets/file_transfer.svg") : QStringLiteral(":/assets/chat2.svg")));
        m_side->setIconSize(QSize(24, 24));
        m_side->setAutoRaise(true);
        const std::shared_ptr<Client> c = m_client;
        m_sideFor = c;
        ChatModel *chat = &m_deps.global.chatModel();
        onClick(m_side, m_deps, c->id, [chat = QPointer<ChatModel>(chat), c] {
            if (!chat) return;
            if (c->type() == ClientType::file) detach([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(chat->toggleCMFilePage()));
            else detach([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(chat->toggleCMChatPage(MessageKey{c->peerId, c->id})));
        });
        m_row->addWidget(m_side, 0, Qt::AlignTop);
    }

    void updateStatus() {
        if (m_client->authorized) {
            const QString state = m_client->disconnected ? cmText(m_deps, "Disconnected") : cmText(m_deps, "Connected");
            m_status->setText(state + QLatin1Char(' ') + formatDurationToTime(std::chrono::seconds(m_seconds)));
        } else {
            m_status->setText(cmText(m_deps, "Request access to your device") + QStringLiteral("..."));
        }
    }

    const CmPageDeps &m_deps;
    QPointer<QObject> m_owner;
    std::shared_ptr<Client> m_client;
    QHBoxLayout *m_row = nullptr;
    QLabel *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_peerId = nullptr;
    QLabel *m_kind = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_side = nullptr;
    std::shared_ptr<Client> m_sideFor;
    std::unique_ptr<UiTimer> m_timer;
    int m_seconds = 0;
};

// The permission switches of a card.
class PrivilegeBoard : public QWidget {
public:
    PrivilegeBoard(const CmPageDeps &deps, std::shared_ptr<Client> client, QWidget *parent)
        : QWidget(parent), m_deps(deps), m_client(std::move(client)) {
        setObjectName(QStringLiteral("privilegeBoard"));
        setFixedHeight(kBoardHeight);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 10, 6);
        auto *title = plainText(cmText(deps, "Permissions"), this);
        QFont bold = title->font();
        bold.setPixelSize(16);
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        m_grid = new QGridLayout;
        m_grid->setSpacing(10);
        column->addLayout(m_grid);
        column->addStretch(1);
        rebuild();
    }

private:
    struct Switch {
        CmIcon icon;
        const char *label;
        const char *name;
        bool Client::*field;
    };

    void rebuild() {
        while (QLayoutItem *item = m_grid->takeAt(0)) {
            if (QWidget *w = item->widget()) w->deleteLater();
            delete item;
        }
        static const Switch kAll[] = {
            {CmIcon::keyboard, "Enable keyboard/mouse", "keyboard", &Client::keyboard},
            {CmIcon::clipboard, "Enable clipboard", "clipboard", &Client::clipboard},
            {CmIcon::speaker, "Enable audio", "audio", &Client::audio},
            {CmIcon::upload, "Enable file copy and paste", "file", &Client::file},
            {CmIcon::restart, "Enable remote restart", "restart", &Client::restart},
            {CmIcon::camera, "Enable recording session", "recording", &Client::recording},
        };
        std::vector<Switch> shown;
        if (m_client->type() == ClientType::camera) shown = {kAll[2], kAll[5]};
        else shown.assign(std::begin(kAll), std::end(kAll));
        int index = 0;
        for (const Switch &s : shown) {
            const bool on = (*m_client).*(s.field);
            auto *tile = new QToolButton(this);
            tile->setObjectName(QStringLiteral("permission-") + QLatin1String(s.name));
            tile->setFocusPolicy(Qt::NoFocus);
            tile->setIcon(cmIcon(s.icon, Qt::white));
            tile->setIconSize(QSize(24, 24));
            tile->setFixedSize(48, 48);
            tile->setCheckable(true);
            tile->setChecked(on);
            tile->setToolTip(cmText(m_deps, s.label) + QStringLiteral(": ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
            tile->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; }")
                                    .arg(QColor::fromRgba(on ? kOnColor : kOffColor).name()));
            const Switch which = s;
            onClick(tile, m_deps, m_client->id, [self = QPointer<PrivilegeBoard>(this), which] {
                if (!self) return;
                const bool next = !((*self->m_client).*(which.field));
                detach(sendAndLog(coreOf(self->m_deps).cmSwitchPermission(self->m_client->id, QString::fromLatin1(which.name), next),
                                  "cm_switch_permission"));
                (*self->m_client).*(which.field) = next;
                QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
            });
            m_grid->addWidget(tile, index / 4, index % 4);
            ++index;
        }
    }

    const CmPageDeps &m_deps;
    std::shared_ptr<Client> m_client;
    QGridLayout *m_grid = nullptr;
};

// The buttons of a card, by the client's state.
class CmControlPanel : public QWidget {
public:
    CmControlPanel(const CmPageDeps &deps, std::shared_ptr<Client> client, QWidget *parent)
        : QWidget(parent), m_deps(deps), m_client(std::move(client)) {
        setObjectName(QStringLiteral("controlPanel"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(10, 4, 10, 10);
        column->setSpacing(6);
        ServerModel &server = deps.global.serverModel();
        const std::shared_ptr<Client> c = m_client;
        const int id = c->id;
        const CmPageDeps *d = &deps;
        const auto add = [&](const char *objectName, const char *label, std::optional<CmIcon> icon, QRgb colour) {
            QToolButton *button = tileButton(cmText(deps, label), icon, colour, this);
            button->setObjectName(QString::fromLatin1(objectName));
            column->addWidget(button);
            return button;
        };
        if (c->disconnected) {
            QToolButton *close = add("close", "Close", std::nullopt, kBlue);
            onClick(close, deps, id, [d, id] { detach(closeDisconnected(d, QPointer<QObject>(d->owner), id)); });
            return;
        }
        if (!c->authorized) {
            if (server.approveMode() != QLatin1String("password")) {
                QToolButton *acceptButton = add("accept", "Accept", CmIcon::check, kBlue);
                onClick(acceptButton, deps, id, [d, c] { detach(accept(d, QPointer<QObject>(d->owner), c)); });
            }
            QToolButton *cancel = add("cancel", "Cancel", std::nullopt, kOffColor);
            onClick(cancel, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmCloseConnection(id), "cm_close_connection")); });
            return;
        }
        if (c->inVoiceCall) {
            QToolButton *audio = add("audioInput", "Audio input", CmIcon::mic, kBlue);
            // The menu opens on the press, where the pointer is.
            const QPointer<QToolButton> button(audio);
            const QPointer<QObject> owner(deps.owner);
            QObject::connect(audio, &QToolButton::pressed, audio, [d, id, button, owner] {
                if (!owner) return;
                const QPoint at = QCursor::pos();
                const QPointer<QWidget> anchor(button.data());
                detach(checkClickTime(*d, id, [d, anchor, at, owner] { if (owner) detach(showAudioMenu(d, owner, anchor, at)); }, QPointer<QObject>(button.data())));
            });
            QToolButton *stop = add("stopVoiceCall", "Stop voice call", CmIcon::callEnd, kRed);
            onClick(stop, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmCloseVoiceCall(id), "cm_close_voice_call")); });
        }
        if (c->incomingVoiceCall) {
            QToolButton *take = add("acceptVoiceCall", "Accept", CmIcon::call, kBlue);
            onClick(take, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmHandleIncomingVoiceCall(id, true), "cm_handle_incoming_voice_call")); });
            QToolButton *dismiss = add("dismissVoiceCall", "Dismiss", CmIcon::phoneOff, kRed);
            onClick(dismiss, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmHandleIncomingVoiceCall(id, false), "cm_handle_incoming_voice_call")); });
        }
        if (c->fromSwitch) {
            QToolButton *back = add("switchSides", "Switch Sides", CmIcon::reply, kBlue);
            onClick(back, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmSwitchBack(id), "cm_switch_back")); });
        }
        if (coreOf(deps).cmCanElevate().value_or(false) && server.showElevation() && c->type() == ClientType::remote) {
            QToolButton *up = add("elevate", "Elevate", CmIcon::shield, kBlue);
            onClick(up, deps, id, [d, id] { detach(elevate(d, QPointer<QObject>(d->owner), id)); });
        }
        QToolButton *disconnect = add("disconnect", "Disconnect", CmIcon::linkOff, kRed);
        onClick(disconnect, deps, id, [d, id] { detach(sendAndLog(coreOf(*d).cmCloseConnection(id), "cm_close_connection")); });
    }

private:
    const CmPageDeps &m_deps;
    std::shared_ptr<Client> m_client;
};

// A card: header, permissions where they apply, the buttons at the bottom. It follows
// the server model, rebuilding on the next turn so that no button goes inside its click;
// the header stays through every rebuild.
class ConnectionCard : public QWidget {
public:
    ConnectionCard(const CmPageDeps &deps, std::shared_ptr<Client> client)
        : m_deps(deps), m_owner(deps.owner), m_client(std::move(client)) {
        setObjectName(QStringLiteral("connectionCard-") + QString::number(m_client->id));
        setFocusPolicy(Qt::NoFocus);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_header = new CmHeader(deps, m_client, this);
        column->addWidget(m_header);
        m_rest = new QWidget(this);
        column->addWidget(m_rest, 1);
        buildRest();
        connect(&deps.global.serverModel(), &ServerModel::changed, this, [this] {
            if (m_pending) return;
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] {
                m_pending = false;
                if (m_owner) rebuildIfChanged();
            }, Qt::QueuedConnection);
        });
    }

    // The list was read again: the card follows the new record of its connection.
    void setClient(std::shared_ptr<Client> client) {
        if (client == m_client) return;
        m_client = std::move(client);
        m_header->setClient(m_client);
        buildRest();
    }

private:
    struct Shape {
        bool authorized, disconnected, inVoiceCall, incomingVoiceCall, fromSwitch, showElevation;
        QString approveMode;
        bool operator==(const Shape &) const = default;
    };
    Shape shape() const {
        const ServerModel &server = m_deps.global.serverModel();
        return {m_client->authorized, m_client->disconnected, m_client->inVoiceCall, m_client->incomingVoiceCall,
                m_client->fromSwitch, server.showElevation(), server.approveMode()};
    }
    void rebuildIfChanged() {
        const Shape now = shape();
        if (now == m_shape) return;
        if (now.authorized != m_shape.authorized || now.disconnected != m_shape.disconnected) m_header->refresh();
        buildRest();
    }
    void buildRest() {
        m_shape = shape();
        auto *rest = new QWidget(this);
        auto *column = new QVBoxLayout(rest);
        column->setContentsMargins(0, 0, 0, 0);
        const ClientType type = m_client->type();
        const bool board = !m_client->disconnected && type != ClientType::file && type != ClientType::portForward &&
                           type != ClientType::terminal;
        if (board) column->addWidget(new PrivilegeBoard(m_deps, m_client, rest));
        column->addStretch(1);
        column->addWidget(new CmControlPanel(m_deps, m_client, rest));
        delete layout()->replaceWidget(m_rest, rest);
        m_rest->hide();
        m_rest->deleteLater();
        m_rest = rest;
    }

    const CmPageDeps &m_deps;
    QPointer<QObject> m_owner;
    std::shared_ptr<Client> m_client;
    CmHeader *m_header = nullptr;
    QWidget *m_rest = nullptr;
    Shape m_shape{};
    bool m_pending = false;
};

}  // namespace

CmPageLayout cmPageLayout(int width) {
    int slack = width > 300 ? 700 - width : 300 - width;
    if (slack < 0 || slack > 50) slack = 0;
    const int card = 300 - slack;
    return {card, std::max(0, width - card)};
}

QCoro::Task<> checkClickTime(const CmPageDeps &deps, int connId, std::function<void()> action, QPointer<QObject> alive) {
    bridge::HarbinetImpl &core = coreOf(deps);
    const QString key = QStringLiteral("allow-remote-cm-modification");
    if (option2bool(key, core.mainGetLocalOption(key).value_or(QString()))) {
        action();
        co_return;
    }
    const qint64 t0 = epochMs(deps);
    // The window's timers end with the window: a wait that ends early touches nothing.
    UiTimers &timers = deps.timers;
    const auto checked = co_await core.cmCheckClickTime(connId);
    if (!alive) co_return;
    if (!checked) qCDebug(lcCm).noquote() << "cm_check_click_time failed:" << checked.error().toString();
    if (!co_await delay(timers, kClickWindowMs) || !alive) co_return;
    const auto last = co_await core.cmGetClickTime();
    if (!alive || !last) co_return;
    // Clamped: the core's number is outside input.
    const double remote = std::clamp(*last, -9.0e15, 9.0e15);
    if (static_cast<double>(t0) - remote > kClickWindowMs) action();
}

QWidget *buildConnectionCard(const CmPageDeps &deps, std::shared_ptr<Client> client, QWidget *kept) {
    if (auto *card = dynamic_cast<ConnectionCard *>(kept)) {
        card->setClient(std::move(client));
        return card;
    }
    return new ConnectionCard(deps, std::move(client));
}

ConnectionManager::ConnectionManager(const CmPageDeps &deps, QWidget *parent) : QWidget(parent), m_deps(deps) {
    setObjectName(QStringLiteral("ConnectionManager"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    ServerModel &server = deps.global.serverModel();
    ChatModel &chat = deps.global.chatModel();
    chat.isConnManager = true;
    server.tabController().onSelected = [this](const QString &key) { onSelected(key); };
    connect(&server, &ServerModel::changed, this, &ConnectionManager::rebuild);
    connect(&server.tabController().state(), &ReactiveBase::changed, this, &ConnectionManager::layoutPages);
    connect(&chat, &ChatModel::changed, this, &ConnectionManager::rebuildSide);
    qApp->installEventFilter(this);
    rebuild();
    detach(server.updateClientState());
}

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::onSelected(const QString &key) {
    bool ok = false;
    const int id = key.toInt(&ok);
    if (!ok) return;
    ServerModel &server = m_deps.global.serverModel();
    const auto client = server.clientById(id);
    if (!client) return;
    ChatModel &chat = m_deps.global.chatModel();
    chat.changeCurrentKey(client->peerId, client->id);
    if (client->unreadChatMessageCount->value() > 0) {
        QTimer::singleShot(0, this, [this, client] {
            client->unreadChatMessageCount->setValue(0);
            detach(m_deps.global.chatModel().showChatPage(MessageKey{client->peerId, client->id}));
        });
    }
    // Every chat message selects its tab again: the title of the peer titled already, which
    // the core is asked for, stays.
    if (m_deps.setTitleForPeer && client->peerId != m_titledFor) {
        m_titledFor = client->peerId;
        m_deps.setTitleForPeer(client->peerId);
    }
    m_deps.global.cmFileModel().updateCurrentClientId(client->id);
}

QWidget *ConnectionManager::currentCard() const { return m_cards ? m_cards->currentWidget() : nullptr; }

void ConnectionManager::rebuild() {
    const bool hasClients = !m_deps.global.serverModel().clients().isEmpty();
    if (m_body && hasClients == m_hadClients) {
        layoutPages();
        return;
    }
    m_hadClients = hasClients;
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_tabBar = nullptr;
    m_cards = nullptr;
    m_side = nullptr;
    m_sideHolder = nullptr;
    m_sideFor.reset();
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    layout()->addWidget(m_body);
    if (!hasClients) {
        auto *bar = new QWidget(m_body);
        bar->setObjectName(QStringLiteral("cmTitleBar"));
        bar->setFixedHeight(DesktopTab::kBarHeight);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(cmTitleBarIcon(bar));
        auto *drag = new QWidget(bar);
        drag->setObjectName(QStringLiteral("dragArea"));
        drag->installEventFilter(this);
        row->addWidget(drag, 1);
        row->addSpacing(4);
        row->addWidget(cmTitleBarCloseButton([this] { if (m_deps.closeWindow) m_deps.closeWindow(); }, bar));
        column->addWidget(bar);
        auto *waiting = plainText(cmText(m_deps, "Waiting"), m_body);
        waiting->setObjectName(QStringLiteral("waiting"));
        waiting->setAlignment(Qt::AlignCenter);
        column->addWidget(waiting, 1);
        m_body->show();
        return;
    }
    DesktopTabOptions options;
    options.showMaximize = false;
    options.selectedBorderColor = QColor::fromRgba(kSelectedBorder);
    options.maxLabelWidth = kMaxLabelWidth;
    options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
    options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) -> QWidget * {
        // Made inside the tab's view: a widget moved out of the window walks the window's
        // whole focus chain, every message row of the chat included.
        auto *tab = new QWidget(label ? label->parentWidget() : nullptr);
        auto *row = new QHBoxLayout(tab);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        if (icon) row->addWidget(icon);
        // The label carries the tab bar's tooltip: the whole name, as plain text.
        row->addWidget(label);
        bool ok = false;
        const auto client = m_deps.global.serverModel().clientById(key.toInt(&ok));
        if (ok && client) row->addWidget(new UnreadBadge(client->unreadChatMessageCount.get(), UnreadBadge::kDefaultSize,
                                                          UnreadBadge::kDefaultFontSize, tab));
        return tab;
    };
    options.pagesView = [this](QWidget *parent) -> QWidget * {
        m_pagesView = new QWidget(parent);
        m_pagesView->setObjectName(QStringLiteral("cmPages"));
        m_sideHolder = new QWidget(m_pagesView);
        m_sideHolder->setObjectName(QStringLiteral("cmSide"));
        new QVBoxLayout(m_sideHolder);
        m_sideHolder->layout()->setContentsMargins(0, 0, 0, 0);
        m_cards = new QStackedWidget(m_pagesView);
        m_cards->setObjectName(QStringLiteral("cmCards"));
        m_cards->setFocusPolicy(Qt::NoFocus);
        return m_pagesView;
    };
    m_tabBar = new DesktopTab(m_deps.global.serverModel().tabController(), m_deps.state, m_deps.tabWindow, std::nullopt,
                              std::move(options), {}, m_body);
    column->addWidget(m_tabBar, 1);
    m_body->show();
    layoutPages();
}

void ConnectionManager::layoutPages() {
    if (!m_cards || !m_pagesView) return;
    const auto &state = m_deps.global.serverModel().tabController().state().value();
    // The stack follows the tabs' pages; it never owns them.
    QList<QWidget *> pages;
    for (const TabInfo &tab : state.tabs)
        if (tab.page) pages << tab.page.get();
    for (int i = m_cards->count() - 1; i >= 0; --i)
        if (!pages.contains(m_cards->widget(i))) m_cards->removeWidget(m_cards->widget(i));
    for (QWidget *page : pages)
        if (m_cards->indexOf(page) < 0) m_cards->addWidget(page);
    if (state.selected >= 0 && state.selected < state.tabs.size() && state.tabs.at(state.selected).page)
        m_cards->setCurrentWidget(state.tabs.at(state.selected).page.get());
    const CmPageLayout shape = cmPageLayout(m_pagesView->width());
    m_sideHolder->setGeometry(0, 0, shape.side, m_pagesView->height());
    m_sideHolder->setVisible(m_pagesView->width() > 300);
    m_cards->setGeometry(shape.side, 0, shape.card, m_pagesView->height());
    rebuildSide();
}

void ConnectionManager::rebuildSide() {
    if (!m_sideHolder) return;
    const bool wanted = m_pagesView && m_pagesView->width() > 300;
    const auto &state = m_deps.global.serverModel().tabController().state().value();
    std::shared_ptr<Client> client;
    const auto &clients = m_deps.global.serverModel().clients();
    if (state.selected >= 0 && state.selected < clients.size()) client = clients.at(state.selected);
    const bool file = client && client->type() == ClientType::file;
    const std::optional<int> target = wanted && client ? std::optional(client->id) : std::nullopt;
    // The chat page follows its model itself; only another kind of page is built anew.
    if (target == m_sideFor && file == m_sideWasFile && (m_side || !target)) return;
    if (m_side) {
        m_side->hide();
        m_side->deleteLater();
        m_side = nullptr;
    }
    m_sideFor = target;
    m_sideWasFile = file;
    if (!target) return;
    if (file) m_side = new CmFileLogPage(m_deps.ui, m_deps.global.cmFileModel(), m_sideHolder);
    else m_side = new ChatPage(m_deps.ui, m_deps.global.chatModel(), ChatPageType::desktopCM, &m_deps.global.serverModel(), m_sideHolder);
    m_sideHolder->layout()->addWidget(m_side);
    m_side->show();
}

void ConnectionManager::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &ConnectionManager::layoutPages);
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
    QPointer<ConnectionManager> self(this);
    const CmPageDeps *deps = &m_deps;
    const int tabs = deps->global.serverModel().tabController().length();
    const bool mayClose = co_await confirmClosingTabs(deps->dialogs, deps->shellCore, tabs);
    if (!self || !mayClose) co_return false;
    if (deps->closeWindow) deps->closeWindow();
    co_return true;
}

bool ConnectionManager::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    auto *widget = qobject_cast<QWidget *>(watched);
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) && widget && (widget == this || isAncestorOf(widget))) {
        ServerModel &server = m_deps.global.serverModel();
        if (server.cmHiddenTimerHeld()) {
            server.cancelCmHiddenTimer();
            qCDebug(lcCm) << "CM hidden timer has been canceled";
        }
        if (type == QEvent::MouseButtonPress && widget->objectName() == QLatin1String("dragArea") && m_deps.startDragging)
            m_deps.startDragging();
    }
    return QWidget::eventFilter(watched, event);
}

DesktopServerPage::DesktopServerPage(CmPageDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("DesktopServerPage"));
    m_deps.owner = this;
    FFI &global = m_deps.global;
    global.ffiModel().updateEventListener(global.sessionId(), QString());
    DesktopTabController &tabs = global.serverModel().tabController();
    // Registered for lookup by type; the server model owns it.
    m_deps.registry.put(std::shared_ptr<DesktopTabController>(&tabs, [](DesktopTabController *) {}));
    const QPointer<DesktopServerPage> self(this);
    tabs.onRemoved = [self](int, const QString &) {
        if (!self) return;
        if (self->m_deps.global.serverModel().tabController().length() == 0 && self->m_deps.closeWindow) self->m_deps.closeWindow();
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new ConnectionManager(m_deps, this);
    column->addWidget(m_view);
}

DesktopServerPage::~DesktopServerPage() {
    DesktopTabController &tabs = m_deps.global.serverModel().tabController();
    tabs.onRemoved = nullptr;
    tabs.onSelected = nullptr;
    m_deps.registry.remove<DesktopTabController>();
    // The view and the cards in it hold `m_deps` by reference: they go while it lives, not
    // with the children after it.
    delete m_view;
    m_view = nullptr;
}

QCoro::Task<> DesktopServerPage::onWindowClose() {
    if (m_closing) co_return;
    m_closing = true;
    QPointer<FFI> global(&m_deps.global);
    const std::function<void()> terminate = m_deps.terminate;
    auto closing = global->serverModel().closeAll();
    auto closed = global->close();
    co_await std::move(closing);
    co_await std::move(closed);
    // The terminate call reaches the host through the window, which may have gone meanwhile.
    if (!global) co_return;
    qCDebug(lcCm) << "every connection closed: the connection manager ends";
    if (terminate) terminate();
}
