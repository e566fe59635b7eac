#include "app/common/views/chat_page.h"

#include "app/models/session/server_model.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>

namespace {

// What the history lets go is deleted at once, so that a burst of messages, which keeps
// the event loop from ever reaching queued deletions, holds no more than the bound. Only a
// widget the user is acting on may be inside a handler of its own (its text dragged under
// a held button, its context menu open): it goes once that is over.
bool inUse(const QWidget *widget) {
    for (const QWidget *popup = QApplication::activePopupWidget(); popup; popup = popup->parentWidget())
        if (popup == widget) return true;
    return QGuiApplication::mouseButtons() != Qt::NoButton && widget->underMouse();
}

void discard(QWidget *widget) {
    const bool later = inUse(widget);  // before the hide, which takes the pointer off it
    widget->hide();
    if (later) widget->deleteLater();
    else delete widget;
}

constexpr QRgb kOwnBubble = 0xFFFEE500;
constexpr int kRadius = 11;
constexpr int kHeadCorner = 3;
constexpr int kHeadGap = 12;
constexpr int kGap = 5;
constexpr int kScrollMs = 200;
constexpr int kSendWidth = 40;
constexpr int kSendHeight = 38;
constexpr int kMaxInputLines = 4;

enum class Glyph { bubble, up, down };

QIcon glyph(Glyph which, QColor color, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 12.0, size / 12.0);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (which) {
    case Glyph::bubble: {
        QPainterPath path;
        path.addRoundedRect(QRectF(3, 4, 18, 12), 4, 4);
        path.moveTo(8, 16);
        path.lineTo(6, 21);
        path.lineTo(12, 16);
        p.drawPath(path);
        break;
    }
    case Glyph::up:
        p.drawLine(QPointF(12, 19), QPointF(12, 5));
        p.drawPolyline(QPolygonF({QPointF(6, 11), QPointF(12, 5), QPointF(18, 11)}));
        break;
    case Glyph::down:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
        break;
    }
    return QIcon(pixmap);
}

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // names and messages come from peers
    label->setText(text);
    return label;
}

// One line with an ellipsis at its end.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        setToolTip(QString());
    }
    const QString &fullText() const { return m_full; }
    void setFullText(QString text) {
        // Every message rebuilds the page: the same name lays out nothing again.
        if (text == m_full) return;
        m_full = std::move(text);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full), fontMetrics().height()}; }

private:
    QString m_full;
};

class KeptLabel;

}  // namespace

// The pictures that the labels of one history paint from, the least lately drawn first.
// What they hold follows what is in sight, not what was sent: together they stay within a
// budget, the least lately drawn letting theirs go first, and a label taller than the view
// or too large for a share of the budget keeps none and is painted directly.
class ChatPictureKeep {
public:
    void setViewHeight(int height) { m_viewHeight = height; }
    // Whether a label of this logical size may keep a picture of this many bytes.
    bool fits(QSize size, qsizetype bytes) const {
        return size.height() <= m_viewHeight && bytes <= ChatHistory::kPictureBudgetBytes / 4;
    }
    // The label's new picture, the newest drawn; others let theirs go to make room.
    void add(KeptLabel *label, qsizetype bytes);
    // The label was drawn from its picture again.
    void touch(KeptLabel *label);
    void remove(KeptLabel *label);
    qsizetype bytes() const { return m_bytes; }
    QList<const QWidget *> holders() const;

private:
    using Order = std::list<std::pair<KeptLabel *, qsizetype>>;
    Order m_order;  // least lately drawn first
    std::unordered_map<KeptLabel *, Order::iterator> m_at;
    qsizetype m_bytes = 0;
    int m_viewHeight = 0;
};

namespace {

// A plain text label painted from a picture of itself, made once per size and look: each
// paint of a conversation draws every row in sight, and laying out and shaping their texts
// again at each paint was most of its cost. One picture holds all the label draws.
class KeptLabel : public QLabel {
public:
    KeptLabel(const QString &text, std::shared_ptr<ChatPictureKeep> keep, QWidget *parent)
        : QLabel(parent), m_keep(std::move(keep)) {
        setTextFormat(Qt::PlainText);  // names and messages come from peers
        setText(text);
    }
    ~KeptLabel() override { letPictureGo(); }

    void letPictureGo() {
        if (m_picture.isNull()) return;
        m_picture = QPixmap();
        m_keep->remove(this);
    }

protected:
    // Painted live instead, for as long as this says so.
    virtual bool paintsLive() const { return false; }
    // What lies under the text.
    virtual void paintBackdrop(QPainter &) {}

