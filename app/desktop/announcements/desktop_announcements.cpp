/*
 * Shows one notice at a time in a card over the home widget and holds the home disabled while the
 * card is up. Each round runs from refresh through the loader to apply, which picks the notice,
 * and then to rebuild, which brings the widgets in line with the state and leaves a timer to start
 * the next round. Confirming dismisses the notice locally, or first asks the hider operation when
 * the box is ticked, and then refreshes, so the next notice can follow. Both waits compare
 * generation counters afterwards, so a reply that has been overtaken changes nothing.
 */
#include "app/desktop/announcements/desktop_announcements.h"

#include "app/common/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAnnouncements, "app.announcements")

using Json = nlohmann::json;

const QColor kError(0xD3, 0x2F, 0x2F);
constexpr int kTitleSize = 22;
constexpr int kHeadingSize = 14;

// The barrier that a click does not remove: it takes every press itself.
class Barrier : public QWidget {
public:
    explicit Barrier(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("announcementBarrier")); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor::fromRgba(DesktopAnnouncements::kBarrier)); }
    // An ignored press would travel on to the parent widget; accepting it ends it here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// The card as wide as it may be inside the window's margins and as high as its content
// at that width: it scrolls only when the window is lower. The body's paragraphs take
// their height from their width, so the content is laid out at the width first.
constexpr int kCardMargin = 24;
constexpr int kLayoutPasses = 3;

// Sizes the card for the given room. With a room 600 high, the limit is 600 - 48 = 552: content
// that wants 300 gets 300, and content that wants 900 gets 552 and scrolls. The lower bounds of 1
// keep the range valid for std::clamp when the room is smaller than the margins.
void fitCard(QWidget *card, QSize room) {
    auto *scroll = qobject_cast<QScrollArea *>(card);
    if (!scroll || !scroll->widget()) return;
    QWidget *content = scroll->widget();
    const int width = std::clamp(room.width() - 2 * kCardMargin, 1, DesktopAnnouncements::kCardMaxWidth);
    scroll->setFixedWidth(width);
    content->resize(width, content->height());
    // Repeated because a child's new width can change the height it asks for, which makes the
    // layout due again.
    for (int pass = 0; pass < kLayoutPasses; ++pass)
        if (QLayout *layout = content->layout()) layout->activate();
    const int wanted = content->sizeHint().height();
    scroll->setFixedHeight(std::clamp(wanted, 1, std::max(1, room.height() - 2 * kCardMargin)));
}

// The home under a shown card as assistive technology sees it: there but invisible, with no
// children, so that a screen reader neither reads nor reaches its controls while it is
// drawn under the barrier.
class HeldHome : public QAccessibleWidget {
public:
    // The base class still supplies name, role and geometry; the overrides below agree on zero
    // children, so that no query leads into the home.
    explicit HeldHome(QWidget *home) : QAccessibleWidget(home) {}
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

// The layers alive, for the factory to ask which home is held.
QList<const DesktopAnnouncements *> &liveLayers() {
    static QList<const DesktopAnnouncements *> layers;
    return layers;
}

// Qt keeps the interface it made for a widget: the home's is dropped, so that the next
// query makes the one for its new state, and listeners hear the change.
void refreshAccessibility(QWidget *home, bool held) {
    // The caller must have updated m_held already, because the factory reads it when the next
    // query makes a new interface.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(home))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    QAccessibleEvent changed(home, held ? QAccessible::ObjectHide : QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&changed);
}

// Accepts a notice with an integer id that is not dismissed and with text for title and body. Only
// a boolean true in "withdrawn" excludes it; a missing member or one of another type does not. The
// reads of "id" in apply and currentId depend on these checks.
bool qualifies(const Json &notice, const QSet<qint64> &dismissed) {
    const auto id = notice.find("id");
    if (id == notice.end() || !id->is_number_integer() || dismissed.contains(id->get<qint64>())) return false;
    const auto title = notice.find("title");
    const auto body = notice.find("body");
    if (title == notice.end() || !title->is_string() || body == notice.end() || !body->is_string()) return false;
    const auto withdrawn = notice.find("withdrawn");
    return withdrawn == notice.end() || !withdrawn->is_boolean() || !withdrawn->get<bool>();
}

}  // namespace

