// The terminal emulator of a remote terminal, fed what a peer sends interleaved with what
// the window does to it: resizes, key presses, typed and pasted text, mouse reports and
// selections, each decoded from the input. The peer's output reaches the emulator as in
// the window, as "data" events through its terminal model, which feeds it by slices within
// the window's share of a turn of the event loop and drops the oldest of what would take
// longer than its bound to draw: the input's steps come as one burst within one turn, and
// the loop then turns until the screen has caught up, so that what an input costs is held
// by the model's bounds as a window's flood is. After every step the screen must be whole:
// its size within the emulator's bounds, the cursor on it, the scroll-back within its
// limit, and the rows that step moved readable; after a resize and at the end, every row.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/models/session/terminal_emulator.h"
#include "app/models/session/terminal_model.h"
#include "fuzz/app_support.h"
#include "fuzz/targets.h"

namespace harbinet_fuzz {
namespace {

// Small, so that inputs reach the full scroll-back and its dropped lines.
constexpr int kScrollbackChoices = 16;
// A screen this large is read whole after each step; larger ones only in part.
constexpr int kWholeScreenCells = 4096;
// The largest size a view gives: about what a 4K screen holds at 100 % (478 x 132 cells).
// A larger one would make an input long only by what libvterm takes to fill a larger
// screen, which no window asks of it (the emulator's bounds are its own tests').
constexpr int kLargestColumns = 500;
constexpr int kLargestRows = 150;
constexpr std::uint8_t kLargestByte = 255;
constexpr std::size_t kLongestOutput = 64 * 1024;
constexpr int kRowChoices = 64;
constexpr int kKeyCount = static_cast<int>(TerminalKey::f12) + 1;
constexpr char32_t kLastCodePoint = 0x10FFFF;

enum class Step { peerOutput, resize, key, character, typed, mouse, select, count };
// Peer output is most of what a terminal reads: it takes four of every ten steps.
constexpr int kPeerOutputShare = 4;

TerminalModifiers modifiers_of(std::uint8_t bits) { return {.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .ctrl = (bits & 4) != 0}; }

Step step_of(std::uint8_t byte) {
    const int choice = byte % (static_cast<int>(Step::count) + kPeerOutputShare - 1);
    return choice < kPeerOutputShare ? Step::peerOutput : static_cast<Step>(choice - kPeerOutputShare + 1);
}

// A run of peer output: up to 254 bytes by one byte, longer (up to kLongestOutput, a
// large event of a core that sends more than the stand-in's reads) by two more.
std::size_t output_length_of(InputReader &in) {
    const std::size_t first = in.byte();
    if (first < kLargestByte) return first;
    const std::size_t high = in.byte();
    return std::min(kLongestOutput, first + (high << 8 | in.byte()));
}

int size_of(std::uint8_t byte, int choices, int largest) { return byte == kLargestByte ? largest : byte % choices; }

char32_t code_point_of(InputReader &in) {
    const char32_t high = in.byte();
    const char32_t middle = in.byte();
    const char32_t low = in.byte();
    const char32_t value = (high << 16 | middle << 8 | low) % (kLastCodePoint + 1);
    // A key event never carries half of a surrogate pair.
    return value >= 0xD800 && value <= 0xDFFF ? U'\uFFFD' : value;
}

void check_cell(const TerminalEmulator &e, int line, int column) {
    const TerminalCell cell = e.cell(line, column);
    fuzz_check(cell.width >= 0 && cell.width <= 2, "a cell is 0, 1 or 2 columns wide");
    // A character and one combining mark, each at most a surrogate pair.
    fuzz_check(cell.text.size() <= 4, "a cell holds at most a character and its mark");
}

void check_line(const TerminalEmulator &e, int line) {
    for (int c = 0; c < e.columns(); ++c) check_cell(e, line, c);
    fuzz_check(e.lineText(line).size() <= 4 * e.columns(), "a line's text is no longer than its cells");
}

// `whole`: every row of a screen up to kWholeScreenCells, else, when the screen `changed`,
// the rows the step is most likely to have moved (reading every cell after every step
// would make most of the run, and a step whose output waits for the next turn moved none).
void check_screen(const TerminalEmulator &e, int scrollback, bool whole, bool changed = true) {
    fuzz_check(e.columns() >= 1 && e.columns() <= TerminalEmulator::kMaxColumns, "the columns stay within the bounds");
    fuzz_check(e.rows() >= 1 && e.rows() <= TerminalEmulator::kMaxRows, "the rows stay within the bounds");
    fuzz_check(e.scrollbackSize() <= scrollback, "the scroll-back keeps no more lines than its limit");
    fuzz_check(e.lineCount() == e.scrollbackSize() + e.rows(), "the lines are the scroll-back and the screen");
    const QPoint cursor = e.cursor();
    fuzz_check(cursor.x() >= 0 && cursor.x() < e.columns() && cursor.y() >= 0 && cursor.y() < e.rows(),
               "the cursor is on the screen");
    const int first = e.scrollbackSize();
    if (whole && e.columns() * e.rows() <= kWholeScreenCells) {
        fuzz_check(e.screenText().count(QLatin1Char('\n')) == e.rows() - 1, "the screen's text has a line per row");
        for (int r = 0; r < e.rows(); ++r) check_line(e, first + r);
    } else if (changed) {
        for (const int r : {0, cursor.y(), e.rows() - 1}) check_line(e, first + r);
    }
    if (first > 0 && (whole || changed)) {
        check_line(e, 0);
        check_line(e, first - 1);
    }
    // Out of the text altogether: a blank.
    fuzz_check(e.cell(-1, 0).text.isEmpty() && e.cell(e.lineCount(), 0).text.isEmpty() && e.cell(0, e.columns()).text.isEmpty(),
               "a place off the text reads as a blank");
    // A selection made before a shrink may reach past the text: it reads as blank lines.
    if (e.hasSelection()) (void)e.selectedText();
}

SessionEvent data_event(std::string_view bytes) {
    const QByteArray base64 = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    return {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 1}, {"data", base64.toStdString()}};
}

void run(TerminalModel &model, InputReader &in, int scrollback) {
    TerminalEmulator &e = model.terminal();
    bool changed = false;
    e.onChanged = [&changed] { changed = true; };
    const auto text_of = [&in] {
        const std::string_view bytes = in.bytes(in.byte());
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    while (!in.empty()) {
        const Step step = step_of(in.byte());
        switch (step) {
        case Step::peerOutput: {
            model.handleTerminalResponse(data_event(in.bytes(output_length_of(in))));
            break;
        }
        case Step::resize: {
            const int columns = size_of(in.byte(), kLargestByte, kLargestColumns);
            const int rows = size_of(in.byte(), kRowChoices, kLargestRows);
            const std::uint8_t cell = in.byte();
            e.resize(columns, rows, 1 + (cell & 15), 1 + (cell >> 4) * 2);
            break;
        }
        case Step::key: {
            const std::uint8_t key = in.byte();
            e.keyPress(static_cast<TerminalKey>(key % kKeyCount), modifiers_of(in.byte()));
            break;
        }
        case Step::character: {
            const TerminalModifiers modifiers = modifiers_of(in.byte());
            e.keyChar(code_point_of(in), modifiers);
            break;
        }
        case Step::typed: {
            const bool paste = (in.byte() & 1) != 0;
            const QString text = text_of();
            if (paste) e.paste(text);
            else e.typeText(text);
            break;
        }
        case Step::mouse: {
            const std::uint8_t how = in.byte();
            const int row = in.byte();
            const int column = in.byte();
            // Button 1 to 5 pressed or let go, or a move; rows and columns past the screen too.
            if (how % 3 == 0) e.mouseMove(row, column, modifiers_of(how >> 2));
            else e.mouseButton(1 + (how >> 2) % 5, how % 3 == 1, modifiers_of(how >> 5));
            break;
        }
        case Step::select: {
            const std::uint8_t how = in.byte();
            // Lines counted from the text's end reach the scroll-back's edge both ways.
            const int from = e.lineCount() - in.byte();
            const int to = e.lineCount() - in.byte();
            const int fromColumn = in.byte() - 1;
            const int toColumn = in.byte() - 1;
            if (how == 0) e.clearSelection();
            else e.select({from, fromColumn}, {to, toColumn});
            break;
        }
        case Step::count: break;
        }
        check_screen(e, scrollback, step == Step::resize, std::exchange(changed, false));
    }
    while (model.pendingOutput() > 0) QCoreApplication::processEvents();
    check_screen(e, scrollback, true);
    e.onChanged = [] {};
}

}  // namespace

int terminal(const std::uint8_t *data, std::size_t size) {
    qt_application();
    InputReader in(data, size);
    const int scrollback = in.byte() % kScrollbackChoices;
    // With no bundle: what the emulator sends the peer (keys, answers, reports) goes nowhere.
    TerminalModel model(FfiRef(), 1, nullptr, scrollback);
    model.handleTerminalResponse({{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", 1}, {"success", true}});
    check_screen(model.terminal(), scrollback, true);
    run(model, in, scrollback);
    return 0;
}

}  // namespace harbinet_fuzz
