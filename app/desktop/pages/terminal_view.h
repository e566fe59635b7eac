// The view of one terminal's emulator: it paints the emulator's cells in the terminal
// window's theme, reports its size in cells (and its cell size) to the emulator, turns
// keys, pastes and mouse reports into the emulator's input, scrolls through the
// scroll-back with the wheel, selects with the mouse, and on a right click copies the
// selection (then clears it) or, without one, pastes the clipboard's text. Made by its
// terminal page; UI thread only.
#pragma once

#include "app/models/session/terminal_emulator.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QKeyEvent>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class TerminalView : public QWidget {
public:
    // The window's look of every terminal.
    static constexpr int kFontPixels = 13;
    static constexpr double kLineHeight = 1.2;
    static constexpr QRgb kBackground = 0x1E1E1E;
    static constexpr double kBackgroundOpacity = 0.7;
    static constexpr QRgb kForeground = 0xCCCCCC;
    static constexpr QRgb kCursor = 0xAAAEAFAD;  // also the selection
    static const std::array<QRgb, 16> kPalette;
    static constexpr int kWheelLines = 3;

    explicit TerminalView(TerminalEmulator &terminal, QWidget *parent = nullptr);
    ~TerminalView() override;

    void setPadding(QMargins padding);
    QMargins padding() const { return m_padding; }
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    // Lines scrolled back from the newest screen; 0 shows the screen.
    int scrollOffset() const { return m_scrollOffset; }
    void scrollBy(int lines);
    // The clipboard as this view reads and writes it (the system's by default).
    std::function<QString()> readClipboard;
    std::function<void(const QString &)> writeClipboard;
    // Asked first about every key; true keeps the key from the terminal.
    std::function<bool(const QKeyEvent &)> keyFilter;
    // Right click: copy the selection, else paste.
    void secondaryClick();
    // The whole-text place of a point of this view.
    TerminalPosition positionAt(QPoint point) const;
    // Lays the emulator out for the view's size again.
    void relayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent *event) override;

private:
    int firstShownLine() const;
    // The screen's first row counted over every line the peer ever sent.
    qint64 screenTop() const;
    TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers) const;
    // A report of the mouse to the peer, when it asked for reports and Shift is not held.
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;

    TerminalEmulator &m_terminal;
    QFont m_font;
    QFont m_boldFont;
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    QMargins m_padding{5, 2, 5, 2};
    int m_scrollOffset = 0;
    qint64 m_lastScreenTop = 0;
    std::optional<TerminalPosition> m_selecting;
    std::function<void()> m_previousOnChanged;
};
