// The terminal emulator of one remote terminal: libvterm parses what the peer sends into
// a screen of cells and encodes keys, pastes and mouse reports into what goes back; this
// class adds what libvterm leaves out: the scroll-back of lines pushed off the top, the
// selection and its text, and the size the view reports with its cell size. Sequences by
// which the peer would set the clipboard or the title, or ask for them, are swallowed:
// only the user's own copy writes the clipboard. UI thread only.
#pragma once

#include <QPoint>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

// A key libvterm encodes on its own (the rest arrive as characters).
enum class TerminalKey {
    enter, tab, backspace, escape, up, down, left, right, insert, del, home, end, pageUp, pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12
};

struct TerminalModifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// One cell as the view paints it: colours resolved through the palette.
struct TerminalCell {
    QString text;        // empty for a blank cell and for the right half of a wide character
    int width = 1;       // 2 for a wide character, 0 for its right half
    QRgb foreground = 0;
    QRgb background = 0;
    bool defaultBackground = true;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool reverse = false;
};

// A place in the whole text: line 0 is the oldest scroll-back line, the screen's first
// row is line scrollbackSize().
struct TerminalPosition {
    int line = 0;
    int column = 0;
    auto operator<=>(const TerminalPosition &) const = default;
};

class TerminalEmulator {
public:
    static constexpr int kDefaultColumns = 80;
    static constexpr int kDefaultRows = 24;
    static constexpr int kScrollbackLines = 10000;
    // A size libvterm is never given beyond, whatever a view reports. Below two columns a
    // wide character cannot fit anywhere, and libvterm writes it past the screen.
    static constexpr int kMinColumns = 2;
    static constexpr int kMaxColumns = 1000;
    static constexpr int kMaxRows = 500;

    explicit TerminalEmulator(int columns = kDefaultColumns, int rows = kDefaultRows, int scrollback = kScrollbackLines);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator &) = delete;
    TerminalEmulator &operator=(const TerminalEmulator &) = delete;

    // What the emulator sends to the peer: keys, pastes, mouse reports and answers to the
    // peer's device queries, one text per operation.
    std::function<void(const QString &)> onOutput;
    // The view laid the screen out: columns, rows, cell width and cell height in pixels.
    std::function<void(int, int, int, int)> onResize;
    // The screen, the scroll-back, the cursor or the selection changed.
    std::function<void()> onChanged;

    // Text from the peer (or the model's own notes) into the screen.
    void write(const QString &text);
    void writeUtf8(const char *bytes, std::size_t length);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // The view's size in cells and its cell size; a size below 1 is reported as it is
    // (the listener decides) and leaves the screen's size unchanged; one column counts as
    // kMinColumns. Figures equal to the last reported ones are not reported again. A
    // change of size resets the peer's scroll margins, as its program sets them again
    // when it redraws for the new size.
    void resize(int columns, int rows, int cellWidth, int cellHeight);

    void keyPress(TerminalKey key, TerminalModifiers modifiers = {});
    void keyChar(char32_t character, TerminalModifiers modifiers = {});
    // Typed text, one character after another, as one output.
    void typeText(const QString &text);
    // Text from the clipboard: bracketed when the peer asked for it.
    void paste(const QString &text);
    // Whether the peer asked for mouse reports; rows and columns of the screen.
    bool reportsMouse() const { return m_mouseMode != 0; }
    void mouseMove(int row, int column, TerminalModifiers modifiers = {});
    // Button 1 left, 2 middle, 3 right, 4 and 5 the wheel.
    void mouseButton(int button, bool pressed, TerminalModifiers modifiers = {});

    // Bytes written into libvterm so far, for tests: what the emulator leaves out of the
    // peer's output shows here.
    std::uint64_t bytesToLibvterm() const { return m_bytesToLibvterm; }

    int scrollbackSize() const { return static_cast<int>(m_scrollback.size()); }
    // Scroll-back lines dropped so far to keep its limit, oldest first: the line
    // numbers of the kept ones moved down by as many.
    qint64 droppedLines() const { return m_droppedLines; }
    int lineCount() const { return scrollbackSize() + m_rows; }
    TerminalCell cell(int line, int column) const;
    // A line's text without its trailing blanks.
    QString lineText(int line) const;
    // The screen's rows, each without trailing blanks, joined by line feeds.
    QString screenText() const;
    // The cursor in screen rows and columns.
    QPoint cursor() const { return m_cursor; }
    bool cursorVisible() const { return m_cursorVisible; }
    QRgb defaultForeground() const;
    QRgb defaultBackground() const;
    void setColours(QRgb foreground, QRgb background, const std::array<QRgb, 16> &palette);

    // The selection from one place to another (either order), inclusive of both.
    void select(TerminalPosition from, TerminalPosition to);
    void clearSelection();
    bool hasSelection() const { return m_selection.has_value(); }
    bool isSelected(int line, int column) const;
    QString selectedText() const;

    // libvterm's callbacks.
    struct Callbacks;

