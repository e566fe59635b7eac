/*
 * Connects Qt's events with one TerminalEmulator. The emulator holds the text, cursor and
 * selection; the view holds the cell geometry, the scroll offset and the start of a running drag.
 * Keys, pastes and mouse reports go to the emulator, its onChanged comes back as a repaint, and
 * paintEvent reads the cells afresh. Lines are counted over the whole text with the scroll-back
 * first, and firstShownLine ties that count to the rows on show.
 */
#include "app/desktop/pages/terminal_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Handed to the emulator by the constructor. paintEvent does not look colours up here, because
// each cell brings its own.
const std::array<QRgb, 16> TerminalView::kPalette{
    0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
    0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFE5E5E5,
};

namespace {

// Keys that are passed on by name rather than as characters. Both Enter keys count as one, and
// Backtab becomes tab, for which keyPressEvent adds Shift. Nullopt sends the key on to the
// character handling.
std::optional<TerminalKey> keyOf(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return TerminalKey::enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return TerminalKey::tab;
    case Qt::Key_Backspace: return TerminalKey::backspace;
    case Qt::Key_Escape: return TerminalKey::escape;
    case Qt::Key_Up: return TerminalKey::up;
    case Qt::Key_Down: return TerminalKey::down;
    case Qt::Key_Left: return TerminalKey::left;
    case Qt::Key_Right: return TerminalKey::right;
    case Qt::Key_Insert: return TerminalKey::insert;
    case Qt::Key_Delete: return TerminalKey::del;
    case Qt::Key_Home: return TerminalKey::home;
    case Qt::Key_End: return TerminalKey::end;
    case Qt::Key_PageUp: return TerminalKey::pageUp;
    case Qt::Key_PageDown: return TerminalKey::pageDown;
    default: break;
    }
    // Counts on from f1, so F3 becomes f1 + 2. This needs f1 to f12 to stay consecutive in
    // TerminalKey.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (key - Qt::Key_F1));
    return std::nullopt;
}

// The character whose Control byte xterm sends for Control and a key that has none of its
// own: the digits 2 to 8 of the top row stand for @ [ \ ] ^ _ and ?, Control+/ is
// Control+_, and Control+? is DEL.
std::optional<char32_t> controlStandIn(int key) {
    // The codes of these digits, / and ? lie below that of @ (0x40), where the range test in
    // keyPressEvent starts, so they need a mapping of their own.
    switch (key) {
    case Qt::Key_2: return U'@';
    case Qt::Key_3: return U'[';
    case Qt::Key_4: return U'\\';
    case Qt::Key_5: return U']';
    case Qt::Key_6: return U'^';
    case Qt::Key_7:
    case Qt::Key_Slash: return U'_';
    case Qt::Key_8:
    case Qt::Key_Question: return U'?';
    default: return std::nullopt;
    }
}

// The numbers the emulator is given for buttons; wheelEvent continues them with 4 and 5. 0 means
// that the button is not reported.
int mouseButtonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

}  // namespace