    void changeEvent(QEvent *event) override {
        letPictureGo();
        QLabel::changeEvent(event);
    }
    void paintEvent(QPaintEvent *event) override {
        const qreal ratio = devicePixelRatioF();
        const QSize device = (QSizeF(size()) * ratio).toSize();
        const qsizetype bytes = qsizetype(device.width()) * device.height() * 4;
        if (paintsLive() || !m_keep->fits(size(), bytes)) {
            letPictureGo();
            {
                QPainter p(this);
                paintBackdrop(p);
            }
            QLabel::paintEvent(event);
            return;
        }
        if (m_pictureText != text() || m_picture.size() != device) letPictureGo();
        if (m_picture.isNull()) {
            QPixmap picture(device);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            {
                QPainter p(&picture);
                paintBackdrop(p);
                // As a label draws plain text that no text control holds.
                const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
                const int flags = int(QStyle::visualAlignment(direction, alignment())) | (wordWrap() ? Qt::TextWordWrap : 0) |
                                  (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
                p.setFont(font());
                style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
            }
            m_picture = picture;
            m_pictureText = text();
            m_keep->add(this, bytes);
        } else {
            m_keep->touch(this);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }
    // Out of sight the picture is let go: a long conversation keeps only the shown ones.
    void hideEvent(QHideEvent *event) override {
        letPictureGo();
        QLabel::hideEvent(event);
    }

private:
    std::shared_ptr<ChatPictureKeep> m_keep;
    QPixmap m_picture;
    QString m_pictureText;
};

}  // namespace

void ChatPictureKeep::add(KeptLabel *label, qsizetype bytes) {
    remove(label);
    m_at[label] = m_order.insert(m_order.end(), {label, bytes});
    m_bytes += bytes;
    while (m_bytes > ChatHistory::kPictureBudgetBytes && m_order.front().first != label) m_order.front().first->letPictureGo();
}

void ChatPictureKeep::touch(KeptLabel *label) {
    const auto it = m_at.find(label);
    if (it != m_at.end()) m_order.splice(m_order.end(), m_order, it->second);
}

void ChatPictureKeep::remove(KeptLabel *label) {
    const auto it = m_at.find(label);
    if (it == m_at.end()) return;
    m_bytes -= it->second->second;
    m_order.erase(it->second);
    m_at.erase(it);
}

QList<const QWidget *> ChatPictureKeep::holders() const {
    QList<const QWidget *> labels;
    for (const auto &[label, bytes] : m_order) labels << label;
    return labels;
}

namespace {

// A message bubble: rounded, the top corner on the author's side of a group head sharper.
// Its text becomes selectable once the pointer comes over it: a text control of its own for
// each of thousands of messages cost more than the rest of the row.
class Bubble : public KeptLabel {
public:
    Bubble(const QString &text, bool own, bool head, std::shared_ptr<ChatPictureKeep> keep, QWidget *parent)
        : KeptLabel(text, std::move(keep), parent), m_own(own), m_head(head) {
        setWordWrap(true);
        setContentsMargins(10, 7, 10, 7);
        // A palette, not a style sheet: a sheet of its own makes every bubble's polish costly.
        QPalette dark = palette();
        dark.setColor(QPalette::WindowText, Qt::black);
        dark.setColor(QPalette::Text, Qt::black);
        setPalette(dark);
    }

    // The text's own width, up to the bubble's widest, and the height there: laid out once,
    // where QLabel tries three widths for its hints.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        if (m_hintFor != maximumWidth() || !m_hint.isValid()) {
            int natural = 0;
            for (const QString &line : text().split(QLatin1Char('\n')))
                natural = std::max(natural, fontMetrics().horizontalAdvance(line));
            const int width = std::min(natural + margins.left() + margins.right() + 2, maximumWidth());
            m_hint = QSize(width, heightForWidth(width));
            m_hintFor = maximumWidth();
        }
        return m_hint;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Only the kept rows that measure change their text; what was worked out goes with it.
    void setMessageText(const QString &text) {
        if (text == this->text()) return;
        setText(text);
        m_hint = QSize();
        m_heightFor = -1;
    }
    int heightForWidth(int width) const override {
        if (width != m_heightFor) {
            m_height = QLabel::heightForWidth(width);
            m_heightFor = width;
        }
        return m_height;
    }

protected:
    bool event(QEvent *event) override {
        if (!m_selectable && (event->type() == QEvent::Enter || event->type() == QEvent::MouseButtonPress)) {
            m_selectable = true;
            setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        return KeptLabel::event(event);
    }
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_hint = QSize();
            m_heightFor = -1;
        }
        KeptLabel::changeEvent(event);
    }
    bool paintsLive() const override { return m_selectable && hasSelectedText(); }
    // Drawn into the bubble's one picture, so its curves are smoothed once per size; only a
    // bubble painted directly draws them at each paint, within what the paint covers.
    void paintBackdrop(QPainter &p) override {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_own ? QColor::fromRgba(kOwnBubble) : QColor(Qt::white));
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        const double tl = m_head && !m_own ? kHeadCorner : kRadius;
        const double tr = m_head && m_own ? kHeadCorner : kRadius;
        path.moveTo(r.left() + tl, r.top());
        path.lineTo(r.right() - tr, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
        path.lineTo(r.right(), r.bottom() - kRadius);
        path.quadTo(r.right(), r.bottom(), r.right() - kRadius, r.bottom());
        path.lineTo(r.left() + kRadius, r.bottom());
        path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - kRadius);
        path.lineTo(r.left(), r.top() + tl);
        path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
        p.drawPath(path);
        p.restore();
    }

private:
    bool m_own;
    bool m_head;
    bool m_selectable = false;
    mutable QSize m_hint;
    mutable int m_hintFor = -1;  // the widest it was worked out for
    mutable int m_height = 0;
    mutable int m_heightFor = -1;
};

