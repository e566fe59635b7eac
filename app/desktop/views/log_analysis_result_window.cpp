/*
 * Turns the JSON payloads of a log analysis into widgets. A payload enters through setPayload,
 * which keeps the page in place, hands it a new result or swaps it for another page. A result page
 * holds the last result and splits the work between rebuildHeader for title and buttons and
 * rebuildBody for everything below. The summary passes through markedSource, the Markdown reader
 * and replaceImages inside render, so image handling depends on marks planted before parsing. JSON
 * fields are read through helpers that answer a wrong type or a missing key with an empty value.
 */
#include "app/desktop/views/log_analysis_result_window.h"

#include "app/desktop/views/log_analysis_widgets.h"
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Stands in the text wherever an image has no usable alternative text, so the reader still sees
// that something was there.
const QString kOmittedImage = QStringLiteral("이미지 생략");
const QColor kErrorColour(0xE0, 0x4F, 0x5F);
// The fourth value is the alpha: 0x26 is 38 of 255, about 15 percent, so the palette's own colours
// stay readable behind the tint.
const QColor kNoticeTint(0x7F, 0x8C, 0x9D, 0x26);

// Gives the empty text for a non-object, a missing key or a value that is not a string, so callers
// need only an isEmpty check and the JSON library never throws a type error here.
QString text(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Returns a copy, or an empty array when the key is missing or holds something else. Callers can
// loop over the answer without checks, and it does not depend on the source object staying alive.
Json list(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_array() ? *it : Json::array();
}

// Counts only an integer: 3 gives 3, while "3", 3.5 and a missing key give 0. A negative count is
// raised to 0 so it cannot lower the total shown on the toggle.
qint64 omittedOf(const Json &object) {
    const auto it = object.is_object() ? object.find("warningsOmitted") : object.end();
    return it != object.end() && it->is_number_integer() ? std::max<qint64>(it->get<qint64>(), 0) : 0;
}

using log_analysis_widgets::iconButton;
using log_analysis_widgets::plainLabel;

// Only the end is trimmed. Leading spaces can carry meaning in Markdown, where four of them open a
// code block, so copied text must keep them.
QString trimmedEnd(QString value) {
    while (!value.isEmpty() && value.back().isSpace()) value.chop(1);
    return value;
}

// A noncharacter, which Unicode leaves to a program's own use: the summary's own are taken
// out first, so each one in the document is one the page put there.
constexpr char16_t kMark = 0xFDD0;

// An image without alternative text gives the Markdown reader no text, so it places nothing
// and the image would vanish without its "이미지 생략"; one whose text is blank would melt into
// a neighbour of the same address. The mark is such an image's text. A blank label names no
// reference, so no reference's match changes.
QString markedSource(QString summary) {
    // Matches the "![" of an image whose label holds nothing but spaces, tabs or line breaks. The
    // closing bracket is only looked at, not consumed, so "![ ](a.png)" becomes "![", the mark, "
    // ](a.png)" and the rest of the source stays as it was.
    static const QRegularExpression blankImageText(QStringLiteral(R"(!\[(?=[ \t\r\n]*\]))"));
    // This must come before the marks are planted, or it would take those out as well.
    summary.remove(QChar(kMark));
    summary.replace(blankImageText, QStringLiteral("![") + QChar(kMark));
    return summary;
}

// Covers Qt's own separators besides the usual two, because document text can hold line and
// paragraph breaks as those characters.
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// One image of the document: its place, its alternative text so far, and the format its
// text takes.
struct ImageText {
    // The place of the image's first object character in the document, valid until an edit is made
    // before it.
    int position;
    // The number of object characters in a row that belong to this image, one for each piece of
    // its alternative text.
    int length;
    // Keeps any mark until the replacement, since a leading mark decides whether the next piece
    // may still join.
    QString text;
    QTextCharFormat format;
    // The address and the title together tell whether a neighbouring piece can belong to the same
    // image.
    QString name;
    QString title;
};

// Copies everything but the object type and the image properties, whose keys run from ImageName up
// to but not including FullWidthSelection. Bold, italics or a surrounding link therefore carry
// over to the replacement text, which would otherwise still be formatted as an image.
QTextCharFormat withoutImage(const QTextCharFormat &image) {
    QTextCharFormat format;
    const QMap<int, QVariant> properties = image.properties();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const bool imageProperty = it.key() == QTextFormat::ObjectType ||
                                   (it.key() >= QTextFormat::ImageName && it.key() < QTextFormat::FullWidthSelection);
        if (!imageProperty) format.setProperty(it.key(), it.value());
    }
    return format;
}