// The layer becomes a sibling of the home, under the same parent, so that it can cover the home
// and stay enabled while the home is disabled.
DesktopAnnouncements::DesktopAnnouncements(QWidget *child, QString userName, AnnouncementOperations ops, UiTimers &timers)
    : QWidget(child->parentWidget()), m_child(child), m_userName(std::move(userName)), m_ops(std::move(ops)),
      m_timer(timers.make()), m_barrier(new Barrier(this)) {
    setObjectName(QStringLiteral("DesktopAnnouncements"));
    // A static local runs its initialiser once per process, so several layers share one factory.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(&DesktopAnnouncements::heldHomeInterface);
        return true;
    }();
    liveLayers().append(this);
    // Only a resumed application is in the foreground from the start.
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    m_foreground = state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    if (parentWidget()) {
        // No layout manages this layer, so it follows the parent's size through its resize events.
        parentWidget()->installEventFilter(this);
        setGeometry(parentWidget()->rect());
    }
    m_barrier->setGeometry(rect());
    hide();
    auto *centre = new QVBoxLayout(m_barrier);
    centre->setAlignment(Qt::AlignCenter);
    refresh();
}

DesktopAnnouncements::~DesktopAnnouncements() {
    m_timer->stop();
    // A home that outlives the layer would otherwise stay disabled.
    holdHome(false);
    liveLayers().removeOne(this);
}

void DesktopAnnouncements::holdHome(bool held) {
    if (!m_child) {
        m_held = false;
        return;
    }
    // rebuild calls this on each state change; without the early return, assistive technology
    // would be told of a change each time.
    if (held == m_held) return;
    m_held = held;
    m_child->setEnabled(!held);
    refreshAccessibility(m_child, held);
}

QAccessibleInterface *DesktopAnnouncements::heldHomeInterface(const QString &, QObject *object) {
    // Null leaves the object to Qt's other factories and its default interface.
    if (!object || !object->isWidgetType()) return nullptr;
    for (const DesktopAnnouncements *layer : liveLayers())
        if (layer->m_held && layer->m_child == object) return new HeldHome(static_cast<QWidget *>(object));
    return nullptr;
}

// Keeps Tab and Shift+Tab inside the card while it is shown. The focus chain is a ring, so the
// walk starts at the focused widget, or at the card when the focus is elsewhere, and ends when it
// comes back there. Disabled controls are passed over, as the box and button are during a save.
bool DesktopAnnouncements::focusNextPrevChild(bool next) {
    if (!cardShown() || !m_card) return QWidget::focusNextPrevChild(next);
    QWidget *from = QApplication::focusWidget();
    if (!from || !m_card->isAncestorOf(from)) from = m_card;
    for (QWidget *w = from;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) break;
        if (m_card->isAncestorOf(w) && w->isVisibleTo(m_card) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;  // nothing else in the card takes the focus: it stays
}

bool DesktopAnnouncements::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_barrier->setGeometry(rect());
        if (m_card) fitCard(m_card, m_barrier->size());
    }
    // The resize is only observed: the base result lets the parent handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void DesktopAnnouncements::setChild(QWidget *child) {
    // Released before the pointer changes, since holdHome acts on m_child; in the other order the
    // old home would stay disabled.
    holdHome(false);
    m_child = child;
    holdHome(cardShown());
}

void DesktopAnnouncements::setUserName(QString userName) {
    if (userName == m_userName) return;
    m_userName = std::move(userName);
    // Makes a hide request still waiting for the earlier user end without effect; refresh below
    // does the same for a running load.
    ++m_confirmGeneration;
    m_dismissed.clear();
    m_current.reset();
    // With no day known, the new user's first reply that carries a day counts as a new one.
    m_day.clear();
    m_visible = false;
    m_hideToday = false;
    m_saving = false;
    m_error.reset();
    rebuild();
    refresh();
}

void DesktopAnnouncements::setForeground(bool foreground) {
    if (foreground == m_foreground) return;
    m_foreground = foreground;
    // Hides the card but keeps the notice, the dismissed ids and the box, so the same notice can
    // come back as it was after the next reply.
    m_visible = false;
    rebuild();
    refresh();
}

void DesktopAnnouncements::refresh() {
    // Raised before the early return, so that a load already running is discarded even when no new
    // one starts.
    const int generation = ++m_refreshGeneration;
    m_timer->stop();
    if (!m_foreground || m_userName.isEmpty() || !m_ops.loader) return;
    QCoro::connect(refreshing(generation, m_userName), this, [] {});
}