TerminalView::TerminalView(TerminalEmulator &terminal, QWidget *parent) : QWidget(parent), m_terminal(terminal) {
    setObjectName(QStringLiteral("TerminalView"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The background is painted partly transparent, so Qt must not assume that this widget covers
    // what lies beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"), QStringLiteral("Consolas"),
                        QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"), QStringLiteral("Noto Sans Mono CJK SC"),
                        QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("Noto Sans Mono CJK KR"),
                        QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans Mono CJK HK"),
                        QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"),
                        QStringLiteral("sans-serif")});
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPixelSize(kFontPixels);
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    const QFontMetricsF metrics(m_font);
    // Whole pixels, as the emulator is told them.
    m_cellWidth = std::max(1, static_cast<int>(std::ceil(metrics.horizontalAdvance(QLatin1Char('W')))));
    // 13 pixels times 1.2 is 15.6, rounded up to 16.
    m_cellHeight = std::max(1, static_cast<int>(std::ceil(kFontPixels * kLineHeight)));
    // Centres the font's height in the cell and goes down to the baseline. With a height of 15 and
    // an ascent of 12 in a 16-pixel cell, (16 - 15) / 2 + 12 is 12.5, rounded to 13.
    m_ascent = static_cast<int>(std::round((m_cellHeight - metrics.height()) / 2 + metrics.ascent()));
    m_terminal.setColours(kForeground, kBackground, kPalette);
    // Narrower than the emulator's least width, the view would draw a part of a cell.
    setMinimumSize(TerminalEmulator::kMinColumns * m_cellWidth + m_padding.left() + m_padding.right(),
                   m_cellHeight + m_padding.top() + m_padding.bottom());
    m_lastScreenTop = screenTop();
    // The handler found here is set aside while the view exists, and the destructor puts it back.
    m_previousOnChanged = std::move(m_terminal.onChanged);
    m_terminal.onChanged = [this] {
        // Scrolled back, the shown lines stay where they are as new ones arrive, also once
        // the scroll-back is full and every new line drops its oldest one.
        const qint64 top = screenTop();
        if (m_scrollOffset > 0)
            m_scrollOffset = static_cast<int>(std::clamp<qint64>(m_scrollOffset + top - m_lastScreenTop, 0, m_terminal.scrollbackSize()));
        m_lastScreenTop = top;
        update();
    };
    readClipboard = [] { return QGuiApplication::clipboard()->text(); };
    writeClipboard = [](const QString &text) { QGuiApplication::clipboard()->setText(text); };
}

// The emulator must still exist at this point. Without this step its handler would go on pointing
// to a deleted view.
TerminalView::~TerminalView() { m_terminal.onChanged = std::move(m_previousOnChanged); }

void TerminalView::setPadding(QMargins padding) {
    if (padding == m_padding) return;
    m_padding = padding;
    relayout();
    update();
}

// Only whole cells count: a width of 810 with 5 pixels of padding on each side and 8-pixel cells
// gives 100 columns. What is left over stays background.
void TerminalView::relayout() {
    const int columns = (width() - m_padding.left() - m_padding.right()) / m_cellWidth;
    const int rows = (height() - m_padding.top() - m_padding.bottom()) / m_cellHeight;
    m_terminal.resize(columns, rows, m_cellWidth, m_cellHeight);
    // Taken anew after the resize, so that the next change does not mistake lines moved by the new
    // layout for new output.
    m_lastScreenTop = screenTop();
    m_scrollOffset = std::min(m_scrollOffset, m_terminal.scrollbackSize());
}

void TerminalView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void TerminalView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Lets the user type as soon as the terminal is shown, without a click.
    setFocus(Qt::OtherFocusReason);
}

// Positive goes back towards older lines. At either end the clamped offset stays the same and no
// repaint is asked for.
void TerminalView::scrollBy(int lines) {
    const int offset = std::clamp(m_scrollOffset + lines, 0, m_terminal.scrollbackSize());
    if (offset == m_scrollOffset) return;
    m_scrollOffset = offset;
    update();
}

// Grows by one for a new line whether or not the scroll-back is full: from 50 dropped and 100 kept
// it goes to 50 and 101, or to 51 and 100. That makes it usable for counting new lines.
qint64 TerminalView::screenTop() const { return m_terminal.droppedLines() + m_terminal.scrollbackSize(); }

int TerminalView::firstShownLine() const { return m_terminal.scrollbackSize() - m_scrollOffset; }

// A point in the padding or outside the view counts as the nearest edge cell, so a drag past the
// border still selects. The emulator must have at least one row and one column for the clamping to
// hold.
TerminalPosition TerminalView::positionAt(QPoint point) const {
    const int row = std::clamp((point.y() - m_padding.top()) / m_cellHeight, 0, m_terminal.rows() - 1);
    const int column = std::clamp((point.x() - m_padding.left()) / m_cellWidth, 0, m_terminal.columns() - 1);
    return {firstShownLine() + row, column};
}