// Every image the reader placed becomes its alternative text, whatever brackets, emphasis
// or images that text held; and the marks go. The reader places an image for each piece of
// its alternative text, so adjacent pieces of one address and title become one text; a
// marked piece starts an image, and text after a blank marked one starts the next.
void replaceImages(QTextDocument &document, QTextCursor &cursor) {
    // Both lists are filled in document order by a walk that edits nothing. Editing during the
    // walk would shift later positions and could invalidate the fragment iterator.
    std::vector<ImageText> images;
    std::vector<int> marks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            // A mark in ordinary text comes from a "![]" that the reader did not take as an image,
            // for example inside a code span. It is noted here and deleted later, leaving the
            // literal text as written.
            if (!format.isImageFormat()) {
                const QString text = fragment.text();
                for (qsizetype i = 0; i < text.size(); ++i)
                    if (text[i] == QChar(kMark)) marks.push_back(fragment.position() + static_cast<int>(i));
                continue;
            }
            const QTextImageFormat image = format.toImageFormat();
            const QString piece = image.stringProperty(QTextFormat::ImageAltText);
            const QString title = image.stringProperty(QTextFormat::ImageTitle);
            // Alike images side by side are one fragment: each of its characters is a piece.
            for (int i = 0; i < fragment.length(); ++i) {
                const int position = fragment.position() + i;
                ImageText *last = images.empty() ? nullptr : &images.back();
                // A piece joins the previous image only when it directly follows it with the same
                // address and title. For "![a **b**](x.png)" the pieces "a " and "b" join as "a
                // b". For "![](x.png)![c](x.png)" the first text is just the mark, so "c" starts
                // an image of its own and two texts result.
                const bool continues = last && last->position + last->length == position && last->name == image.name() &&
                                       last->title == title && !piece.startsWith(QChar(kMark)) &&
                                       (!last->text.startsWith(QChar(kMark)) || piece.trimmed().isEmpty());
                if (continues) {
                    ++last->length;
                    last->text += piece;
                } else {
                    images.push_back({position, 1, piece, withoutImage(format), image.name(), title});
                }
            }
        }
    // From the end, so the places before each edit hold.
    auto mark = marks.rbegin();
    // Images and loose marks are merged in descending order. With marks at 4 and 20 and an image
    // at 10, the mark at 20 goes first, then the image is replaced, then the mark at 4 goes. Each
    // edit moves only what lies behind it, and that is already done.
    for (auto image = images.rbegin(); image != images.rend(); ++image) {
        for (; mark != marks.rend() && *mark > image->position; ++mark) {
            cursor.setPosition(*mark);
            cursor.deleteChar();
        }
        QString text = image->text.remove(QChar(kMark));
        // A break inside the alternative text would split the paragraph or start a new line when
        // inserted, so it becomes a space.
        for (QChar &c : text)
            if (isLineBreak(c)) c = u' ';
        text = text.trimmed();
        cursor.setPosition(image->position);
        // Selecting the whole run makes the insertion replace all its object characters at once,
        // so an image of several pieces leaves one text.
        cursor.setPosition(image->position + image->length, QTextCursor::KeepAnchor);
        cursor.insertText(text.isEmpty() ? kOmittedImage : text, image->format);
    }
    // Marks that lie before the first image, or all of them when the document has no image.
    for (; mark != marks.rend(); ++mark) {
        cursor.setPosition(*mark);
        cursor.deleteChar();
    }
}

}  // namespace