QCoro::Task<> DesktopAnnouncements::refreshing(int generation, QString userName) {
    // The layer may be destroyed during the wait, so this pointer is tested before any member is
    // read. The user name is passed by value for the same reason: it has to live as long as the
    // coroutine.
    const QPointer<DesktopAnnouncements> self(this);
    auto reply = co_await m_ops.loader(userName);
    if (!self || generation != m_refreshGeneration) co_return;
    bool readable = reply.has_value();
    if (readable) {
        const Json &body = reply->body;
        const auto notices = body.find("notices");
        const auto today = body.find("today");
        // A missing "today" is accepted, but one that is not text makes the whole reply
        // unreadable. Calling find above is fine even when the body is not an object, as it then
        // gives end().
        readable = body.is_object() && notices != body.end() && notices->is_array() && (today == body.end() || today->is_string());
        if (readable) {
            std::vector<Json> objects;
            // Entries that are not objects are dropped one by one and do not spoil the reply.
            for (const Json &n : *notices)
                if (n.is_object()) objects.push_back(n);
            apply(today == body.end() ? QString() : QString::fromStdString(today->get<std::string>()), objects);
        }
    }
    if (!readable) {
        qCDebug(lcAnnouncements).noquote() << "announcements unavailable: " + (reply ? QStringLiteral("unreadable reply") : reply.error());
        m_visible = false;
    }
    rebuild();
    // Started after a failed load as well, so the layer tries again. The interval depends on
    // whether a notice is held, which can be so even while its card is hidden by a failure.
    m_timer->start(m_current ? kShownRefreshMs : kIdleRefreshMs, false, [this] { refresh(); });
}

// Takes the first qualifying notice in the order of the reply: with 5 dismissed, a list of 5, 7, 9
// gives 7. A changed day clears the dismissals, so 5 is chosen again. An empty day leaves both as
// they are.
void DesktopAnnouncements::apply(const QString &today, const std::vector<Json> &notices) {
    const bool newDay = !today.isEmpty() && today != m_day;
    if (newDay) {
        m_day = today;
        m_dismissed.clear();
    }
    std::optional<Json> candidate;
    for (const Json &n : notices)
        if (qualifies(n, m_dismissed)) {
            candidate = n;
            break;
        }
    const std::optional<qint64> candidateId = candidate ? std::optional(candidate->at("id").get<qint64>()) : std::nullopt;
    // The same notice on the same day keeps the ticked box, a running save and the error text
    // through a periodic refresh.
    if (newDay || candidateId != currentId()) {
        m_hideToday = false;
        m_saving = false;
        m_error.reset();
    }
    m_current = std::move(candidate);
    m_visible = true;
}

std::optional<qint64> DesktopAnnouncements::currentId() const {
    if (!m_current) return std::nullopt;
    return m_current->at("id").get<qint64>();
}

void DesktopAnnouncements::confirm() {
    // This runs queued after the click, so the notice may have gone or a save may have begun in
    // the meantime.
    if (m_saving || !m_current) return;
    const qint64 id = *currentId();
    if (!m_hideToday) {
        dismiss(id);
        return;
    }
    m_saving = true;
    m_error.reset();
    rebuild();
    // Day, notice and user are passed as they are now, so that hiding can tell after its wait
    // whether they still hold.
    QCoro::connect(hiding(m_confirmGeneration, m_day, id, m_userName), this, [] {});
}

QCoro::Task<> DesktopAnnouncements::hiding(int confirmGeneration, QString day, qint64 id, QString userName) {
    const QPointer<DesktopAnnouncements> self(this);
    auto done = co_await m_ops.hider(userName, id, day);
    // If user, day or notice has changed, the code that changed it has already reset m_saving, so
    // there is nothing to undo.
    if (!self || confirmGeneration != m_confirmGeneration || day != m_day || currentId() != id) co_return;
    if (!done) {
        m_saving = false;
        m_error = kHideFailed;
        rebuild();
        // When the reply brings the same notice for the same day, apply leaves the error text
        // standing.
        refresh();
        co_return;
    }
    dismiss(id);
}

void DesktopAnnouncements::dismiss(qint64 id) {
    // Recorded before the refresh, so that the reply passes over this id and offers the next
    // notice.
    m_dismissed.insert(id);
    m_current.reset();
    m_visible = false;
    m_saving = false;
    m_hideToday = false;
    m_error.reset();
    rebuild();
    refresh();
}

