/*
 * Builds the scroll area for the selected device in one pass, from the header down to the memo
 * card. The selection comes from the view's model: a picked session and the peer found by its ID
 * together supply the title, state, alias and information rows. Nothing here is refreshed later,
 * so a change of the model needs a new panel. The buttons act on the model through lambdas that
 * hold a reference to it and copies of the ID and alias.
 */
#include "app/common/views/peer_tree/device_detail_panel.h"

#include "app/utils/id_formatter.h"
#include "app/common/views/peer_tree/peer_list_views.h"
#include "app/common/views/peer_tree/peer_tree_view.h"
#include "app/common/widgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 28;
constexpr int kBadgePadding = 4;
constexpr int kCheckSize = 12;
constexpr int kLabelColumn = 88;
constexpr int kMemoMinLines = 3;
constexpr int kMemoMaxLines = 5;
constexpr int kTitleLines = 2;
QLabel *plain(const QString &text, QWidget *parent) { return peerPlainText(text, parent); }

// The platform's picture in a rounded badge, green while online with a white check mark on
// its lower right corner, grey while offline.
QWidget *onlineBadge(const QString &platform, bool online, QWidget *parent) {
    auto *badge = new QFrame(parent);
    badge->setObjectName(QStringLiteral("onlineBadge"));
    badge->setProperty("online", online);
    // 28 for the picture plus 4 on both sides gives a 36 pixel square. The fixed size is also what
    // width() and height() return when the check mark is placed below.
    badge->setFixedSize(kIconSize + 2 * kBadgePadding, kIconSize + 2 * kBadgePadding);
    badge->setStyleSheet(QStringLiteral("#onlineBadge { background: %1; border-radius: 8px; }")
                             .arg(online ? kPeerOnlineColor : kPeerOfflineColor));
    auto *layout = new QHBoxLayout(badge);
    layout->setContentsMargins(kBadgePadding, kBadgePadding, kBadgePadding, kBadgePadding);
    layout->addWidget(getPlatformImage(platform, kIconSize));
    if (online) {
        // The check mark is kept out of the layout, which would put it beside the picture. It is
        // moved by hand to 36 - 12 = 24 on both axes, so it covers the corner from 24 to 36.
        auto *check = new QSvgWidget(QStringLiteral(":/assets/peer_tree/online_check.svg"), badge);
        check->setObjectName(QStringLiteral("onlineCheck"));
        check->setFixedSize(kCheckSize, kCheckSize);
        check->move(badge->width() - kCheckSize, badge->height() - kCheckSize);
        check->raise();
    }
    return badge;
}

// The heading goes into a QVBoxLayout that callers extend through layout(). Keep that layout type:
// the information card is cast back to QVBoxLayout to take its grid.
QFrame *card(QWidget *parent, const QString &title) {
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(frame);
    auto *heading = plain(title, frame);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    return frame;
}

// Nothing for an empty value; else the label in its column and the selectable value.
void infoRow(QGridLayout *grid, const QString &label, const QString &value) {
    if (value.isEmpty()) return;
    const int row = grid->rowCount();
    auto *name = plain(label, nullptr);
    name->setFixedWidth(kLabelColumn);
    auto *shown = plain(value, nullptr);
    shown->setObjectName(QStringLiteral("info-") + label);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(name, row, 0);
    grid->addWidget(shown, row, 1);
}

}  // namespace