// Answers with an invalid variant and never calls the base class, which would read local files.
// The type and address of the request are ignored, so no kind of resource is an exception.
QVariant InertTextBrowser::loadResource(int, const QUrl &) {
    ++m_asks;
    return {};
}

// The toggle and the rows are both children of the returned box, so the raw pointers in the
// toggle's handler live as long as the connection does. An empty array with a positive omitted
// count still yields a useful list of one row.
QWidget *makeWarningList(const Json &warnings, qint64 omitted, const QString &omittedEnding, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("warnings"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *toggle = new QToolButton(box);
    toggle->setObjectName(QStringLiteral("warningsToggle"));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    // The total includes the reasons that were not sent: 3 warnings with 2 omitted show as 5,
    // though only three path and reason pairs and one closing row follow.
    toggle->setText(QStringLiteral("수집 제외 사유 (%1)").arg(static_cast<qint64>(warnings.size()) + omitted));
    column->addWidget(toggle);
    auto *rows = new QWidget(box);
    rows->setObjectName(QStringLiteral("warningRows"));
    auto *rowColumn = new QVBoxLayout(rows);
    for (const Json &warning : warnings) {
        QLabel *path = plainLabel(text(warning, "path"), rows, 13, true);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowColumn->addWidget(path);
        rowColumn->addWidget(plainLabel(text(warning, "reason"), rows, 12));
    }
    if (omitted > 0) rowColumn->addWidget(plainLabel(QStringLiteral("추가 제외 사유 %1").arg(omitted) + omittedEnding, rows, 12));
    rows->setVisible(false);
    column->addWidget(rows);
    QObject::connect(toggle, &QToolButton::toggled, rows, [toggle, rows](bool open) {
        rows->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return box;
}

// Members that the rebuild methods touch must exist before they run, so both calls stand at the
// end. A result that is not an object is stored as an empty one, which lets later code call find
// on it freely.
LogAnalysisResultPage::LogAnalysisResultPage(QString peerId, Json result, Actions actions, UiTimers &timers, QWidget *parent)
    : QWidget(parent), m_peerId(std::move(peerId)), m_result(result.is_object() ? std::move(result) : Json::object()),
      m_actions(std::move(actions)), m_copiedTimer(timers.make()) {
    setObjectName(QStringLiteral("logAnalysisResultPage"));
    m_layout = new QVBoxLayout(this);
    // An empty placeholder that fixes the header's place at the top of the layout; rebuildHeader
    // swaps the real row into that place.
    m_header = new QWidget(this);
    m_layout->addWidget(m_header);
    m_headline = plainLabel(QString(), this);
    m_layout->addWidget(m_headline);

    auto *tools = new QHBoxLayout;
    auto *copy = new QPushButton(QStringLiteral("Markdown 복사"), this);
    copy->setObjectName(QStringLiteral("copy"));
    connect(copy, &QPushButton::clicked, this, &LogAnalysisResultPage::copy);
    m_copy = copy;
    auto *smaller = new QPushButton(QStringLiteral("글자 작게"), this);
    smaller->setObjectName(QStringLiteral("smaller"));
    connect(smaller, &QPushButton::clicked, this, [this] { setSize(m_size - 1); });
    m_smaller = smaller;
    auto *larger = new QPushButton(QStringLiteral("글자 크게"), this);
    larger->setObjectName(QStringLiteral("larger"));
    connect(larger, &QPushButton::clicked, this, [this] { setSize(m_size + 1); });
    m_larger = larger;
    tools->addWidget(copy);
    tools->addWidget(smaller);
    tools->addWidget(larger);
    tools->addWidget(plainLabel(QStringLiteral("원격 화면을 클릭하면 작업을 계속할 수 있습니다."), this, 12), 1);
    m_layout->addLayout(tools);
    m_copied = plainLabel(QStringLiteral("분석 결과를 복사했습니다."), this, 12);
    m_copied->setObjectName(QStringLiteral("copied"));
    m_copied->setVisible(false);
    m_layout->addWidget(m_copied);

    m_storageWarning = plainLabel(QString(), this, 0, true);
    m_storageWarning->setObjectName(QStringLiteral("storageWarning"));
    QPalette warningPalette = m_storageWarning->palette();
    warningPalette.setColor(QPalette::WindowText, kErrorColour);
    m_storageWarning->setPalette(warningPalette);
    m_layout->addWidget(m_storageWarning);

    m_text = new InertTextBrowser(this);
    m_text->setObjectName(QStringLiteral("summary"));
    m_text->setOpenLinks(false);
    m_text->setOpenExternalLinks(false);
    // The flags leave out link access, so links cannot be followed by mouse or keyboard, while
    // text can still be selected with either.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A scroll bar that came and went would change the width of the text and wrap its lines anew.
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_layout->addWidget(m_text, 1);
    rebuildHeader();
    rebuildBody();
}

// Ends a pending hide of the copied notice together with the page; the callback checks its guarded
// pointer as well.
LogAnalysisResultPage::~LogAnalysisResultPage() { m_copiedTimer->stop(); }

// An equal result returns early and leaves the selection, the scroll position and an opened
// warning list untouched. Any difference rebuilds the header and the body, which collapses that
// list.
void LogAnalysisResultPage::setResult(Json result) {
    if (!result.is_object()) result = Json::object();
    if (result == m_result) return;
    m_result = std::move(result);
    rebuildHeader();
    rebuildBody();
}

// The click handlers read m_actions when they run, so new callbacks work without new buttons. The
// header is rebuilt only when the history or new-analysis callback appears or disappears, because
// that alone changes which buttons exist.
void LogAnalysisResultPage::setActions(Actions actions) {
    const bool same = static_cast<bool>(actions.openHistory) == static_cast<bool>(m_actions.openHistory) &&
                      static_cast<bool>(actions.newAnalysis) == static_cast<bool>(m_actions.newAnalysis);
    m_actions = std::move(actions);
    if (!same) rebuildHeader();
}

// Replaces the whole button row and refreshes the headline. It needs m_header to be in the layout
// already, since the new row takes over its place.
void LogAnalysisResultPage::rebuildHeader() {
    // The buttons may be inside their own click: the old row goes later.
    QWidget *old = m_header;
    m_header = new QWidget(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(QStringLiteral("로그 분석 결과"), m_header, 18, true), 1);
    QPointer<LogAnalysisResultPage> self(this);
    if (m_actions.openHistory) {
        QToolButton *history = iconButton(QStringLiteral("☰"), QStringLiteral("최근 결과 5개"), "openHistory", m_header);
        connect(history, &QToolButton::clicked, this, [self] {
            if (self && self->m_actions.openHistory) {
                // The callback runs from a copy because it may call setActions or cause the page
                // to be deleted, either of which would destroy the stored function while it is
                // running.
                const auto action = self->m_actions.openHistory;
                action();
            }
        });
        row->addWidget(history);
    }
    if (m_actions.newAnalysis) {
        QToolButton *fresh = iconButton(QStringLiteral("+"), QStringLiteral("새 분석"), "newAnalysis", m_header);
        connect(fresh, &QToolButton::clicked, this, [self] {
            if (self && self->m_actions.newAnalysis) {
                const auto action = self->m_actions.newAnalysis;
                action();
            }
        });
        row->addWidget(fresh);
    }
    QToolButton *close = iconButton(QStringLiteral("✕"), QStringLiteral("닫기"), "close", m_header);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self && self->m_actions.close) {
            const auto action = self->m_actions.close;
            action();
        }
    });
    row->addWidget(close);
    delete m_layout->replaceWidget(old, m_header);  // the old row's item is ours to free
    // Deletion waits for the event loop, so the old row must be hidden now or it would stay
    // visible over the new one.
    old->hide();
    old->deleteLater();
    QString name = text(m_result, "profileName");
    if (name.isEmpty()) name = QStringLiteral("로그 분석");
    m_headline->setText(name + QStringLiteral(" · 원격 ID ") + m_peerId);
}