void DesktopAnnouncements::rebuild() {
    const bool show = cardShown();
    if (!show) {
        if (m_card) {
            m_card->hide();
            m_card->deleteLater();
            // The box, button and error label belonged to this card; they are not read again until
            // buildCard has set new ones.
            m_card = nullptr;
            m_cardFor.reset();
        }
        m_barrier->hide();
        QWidget::hide();
        holdHome(false);
        return;
    }
    // The card is made anew only for another notice; the box and button follow the state.
    if (!m_card || m_cardFor != currentId()) buildCard();
    // A changed tick emits toggled, which writes the same value back to m_hideToday.
    m_box->setChecked(m_hideToday);
    m_box->setEnabled(!m_saving);
    m_confirm->setText(m_saving ? QStringLiteral("저장 중") : QStringLiteral("확인"));
    m_confirm->setEnabled(!m_saving);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    // The home under the barrier takes no focus while the card is up; the card has it.
    const QWidget *focused = QApplication::focusWidget();
    // Read before holdHome, because disabling the home takes the focus away from it. A focus that
    // lies elsewhere, for instance already in the card, is left alone.
    const bool homeHadFocus = focused && m_child && (m_child == focused || m_child->isAncestorOf(focused));
    holdHome(true);
    if (homeHadFocus || !focused) m_confirm->setFocus(Qt::OtherFocusReason);
    if (parentWidget()) setGeometry(parentWidget()->rect());
    m_barrier->setGeometry(rect());
    m_barrier->show();
    // Made after the home and before the window's dialog layer, it stays between them.
    QWidget::show();
    // Comes last, since the height depends on the barrier's size and on whether the error label is
    // visible.
    fitCard(m_card, m_barrier->size());
}

// Needs a current notice, as it reads m_current unchecked.
void DesktopAnnouncements::buildCard() {
    if (m_card) m_card->deleteLater();
    const Json &notice = *m_current;
    m_cardFor = currentId();
    auto *scroll = new QScrollArea(m_barrier);
    scroll->setObjectName(QStringLiteral("announcementCard"));
    scroll->setWidgetResizable(true);
    scroll->setMaximumWidth(kCardMaxWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("announcementCardContent"));
    card->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    const QColor primary = QColor::fromRgba(MyTheme::kAccent);

    auto *heading = new QLabel(QStringLiteral("공지사항"), card);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(kHeadingSize);
    heading->setFont(bold);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
    column->addWidget(heading);

    auto *title = new QLabel(QString::fromStdString(notice.value("title", std::string())), card);
    title->setObjectName(QStringLiteral("announcementTitle"));
    // Any markup in the title is shown as typed instead of being interpreted.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setAccessibleName(title->text());
    QFont large = title->font();
    large.setPixelSize(kTitleSize);
    title->setFont(large);
    column->addWidget(title);

    const qint64 id = *m_cardFor;
    NoticeOperations noticeOps;
    noticeOps.openUrl = m_ops.openUrl;
    if (m_ops.imageLoader)
        noticeOps.imageLoader = [loader = m_ops.imageLoader, user = m_userName](qint64 noticeId, qint64 position) {
            return loader(user, noticeId, position);
        };
    auto *body = new NoticeBody(notice, std::move(noticeOps), primary, kError, card);
    body->setProperty("noticeKey", m_userName + QLatin1Char('/') + QString::number(id));
    column->addWidget(body);

    m_box = new QCheckBox(QStringLiteral("오늘 하루 다시 보지 않기"), card);
    m_box->setObjectName(QStringLiteral("announcementHideToday"));
    // The tick is only remembered here; confirm acts on it.
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) { m_hideToday = on; });
    column->addWidget(m_box);
    m_errorLabel = new QLabel(card);
    m_errorLabel->setObjectName(QStringLiteral("announcementError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kError.name()));
    column->addWidget(m_errorLabel);
    m_confirm = new QPushButton(QStringLiteral("확인"), card);
    m_confirm->setObjectName(QStringLiteral("announcementConfirm"));
    m_confirm->setDefault(true);
    // The click may rebuild the card: the confirmation runs after it.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(this, &DesktopAnnouncements::confirm, Qt::QueuedConnection);
    });
    column->addWidget(m_confirm, 0, Qt::AlignRight);
    scroll->setWidget(card);
    // The cast relies on the constructor having given the barrier a QVBoxLayout.
    static_cast<QVBoxLayout *>(m_barrier->layout())->addWidget(scroll, 0, Qt::AlignCenter);
    m_card = scroll;
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_card->show();
}