QWidget *buildDeviceDetailPanel(PeerTreeView &view, QPlainTextEdit *memo) {
    PeerTreeModel &m = view.model();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("detailPanel"));
    scroll->setWidgetResizable(true);
    // Without a selection the result is an empty scroll area, not null. Both values have to be
    // present, since they are dereferenced below.
    if (!m.selectedPeerId() || !m.selectedCategory()) return scroll;
    const QString id = *m.selectedPeerId();
    const std::optional<Peer> peer = m.findPeerById(id);
    const std::optional<RecentSession> &session = m.selectedSession();
    const QString title = session ? session->displayName() : peer ? peerDisplayName(*peer) : id;
    // For a session the state comes from the model's map, where an ID with no report yet counts as
    // offline; otherwise it is the peer's own flag, and offline if no peer was found.
    const bool online = session ? m.onlineStates().value(id, false) : peer && peer->online;
    const bool own = m.isOwnDevice(id);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *header = new QHBoxLayout;
    header->addWidget(onlineBadge(peer ? peer->platform : QString(), online, body));
    auto *titles = new QVBoxLayout;
    auto *name = plain(title, body);
    name->setObjectName(QStringLiteral("title"));
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * kTitleLines);
    titles->addWidget(name);
    auto *state = plain((online ? QStringLiteral("● Online") : QStringLiteral("○ Offline")), body);
    state->setStyleSheet(QStringLiteral("color: %1;").arg(online ? kPeerOnlineColor : kPeerOfflineColor));
    titles->addWidget(state);
    auto *chip = plain(view.categoryLabel(*m.selectedCategory()), body);
    chip->setObjectName(QStringLiteral("category"));
    titles->addWidget(chip);
    header->addLayout(titles, 1);
    auto *close = new QToolButton(body);
    close->setObjectName(QStringLiteral("close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("닫기"));
    QObject::connect(close, &QToolButton::clicked, &view, [&m] { m.clearPeerSelection(); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *copy = new QPushButton(QStringLiteral("ID 복사"), body);
    copy->setObjectName(QStringLiteral("copyId"));
    QObject::connect(copy, &QPushButton::clicked, &view, [&m, id] {
        // The raw ID is the source, not the text with blanks that formatPeerId makes for the
        // information row.
        m.window().copyToClipboard(trimID(id));
        m.window().toast(QStringLiteral("Velto ID가 복사되었습니다"));
    });
    column->addWidget(copy, 0, Qt::AlignLeft);

    QFrame *connectCard = card(body, QStringLiteral("장치에 연결"));
    connectCard->layout()->addWidget(plain(own ? QStringLiteral("이 장치에서는 연결할 수 없습니다")
                                               : QStringLiteral("원격 세션을 시작합니다 (Velto 비밀번호 입력)"),
                                           connectCard));
    auto *connectButton = new QPushButton(QStringLiteral("연결"), connectCard);
    connectButton->setObjectName(QStringLiteral("connect"));
    connectButton->setEnabled(!own);
    // The peer's alias goes first; the session's fills in when that is empty or no peer was found.
    // connectTo stores a non-empty alias for the ID, so this choice is also what gets saved.
    const QString alias = peer && !peer->alias.isEmpty() ? peer->alias : session ? session->alias : QString();
    QObject::connect(connectButton, &QPushButton::clicked, &view, [&m, id, alias] { m.connectTo(id, alias); });
    connectCard->layout()->addWidget(connectButton);
    column->addWidget(connectCard);

    QFrame *info = card(body, QStringLiteral("장치 정보"));
    auto *grid = new QGridLayout;
    infoRow(grid, view.translated(QStringLiteral("Name")), title);
    infoRow(grid, QStringLiteral("Velto ID"), formatPeerId(id));
    if (peer || session) infoRow(grid, view.translated(QStringLiteral("Remote Host")), peer ? peer->hostname : session->hostname);
    if (peer) infoRow(grid, QStringLiteral("운영체제"), peer->platform);
    if (peer) infoRow(grid, view.translated(QStringLiteral("Username")), peer->username);
    if (session) {
        infoRow(grid, QStringLiteral("최근 연결 시작"), session->connStart);
        infoRow(grid, QStringLiteral("최근 연결 종료"), session->connEnd);
        infoRow(grid, QStringLiteral("세션 시간"), session->duration);
    }
    // Until here the grid and its labels have no parent; adding the grid hands them to the card.
    // The cast is needed because QLayout itself has no addLayout().
    static_cast<QVBoxLayout *>(info->layout())->addLayout(grid);
    column->addWidget(info);

    QFrame *memoCard = card(body, QStringLiteral("메모"));
    memoCard->layout()->addWidget(plain(QStringLiteral("입력한 내용은 잠시 뒤 서버에 자동 저장됩니다"), memoCard));
    if (memo) {
        // With a line spacing of 18 the field may grow from 54 to 98 pixels.
        const int line = memo->fontMetrics().lineSpacing();
        memo->setMinimumHeight(line * kMemoMinLines);
        memo->setMaximumHeight(line * kMemoMaxLines + 8);
        // The field becomes a child of this card and would be deleted with it, so the view has to
        // take it back before the panel goes.
        memo->setParent(memoCard);
        memoCard->layout()->addWidget(memo);
        // Giving a widget a new parent hides it, so it has to be shown again.
        memo->show();
    }
    column->addWidget(memoCard);
    column->addStretch();
    scroll->setWidget(body);
    return scroll;
}