// Two equal texts sent in one millisecond are two messages: only the place tells them apart.
bool sameMessage(const ChatMessage &a, const ChatMessage &b) { return a.place >= 0 && a.place == b.place; }

}  // namespace

VeltoChatHeader::VeltoChatHeader(const QString &title, const QString &subtitle, QWidget *trailing, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chatHeader"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    auto *icon = new QLabel(this);
    icon->setPixmap(glyph(Glyph::bubble, palette().color(QPalette::WindowText), 12).pixmap(24, 24));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleLabel = new ElidedLabel(title, this);
    m_title = titleLabel;
    m_title->setObjectName(QStringLiteral("chatTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    texts->addStretch(1);
    texts->addWidget(m_title);
    auto *subtitleLabel = new ElidedLabel(subtitle, this);
    m_subtitle = subtitleLabel;
    m_subtitle->setObjectName(QStringLiteral("chatSubtitle"));
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    if (trailing) row->addWidget(trailing);
}

void VeltoChatHeader::setTexts(const QString &title, const QString &subtitle) {
    static_cast<ElidedLabel *>(m_title)->setFullText(title);
    static_cast<ElidedLabel *>(m_subtitle)->setFullText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

// The labels of one row, as its kind has them.
struct ChatHistory::RowParts {
    QWidget *row = nullptr;
    QLabel *chip = nullptr;
    QLabel *author = nullptr;
    Bubble *bubble = nullptr;
    QLabel *time = nullptr;
};

// One kept row per kind of row (chip, head, author's name, own, empty), hidden, that takes a
// message's texts to tell its height.
struct ChatHistory::Measure {
    std::unordered_map<int, RowParts> kinds;
};

namespace {

// The name over a group's head, if the row shows one: a name it has, or the ID of an
// author who has none.
std::optional<QString> authorShown(const ChatMessage &m, bool head, bool own) {
    if (!head || own) return std::nullopt;
    if (!m.author.firstName.isEmpty()) return m.author.firstName;
    if (m.author.firstName.isNull()) return m.author.id;
    return std::nullopt;
}

QString chipText(QDate day) { return QLocale().toString(day, QLocale::LongFormat); }

QString timeText(const ChatMessage &m) { return QLocale().toString(m.createdAt.toLocalTime().time(), QLocale::ShortFormat); }

// A row's layouts keep what they worked out until they are next laid out, which a hidden
// row never is: a measuring row forgets it after each change of its texts.
void forgetSizes(QLayoutItem *item) {
    item->invalidate();
    if (QLayout *layout = item->layout())
        for (int i = 0; i < layout->count(); ++i) forgetSizes(layout->itemAt(i));
}

}  // namespace

ChatHistory::ChatHistory(const WindowUi &ui, ChatUser me, QString jumpTooltip, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_me(std::move(me)), m_pictures(std::make_shared<ChatPictureKeep>()),
      m_measure(std::make_unique<Measure>()) {
    setObjectName(QStringLiteral("chatHistory"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are placed here, not by a layout: a layout lays out every row again for each
    // row shown, which a visitor's flood would turn into minutes.
    m_scroll->setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("chatRows"));
    m_scroll->setWidget(m_content);
    m_content->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    // Beside the blocks, so that its rows inherit what theirs do.
    m_measureHolder = new QWidget(m_content);
    m_measureHolder->setObjectName(QStringLiteral("chatMeasure"));
    m_measureHolder->hide();
    column->addWidget(m_scroll);
    m_jump = new QToolButton(this);
    m_jump->setObjectName(QStringLiteral("chatJump"));
    m_jump->setIcon(glyph(Glyph::down, palette().color(QPalette::WindowText), 10));
    m_jump->setToolTip(jumpTooltip);
    m_jump->setFixedSize(32, 32);
    m_jump->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; background: palette(button); }"));
    m_jump->hide();
    connect(m_jump, &QToolButton::clicked, this, [this] { scrollToEnd(true); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatHistory::onScrolled);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatHistory::onScrolled);
}

ChatHistory::~ChatHistory() = default;

int ChatHistory::maxBubbleWidth(int available) {
    const int share = static_cast<int>(0.76 * available);
    return std::max(40, std::min(share, available - 72));
}

int ChatHistory::distanceToEnd() const {
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return std::max(0, bar->maximum() - bar->value());
}

bool ChatHistory::jumpButtonShown() const { return !m_jump->isHidden(); }

QStringList ChatHistory::rowsForTest() const {
    QStringList rows;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        const ChatMessage &m = m_shown.at(i);
        const Look look = m_looks.at(i);
        if (look.chip) rows << QStringLiteral("chip:") + chipText(look.day);
        rows << (look.head ? QStringLiteral("head:%1|%2").arg(authorShown(m, true, m.author.id == m_me.id).value_or(QString()), m.text)
                           : QStringLiteral("msg:") + m.text);
    }
    return rows;
}

int ChatHistory::rowCount() const { return static_cast<int>(m_shown.size()); }

int ChatHistory::madeRowCount() const {
    return static_cast<int>(std::ranges::count_if(m_rowWidgets, [](const QWidget *row) { return row != nullptr; }));
}

qsizetype ChatHistory::pictureBytes() const { return m_pictures->bytes(); }

QList<const QWidget *> ChatHistory::pictureHolders() const { return m_pictures->holders(); }

int ChatHistory::measure(const ChatMessage &m, Look look) {
    const bool own = m.author.id == m_me.id;
    const std::optional<QString> author = authorShown(m, look.head, own);
    // A label given no text never becomes a text label and sizes as an empty one: an empty
    // message is a kind of its own.
    const int kind = int(look.chip) | int(look.head) << 1 | int(author.has_value()) << 2 | int(own) << 3 | int(m.text.isEmpty()) << 4;
    auto found = m_measure->kinds.find(kind);
    if (found == m_measure->kinds.end()) {
        RowParts parts = makeRow(m, look, m_measureHolder);
        // Named apart, so that nothing looking for the rows shown finds these.
        for (QObject *part : std::initializer_list<QObject *>{parts.row, parts.chip, parts.author, parts.bubble, parts.time})
            if (part) part->setObjectName(QStringLiteral("measure:") + part->objectName());
        parts.row->ensurePolished();
        found = m_measure->kinds.emplace(kind, parts).first;
    }
    const RowParts &parts = found->second;
    if (parts.chip) parts.chip->setText(chipText(look.day));
    if (parts.author) parts.author->setText(*author);
    parts.bubble->setMessageText(m.text);
    parts.bubble->setMaximumWidth(maxBubbleWidth(std::max(0, m_placedWidth)));
    parts.time->setText(timeText(m));
    forgetSizes(parts.row->layout());
    const int width = std::max(0, m_placedWidth);
    return parts.row->hasHeightForWidth() ? parts.row->heightForWidth(width) : parts.row->sizeHint().height();
}

void ChatHistory::placeRows(qsizetype from) {
    const int width = std::max(0, m_scroll->viewport()->width() - 2 * kSideMargin);
    m_pictures->setViewHeight(m_scroll->viewport()->height());
    // The bubbles' widest follows the width, also when only the scroll bar's coming or
    // going changed it; every height is measured again there.
    if (width != m_placedWidth) {
        from = 0;
        m_placedWidth = width;
        const int widest = maxBubbleWidth(width);
        for (QLabel *bubble : m_content->findChildren<QLabel *>(QStringLiteral("bubble"))) bubble->setMaximumWidth(widest);
        for (qsizetype i = 0; i < m_shown.size(); ++i) m_heights[i] = measure(m_shown.at(i), m_looks.at(i));
    }
    const qsizetype count = m_shown.size();
    m_bottoms.resize(count);
    int bottom = rowTop(from);
    for (qsizetype i = from; i < count; ++i) {
        bottom += m_heights.at(i);
        m_bottoms[i] = bottom;
    }
    const int total = (count > 0 ? m_bottoms.last() : 0) + kBottomMargin;
    // A short list sits at the bottom, above the input.
    const int viewportHeight = m_scroll->viewport()->height();
    const int offset = std::max(0, viewportHeight - total);
    if (offset != m_offset) from = 0;
    m_offset = offset;
    m_content->resize(m_scroll->viewport()->width(), std::max(total, viewportHeight));
    for (qsizetype b = blockOf(from); b < m_blocks.size(); ++b) {
        QWidget *block = m_blocks.at(b);
        const auto [first, end] = rowsOfBlock(b);
        if (!block || first >= end) continue;
        const int top = rowTop(first);
        block->setGeometry(0, offset + top, m_content->width(), m_bottoms.at(end - 1) - top);
        for (qsizetype i = std::max(first, from); i < end; ++i) {
            QWidget *row = m_rowWidgets.at(i);
            row->setGeometry(kSideMargin, rowTop(i) - top, width, m_heights.at(i));
            // A new row is shown with its block, laid out once at its place.
            if (row->isHidden()) row->show();
        }
    }
    showRowsInSight();
}

void ChatHistory::showRowsInSight() {
    if (m_bottoms.size() != m_shown.size()) return;  // placed next
    // A screen above and below the view is made, so that a scroll step finds its rows there;
    // what lies two screens away goes.
    const int height = m_scroll->viewport()->height();
    const int top = m_scroll->verticalScrollBar()->value() - m_offset;
    for (qsizetype b = 0; b < m_blocks.size(); ++b) {
        const auto [first, end] = rowsOfBlock(b);
        if (first >= end) continue;
        const int blockTop = rowTop(first);
        const int blockBottom = m_bottoms.at(end - 1);
        if (m_blocks.at(b)) {
            // Not while a button is held: the pointer may have pressed in a row that went
            // out of sight, which still takes the release.
            const bool far = blockBottom <= top - 2 * height || blockTop >= top + 3 * height;
            if (far && QGuiApplication::mouseButtons() == Qt::NoButton) dropBlock(b);
        } else if (blockBottom > top - height && blockTop < top + 2 * height) {
            buildBlock(b);
        }
    }
}

void ChatHistory::buildBlock(qsizetype b) {
    const auto [first, end] = rowsOfBlock(b);
    QWidget *block = makeBlock();
    m_blocks[b] = block;
    const int top = rowTop(first);
    const int width = std::max(0, m_placedWidth);
    for (qsizetype i = first; i < end; ++i) {
        QWidget *row = makeRow(m_shown.at(i), m_looks.at(i), block).row;
        row->setGeometry(kSideMargin, rowTop(i) - top, width, m_heights.at(i));
        m_rowWidgets[i] = row;
    }
    block->setGeometry(0, m_offset + top, m_content->width(), m_bottoms.at(end - 1) - top);
    block->show();
}

void ChatHistory::dropBlock(qsizetype b) {
    const auto [first, end] = rowsOfBlock(b);
    for (qsizetype i = first; i < end; ++i) m_rowWidgets[i] = nullptr;
    discard(std::exchange(m_blocks[b], nullptr));
}

void ChatHistory::onScrolled() {
    const bool show = distanceToEnd() > kJumpShownAbove;
    if (show != jumpButtonShown()) m_jump->setVisible(show);
    showRowsInSight();
}

void ChatHistory::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_jump->move(width() - m_jump->width() - 10, height() - m_jump->height() - 10);
    m_jump->raise();
    placeRows(0);
}

void ChatHistory::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // After the change has reached every row: the rows go only once it has gone through them.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !m_remeasureAsked) {
        m_remeasureAsked = true;
        QTimer::singleShot(0, this, [this] {
            m_remeasureAsked = false;
            remeasure();
        });
    }
}