void TerminalView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // kBackground has no alpha of its own; it is put together here from the opacity.
    painter.fillRect(rect(), QColor::fromRgba(qRgba(qRed(kBackground), qGreen(kBackground), qBlue(kBackground),
                                                    static_cast<int>(std::lround(kBackgroundOpacity * 255)))));
    const int first = firstShownLine();
    const QColor highlight = QColor::fromRgba(kCursor);
    for (int row = 0; row < m_terminal.rows(); ++row) {
        const int line = first + row;
        const int y = m_padding.top() + row * m_cellHeight;
        for (int column = 0; column < m_terminal.columns(); ++column) {
            const TerminalCell cell = m_terminal.cell(line, column);
            // A cell two columns wide gets a box over both, 16 pixels for 8-pixel cells. Painting
            // the zero-width cell after it would cover its right half.
            if (cell.width == 0) continue;
            const int x = m_padding.left() + column * m_cellWidth;
            const QRect box(x, y, m_cellWidth * std::max(cell.width, 1), m_cellHeight);
            QRgb fg = cell.foreground;
            QRgb bg = cell.background;
            bool paintBackground = !cell.defaultBackground;
            // After the swap even a default background has to be painted, or the text would stand
            // in the background's colour on the background itself.
            if (cell.reverse) {
                std::swap(fg, bg);
                paintBackground = true;
            }
            if (paintBackground) painter.fillRect(box, QColor::fromRgb(bg));
            // Painted between background and text, so that selected characters stay readable on
            // top.
            if (m_terminal.isSelected(line, column)) painter.fillRect(box, highlight);
            if (cell.text.isEmpty() || cell.text == QLatin1String(" ")) continue;
            painter.setPen(QColor::fromRgb(fg));
            QFont font = cell.bold ? m_boldFont : m_font;
            font.setItalic(cell.italic);
            font.setUnderline(cell.underline);
            font.setStrikeOut(cell.strike);
            painter.setFont(font);
            painter.drawText(QPoint(x, y + m_ascent), cell.text);
        }
    }
    // The cursor's place is counted in rows of the screen, which match the rows on show only when
    // the view is not scrolled back.
    if (m_scrollOffset == 0 && m_terminal.cursorVisible()) {
        const QPoint at = m_terminal.cursor();
        const QRect box(m_padding.left() + at.x() * m_cellWidth, m_padding.top() + at.y() * m_cellHeight, m_cellWidth, m_cellHeight);
        painter.fillRect(box, highlight);
    }
}

TerminalModifiers TerminalView::modifiersOf(Qt::KeyboardModifiers modifiers) const {
    TerminalModifiers m;
    m.shift = modifiers.testFlag(Qt::ShiftModifier);
    m.alt = modifiers.testFlag(Qt::AltModifier);
#ifdef Q_OS_MACOS
    // Qt gives macOS's Control key as Meta (its Control is Command).
    m.ctrl = modifiers.testFlag(Qt::MetaModifier);
#else
    m.ctrl = modifiers.testFlag(Qt::ControlModifier);
#endif
    return m;
}

