/*
 * Draws one peer as a card in grid, tile or list form and turns mouse input on it into selecting,
 * connecting or opening the menu. The constructor works out tag colours and tooltip once; rebuild
 * then makes the body for the current form, fills its action corner and places the overlays. A
 * change of form rebuilds the body, while a change in the tab model replaces just the action
 * corner. Tag dots and hover border are children of the card itself rather than of the body, so
 * they are positioned by hand after a rebuild or resize. Small helpers used by the peer tabs, such
 * as the body swap and the account gate, are here as well.
 */
#include "app/common/views/peers/peer_card.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/utils/id_formatter.h"
#include "app/common/formatting.h"
#include "app/common/views/peers/peer_tab_page.h"
#include "app/common/widgets.h"
#include "app/models/ab_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/shell_core.h"
#include "app/common/views/window_ui.h"
#include "app/utils/ui_timer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kGridRadius = 16;
constexpr int kTileRadius = 5;
constexpr int kPlatformBlockWidth = 42;
constexpr int kTilePlatformImage = 30;
constexpr int kGridPlatformImage = 60;
constexpr int kDotRadius = 3;
constexpr int kTileTagRadius = 3;
constexpr int kGridTagRadius = 4;
constexpr int kPlatformAlpha = 127;
// The more button's style sheet uses half of this, 14px, as its border-radius to make a circle;
// keep the two in step.
constexpr int kMoreSize = 28;
constexpr int kMoreIcon = 18;


constexpr int kNameSize = 13;

