/*
 * Turns the JSON of one notice into a column of widgets: paragraphs, link buttons and images, or
 * the plain body when no block yields a part. The constructor walks the blocks once, and an
 * address becomes clickable only after passing _webUri, whether it stands in a link block or is
 * found inside a text. Clicks on buttons and on paragraph links meet in open, which sets or clears
 * the one error label under the parts. Each image loads by itself in a coroutine and swaps its
 * single child widget as its state changes.
 */
#include "app/desktop/announcements/notice_body.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::json;

constexpr int kPartSpacing = 10;
constexpr int kLinkSidePadding = 2;
constexpr int kProgressHeight = 3;
const QString kLinkFailed = QStringLiteral("기본 브라우저에서 링크를 열 수 없습니다.");

// A missing key and a value of another type both give an empty string, so callers need only one
// test for "nothing usable".
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QFont sized(const QWidget *widget, int size) {
    QFont font = widget->font();
    font.setPixelSize(size);
    return font;
}

// A read-only text as tall as its lines, selectable, whose links are formats on plain text.
class ParagraphText : public QTextBrowser {
public:
    explicit ParagraphText(QWidget *parent) : QTextBrowser(parent) {
        // With this off, a click only emits anchorClicked; otherwise the browser would try to load
        // the address as its own document.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background: transparent;"));
        document()->setDocumentMargin(0);
    }
    // Wraps the text at the present width and takes the height that results. Before the viewport
    // has a width, the widget's own stands in. The cast drops the fraction, which the 2 extra
    // pixels cover: 57.6 becomes 57, then 59.
    void fitHeight() {
        document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
        setFixedHeight(static_cast<int>(document()->size().height()) + 2);
    }

protected:
    // A new width wraps the lines anew, so the height must follow. Fixing the height may cause one
    // more resize, which settles because the same width gives the same height.
    void resizeEvent(QResizeEvent *event) override {
        QTextBrowser::resizeEvent(event);
        fitHeight();
    }
};

}  // namespace

std::optional<QUrl> _webUri(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text)
        if (c.isSpace() || c == QLatin1Char('\\')) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    const QString authority = url.authority(QUrl::FullyEncoded);
    if (authority.isEmpty() || url.host().isEmpty() || authority.contains(QLatin1Char('@'))) return std::nullopt;
    return url;
}

// The links come in text order and never overlap; paragraph relies on both when it cuts the text
// between them.
std::vector<ParagraphLink> paragraphLinks(const QString &text) {
    const QRegularExpression address(QStringLiteral("https?://[^\\s<>\"']+"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression trailing(QStringLiteral("[.,!?;:，。]+$"));
    std::vector<ParagraphLink> links;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString found = match.captured();
        found.remove(trailing);
        if (found.endsWith(QLatin1Char(')')) && found.count(QLatin1Char(')')) > found.count(QLatin1Char('('))) found.chop(1);
        const auto url = _webUri(found);
        if (!url) continue;
        // Cuts are made at the end only, so the match's start still holds and the shortened size
        // is the length within the text.
        links.push_back({match.capturedStart(), found.size(), *url});
    }
    return links;
}

_NoticeImage::_NoticeImage(NoticeOperations ops, qint64 noticeId, qint64 position, QString description, QWidget *parent)
    : QWidget(parent), m_ops(std::move(ops)), m_noticeId(noticeId), m_position(position), m_description(std::move(description)),
      m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    reload();
}

void _NoticeImage::reload() {
    // Must come before load: the task runs at once up to its first wait, and without a loader it
    // shows the retry straight away, which this would then replace.
    showLoading();
    QCoro::connect(load(++m_generation), this, [] {});
}