void ChatHistory::remeasure() {
    for (qsizetype b = 0; b < m_blocks.size(); ++b)
        if (m_blocks.at(b)) dropBlock(b);
    for (auto &[kind, parts] : m_measure->kinds) delete parts.row;
    m_measure->kinds.clear();
    m_placedWidth = -1;
    placeRows(0);
}

bool ChatHistory::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_content && event->type() == QEvent::MouseButtonPress) emit tapped();
    // The scroll bar's coming or going changes the rows' width.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize &&
        m_scroll->viewport()->width() - 2 * kSideMargin != m_placedWidth)
        placeRows(0);
    return QWidget::eventFilter(watched, event);
}

void ChatHistory::scrollToEnd(bool animated) {
    // After the current frame, and only while the list is still there.
    QTimer::singleShot(0, this, [this, animated] {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        if (!animated) {
            bar->setValue(bar->maximum());
            return;
        }
        // One glide at a time: the running one ends where the end is then.
        if (const auto *running = qobject_cast<QAbstractAnimation *>(m_glide.data());
            running && running->state() == QAbstractAnimation::Running)
            return;
        auto *animation = new QPropertyAnimation(bar, "value", this);
        m_glide = animation;
        animation->setDuration(kScrollMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        // The list may have grown while it ran: the end is where the end is then.
        connect(animation, &QAbstractAnimation::finished, bar, [bar] { bar->setValue(bar->maximum()); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

std::pair<qsizetype, qsizetype> ChatHistory::rowsOfBlock(qsizetype block) const {
    return {std::max<qsizetype>(0, block * kBlockRows - m_headGap),
            std::min<qsizetype>(m_shown.size(), (block + 1) * kBlockRows - m_headGap)};
}

QWidget *ChatHistory::makeBlock() {
    // Shown once its rows are in.
    auto *block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("chatBlock"));
    return block;
}

// Every comparison of two local times asks the system for its time zone again: a
// message's day and instant are worked out once, and the row before it gives its own.
ChatHistory::Look ChatHistory::lookOf(const ChatMessage &m, const ChatMessage *previous, const Look *previousLook) const {
    const QDate day = m.createdAt.toLocalTime().date();
    const qint64 sentMs = m.createdAt.toMSecsSinceEpoch();
    const bool chip = !previous || previousLook->day != day;
    const bool head = chip || previous->author.id != m.author.id || sentMs - previousLook->sentMs >= kGroupMinutes * 60 * 1000;
    return {chip, head, day, sentMs};
}

void ChatHistory::appendRow(const ChatMessage &m) {
    const Look look = m_shown.isEmpty() ? lookOf(m, nullptr, nullptr) : lookOf(m, &m_shown.last(), &m_looks.last());
    m_shown.append(m);
    m_looks.append(look);
    m_heights.append(m_placedWidth >= 0 ? measure(m, look) : 0);
    const qsizetype block = blockOf(m_shown.size() - 1);
    while (m_blocks.size() <= block) m_blocks.append(nullptr);
    m_rowWidgets.append(m_blocks.at(block) ? makeRow(m, look, m_blocks.at(block)).row : nullptr);
}

void ChatHistory::relookFirstRow() {
    if (m_shown.isEmpty()) return;
    const Look look = lookOf(m_shown.first(), nullptr, nullptr);
    if (look == m_looks.first()) return;
    m_looks.first() = look;
    m_heights.first() = m_placedWidth >= 0 ? measure(m_shown.first(), look) : 0;
    if (QWidget *old = m_rowWidgets.first()) {
        m_rowWidgets.first() = makeRow(m_shown.first(), look, old->parentWidget()).row;
        discard(old);
    }
}

ChatHistory::RowParts ChatHistory::makeRow(const ChatMessage &m, Look look, QWidget *parent) const {
    const bool own = m.author.id == m_me.id;
    RowParts parts;
    // One widget per message, so that a message comes and goes without touching the rest.
    auto *rowWidget = new QWidget(parent);
    parts.row = rowWidget;
    rowWidget->setObjectName(QStringLiteral("chatRow"));
    rowWidget->setProperty("head", look.head);
    auto *column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (look.chip) {
        auto *chipLabel = plainLabel(chipText(look.day), rowWidget);
        parts.chip = chipLabel;
        chipLabel->setObjectName(QStringLiteral("dateChip"));
        chipLabel->setAlignment(Qt::AlignCenter);
        chipLabel->setStyleSheet(QStringLiteral("QLabel { background: rgba(0,0,0,25); border-radius: 10px; padding: 2px 10px; }"));
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 0);
        row->addStretch(1);
        row->addWidget(chipLabel);
        row->addStretch(1);
        column->addLayout(row);
    }
    auto *block = new QVBoxLayout;
    block->setSpacing(2);
    block->setContentsMargins(0, look.head ? kHeadGap : kGap, 0, 0);
    if (const std::optional<QString> author = authorShown(m, look.head, own)) {
        auto *name = new KeptLabel(*author, m_pictures, rowWidget);
        parts.author = name;
        name->setObjectName(QStringLiteral("author"));
        block->addWidget(name, 0, Qt::AlignLeft);
    }
    auto *line = new QHBoxLayout;
    auto *bubble = new Bubble(m.text, own, look.head, m_pictures, rowWidget);
    parts.bubble = bubble;
    bubble->setObjectName(QStringLiteral("bubble"));
    bubble->setMaximumWidth(maxBubbleWidth(std::max(0, m_scroll->viewport()->width() - 2 * kSideMargin)));
    auto *time = new KeptLabel(timeText(m), m_pictures, rowWidget);
    parts.time = time;
    time->setObjectName(QStringLiteral("time"));
    // The theme gives its font in pixels, where the point size is -1.
    QFont small = time->font();
    if (small.pixelSize() > 0) small.setPixelSize(std::max(1, qRound(small.pixelSize() * 0.8)));
    else small.setPointSizeF(small.pointSizeF() * 0.8);
    time->setFont(small);
    if (own) {
        line->addStretch(1);
        line->addWidget(time, 0, Qt::AlignBottom);
        line->addWidget(bubble);
    } else {
        line->addWidget(bubble);
        line->addWidget(time, 0, Qt::AlignBottom);
        line->addStretch(1);
    }
    block->addLayout(line);
    column->addLayout(block);
    return parts;
}

void ChatHistory::removeRows(qsizetype count) {
    count = std::min(count, m_shown.size());
    for (qsizetype i = 0; i < count; ++i)
        if (QWidget *row = m_rowWidgets.at(i)) discard(row);
    m_rowWidgets.remove(0, count);
    m_shown.remove(0, count);
    m_looks.remove(0, count);
    m_heights.remove(0, count);
    m_bottoms.remove(0, std::min(count, m_bottoms.size()));
    m_headGap += count;
    // A block whose rows all went goes with them.
    while (!m_blocks.isEmpty() && (m_headGap >= kBlockRows || m_shown.isEmpty())) {
        if (QWidget *block = m_blocks.takeFirst()) discard(block);
        m_headGap = std::max<qsizetype>(0, m_headGap - kBlockRows);
    }
    if (m_shown.isEmpty()) m_headGap = 0;
}

void ChatHistory::rebuildAll(const QList<ChatMessage> &messages) {
    removeRows(m_shown.size());
    m_shown.reserve(messages.size());
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) appendRow(*it);
    placeRows(0);
}

// Where the model only added new messages and let the oldest go, so much is done to the
// rows and no more; anything else builds them all again.
bool ChatHistory::followIncrementally(const QList<ChatMessage> &messages) {
    const qsizetype count = messages.size();
    if (m_shown.isEmpty() || count == 0) return false;
    // Messages newer than the newest shown: the places of a conversation count up by one.
    const qsizetype fresh = messages.first().place - m_shown.last().place;
    if (fresh < 0 || fresh >= count || !sameMessage(messages.at(fresh), m_shown.last())) return false;
    const qsizetype dropped = m_shown.size() - (count - fresh);
    if (dropped < 0 || !sameMessage(messages.at(count - 1), m_shown.at(dropped))) return false;
    // Taking a row off the top moves every row below it: the rows of messages the model
    // let go leave together, a batch at a time.
    const qsizetype placedBefore = m_shown.size();
    if (dropped >= kTrimBatch) {
        // A reader of older messages keeps the place as the oldest go above it.
        const bool following = distanceToEnd() < kFollowBelow;
        const int removedHeight = m_bottoms.at(dropped);
        removeRows(dropped);
        relookFirstRow();
        for (qsizetype i = fresh - 1; i >= 0; --i) appendRow(messages.at(i));
        placeRows(0);
        if (!following) {
            QScrollBar *bar = m_scroll->verticalScrollBar();
            bar->setValue(std::max(0, bar->value() - removedHeight + m_bottoms.first()));
        }
        return true;
    }
    for (qsizetype i = fresh - 1; i >= 0; --i) appendRow(messages.at(i));
    if (m_shown.size() != placedBefore) placeRows(placedBefore);
    return true;
}

void ChatHistory::setMessages(const QList<ChatMessage> &messages) {
    // Shown oldest first: the list of the model holds them newest first.
    if (!followIncrementally(messages) && !(messages.isEmpty() && m_shown.isEmpty())) rebuildAll(messages);
    const std::optional<QDateTime> newest = m_shown.isEmpty() ? std::nullopt : std::optional(m_shown.last().createdAt);
    if (!m_started) {
        m_started = true;
        m_newest = newest;
        scrollToEnd(false);
        return;
    }
    if (newest == m_newest) return;
    m_newest = newest;
    // A reader of older messages keeps the place.
    if (distanceToEnd() < kFollowBelow) scrollToEnd(true);
}

ChatPage::ChatPage(const WindowUi &ui, ChatModel &model, std::optional<ChatPageType> type, ServerModel *server, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_model(&model), m_type(type), m_server(server) {
    setObjectName(QStringLiteral("chatPage"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(&model, &ChatModel::changed, this, &ChatPage::onModelChanged);
    if (server) connect(server, &ServerModel::changed, this, &ChatPage::onModelChanged);
    rebuild();
}

void ChatPage::onModelChanged() {
    if (m_rebuiltThisTurn) {
        m_changedSince = true;
        return;
    }
    rebuild();
    m_rebuiltThisTurn = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuiltThisTurn = false;
        if (std::exchange(m_changedSince, false)) onModelChanged();
    });
}

bool ChatPage::computeReadOnly() const {
    if (m_type != ChatPageType::desktopCM || !m_server || !m_model) return false;
    const auto client = m_server->clientById(m_model->currentKey().connId);
    return client && client->disconnected;
}

void ChatPage::rebuild() {
    if (!m_model) return;
    ChatModel &model = *m_model;
    const MessageKey key = model.currentKey();
    const bool readOnly = computeReadOnly();
    const bool keyChanged = !m_shownKey || !(key == *m_shownKey) || key.connId != m_shownKey->connId;
    // The header names the other side.
    if (m_type == ChatPageType::desktopCM) {
        const auto user = model.currentUser();
        const QString title = user && !user->firstName.isEmpty() ? user->firstName : m_ui.translated(QStringLiteral("Chat"));
        const QString subtitle = user ? user->id : QString();
        if (m_header) {
            m_header->setTexts(title, subtitle);
        } else {
            m_header = new VeltoChatHeader(title, subtitle, nullptr, this);
            m_column->insertWidget(0, m_header);
        }
    }
    // Another conversation starts a fresh history, scrolled to its end.
    if (!m_history || keyChanged) {
        auto *fresh = new ChatHistory(m_ui, model.me(), m_ui.translated(QStringLiteral("Scroll to bottom")), this);
        // The placeholder over an empty conversation follows the history's size.
        fresh->installEventFilter(this);
        connect(fresh, &ChatHistory::tapped, this, [this] {
            if (m_input) m_input->clearFocus();
        });
        if (m_history) {
            delete m_column->replaceWidget(m_history, fresh);
            discard(m_history);
        } else {
            m_column->insertWidget(m_header ? 1 : 0, fresh, 1);
        }
        m_history = fresh;
        m_shownKey = key;
    }
    const MessageBody *body = model.body(key);
    const QList<ChatMessage> messages = body ? body->chatMessages : QList<ChatMessage>();
    m_history->setMessages(messages);

    // The placeholder over an empty conversation leaves the input bar free.
    if (messages.isEmpty()) {
        if (!m_placeholder) {
            m_placeholder = new QWidget(m_history);
            m_placeholder->setObjectName(QStringLiteral("chatPlaceholder"));
            m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto *column = new QVBoxLayout(m_placeholder);
            column->addStretch(1);
            auto *icon = new QLabel(m_placeholder);
            icon->setPixmap(glyph(Glyph::bubble, palette().color(QPalette::PlaceholderText), 20).pixmap(40, 40));
            column->addWidget(icon, 0, Qt::AlignHCenter);
            column->addWidget(plainLabel(m_ui.translated(QStringLiteral("Write a message")), m_placeholder), 0, Qt::AlignHCenter);
            column->addStretch(1);
        }
        m_placeholder->setParent(m_history);
        m_placeholder->setGeometry(m_history->rect());
        m_placeholder->show();
        m_placeholder->raise();
    } else if (m_placeholder) {
        m_placeholder->hide();
        m_placeholder->deleteLater();
        m_placeholder = nullptr;
    }

    if (readOnly != m_readOnly || (!m_inputBar && !m_disconnected)) {
        m_readOnly = readOnly;
        if (m_inputBar) {
            m_inputBar->hide();
            m_inputBar->deleteLater();
            m_inputBar = nullptr;
            m_input = nullptr;
            m_send = nullptr;
        }
        if (m_disconnected) {
            m_disconnected->hide();
            m_disconnected->deleteLater();
            m_disconnected = nullptr;
        }
        if (readOnly) {
            m_disconnected = plainLabel(m_ui.translated(QStringLiteral("Disconnected")), this);
            m_disconnected->setObjectName(QStringLiteral("chatDisconnected"));
            m_disconnected->setAlignment(Qt::AlignCenter);
            m_disconnected->setMinimumHeight(kInputBarHeight / 2);
            m_column->addWidget(m_disconnected);
        } else {
            m_inputBar = new QWidget(this);
            m_inputBar->setObjectName(QStringLiteral("chatInputBar"));
            auto *row = new QHBoxLayout(m_inputBar);
            row->setContentsMargins(8, 6, 8, 6);
            m_input = new QPlainTextEdit(m_inputBar);
            m_input->setObjectName(QStringLiteral("chatInput"));
            m_input->setPlaceholderText(m_ui.translated(QStringLiteral("Write a message")));
            m_input->setLayoutDirection(Qt::LeftToRight);
            m_input->setPlainText(model.inputText.value());
            const int line = m_input->fontMetrics().lineSpacing();
            m_input->setMinimumHeight(line + 12);
            m_input->setMaximumHeight(line * kMaxInputLines + 12);
            m_input->installEventFilter(this);
            row->addWidget(m_input, 1);
            m_send = new QToolButton(m_inputBar);
            m_send->setObjectName(QStringLiteral("chatSend"));
            m_send->setFixedSize(kSendWidth, kSendHeight);
            m_send->setIcon(glyph(Glyph::up, palette().color(QPalette::ButtonText), 10));
            m_send->setToolTip(m_ui.translated(QStringLiteral("Send")));
            m_send->setEnabled(!model.inputText.value().trimmed().isEmpty());
            connect(m_send, &QToolButton::clicked, this, &ChatPage::sendInput);
            connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
                if (!m_model || !m_input) return;
                m_model->inputText.updateSilently([&](QString &text) { text = m_input->toPlainText(); });
                if (m_send) m_send->setEnabled(!m_input->toPlainText().trimmed().isEmpty());
            });
            row->addWidget(m_send, 0, Qt::AlignBottom);
            m_column->addWidget(m_inputBar);
            const QPointer<QPlainTextEdit> input(m_input);
            model.inputHasFocus = [input] { return input && input->hasFocus(); };
            model.focusInput = [input] {
                if (input && input->isVisible()) input->setFocus();
            };
        }
    } else if (m_input && m_input->toPlainText() != model.inputText.value()) {
        m_input->setPlainText(model.inputText.value());  // sent from elsewhere: the input follows
    }
}

void ChatPage::sendInput() {
    if (!m_model || !m_input) return;
    const QString text = m_input->toPlainText();
    if (text.trimmed().isEmpty()) return;
    m_model->inputText.updateSilently([](QString &t) { t.clear(); });
    m_input->clear();
    m_model->send(ChatMessage{text, m_model->me(), QDateTime::currentDateTime(), QStringLiteral("none")});
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_history && event->type() == QEvent::Resize && m_placeholder) m_placeholder->setGeometry(m_history->rect());
    if (watched == m_input && event->type() == QEvent::KeyPress && m_model) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Left Shift with Enter types a new line.
            const bool shift = key->modifiers().testFlag(Qt::ShiftModifier);
            m_model->inputText.updateSilently([&](QString &t) { t = m_input->toPlainText(); });
            if (m_model->onEnter(shift)) {
                if (m_input && m_model->inputText.value().isEmpty()) m_input->clear();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

ChatWindowAdapter::ChatWindowAdapter(const WindowUi &ui, ChatModel &model, QObject *parent)
    : ChatWindowModel(parent), m_ui(ui), m_model(&model) {
    connect(&model, &ChatModel::changed, this, &ChatWindowModel::changed);
}

QString ChatWindowAdapter::currentUserId() const {
    const auto user = m_model ? m_model->currentUser() : std::nullopt;
    return user ? user->id : QString();
}

QString ChatWindowAdapter::currentUserFirstName() const {
    const auto user = m_model ? m_model->currentUser() : std::nullopt;
    return user ? user->firstName : QString();
}

void ChatWindowAdapter::setChatWindowPosition(QPointF position) {
    if (m_model) m_model->setChatWindowPosition(position);
}

void ChatWindowAdapter::hideChatWindowOverlay() {
    if (m_model) m_model->hideChatWindowOverlay();
}

QWidget *ChatWindowAdapter::makeChatPage(QWidget *parent) {
    if (!m_model) return new QWidget(parent);
    return new ChatPage(m_ui, *m_model, std::nullopt, nullptr, parent);
}

QWidget *ChatWindowAdapter::makeChatHeader(const QString &title, const QString &userId, QWidget *closeButton, QWidget *parent) {
    return new VeltoChatHeader(title, userId, closeButton, parent);
}

void attachFloatingChat(QWidget *page, const WindowUi &ui, ChatModel &chat, DraggableKeyPosition &position) {
    const QPointer<QWidget> host(page);
    auto shown = std::make_shared<QPointer<QWidget>>();
    chat.setChatOverlay(ChatOverlay{
        .show = [host, shown, &ui, &chat, &position](QPointF at) {
            if (!host) return false;
            const double width = std::min(320.0, std::max(0.0, host->width() - 24.0));
            const double height = std::min(460.0, std::max(0.0, host->height() - 24.0));
            auto *adapter = new ChatWindowAdapter(ui, chat);
            auto *window = new DraggableChatWindow(ui, at, width, height, *adapter, position, host);
            window->setObjectName(QStringLiteral("floatingChat"));
            adapter->setParent(window);
            window->show();
            window->raise();
            *shown = window;
            return true;
        },
        .hide = [shown] {
            if (*shown) (*shown)->deleteLater();
            *shown = nullptr;
        }});
}