// One line of peer text, cut rather than wrapped, with its tooltip.
QLabel *plainLabel(const QString &text, QWidget *parent, int pixelSize = kNameSize, QColor color = {}) {
    QLabel *label = plainText(text, pixelSize, color);
    label->setParent(parent);
    label->setWordWrap(false);
    label->setToolTip(plainTextToolTip(text));
    label->setMinimumWidth(0);
    // Ignoring the text's own width lets the layout squeeze the label below it; otherwise a long
    // name or note would push its neighbours aside.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The tag dots over a card, anchored at the holder's top right.
class TagDots : public QWidget {
public:
    TagDots(QList<QColor> colors, qreal radius, QWidget *parent) : QWidget(parent), m_colors(std::move(colors)), m_radius(radius) {
        // Lets clicks on the dots reach the card underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each dot advances by radius + 1, and the last one drawn needs a further radius to its
        // left. Three tags at radius 3 give 3 * 4 + 3 + 2 = 17, while the leftmost edge lies 15
        // from the right, leaving 2 to spare.
        const int width = int(m_colors.size() * (radius + 1) + radius + 2);
        setFixedSize(width, int(2 * radius + 2));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The anchor is the widget's right edge because paintTagDots works towards negative x.
        paintTagDots(painter, QPointF(width(), 0), m_colors, m_radius);
    }

private:
    QList<QColor> m_colors;
    qreal m_radius;
};

// The hover border lies over the card's content, so it is a child drawn above the others.
class HoverBorder : public QWidget {
public:
    explicit HoverBorder(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    // Written by PeerCard::setHovered, as the corner radius depends on the form the card has at
    // that moment.
    int radius = 16;
    bool hovered = false;

protected:
    void paintEvent(QPaintEvent *) override {
        if (!hovered) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
};

class OnlineDot : public QWidget {
public:
    OnlineDot(bool online, int gap, QWidget *parent) : QWidget(parent), m_online(online) {
        // The gap to the next widget is part of the dot's own width: a gap of 8 gives 2 * 3 + 8 =
        // 14, with the dot painted in the left 6.
        setFixedSize(2 * kDotRadius + gap, 2 * kDotRadius + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(m_online ? peer_card::kOnlineColor : peer_card::kOfflineColor));
        painter.drawEllipse(QPointF(kDotRadius, height() / 2.0), kDotRadius, kDotRadius);
    }

private:
    bool m_online;
};

// The symbol joins no layout; the caller moves it to its place over the platform block or card.
QWidget *keySymbol(int size, QWidget *parent) {
    auto *key = new QSvgWidget(QStringLiteral(":/assets/peers/key.svg"), parent);
    key->setFixedSize(size, size);
    key->setAttribute(Qt::WA_TransparentForMouseEvents);
    return key;
}

}  // namespace

QString peerUiTypeText(PeerUiType type) {
    // Indexed by the enum's integer value, so the order of these names must follow the order of
    // PeerUiType, and a new form needs an entry here.
    static constexpr const char *kNames[] = {"grid", "tile", "list"};
    return QStringLiteral("PeerUiType.") + QLatin1String(kNames[int(type)]);
}

namespace peer_card {

QString name(const Peer &peer) { return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias; }

QString hostLine(const Peer &peer, bool hideUsername) {
    if (hideUsername) return peer.hostname;
    // The separator appears when both parts are present: "ann" and "pc1" give "ann@pc1", while a
    // missing user name gives just "pc1".
    const QString at = !peer.username.isEmpty() && !peer.hostname.isEmpty() ? QStringLiteral("@") : QString();
    return peer.username + at + peer.hostname;
}

QString tagsToolTip(const Peer &peer, const std::function<QString(const QString &)> &translate) {
    if (peer.tags.isEmpty()) return {};
    return translate(QStringLiteral("Tags")) + QStringLiteral(": ") + peer.tags.join(QStringLiteral(", "));
}

// Limits the dots, not the tooltip, which still names the complete set of tags.
QStringList frontTags(const QStringList &tags) { return tags.mid(0, kMaxTagDots); }

bool showsNote(PeerTabIndex tab, const Peer &peer) {
    return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !peer.note.isEmpty();
}

// The id is part of the input, so two peers on the same platform can still get different colours.
QRgb platformColor(const Peer &peer) { return str2color(peer.id + peer.platform, kPlatformAlpha); }

}  // namespace peer_card

// Paints leftwards from the anchor, each dot one radius + 1 further on. With two colours at radius
// 4 the second tag is centred at x = -5 and the first at x = -10. Dots other than the first tag's
// are crescents with room cut out for their left neighbour.
void paintTagDots(QPainter &painter, QPointF anchor, const QList<QColor> &colorsInTagOrder, qreal r) {
    painter.save();
    painter.translate(anchor);
    painter.setPen(Qt::NoPen);
    // Drawn from the right: the last tag first, so the first tag's whole dot ends leftmost.
    qreal x = 0;
    for (int i = int(colorsInTagOrder.size()) - 1; i >= 0; --i) {
        x -= r + 1;
        painter.setBrush(colorsInTagOrder[i]);
        if (i == 0) {
            painter.drawEllipse(QPointF(x, r), r, r);
            continue;
        }
        // Qt's angles run anticlockwise, the drawing's clockwise: negate them.
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        const QRectF own(x - r, 0, 2 * r, 2 * r);
        // The cutting circle is centred one radius to the left, while the next dot's centre is
        // radius + 1 away, so a gap of about 1 stays visible between them.
        const QRectF left(x - 2 * r, 0, 2 * r, 2 * r);
        path.arcMoveTo(own, -240);
        // Runs clockwise from the upper crossing point of the two circles over the right side to
        // the lower one, which is 240 degrees of the dot.
        path.arcTo(own, -240, -240);
        // Follows the cutting circle's right side between the same two crossing points. Under the
        // odd-even rule the area between the chord and this arc counts twice and stays empty,
        // which leaves the crescent.
        path.arcTo(left, -300, -120);
        path.closeSubpath();
        painter.drawPath(path);
    }
    painter.restore();
}

QWidget *getOnline(bool online, int gapAfter, const std::function<QString(const QString &)> &translate, QWidget *parent) {
    auto *dot = new OnlineDot(online, gapAfter, parent);
    dot->setObjectName(QStringLiteral("onlineDot"));
    dot->setToolTip(translate(online ? QStringLiteral("Online") : QStringLiteral("Offline")));
    return dot;
}

// Destroys the old body with its children at once, so plain pointers into it are dead afterwards
// and QPointers are null. The host must already have a layout. Callers cast the new body's layout
// to QVBoxLayout, so its type has to stay that.
QWidget *replaceBody(QWidget *host, QPointer<QWidget> &body) {
    delete body;
    body = new QWidget(host);
    host->layout()->addWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    return body;
}

// Returns the widget to show instead of a tab's content, or null when the content may be shown.
// Login is checked first, so a logged-out user gets the button even if a network error is set.
QWidget *accountGate(const PeerViewsContext &context, QWidget *parent) {
    if (!context.loggedIn()) {
        auto *login = new QPushButton(context.tr(QStringLiteral("Login")), parent);
        login->setObjectName(QStringLiteral("login"));
        // The context is captured by reference and has to outlive the button.
        QObject::connect(login, &QPushButton::clicked, login, [&context] {
            if (context.login) context.login();
        });
        return login;
    }
    if (context.networkError && !context.networkError->value().isEmpty() && context.core)
        return netWorkErrorWidget(*context.core, *context.networkError, context.refreshCurrentUser, parent);
    return nullptr;
}

QLabel *plainTextLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    // Without this QLabel guesses the format, and a name that looks like markup would be rendered
    // instead of shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QToolButton *buildMore(bool invert, QWidget *parent) {
    auto *more = new QToolButton(parent);
    more->setObjectName(QStringLiteral("more"));
    more->setIcon(QIcon(QStringLiteral(":/assets/peers/more.svg")));
    more->setIconSize({kMoreIcon, kMoreIcon});
    more->setFixedSize(kMoreSize, kMoreSize);
    more->setAutoRaise(true);
    // Inverting swaps the normal and hover backgrounds, for a button lying on a surface of the
    // base colour's opposite.
    more->setStyleSheet(invert ? QStringLiteral("QToolButton{border-radius:14px;background:palette(window);}"
                                                "QToolButton:hover{background:palette(base);}")
                               : QStringLiteral("QToolButton{border-radius:14px;background:palette(base);}"
                                                "QToolButton:hover{background:palette(window);}"));
    return more;
}

LongPress::LongPress() = default;
LongPress::~LongPress() = default;

// Starts the countdown for one press. The timer is made on first use and kept for later presses.
void LongPress::press(UiTimers &timers, std::function<void()> onLongPress) {
    m_fired = false;
    if (!m_timer) m_timer = timers.make();
    m_timer->start(peer_card::kLongPressMs, false, [this, onLongPress = std::move(onLongPress)] {
        // Set before the callback, so release can tell that this press has already been acted on.
        m_fired = true;
        onLongPress();
    });
}

// Ends the press and reports whether the long press fired. The flag is reset in the same step, so
// a further release without a new press reports false.
bool LongPress::release() {
    if (m_timer) m_timer->stop();
    return std::exchange(m_fired, false);
}

PeerCard::PeerCard(const PeerViewsContext &context, PeerRef peer, PeerTabIndex tab, QWidget *parent)
    : QFrame(parent), m_context(context), m_peer(std::move(peer)), m_tab(tab) {
    setAttribute(Qt::WA_Hover);
    // The option is held in the shared state: the first card asks the core, and later cards reuse
    // the answer, which also means a change to the option isn't picked up once it is stored.
    if (!m_context.shared->hideUsernameOnCard)
        m_context.shared->hideUsernameOnCard =
            m_context.core->mainGetBuildinOption(QStringLiteral("hide-username-on-card")).value_or(QString()) == QLatin1String("Y");
    for (const QString &tag : peer_card::frontTags(m_peer->tags))
        m_tagColors.append(QColor::fromRgba(currentAbTagColor(m_context.ab.get(), tag)));
    m_tagsToolTip = peer_card::tagsToolTip(*m_peer, [this](const QString &t) { return m_context.tr(t); });
    setToolTip(plainTextToolTip(m_tagsToolTip));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Has to exist before the first rebuild, since placeOverlays sets its geometry.
    m_border = new HoverBorder(this);
    connect(&m_context.shared->peerCardUiType, &ReactiveBase::changed, this, &PeerCard::rebuild);
    if (m_context.tabModel) connect(m_context.tabModel, &PeerTabModel::changed, this, &PeerCard::rebuildSelection);
    rebuild();
}

// The key marks a peer with a stored password in a non-personal address book, while the address
// book tab is the current one.
bool PeerCard::keyBadge() const {
    return m_context.tabModel && m_context.tabModel->currentTab() == PeerTabPage::kAddressBookTab && m_context.ab &&
           !m_context.ab->current().isPersonal() && !m_peer->password.isEmpty();
}

void PeerCard::rebuild() {
    m_form = m_context.shared->peerCardUiType.value();
    delete m_body;
    // The dots belong to the card, so deleting the body doesn't remove them.
    delete m_dots;
    m_dots = nullptr;
    // The holder died with the body. The pointer is cleared here and set again by whichever build
    // method runs next.
    m_actionHolder = nullptr;
    m_body = m_form == PeerUiType::grid ? buildGrid() : buildTile();
    layout()->addWidget(m_body);
    const int height = m_form == PeerUiType::grid   ? peer_card::kGridHeight
                       : m_form == PeerUiType::tile ? peer_card::kTileHeight
                                                    : peer_card::kListHeight;
    setFixedHeight(height);
    // setFixedWidth sets both minimum and maximum, so the list form has to release both before the
    // card can stretch with its row again.
    if (m_form != PeerUiType::list) setFixedWidth(peer_card::kGridWidth);
    else {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    rebuildSelection();
    placeOverlays();
}

void PeerCard::placeOverlays() {
    if (m_dots) {
        // Measured from the right edge: in a card 200 wide, dots 17 wide with a right distance of
        // 10 start at x = 173. As this depends on the width, resizeEvent calls it again.
        m_dots->move(width() - m_dotsRight - m_dots->width(), m_dotsTop);
        m_dots->raise();
    }
    m_border->setGeometry(rect());
    // Raised last, which puts the hover border above the dots as well as the body.
    m_border->raise();
}

void PeerCard::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    placeOverlays();
}

// Builds both the tile and the list form; they differ here just in the spacing between host and
// note, and the rest comes from the size set in rebuild.
QWidget *PeerCard::buildTile() {
    auto *tile = new QWidget(this);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *platform = new QFrame(tile);
    platform->setObjectName(QStringLiteral("platformBlock"));
    platform->setFixedWidth(kPlatformBlockWidth);
    platform->setStyleSheet(QStringLiteral("#platformBlock{background:%1;border-top-left-radius:%2px;border-bottom-left-radius:%2px;}")
                                .arg(QColor::fromRgba(peer_card::platformColor(*m_peer)).name(QColor::HexArgb))
                                .arg(kTileRadius));
    auto *platformLayout = new QVBoxLayout(platform);
    platformLayout->setContentsMargins(0, 0, 0, 0);
    platformLayout->addWidget(getPlatformImage(m_peer->platform, kTilePlatformImage, platform), 0, Qt::AlignCenter);
    if (keyBadge()) keySymbol(6, platform)->move(1, 1);
    row->addWidget(platform);

    auto *info = new QFrame(tile);
    info->setObjectName(QStringLiteral("info"));
    info->setStyleSheet(QStringLiteral("#info{background:palette(base);border-top-right-radius:%1px;border-bottom-right-radius:%1px;}")
                            .arg(kTileRadius));
    auto *infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(4, 2, 4, 0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *nameLine = new QHBoxLayout;
    nameLine->addWidget(getOnline(m_peer->online, 8, [this](const QString &t) { return m_context.tr(t); }, info));
    auto *name = plainLabel(peer_card::name(*m_peer), info);
    name->setObjectName(QStringLiteral("name"));
    // Clears the tooltip plainLabel has set. Qt passes a tooltip request on to the parent when a
    // widget has none, so hovering the name shows the card's tags.
    name->setToolTip({});
    nameLine->addWidget(name, 1);
    column->addLayout(nameLine);
    auto *hostRow = new QHBoxLayout;
    hostRow->setSpacing(m_form == PeerUiType::list ? 32 : 4);
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.6);
    auto *host = plainLabel(peer_card::hostLine(*m_peer, *m_context.shared->hideUsernameOnCard), info, 11, dim);
    host->setObjectName(QStringLiteral("host"));
    hostRow->addWidget(host, 1);
    if (peer_card::showsNote(m_tab, *m_peer)) {
        auto *note = plainLabel(m_peer->note, info, 11, dim);
        note->setObjectName(QStringLiteral("note"));
        hostRow->addWidget(note, 1);
    }
    column->addLayout(hostRow);
    infoRow->addLayout(column, 1);
    // Stays empty here; rebuildSelection fills it once the body is in place and again when the tab
    // model changes.
    m_actionHolder = new QWidget(info);
    new QHBoxLayout(m_actionHolder);
    m_actionHolder->layout()->setContentsMargins(0, 0, 4, 0);
    infoRow->addWidget(m_actionHolder);
    row->addWidget(info, 1);

    if (!m_tagColors.isEmpty()) {
        m_dots = new TagDots(m_tagColors, kTileTagRadius, this);
        m_dots->setObjectName(QStringLiteral("tagDots"));
        // Distances from the card's top and right edges, which placeOverlays reads. They differ
        // between the forms, so the grid sets its own.
        m_dotsTop = 2;
        m_dotsRight = 10;
    }
    return tile;
}

QWidget *PeerCard::buildGrid() {
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("gridCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *upper = new QFrame(card);
    upper->setObjectName(QStringLiteral("platformBlock"));
    upper->setStyleSheet(QStringLiteral("#platformBlock{background:%1;border-top-left-radius:14px;border-top-right-radius:14px;}")
                             .arg(QColor::fromRgba(peer_card::platformColor(*m_peer)).name(QColor::HexArgb)));
    auto *upperColumn = new QVBoxLayout(upper);
    upperColumn->setSpacing(2);
    upperColumn->addWidget(getPlatformImage(m_peer->platform, kGridPlatformImage, upper), 0, Qt::AlignHCenter);
    auto *host = plainLabel(peer_card::hostLine(*m_peer, *m_context.shared->hideUsernameOnCard), upper, 12, QColor(255, 255, 255, 178));
    host->setObjectName(QStringLiteral("host"));
    host->setAlignment(Qt::AlignHCenter);
    upperColumn->addWidget(host);
    if (peer_card::showsNote(m_tab, *m_peer)) {
        auto *note = plainLabel(m_peer->note, upper, 10, QColor(255, 255, 255, 97));
        note->setObjectName(QStringLiteral("note"));
        note->setAlignment(Qt::AlignHCenter);
        upperColumn->addWidget(note);
    }
    // The stretch gives the platform block the height that the lower bar leaves over.
    column->addWidget(upper, 1);
    auto *lower = new QFrame(card);
    lower->setObjectName(QStringLiteral("lowerBar"));
    lower->setStyleSheet(QStringLiteral("#lowerBar{background:palette(base);border-bottom-left-radius:14px;border-bottom-right-radius:14px;}"));
    auto *lowerRow = new QHBoxLayout(lower);
    lowerRow->setContentsMargins(8, 2, 4, 2);
    lowerRow->addWidget(getOnline(m_peer->online, 8, [this](const QString &t) { return m_context.tr(t); }, lower));
    auto *name = plainLabel(peer_card::name(*m_peer), lower);
    name->setObjectName(QStringLiteral("name"));
    name->setToolTip({});
    lowerRow->addWidget(name, 1);
    m_actionHolder = new QWidget(lower);
    new QHBoxLayout(m_actionHolder);
    m_actionHolder->layout()->setContentsMargins(0, 0, 0, 0);
    lowerRow->addWidget(m_actionHolder);
    column->addWidget(lower);
    if (keyBadge()) keySymbol(12, card)->move(12, 4);
    if (!m_tagColors.isEmpty()) {
        m_dots = new TagDots(m_tagColors, kGridTagRadius, this);
        m_dots->setObjectName(QStringLiteral("tagDots"));
        m_dotsTop = 4;
        m_dotsRight = 12;
    }
    return card;
}

// Swaps the action widget without touching the rest of the card, so a selection change stays cheap
// and the body keeps its state.
void PeerCard::rebuildSelection() {
    if (!m_actionHolder) return;
    QLayout *holder = m_actionHolder->layout();
    while (QLayoutItem *item = holder->takeAt(0)) {
        // takeAt hands over the layout item but doesn't delete its widget, so the two are deleted
        // separately.
        delete item->widget();
        delete item;
    }
    holder->addWidget(selectionOrMore(m_actionHolder));
}

// Outside multi-selection the corner holds the menu button; within it, a checkbox picture. The
// picture is a plain label with no click handling of its own, as the card's mouse events do the
// selecting.
QWidget *PeerCard::selectionOrMore(QWidget *parent) {
    PeerTabModel *model = m_context.tabModel;
    if (!model || !model->multiSelectionMode()) {
        QToolButton *more = buildMore(false, parent);
        // The menu opens on release but should appear where the press was, so the position is kept
        // on the button in between.
        connect(more, &QToolButton::pressed, this, [more] { more->setProperty("menuAt", QCursor::pos()); });
        connect(more, &QToolButton::released, this, [this, more] { showMenu(more->property("menuAt").toPoint()); });
        return more;
    }
    auto *box = new QLabel(parent);
    box->setObjectName(QStringLiteral("selectionBox"));
    const bool selected = model->isPeerSelected(m_peer->id);
    box->setProperty("selected", selected);
    box->setPixmap(QIcon(selected ? QStringLiteral(":/assets/peers/checkbox-checked.svg")
                                  : QStringLiteral(":/assets/peers/checkbox-outline.svg"))
                       .pixmap(kMoreIcon, kMoreIcon));
    // While shift is held, the peer selected last gets a frame.
    const bool anchor = model->shiftDown() && model->lastSelectedId() == m_peer->id;
    box->setProperty("anchor", anchor);
    if (anchor) box->setStyleSheet(QStringLiteral("border:1px solid #0071FF;"));
    return box;
}

void PeerCard::showMenu(QPoint globalPos) {
    if (m_context.showMenu) m_context.showMenu(*m_peer, m_tab, globalPos, this);
}

void PeerCard::setHovered(bool hovered) {
    // The cast relies on the constructor creating m_border as a HoverBorder.
    auto *border = static_cast<HoverBorder *>(m_border);
    border->hovered = hovered;
    border->radius = m_form == PeerUiType::grid ? kGridRadius : kTileRadius;
    border->update();
}

void PeerCard::enterEvent(QEnterEvent *event) {
    setHovered(true);
    QFrame::enterEvent(event);
}

void PeerCard::leaveEvent(QEvent *event) {
    setHovered(false);
    QFrame::leaveEvent(event);
}

void PeerCard::mousePressEvent(QMouseEvent *event) {
    UiTimers *timers = m_context.ui ? m_context.ui->timers : nullptr;
    if (event->button() == Qt::LeftButton && timers && m_context.tabModel)
        m_longPress.press(*timers, [this] { m_context.tabModel->select(*m_peer); });
    QFrame::mousePressEvent(event);
}

void PeerCard::mouseReleaseEvent(QMouseEvent *event) {
    // Called for any button and before the tap test, so the timer is stopped in each case. If it
    // has fired, the peer was already selected, and the release must not select it a second time.
    const bool held = m_longPress.release();
    const bool tap = event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !held;
    if (tap && m_context.tabModel) m_context.tabModel->select(*m_peer);
    QFrame::mouseReleaseEvent(event);
}

void PeerCard::mouseDoubleClickEvent(QMouseEvent *event) {
    // In multi-selection mode a double click doesn't connect, because there clicks serve to pick
    // peers.
    const bool selecting = m_context.tabModel && m_context.tabModel->multiSelectionMode();
    if (event->button() == Qt::LeftButton && !selecting && m_context.connect) m_context.connect(*m_peer, m_tab);
    QFrame::mouseDoubleClickEvent(event);
}