QCoro::Task<> _NoticeImage::load(int generation) {
    // Taken before the wait, since the widget can be destroyed while the answer is pending.
    const QPointer<_NoticeImage> self(this);
    if (!m_ops.imageLoader) {
        showRetry();
        co_return;
    }
    auto bytes = co_await m_ops.imageLoader(m_noticeId, m_position);
    // The pointer is tested first because m_generation may be read only while the widget lives. If
    // reload runs during load 1, the counter is 2 and the answer to 1 is dropped.
    if (!self || generation != m_generation) co_return;
    QImage image;
    // A failed request and bytes that do not decode as an image end alike, in the retry button.
    if (!bytes || !image.loadFromData(bytes->bytes)) {
        showRetry();
        co_return;
    }
    showImage(image);
}

// Taking an item out of the layout hands over the item but not its widget, so each is released
// separately; the widget waits for the event loop.
void _NoticeImage::clear() {
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

void _NoticeImage::showLoading() {
    clear();
    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("noticeImageLoading"));
    // An empty range makes the bar a busy indicator, as no progress is reported.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(kProgressHeight);
    bar->setAccessibleName(QStringLiteral("이미지 불러오는 중"));
    m_column->addWidget(bar);
}

void _NoticeImage::showImage(const QImage &image) {
    clear();
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("noticeImage"));
    // Wider images shrink to the parent's width and keep their proportions: 904 x 300 in a parent
    // 452 wide becomes 452 x 150. Narrower ones keep their size. At least 1, because scaling to
    // width 0 gives a null image.
    const int width = std::max(1, parentWidget() ? parentWidget()->width() : image.width());
    const QPixmap pixmap = QPixmap::fromImage(image.width() > width ? image.scaledToWidth(width, Qt::SmoothTransformation) : image);
    label->setPixmap(pixmap);
    label->setAccessibleName(m_description.isEmpty() ? QStringLiteral("공지 이미지") : m_description);
    m_column->addWidget(label);
}

void _NoticeImage::showRetry() {
    clear();
    const QString text = m_description.isEmpty() ? QStringLiteral("이미지 다시 불러오기")
                                                 : m_description + QStringLiteral(" · 다시 불러오기");
    auto *retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), text, this);
    retry->setObjectName(QStringLiteral("noticeImageRetry"));
    // The button goes with the rebuild its own click starts: the reload runs after the click.
    connect(retry, &QPushButton::clicked, this, [this] { QMetaObject::invokeMethod(this, &_NoticeImage::reload, Qt::QueuedConnection); });
    m_column->addWidget(retry, 0, Qt::AlignLeft);
}