// Works on any document and holds no page state. The order matters: marks go into the source, the
// reader builds the document, images become text, and only then are sizes set, so the replacement
// texts are sized like their surroundings.
void LogAnalysisResultPage::render(QTextDocument &document, const QString &summary, int size) {
    // Nobody undoes a rendering: without its record every fragment's format is one step.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    // One edit for the reading and all the fragments: outside an edit every insertion of the
    // Markdown reader moves its cursor through the layout, and a view lays the whole
    // document out once, at the edit's end.
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // Server HTML shows as text: it must neither style nor load anything.
    document.setMarkdown(markedSource(summary),
                         QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) | QTextDocument::MarkdownNoHTML);
    // Images are never fetched: each shows as its text.
    replaceImages(document, cursor);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Body text takes the size in one pass; only headings and code are set one by one.
    cursor.select(QTextCursor::Document);
    QTextCharFormat sized;
    sized.setProperty(QTextFormat::FontPixelSize, size);
    cursor.mergeCharFormat(sized);
    struct Part {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Part> parts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        // Either sign is enough: the fence property, or lines that must not be wrapped, which also
        // covers code blocks written without a fence.
        const bool codeBlock = block.blockFormat().hasProperty(QTextFormat::BlockCodeFence) ||
                               block.blockFormat().nonBreakableLines();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QTextCharFormat format = fragment.charFormat();
            const bool code = codeBlock || format.fontFixedPitch();
            // Decides whether the single pass above was enough. A fragment with its own point size
            // or size adjustment is not plain, because that setting would compete with the pixel
            // size and has to be cleared.
            const bool plain = level == 0 && !code && !format.hasProperty(QTextFormat::FontPointSize) &&
                               !format.hasProperty(QTextFormat::FontSizeAdjustment);
            if (plain) continue;  // sized above
            // At size 15 a first-level heading gets 22 pixels, a second-level one 20 and deeper
            // ones 17. Code gets 14 wherever it stands, so code inside a heading is small but
            // still bold.
            int pixels = size;
            if (level == 1) pixels = size + 7;
            else if (level == 2) pixels = size + 5;
            else if (level >= 3) pixels = size + 2;
            if (code) {
                pixels = size - 1;
                format.setFontFamilies(mono.families());
                format.setFontFixedPitch(true);
            }
            if (level > 0) format.setFontWeight(QFont::Bold);
            format.setProperty(QTextFormat::FontPixelSize, pixels);
            format.clearProperty(QTextFormat::FontPointSize);
            format.clearProperty(QTextFormat::FontSizeAdjustment);
            // The format started as a copy of the fragment's own, so italics, links and the like
            // survive when it is later set as a whole.
            parts.push_back({fragment.position(), fragment.length(), std::move(format)});
        }
    }
    // Set once the walk is over: a fragment whose new format equals its neighbour's merges
    // with it ("# a**b**" once the heading is bold), and the walk would go on from a
    // fragment that is gone. Setting formats moves no text, so the places hold.
    for (const Part &part : parts) {
        cursor.setPosition(part.position);
        cursor.setPosition(part.position + part.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(part.format);
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

// Shows the current result below the header. The text view stays and only its document is filled
// again, while the notice and the warning list are built from scratch.
void LogAnalysisResultPage::rebuildBody() {
    const QString storage = text(m_result, "storageWarning");
    const auto storageIt = m_result.find("storageWarning");
    const bool hasStorage = storageIt != m_result.end() && storageIt->is_string() && !storage.isEmpty();
    m_storageWarning->setText(storage);
    m_storageWarning->setVisible(hasStorage);

    const QString summary = text(m_result, "summary");
    // Must be compared before m_shownSummary is overwritten below, since the answer decides
    // whether the reader's place is kept.
    const bool newSummary = summary != m_shownSummary;
    // Read before rendering, because filling the document again loses the position. A result that
    // differs only in its notice or warnings thus leaves the reader where they were.
    const int scroll = m_text->verticalScrollBar()->value();
    render(*m_text->document(), summary, m_size);
    m_text->verticalScrollBar()->setValue(newSummary ? 0 : scroll);
    m_shownSummary = summary;
    // Copying hangs on the summary alone: a result with just a notice or warnings leaves the
    // button disabled.
    m_copy->setEnabled(!summary.isEmpty());
    m_smaller->setEnabled(m_size > kMinSize);
    m_larger->setEnabled(m_size < kMaxSize);

    if (m_extras) {
        // Hidden at once so the layout gives it no room beside its successor; the widget itself is
        // freed by the event loop.
        m_extras->hide();
        m_extras->deleteLater();
    }
    m_extras = new QWidget(this);
    auto *column = new QVBoxLayout(m_extras);
    column->setContentsMargins(0, 0, 0, 0);
    const QString notice = text(m_result, "notice");
    if (!notice.isEmpty()) {
        // The notice is set two pixels below the summary, for example 13 when the summary has 15.
        QLabel *label = plainLabel(notice, m_extras, std::max(m_size - 2, 10));
        label->setObjectName(QStringLiteral("notice"));
        // A label does not paint its palette's background by default, so without this the tint
        // would not appear.
        label->setAutoFillBackground(true);
        QPalette tinted = label->palette();
        tinted.setColor(QPalette::Window, kNoticeTint);
        label->setPalette(tinted);
        label->setMargin(8);
        column->addWidget(label);
    }
    const Json warnings = list(m_result, "collectionWarnings");
    const qint64 omitted = omittedOf(m_result);
    // An omitted count alone is reason enough for the list, so exclusions are reported even when
    // none came with details.
    if (!warnings.empty() || omitted > 0)
        column->addWidget(makeWarningList(warnings, omitted, QStringLiteral("건은 표시를 생략했습니다."), m_extras));
    m_layout->addWidget(m_extras);
}

// Renders the shown summary again at the new size. At a limit, such as 22 plus 1, the clamp gives
// back the current size and nothing is redone. The extras are not rebuilt, so an opened warning
// list stays open.
void LogAnalysisResultPage::setSize(int size) {
    size = std::clamp(size, kMinSize, kMaxSize);
    if (size == m_size) return;
    m_size = size;
    // The scroll bar's raw value is put back, not a place in the text, so the top line can differ
    // after the lines have changed height.
    const int scroll = m_text->verticalScrollBar()->value();
    render(*m_text->document(), m_shownSummary, m_size);
    m_text->verticalScrollBar()->setValue(scroll);
    m_smaller->setEnabled(m_size > kMinSize);
    m_larger->setEnabled(m_size < kMaxSize);
}

// Takes the Markdown source, not the rendered text. Summary "A", no notice, one warning "a.log"
// with reason "big" and 2 omitted give three blocks parted by blank lines: "A", "a.log: big" and
// the line with the omitted count.
QString LogAnalysisResultPage::copyText(const Json &result) {
    QStringList pieces{trimmedEnd(text(result, "summary")), trimmedEnd(text(result, "notice"))};
    QStringList lines;
    for (const Json &warning : list(result, "collectionWarnings"))
        lines << text(warning, "path") + QStringLiteral(": ") + text(warning, "reason");
    pieces << lines.join(u'\n');
    const qint64 omitted = omittedOf(result);
    if (omitted > 0) pieces << QStringLiteral("추가 제외 사유 %1건 생략").arg(omitted);
    // Absent parts must go before the join, or each would leave an extra blank line in the copied
    // text.
    pieces.removeIf([](const QString &piece) { return piece.isEmpty(); });
    return pieces.join(QStringLiteral("\n\n"));
}

void LogAnalysisResultPage::copy() {
    if (QClipboard *clipboard = QApplication::clipboard()) clipboard->setText(copyText(m_result));
    m_copied->setVisible(true);
    QPointer<LogAnalysisResultPage> self(this);
    m_copiedTimer->start(kCopiedNoticeMs, false, [self] {
        if (self) self->m_copied->setVisible(false);
    });
}

// Starts with an empty payload, so a page with a working close button exists before any data
// arrives. The timers are kept by reference and used for each new page, so they must outlive this
// widget.
LogAnalysisResultContent::LogAnalysisResultContent(LogAnalysisCommand command, std::function<void()> close, UiTimers &timers,
                                                   QWidget *parent)
    : QWidget(parent), m_command(std::move(command)), m_close(std::move(close)), m_timers(timers) {
    setObjectName(QStringLiteral("logAnalysisResult"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setPayload(Json::object());
}

// Anything but an object counts as an empty payload. All comparisons with the previous payload are
// made before m_payload is overwritten; moved below that line, they would compare the new payload
// with itself.
void LogAnalysisResultContent::setPayload(Json payload) {
    if (!payload.is_object()) payload = Json::object();
    const bool workflow = payload.contains("workflow") && payload["workflow"] == true;
    // Revision 3 after revision 3 keeps the workflow page, and revision 4 replaces it. A previous
    // payload without a revision, or a current page of the other kind, also calls for a new page.
    const bool freshWorkflow = workflow && (!m_payload.contains("revision") || payload.value("revision", Json()) != m_payload["revision"] ||
                                            !dynamic_cast<LogAnalysisWorkflowPage *>(m_page.data()));
    // Two payloads that both lack a peer id count as the same peer, since each yields null. A
    // different peer needs a new page, because a result page takes its id only at construction.
    const bool sameResult = !workflow && m_page && !dynamic_cast<LogAnalysisWorkflowPage *>(m_page.data()) &&
                            payload.value("peerId", Json()) == m_payload.value("peerId", Json());
    const bool first = !m_page;
    m_payload = std::move(payload);
    const QString peer = m_payload.contains("peerId") && m_payload["peerId"].is_string()
                             ? QString::fromStdString(m_payload["peerId"].get<std::string>())
                             : QString();
    // The page stays as it is, but payload() already answers with the new payload.
    if (!first && workflow && !freshWorkflow) return;
    Json result = m_payload.contains("result") && m_payload["result"].is_object() ? m_payload["result"] : Json::object();
    if (!first && sameResult) {
        // The cast holds because this class creates just two kinds of page and sameResult has
        // ruled out the workflow one.
        static_cast<LogAnalysisResultPage *>(m_page.data())->setResult(std::move(result));
        return;
    }
    if (m_page) {
        m_page->hide();
        // A payload may arrive while the old page is still inside one of its own handlers, so it
        // is not deleted on the spot.
        m_page->deleteLater();
    }
    if (workflow) {
        m_page = new LogAnalysisWorkflowPage(peer, m_command, m_close, m_timers, this);
    } else {
        LogAnalysisResultPage::Actions actions;
        // Only the close action is given, so this page shows neither the history nor the
        // new-analysis button.
        actions.close = m_close;
        m_page = new LogAnalysisResultPage(peer, std::move(result), std::move(actions), m_timers, this);
    }
    layout()->addWidget(m_page);
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_page->show();
}
