/*
 * Builds the three small controls of the peer tabs' header and ties them to shared state. Text
 * typed into the search field goes straight into the shared search text, and a picked sort entry
 * goes through the context's setPeerSort, so neither control holds a result of its own. The search
 * bar swaps between a lone button and an open box, both built once. The refresh control draws
 * itself and runs its animation in whole turns, deciding at the end of each whether the watched
 * loading flag asks for another.
 */
#include "app/common/views/peers/peer_search_bar.h"

#include "app/common/views/window_ui.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kExpandedWidth = 140;
constexpr int kIconSize = 18;

QToolButton *hoverAction(const QString &icon, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize({kIconSize, kIconSize});
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    return button;
}

}  // namespace

PeerSearchBar::PeerSearchBar(const PeerViewsContext &context, QWidget *parent) : QWidget(parent), m_context(context) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_open = hoverAction(QStringLiteral(":/assets/peers/search.svg"), m_context.tr(QStringLiteral("Search")), this);
    m_open->setObjectName(QStringLiteral("openSearch"));
    row->addWidget(m_open);
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("searchBox"));
    m_box->setFixedWidth(kExpandedWidth);
    m_box->setStyleSheet(QStringLiteral("#searchBox{border-radius:6px;background:palette(base);}"));
    auto *boxRow = new QHBoxLayout(m_box);
    boxRow->setContentsMargins(4, 0, 0, 0);
    boxRow->setSpacing(2);
    auto *icon = new QToolButton(m_box);
    icon->setIcon(QIcon(QStringLiteral(":/assets/peers/search.svg")));
    icon->setIconSize({14, 14});
    icon->setAutoRaise(true);
    icon->setEnabled(false);
    boxRow->addWidget(icon);
    m_field = new QLineEdit(m_box);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(m_context.tr(QStringLiteral("Search ID")));
    // Shows a search that is already set, for example by an earlier bar. setText does not emit
    // textEdited, so nothing is written back.
    m_field->setText(m_context.shared->peerSearchText.value());
    m_field->installEventFilter(this);
    boxRow->addWidget(m_field, 1);
    m_close = hoverAction(QStringLiteral(":/assets/peers/close.svg"), m_context.tr(QStringLiteral("Close")), m_box);
    m_close->setObjectName(QStringLiteral("closeSearch"));
    boxRow->addWidget(m_close);
    row->addWidget(m_box);

    connect(m_open, &QToolButton::clicked, this, [this] { setExpanded(true); });
    // textEdited fires for the user's typing only, not for changes made in code; that is why the
    // close button below must reset the shared text itself.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_context.shared->peerSearchText.setValue(text); });
    connect(m_close, &QToolButton::clicked, this, [this] {
        m_field->clear();
        m_context.shared->peerSearchText.setValue(QString());
        setExpanded(false);
    });
    setExpanded(false);
}

void PeerSearchBar::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_open->setVisible(!expanded);
    m_box->setVisible(expanded);
    if (expanded) m_field->setFocus(Qt::OtherFocusReason);
}

bool PeerSearchBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The hint only while the field has no focus; every change of focus selects the whole text.
        const bool focused = event->type() == QEvent::FocusIn;
        m_field->setPlaceholderText(focused ? QString() : m_context.tr(QStringLiteral("Search ID")));
        // Runs after the focus event has been dealt with; a mouse press that gave the focus would
        // otherwise place the cursor and drop the selection. The field is the timer's context, so
        // the call lapses if the field is destroyed first.
        QTimer::singleShot(0, m_field, [field = m_field] { field->setSelection(0, int(field->text().size())); });
    }
    return QWidget::eventFilter(watched, event);
}

PeerSortDropdown::PeerSortDropdown(const PeerViewsContext &context, QWidget *parent) : QWidget(parent), m_context(context) {
    // Must come before a menu is built: buildMenu checks the entry equal to the stored key, and an
    // unknown key would leave every entry unchecked.
    m_context.fixPeerSort();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = hoverAction(QStringLiteral(":/assets/peers/sort.svg"), m_context.tr(QStringLiteral("Sort by")), this);
    m_button->setObjectName(QStringLiteral("sort"));
    row->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, [this] {
        // Made anew at each click, so the check mark follows the sort key of that moment; the menu
        // deletes itself when it closes.
        QMenu *menu = buildMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(QCursor::pos());
    });
}

QMenu *PeerSortDropdown::buildMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    QAction *title = menu->addAction(m_context.tr(QStringLiteral("Sort by")));
    title->setEnabled(false);
    auto *group = new QActionGroup(menu);
    for (const QString &key : kPeerSortTypes) {
        QAction *entry = menu->addAction(m_context.tr(key));
        entry->setCheckable(true);
        entry->setChecked(key == m_context.shared->peerSort.value());
        entry->setData(key);
        group->addAction(entry);
        // triggered fires for the picked entry alone, whereas toggled would also fire for the
        // entry that the exclusive group unchecks.
        connect(entry, &QAction::triggered, this, [this, key] { m_context.setPeerSort(key); });
    }
    return menu;
}

RefreshWidget::RefreshWidget(const ReactiveBool *loading, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_loading(loading), m_onTap(std::move(onTap)), m_icon(QStringLiteral(":/assets/peers/refresh.svg")) {
    setObjectName(QStringLiteral("refresh"));
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    // Without a flag to watch, the control makes a single turn per tap.
    if (m_loading)
        connect(m_loading, &ReactiveBase::changed, this, [this] {
            if (m_loading->value() && isVisible()) addTurn();
        });
}

// Counts the request and starts a turn unless one is running. A request during a turn raises the
// count but leaves the animation alone.
void RefreshWidget::addTurn() {
    ++m_turns;
    if (m_spin) return;  // the running turn ends first; its end decides on the next one
    auto *spin = new QVariantAnimation(this);
    spin->setStartValue(0.0);
    spin->setEndValue(360.0);
    spin->setDuration(kTurnMs);
    connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toDouble();
        update();
    });
    connect(spin, &QVariantAnimation::finished, this, [this] {
        m_angle = 0;
        update();
        // A turn is never cut short. With 200 ms turns and a load of 500 ms, the checks at 200 and
        // 400 ms restart the animation and the one at 600 ms ends it, after three turns.
        if (m_loading && m_loading->value()) {
            m_spin->start();
            ++m_turns;
        } else {
            QVariantAnimation *done = m_spin;
            // Cleared first so that the next request builds a new animation; deleteLater because
            // this runs inside the old one's own signal.
            m_spin = nullptr;
            done->deleteLater();
        }
    });
    m_spin = spin;
    spin->start();
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        addTurn();
        if (m_onTap) m_onTap();
    }
    QWidget::mouseReleaseEvent(event);
}

void RefreshWidget::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(rect(), 6, 6);
    }
    // Puts the origin in the middle so that the icon turns about its own centre; its 18 pixel
    // square then runs from -9 to 9 on both axes.
    painter.translate(width() / 2.0, height() / 2.0);
    // Drawn upside down (two quarter turns), then turned by the animation.
    painter.rotate(180 + m_angle);
    m_icon.paint(&painter, QRect(-kIconSize / 2, -kIconSize / 2, kIconSize, kIconSize));
}