NoticeBody::NoticeBody(const Json &notice, NoticeOperations ops, QColor primary, QColor error, QWidget *parent)
    : QWidget(parent), m_ops(std::move(ops)), m_primary(primary), m_errorColour(error) {
    setObjectName(QStringLiteral("noticeBody"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kPartSpacing);
    // The notice must be a JSON object, as value() throws on anything else. An id that is not an
    // integer becomes 0.
    const qint64 noticeId = notice.value("id", Json()).is_number_integer() ? notice["id"].get<qint64>() : 0;
    // Counts the blocks that produced something. Those left by "continue" before the increment do
    // not count, so a notice made only of unknown kinds falls back to its body.
    int parts = 0;
    if (const auto blocks = notice.find("blocks"); blocks != notice.end() && blocks->is_array()) {
        for (const Json &block : *blocks) {
            if (!block.is_object()) continue;
            const QString text = textOf(block, "text");
            int size = kBaseSize;
            if (const auto f = block.find("font_size"); f != block.end() && f->is_number_integer()) {
                // Compared at 64 bits before narrowing, so 4294967312 is refused instead of
                // wrapping to 16. Sizes out of range are not clamped: 11 and 41 both give
                // kBaseSize.
                const qint64 wanted = f->get<qint64>();
                if (wanted >= kMinFontSize && wanted <= kMaxFontSize) size = static_cast<int>(wanted);
            }
            std::optional<QColor> colour;
            // Anchored at the very end: "$" alone would also take a text ending in a newline.
            const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9a-fA-F]{6}")));
            // QColor would also accept colour names and other forms; the pattern admits six hex
            // digits only. Anything else leaves the colour unset.
            if (const QString c = textOf(block, "color"); hex.match(c).hasMatch()) colour = QColor(c);
            const QString kind = textOf(block, "kind");
            if (kind == QLatin1String("image")) {
                const auto position = block.find("position");
                // The position is what the loader asks for, so an image without one is skipped and
                // not counted as a part.
                if (position == block.end() || !position->is_number_integer()) continue;
                column->addWidget(new _NoticeImage(m_ops, noticeId, position->get<qint64>(), text, this));
            } else if (kind == QLatin1String("link")) {
                const auto url = _webUri(textOf(block, "url"));
                const QString shown = text.isEmpty() ? (url ? url->toString() : QString()) : text;
                if (!url) {
                    // The link's own address failed the check: no address in its text links either.
                    column->addWidget(paragraph(shown, size, colour, Links::None), 0);
                    ++parts;
                    continue;
                }
                // "&" shows as written, not as a shortcut mark.
                auto *button = new QPushButton(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
                button->setObjectName(QStringLiteral("noticeLink"));
                button->setFlat(true);
                button->setCursor(Qt::PointingHandCursor);
                button->setToolTip(url->toString());
                QFont font = sized(this, size);
                font.setUnderline(true);
                button->setFont(font);
                // The colour is written out from a parsed QColor, so no server text enters the
                // style sheet.
                button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; padding: 0 %2px; border: none; }")
                                          .arg(colour.value_or(m_primary).name())
                                          .arg(kLinkSidePadding));
                connect(button, &QPushButton::clicked, this, [this, address = *url] { open(address); });
                column->addWidget(button, 0, Qt::AlignLeft);
            } else if (kind == QLatin1String("text")) {
                column->addWidget(paragraph(text, size, colour));
            } else {
                continue;
            }
            ++parts;
        }
    }
    // The default link mode applies here, so addresses in the plain body become links too.
    if (parts == 0) column->addWidget(paragraph(textOf(notice, "body"), kBaseSize, std::nullopt));
    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("noticeBodyError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(m_errorColour.name()));
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);
}

QWidget *NoticeBody::paragraph(const QString &text, int size, std::optional<QColor> colour, Links links) {
    auto *view = new ParagraphText(this);
    view->setObjectName(QStringLiteral("noticeParagraph"));
    view->setFont(sized(this, size));
    QTextCursor cursor(view->document());
    QTextCharFormat plain;
    if (colour) plain.setForeground(*colour);
    qsizetype at = 0;
    const std::vector<ParagraphLink> found = links == Links::Found ? paragraphLinks(text) : std::vector<ParagraphLink>();
    for (const ParagraphLink &link : found) {
        cursor.insertText(text.mid(at, link.start - at), plain);
        // Starts from the plain format so that a block's colour carries over; without one, links
        // take the primary colour.
        QTextCharFormat format = plain;
        format.setAnchor(true);
        format.setAnchorHref(link.url.toString(QUrl::FullyEncoded));
        format.setFontUnderline(true);
        format.setForeground(colour.value_or(m_primary));
        cursor.insertText(text.mid(link.start, link.length), format);
        at = link.start + link.length;
    }
    cursor.insertText(text.mid(at), plain);
    connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { open(url); });
    view->fitHeight();
    return view;
}

void NoticeBody::open(const QUrl &url) {
    // Without an opener the result counts as a failure; calling an empty std::function would
    // throw.
    const bool opened = m_ops.openUrl && m_ops.openUrl(url);
    if (opened) {
        if (!m_error.isEmpty()) setError(QString());
        return;
    }
    setError(kLinkFailed);
}

// Keeps m_error and the label in step; an empty string means no error and hides the label.
void NoticeBody::setError(QString error) {
    m_error = std::move(error);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
}