bool TerminalView::event(QEvent *event) {
    // Tab and Shift+Tab belong to the terminal, not to the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

// Refuses to pass the focus on, also when Qt asks for it by another way than the Tab press caught
// in event.
bool TerminalView::focusNextPrevChild(bool) { return false; }

// The order decides who gets a key: the window's filter, then scrolling, named keys, Control
// combinations and last plain text. A key that yields nothing is ignored, so a parent widget may
// still use it.
void TerminalView::keyPressEvent(QKeyEvent *event) {
    if (keyFilter && keyFilter(*event)) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const TerminalModifiers m = modifiersOf(mods);
    if (m.shift && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        scrollBy(event->key() == Qt::Key_PageUp ? m_terminal.rows() : -m_terminal.rows());
        event->accept();
        return;
    }
    // Input brings the view back to the newest screen. Scrolling keys and ignored keys, such as
    // Shift alone, return before this is called.
    const auto reset = [this] {
        if (m_scrollOffset == 0) return;
        m_scrollOffset = 0;
        update();
    };
    if (const auto key = keyOf(event->key())) {
        TerminalModifiers keyMods = m;
        // Qt delivers Shift+Tab as Backtab, so Shift is set here whatever the event's modifiers
        // say.
        if (event->key() == Qt::Key_Backtab) keyMods.shift = true;
        m_terminal.keyPress(*key, keyMods);
        reset();
        event->accept();
        return;
    }
    const int key = event->key();
    // Goes by the key code and not by the event's text: Control+C is passed as the letter c
    // together with Control. The letter is lower case with Shift held too; Shift is in the
    // modifiers.
    if (m.ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        m_terminal.keyChar(static_cast<char32_t>(U'a' + (key - Qt::Key_A)), m);
    } else if (m.ctrl && key >= Qt::Key_At && key <= Qt::Key_Underscore) {
        m_terminal.keyChar(static_cast<char32_t>(key), m);
    } else if (m.ctrl && key == Qt::Key_Space) {
        m_terminal.keyChar(U' ', m);
    } else if (const auto standIn = m.ctrl ? controlStandIn(key) : std::nullopt) {
        m_terminal.keyChar(*standIn, m);
    } else {
        const QString text = event->text();
        if (text.isEmpty() || text.at(0).isNull()) {
            event->ignore();
            return;
        }
        // Shift is already contained in the text, as in A or !, so only Alt is passed along.
        TerminalModifiers textMods;
        textMods.alt = m.alt;
        // Split by code points, so that an emoji made of two UTF-16 units arrives as one
        // character.
        for (const char32_t c : text.toUcs4()) {
            if (c < 0x20 && !m.ctrl) continue;
            m_terminal.keyChar(c, textMods);
        }
    }
    reset();
    event->accept();
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event) {
    // Only committed text is sent; what is still being composed stays out of the terminal.
    if (!event->commitString().isEmpty()) m_terminal.typeText(event->commitString());
    event->accept();
}

// Scrolled back, the rows on show are not those of the peer's screen, so a report would name the
// wrong place; the mouse then works locally, as it does with Shift.
bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const {
    return m_terminal.reportsMouse() && !modifiers.testFlag(Qt::ShiftModifier) && m_scrollOffset == 0;
}

void TerminalView::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton && !reportsMouse(event->modifiers())) {
        secondaryClick();
        event->accept();
        return;
    }
    if (reportsMouse(event->modifiers())) {
        const TerminalPosition place = positionAt(at);
        // The place is sent before the button, since mouseButton carries no position. Subtracting
        // the first shown line turns the whole-text line back into a row.
        m_terminal.mouseMove(place.line - firstShownLine(), place.column, modifiersOf(event->modifiers()));
        if (const int button = mouseButtonOf(event->button())) m_terminal.mouseButton(button, true, modifiersOf(event->modifiers()));
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A plain click only removes the old selection and notes where a drag might start.
        m_terminal.clearSelection();
        m_selecting = positionAt(at);
    }
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    // A drag begun as a selection stays one, even if Shift is released on the way.
    if (reportsMouse(event->modifiers()) && !m_selecting) {
        const TerminalPosition place = positionAt(at);
        m_terminal.mouseMove(place.line - firstShownLine(), place.column, modifiersOf(event->modifiers()));
        return;
    }
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) return;
    const TerminalPosition to = positionAt(at);
    // Small movements within the first cell select nothing. Once there is a selection, returning
    // to that cell still updates it.
    if (to != *m_selecting || m_terminal.hasSelection()) m_terminal.select(*m_selecting, to);
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event) {
    // Ends the drag without a report, because its press was not reported either.
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting.reset();
        return;
    }
    if (reportsMouse(event->modifiers()))
        if (const int button = mouseButtonOf(event->button())) m_terminal.mouseButton(button, false, modifiersOf(event->modifiers()));
}

void TerminalView::wheelEvent(QWheelEvent *event) {
    // Qt counts 120 for one notch, so 240 makes two steps; positive is away from the user.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) return;
    if (reportsMouse(event->modifiers())) {
        for (int i = 0; i < std::abs(steps); ++i) {
            // The wheel is reported as button 4 for up and 5 for down, one press for each step and
            // no release.
            m_terminal.mouseButton(steps > 0 ? 4 : 5, true, modifiersOf(event->modifiers()));
        }
    } else {
        // Two notches up scroll six lines back.
        scrollBy(steps * kWheelLines);
    }
    event->accept();
}

// Copying clears the selection, so a second right click pastes. An unset clipboard function is
// passed over, and empty text is not pasted.
void TerminalView::secondaryClick() {
    if (m_terminal.hasSelection()) {
        const QString text = m_terminal.selectedText();
        if (writeClipboard) writeClipboard(text);
        m_terminal.clearSelection();
        return;
    }
    const QString text = readClipboard ? readClipboard() : QString();
    if (!text.isEmpty()) m_terminal.paste(text);
}