private:
    struct StoredCell {
        char32_t character = 0;   // 0 blank, U+FFFFFFFF the right half of a wide character
        char32_t combining = 0;
        std::uint8_t attributes = 0;
        std::array<std::uint8_t, 4> foreground{};
        std::array<std::uint8_t, 4> background{};
    };
    using StoredLine = std::vector<StoredCell>;

    void flushOutput();
    // Bytes of the emulator's own for the peer, after ESC when Alt is held.
    void sendBytes(std::string_view bytes, bool alt);
    // libvterm 0.1.4 leaves the cursor outside a screen it made smaller (above it, when
    // lines went up into the scroll-back) and restores a cursor saved before that outside
    // too; its next writes then go past the screen's rows.
    void keepCursorInside();
    // Leaves a mouse report out of the output from `from` on when it cannot go as text.
    void dropReportThatIsNoText(std::size_t from);
    void input(const char *bytes, std::size_t length);
    // Into libvterm: it takes stack in proportion to one write (about four bytes for each
    // byte of text), so a write goes to it in slices of at most kSliceBytes.
    void feed(const char *bytes, std::size_t length);
    static constexpr std::size_t kSliceBytes = 64 * 1024;
    void repeatLastPrinted(long count);
    // True when the byte ends a combining mark that libvterm would keep beyond what a cell
    // holds, which is then left out.
    bool notePrinted(unsigned char byte);
    void finishCsi();
    TerminalCell toCell(const StoredCell &stored) const;
    StoredCell screenCell(int row, int column) const;
    void changed();

    VTerm *m_vterm = nullptr;
    VTermScreen *m_screen = nullptr;
    VTermState *m_state = nullptr;
    int m_columns;
    int m_rows;
    std::size_t m_scrollbackLimit;
    std::deque<StoredLine> m_scrollback;
    qint64 m_droppedLines = 0;
    std::string m_output;
    QPoint m_cursor;
    bool m_cursorVisible = true;
    int m_mouseMode = 0;
    std::array<int, 4> m_reported{-1, -1, -1, -1};
    int m_busy = 0;  // inside an operation whose output and change notes go out at its end
    // Where the peer's output stands between writes, as far as input() reads it: the
    // sequence held back from libvterm until it is whole (an ESC, or a CSI sequence; one
    // longer than kMaxHeld is dropped), and the last character printed (UTF-8 with as many
    // of its combining marks as a cell keeps). The part of a character still coming is
    // within one write: libvterm ends a character at the end of a write, as at a control.
    static constexpr std::size_t kMaxHeld = 256;
    enum class Scan { ground, escape, escapeIntermediate, csi, string };
    Scan m_scan = Scan::ground;
    std::string m_held;
    bool m_heldTooLong = false;
    std::string m_lastPrinted;
    int m_lastPrintedMarks = 0;
    std::string m_printing;
    int m_printingLeft = 0;
    std::uint64_t m_bytesToLibvterm = 0;
    bool m_changed = false;
    struct Selection {
        TerminalPosition from;
        TerminalPosition to;
    };
    std::optional<Selection> m_selection;

    friend struct Callbacks;
};
