#include "app/models/session/terminal_emulator.h"

#include <QStringList>

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr char32_t kWideRightHalf = 0xFFFFFFFF;
constexpr std::uint8_t kBold = 1;
constexpr std::uint8_t kItalic = 2;
constexpr std::uint8_t kUnderline = 4;
constexpr std::uint8_t kStrike = 8;
constexpr std::uint8_t kReverse = 16;
// The combining marks libvterm keeps in a cell with its character.
constexpr int kMarksPerCell = VTERM_MAX_CHARS_PER_CELL - 1;

// The code points libvterm 0.1.4 takes as combining, first to last of each run: it folds
// each into the cell of the character before it (and keeps every one in its own buffer),
// where any other code point takes a cell of its own. They are the zero-width ones of an
// older Unicode, not the marks of today's: spacing marks take a cell, format characters
// and the Hangul medial vowels and final consonants fold.
constexpr std::pair<char32_t, char32_t> kFoldedRuns[] = {
    {0x0300, 0x036F}, {0x0483, 0x0486}, {0x0488, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0603}, {0x0610, 0x0615}, {0x064B, 0x065E}, {0x0670, 0x0670},
    {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A},
    {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0901, 0x0902}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0954}, {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD},
    {0x09E2, 0x09E3}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D},
    {0x0A70, 0x0A71}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC5}, {0x0AC7, 0x0AC8}, {0x0ACD, 0x0ACD},
    {0x0AE2, 0x0AE3}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F}, {0x0B41, 0x0B43}, {0x0B4D, 0x0B4D},
    {0x0B56, 0x0B56}, {0x0B82, 0x0B82}, {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C48},
    {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0CBC, 0x0CBC}, {0x0CBF, 0x0CBF}, {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3}, {0x0D41, 0x0D43}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD4}, {0x0DD6, 0x0DD6},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC},
    {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E},
    {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F90, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030},
    {0x1032, 0x1032}, {0x1036, 0x1037}, {0x1039, 0x1039}, {0x1058, 0x1059}, {0x1160, 0x11FF}, {0x135F, 0x135F},
    {0x1712, 0x1714}, {0x1732, 0x1734}, {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD},
    {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180D}, {0x18A9, 0x18A9}, {0x1920, 0x1922},
    {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34},
    {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C}, {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1DC0, 0x1DCA}, {0x1DFE, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2063}, {0x206A, 0x206F}, {0x20D0, 0x20EF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE23}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F},
    {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}
};

bool foldsIntoCell(char32_t c) {
    const auto *run = std::lower_bound(std::begin(kFoldedRuns), std::end(kFoldedRuns), c,
                                       [](const std::pair<char32_t, char32_t> &r, char32_t point) { return r.second < point; });
    return run != std::end(kFoldedRuns) && run->first <= c;
}

// The code point of one whole UTF-8 sequence as libvterm decodes it: U+FFFD for an
// overlong form or a surrogate.
char32_t decodeUtf8(std::string_view bytes) {
    constexpr char32_t kInvalid = 0xFFFD;
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(bytes.front());
    char32_t point = bytes.size() == 2 ? lead & 0x1F : bytes.size() == 3 ? lead & 0x0F : lead & 0x07;
    for (const char c : bytes.substr(1)) point = (point << 6) | (static_cast<unsigned char>(c) & 0x3F);
    if (bytes.size() < 2 || bytes.size() > 4 || point < kLeast[bytes.size()] || (point >= 0xD800 && point <= 0xDFFF)) return kInvalid;
    return point;
}

VTermModifier vtermModifiers(TerminalModifiers m) {
    int mod = VTERM_MOD_NONE;
    if (m.shift) mod |= VTERM_MOD_SHIFT;
    if (m.alt) mod |= VTERM_MOD_ALT;
    if (m.ctrl) mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

VTermKey vtermKey(TerminalKey key) {
    switch (key) {
    case TerminalKey::enter: return VTERM_KEY_ENTER;
    case TerminalKey::tab: return VTERM_KEY_TAB;
    case TerminalKey::backspace: return VTERM_KEY_BACKSPACE;
    case TerminalKey::escape: return VTERM_KEY_ESCAPE;
    case TerminalKey::up: return VTERM_KEY_UP;
    case TerminalKey::down: return VTERM_KEY_DOWN;
    case TerminalKey::left: return VTERM_KEY_LEFT;
    case TerminalKey::right: return VTERM_KEY_RIGHT;
    case TerminalKey::insert: return VTERM_KEY_INS;
    case TerminalKey::del: return VTERM_KEY_DEL;
    case TerminalKey::home: return VTERM_KEY_HOME;
    case TerminalKey::end: return VTERM_KEY_END;
    case TerminalKey::pageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::pageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    const int function = static_cast<int>(key) - static_cast<int>(TerminalKey::f1) + 1;
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(function));
}

std::array<std::uint8_t, 4> colourBytes(const VTermColor &colour) {
    std::array<std::uint8_t, 4> bytes{};
    static_assert(sizeof(VTermColor) == 4);
    std::memcpy(bytes.data(), &colour, sizeof colour);
    return bytes;
}

VTermColor colourOf(const std::array<std::uint8_t, 4> &bytes) {
    VTermColor colour;
    std::memcpy(&colour, bytes.data(), sizeof colour);
    return colour;
}

VTermColor rgbColour(QRgb rgb) {
    VTermColor colour;
    vterm_color_rgb(&colour, static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)), static_cast<uint8_t>(qBlue(rgb)));
    return colour;
}

// The byte a terminal sends for Control and a character, where there is one (Control+?
// is DEL, as in xterm). libvterm
// sends CSI u sequences for Control with I, J, M, [ and @, which shells, readline and vi
// do not read.
std::optional<char> controlByte(char32_t c) {
    if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 1);
    if (c >= U'@' && c <= U'_') return static_cast<char>(c - U'@');  // @, A to Z, [ \ ] ^ _
    if (c == U' ') return '\0';
    if (c == U'?') return '\x7f';
    return std::nullopt;
}

// libvterm 0.1.4 keeps a CSI sequence's first 16 arguments and moves on to the next at
// every ";" or ":" unchecked: a 17th is written past their room, over the parser's own
// pointers (which it later calls or frees). The sequence keeps its first 16, as a
// terminal that has room for that many reads it, and its intermediates and final byte.
constexpr int kArgumentRoom = 16;

void keepWithinArgumentRoom(std::string &sequence) {
    int separators = 0;
    for (std::size_t i = 2; i + 1 < sequence.size(); ++i) {
        if (sequence[i] != ';' && sequence[i] != ':') continue;
        if (++separators < kArgumentRoom) continue;
        std::size_t tail = sequence.size() - 1;  // the final byte and the intermediates before it
        while (tail > i && sequence[tail - 1] >= 0x20 && sequence[tail - 1] <= 0x2f) --tail;
        sequence.erase(i, tail - i);
        return;
    }
}

// Moves the cursor to a row and column counted from 0 (from the screen's corner, or the
// scroll region's in origin mode), as the peer would.
std::string cursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

void appendCharacter(QString &to, char32_t c) {
    if (c == 0 || c == kWideRightHalf) return;
    const char32_t one[] = {c};
    to.append(QString::fromUcs4(one, 1));
}

}  // namespace

struct TerminalEmulator::Callbacks {
    static TerminalEmulator &of(void *user) { return *static_cast<TerminalEmulator *>(user); }

    static void output(const char *bytes, size_t length, void *user) {
        TerminalEmulator &e = of(user);
        e.m_output.append(bytes, length);
        e.flushOutput();
    }
    static int damage(VTermRect, void *user) {
        of(user).m_changed = true;
        return 1;
    }
    static int moverect(VTermRect, VTermRect, void *user) {
        of(user).m_changed = true;
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int, void *user) {
        TerminalEmulator &e = of(user);
        e.m_cursor = QPoint(pos.col, pos.row);
        e.m_changed = true;
        return 1;
    }
    // Titles and icon names are not taken from the peer.
    static int settermprop(VTermProp prop, VTermValue *value, void *user) {
        TerminalEmulator &e = of(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) e.m_cursorVisible = value->boolean != 0;
        else if (prop == VTERM_PROP_MOUSE) e.m_mouseMode = value->number;
        e.m_changed = true;
        return 1;
    }
    static int bell(void *) { return 1; }
    static int resize(int rows, int columns, void *user) {
        TerminalEmulator &e = of(user);
        e.m_rows = rows;
        e.m_columns = columns;
        e.m_changed = true;
        return 1;
    }
    static int pushline(int columns, const VTermScreenCell *cells, void *user) {
        TerminalEmulator &e = of(user);
        if (e.m_scrollbackLimit == 0) return 1;
        StoredLine line;
        line.reserve(static_cast<std::size_t>(std::max(columns, 0)));
        for (int c = 0; c < columns; ++c) {
            const VTermScreenCell &cell = cells[c];
            StoredCell stored;
            stored.character = cell.chars[0];
            stored.combining = cell.chars[0] != 0 && cell.chars[0] != kWideRightHalf ? cell.chars[1] : 0;
            stored.attributes = static_cast<std::uint8_t>((cell.attrs.bold ? kBold : 0) | (cell.attrs.italic ? kItalic : 0) |
                                                          (cell.attrs.underline ? kUnderline : 0) |
                                                          (cell.attrs.strike ? kStrike : 0) | (cell.attrs.reverse ? kReverse : 0));
            stored.foreground = colourBytes(cell.fg);
            stored.background = colourBytes(cell.bg);
            line.push_back(stored);
        }
        // Trailing blanks in the default background cost memory and show nothing.
        while (!line.empty()) {
            const StoredCell &last = line.back();
            const VTermColor bg = colourOf(last.background);
            if ((last.character != 0 && last.character != U' ') || !VTERM_COLOR_IS_DEFAULT_BG(&bg) || (last.attributes & kReverse)) break;
            line.pop_back();
        }
        e.m_scrollback.push_back(std::move(line));
        if (e.m_scrollback.size() > e.m_scrollbackLimit) {
            e.m_scrollback.pop_front();
            ++e.m_droppedLines;
            // Lines are counted from the oldest kept one: the selection moves up with them.
            if (e.m_selection) {
                --e.m_selection->from.line;
                --e.m_selection->to.line;
                if (e.m_selection->to.line < 0) e.m_selection.reset();
                else e.m_selection->from.line = std::max(e.m_selection->from.line, 0);
            }
        }
        e.m_changed = true;
        return 1;
    }
    static int popline(int columns, VTermScreenCell *cells, void *user) {
        TerminalEmulator &e = of(user);
        if (e.m_scrollback.empty()) return 0;
        StoredLine line = std::move(e.m_scrollback.back());
        e.m_scrollback.pop_back();
        VTermColor fg;
        VTermColor bg;
        vterm_state_get_default_colors(e.m_state, &fg, &bg);
        fg.type |= VTERM_COLOR_DEFAULT_FG;
        bg.type |= VTERM_COLOR_DEFAULT_BG;
        for (int c = 0; c < columns; ++c) {
            VTermScreenCell &cell = cells[c];
            cell = VTermScreenCell{};
            cell.width = 1;
            if (static_cast<std::size_t>(c) < line.size()) {
                const StoredCell &stored = line[static_cast<std::size_t>(c)];
                cell.chars[0] = stored.character;
                cell.chars[1] = stored.combining;
                cell.attrs.bold = (stored.attributes & kBold) != 0;
                cell.attrs.italic = (stored.attributes & kItalic) != 0;
                cell.attrs.underline = (stored.attributes & kUnderline) != 0 ? 1 : 0;
                cell.attrs.strike = (stored.attributes & kStrike) != 0;
                cell.attrs.reverse = (stored.attributes & kReverse) != 0;
                cell.fg = colourOf(stored.foreground);
                cell.bg = colourOf(stored.background);
            } else {
                cell.fg = fg;
                cell.bg = bg;
            }
        }
        e.m_changed = true;
        return 1;
    }

    static constexpr VTermScreenCallbacks kScreen{
        .damage = &damage,
        .moverect = &moverect,
        .movecursor = &movecursor,
        .settermprop = &settermprop,
        .bell = &bell,
        .resize = &resize,
        .sb_pushline = &pushline,
        .sb_popline = &popline,
    };
};

TerminalEmulator::TerminalEmulator(int columns, int rows, int scrollback)
    : m_columns(std::clamp(columns, kMinColumns, kMaxColumns)), m_rows(std::clamp(rows, 1, kMaxRows)),
      m_scrollbackLimit(static_cast<std::size_t>(std::max(scrollback, 0))) {
    m_vterm = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, &Callbacks::output, this);
    m_state = vterm_obtain_state(m_vterm);
    m_screen = vterm_obtain_screen(m_vterm);
    vterm_screen_set_callbacks(m_screen, &Callbacks::kScreen, this);
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_screen, 1);
    vterm_screen_reset(m_screen, 1);
    m_changed = false;
}

TerminalEmulator::~TerminalEmulator() { vterm_free(m_vterm); }

void TerminalEmulator::flushOutput() {
    if (m_busy > 0 || m_output.empty()) return;
    const QString text = QString::fromUtf8(m_output.data(), static_cast<qsizetype>(m_output.size()));
    m_output.clear();
    if (onOutput) onOutput(text);
}

void TerminalEmulator::changed() {
    if (m_busy > 0 || !m_changed) return;
    m_changed = false;
    if (onChanged) onChanged();
}

void TerminalEmulator::write(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    writeUtf8(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TerminalEmulator::writeUtf8(const char *bytes, std::size_t length) {
    ++m_busy;
    input(bytes, length);
    vterm_screen_flush_damage(m_screen);
    --m_busy;
    flushOutput();
    changed();
}

// The peer's output goes to libvterm as it comes, but for six things this version
// gets wrong. Each sequence that restores a saved cursor (ESC 8, and CSI ? 1048 l or
// 1049 l, found as any CSI that ends in "l") is followed by bringing the cursor inside,
// as one saved on a larger screen comes back outside. ESC and CSI sequences are held
// back until they are whole, read as libvterm reads them (it passes over DEL and bytes
// from 0x80 inside an escape, DEL inside a CSI, and takes ESC, intermediates and "[" as a
// CSI), so that REP (CSI n b) never reaches libvterm: it loops for ever with nothing
// printed yet and writes past the row's end repeating a wide character at its last
// column; the last printed character is sent again as text instead, as a terminal
// repeats it. A CSI sequence keeps no more arguments than libvterm has room for. ESC SP
// G never reaches libvterm: after it libvterm sends keys, answers and mouse reports
// with 8-bit controls, which are no UTF-8 and reach the peer as U+FFFD; they keep the
// 7-bit forms, as xterm sends them in UTF-8. And combining marks past the five a cell
// holds are left out: libvterm keeps every one that follows a character, for good, and
// reads all it keeps again at each one more.
void TerminalEmulator::input(const char *bytes, std::size_t length) {
    std::size_t start = 0;  // the first byte neither written nor held
    const auto pass = [&](std::size_t end) {
        if (end > start) feed(bytes + start, end - start);
        start = end;
    };
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        const auto byte = static_cast<unsigned char>(c);
        const bool cancel = byte == 0x18 || byte == 0x1a;  // CAN and SUB end any sequence
        switch (m_scan) {
        case Scan::ground:
        case Scan::string:
            if (byte == 0x1b) {  // also the end of a string, as libvterm reads it
                pass(i);
                start = i + 1;
                m_held.assign(1, c);
                m_scan = Scan::escape;
                m_printingLeft = 0;  // libvterm ends a character half sent here
            } else if (m_scan == Scan::string) {
                if (byte == 0x07 || cancel) m_scan = Scan::ground;
            } else if (notePrinted(byte)) {
                // The mark's bytes are all in this write, after `start`: a character half
                // sent ends at a control, an escape and the end of a write.
                pass(i + 1 - m_printing.size());
                start = i + 1;
            }
            break;
        case Scan::escape:
        case Scan::escapeIntermediate:
            if (byte == 0x1b) {
                m_held.assign(1, c);  // libvterm starts again at a second ESC
                start = i + 1;
                m_scan = Scan::escape;
            } else if (byte == '[') {
                // A CSI also after intermediates, which libvterm then forgets.
                m_held.assign("\x1b[");
                m_heldTooLong = false;
                start = i + 1;
                m_scan = Scan::csi;
            } else if (byte < 0x20 && !cancel) {
                pass(i + 1);  // a control inside a sequence runs at once
            } else if (byte >= 0x7f) {
                start = i + 1;  // libvterm reads past these: the escape goes on
            } else if (byte >= 0x20 && byte <= 0x2f) {
                // Intermediates are held too, so that libvterm sees none of an escape that
                // turns into a CSI.
                if (m_held.size() < kMaxHeld) m_held.push_back(c);
                start = i + 1;
                m_scan = Scan::escapeIntermediate;
            } else if (byte == 'G' && m_held == "\x1b ") {
                m_held.clear();  // ESC SP G: 8-bit controls from here on
                start = i + 1;
                m_scan = Scan::ground;
            } else {
                feed(m_held.data(), m_held.size());
                m_held.clear();
                const bool restores = byte == '8' && m_scan == Scan::escape;
                if (byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X') m_scan = Scan::string;
                else m_scan = Scan::ground;
                if (restores) {
                    pass(i + 1);
                    keepCursorInside();
                }
            }
            break;
        case Scan::csi:
            if (byte == 0x1b) {  // ends the sequence unfinished, as in libvterm
                m_held.assign(1, c);
                start = i + 1;
                m_scan = Scan::escape;
            } else if (cancel) {
                m_held.clear();
                m_scan = Scan::ground;
            } else if (byte < 0x20) {
                pass(i + 1);
            } else if (byte == 0x7f) {
                start = i + 1;  // libvterm reads past it, so the REP check must too
            } else if (byte >= 0x40 && byte <= 0x7e) {
                m_held.push_back(c);
                start = i + 1;
                m_scan = Scan::ground;
                finishCsi();
            } else {
                if (m_held.size() < kMaxHeld) m_held.push_back(c);
                else m_heldTooLong = true;
                start = i + 1;
            }
            break;
        }
    }
    pass(length);
    m_printingLeft = 0;  // libvterm ends a character half sent at the end of a write
}

bool TerminalEmulator::notePrinted(unsigned char byte) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    const auto printed = [this](std::string_view character) {
        m_lastPrinted.assign(character);
        m_lastPrintedMarks = 0;
    };
    if (byte < 0x20 || byte == 0x7f) {
        m_printingLeft = 0;  // libvterm runs the control and drops the character half sent
        return false;
    }
    if (byte < 0x80) {
        const char ascii = static_cast<char>(byte);
        printed(std::string_view(&ascii, 1));
        m_printingLeft = 0;
        return false;
    }
    if ((byte & 0xC0) == 0x80) {
        if (m_printingLeft == 0) {
            printed(kReplacement);
            return false;
        }
        m_printing.push_back(static_cast<char>(byte));
        if (--m_printingLeft > 0) return false;
        const char32_t point = decodeUtf8(m_printing);
        // A combining mark goes with the character before it, and is repeated with it, as
        // far as a cell has room for marks; libvterm would keep the rest too.
        if (foldsIntoCell(point) && !m_lastPrinted.empty()) {
            if (m_lastPrintedMarks == kMarksPerCell) return true;
            m_lastPrinted += m_printing;
            ++m_lastPrintedMarks;
        } else {
            printed(point == 0xFFFD ? kReplacement : m_printing);
        }
        return false;
    }
    m_printingLeft = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 0;
    if (m_printingLeft == 0) printed(kReplacement);
    else m_printing.assign(1, static_cast<char>(byte));
    return false;
}

void TerminalEmulator::finishCsi() {
    std::string sequence = std::exchange(m_held, {});
    if (std::exchange(m_heldTooLong, false)) return;  // no program sends one this long: dropped
    const char final = sequence.back();
    const std::string_view parameters(sequence.data() + 2, sequence.size() - 3);
    // libvterm takes ":" between arguments as it takes ";".
    if (final == 'b' && parameters.find_first_not_of("0123456789;:") == std::string_view::npos) {
        long count = 0;
        for (const char digit : parameters.substr(0, parameters.find_first_of(";:"))) count = std::min<long>(count * 10 + (digit - '0'), 2L * kMaxRows * kMaxColumns);
        repeatLastPrinted(std::max<long>(count, 1));
        return;
    }
    keepWithinArgumentRoom(sequence);
    feed(sequence.data(), sequence.size());
    if (final == 'l') keepCursorInside();
}

void TerminalEmulator::feed(const char *bytes, std::size_t length) {
    m_bytesToLibvterm += length;
    for (std::size_t done = 0; done < length; done += kSliceBytes)
        vterm_input_write(m_vterm, bytes + done, std::min(kSliceBytes, length - done));
}

void TerminalEmulator::repeatLastPrinted(long count) {
    if (m_lastPrinted.empty()) return;
    // REP: the last printed character as many times more, but no more copies than there
    // are cells from the cursor to the screen's end and one screen more: so many fill the
    // screen with copies wherever they scroll it, and further copies would only push more
    // lines of the same character into the scroll-back, at the cost of a screen of
    // characters for every seven bytes of a run of repeats.
    VTermPos at;
    vterm_state_get_cursorpos(m_state, &at);
    const long screen = static_cast<long>(m_rows) * m_columns;
    const long reach = static_cast<long>(m_rows - 1 - std::clamp(at.row, 0, m_rows - 1)) * m_columns +
                       (m_columns - std::clamp(at.col, 0, m_columns - 1)) + screen;
    count = std::min(count, reach);
    const long perSlice = static_cast<long>(std::max<std::size_t>(1, kSliceBytes / m_lastPrinted.size()));
    std::string slice;
    for (long n = 0; n < std::min(count, perSlice); ++n) slice += m_lastPrinted;
    for (long left = count; left > 0; left -= perSlice) {
        const std::size_t copies = static_cast<std::size_t>(std::min(left, perSlice));
        feed(slice.data(), copies * m_lastPrinted.size());
    }
}

void TerminalEmulator::keepCursorInside() {
    VTermPos at;
    vterm_state_get_cursorpos(m_state, &at);
    if (at.row < 0 || at.row >= m_rows || at.col < 0 || at.col >= m_columns) {
        // libvterm bounds the cursor at the end of every CSI sequence, by the scroll region
        // in origin mode: the cursor lands inside whatever the mode.
        const std::string inside = cursorTo(std::clamp(at.row, 0, m_rows - 1), std::clamp(at.col, 0, m_columns - 1));
        feed(inside.data(), inside.size());
        vterm_state_get_cursorpos(m_state, &at);
    }
    // A resize moves the cursor without telling.
    m_cursor = QPoint(at.col, at.row);
}

void TerminalEmulator::resize(int columns, int rows, int cellWidth, int cellHeight) {
    const auto report = [this](int c, int r, int w, int h) {
        // A view lays itself out often; only a change is news.
        const std::array<int, 4> figures{c, r, w, h};
        if (figures == m_reported) return;
        m_reported = figures;
        if (onResize) onResize(c, r, w, h);
    };
    if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
        report(columns, rows, cellWidth, cellHeight);
        return;
    }
    columns = std::clamp(columns, kMinColumns, kMaxColumns);
    rows = std::min(rows, kMaxRows);
    if (columns != m_columns || rows != m_rows) {
        ++m_busy;
        // libvterm keeps margins that lie past a smaller screen's edge (a region from row
        // 10 on a screen of five rows) and scrolls a region of negative height outside the
        // screen at the next line feed. Resetting them homes the cursor: it goes back.
        VTermPos at;
        vterm_state_get_cursorpos(m_state, &at);
        const std::string reset = "\x1b[r\x1b[s" + cursorTo(at.row, at.col);
        feed(reset.data(), reset.size());
        // A sequence held back stays held (libvterm has seen none of it); a string, or a
        // character half sent, has ended here.
        if (m_scan == Scan::string) m_scan = Scan::ground;
        m_printingLeft = 0;
        vterm_set_size(m_vterm, rows, columns);
        keepCursorInside();
        vterm_screen_flush_damage(m_screen);
        --m_busy;
        flushOutput();
        changed();
    }
    report(columns, rows, cellWidth, cellHeight);
}

void TerminalEmulator::sendBytes(std::string_view bytes, bool alt) {
    if (alt) m_output.push_back('\x1b');
    m_output.append(bytes);
    flushOutput();
}

void TerminalEmulator::keyPress(TerminalKey key, TerminalModifiers modifiers) {
    // As terminals send them: libvterm's CSI u forms of these keys with Shift or Control
    // reach shells as junk.
    switch (key) {
    case TerminalKey::enter:
    case TerminalKey::escape:
        modifiers.shift = false;
        modifiers.ctrl = false;
        break;
    case TerminalKey::backspace:
        if (modifiers.ctrl) {
            sendBytes("\x08", modifiers.alt);
            return;
        }
        modifiers.shift = false;
        break;
    case TerminalKey::tab:
        modifiers.ctrl = false;  // Shift+Tab stays the back tab
        break;
    default: break;
    }
    vterm_keyboard_key(m_vterm, vtermKey(key), vtermModifiers(modifiers));
    flushOutput();
}

void TerminalEmulator::keyChar(char32_t character, TerminalModifiers modifiers) {
    if (modifiers.ctrl) {
        if (const auto byte = controlByte(character)) {
            sendBytes(std::string_view(&*byte, 1), modifiers.alt);
            return;
        }
    }
    vterm_keyboard_unichar(m_vterm, static_cast<uint32_t>(character), vtermModifiers(modifiers));
    flushOutput();
}

void TerminalEmulator::typeText(const QString &text) {
    ++m_busy;
    for (const char32_t c : text.toUcs4()) vterm_keyboard_unichar(m_vterm, static_cast<uint32_t>(c), VTERM_MOD_NONE);
    --m_busy;
    flushOutput();
}

void TerminalEmulator::paste(const QString &text) {
    ++m_busy;
    vterm_keyboard_start_paste(m_vterm);
    for (const char32_t c : text.toUcs4()) vterm_keyboard_unichar(m_vterm, static_cast<uint32_t>(c), VTERM_MOD_NONE);
    vterm_keyboard_end_paste(m_vterm);
    --m_busy;
    flushOutput();
}

void TerminalEmulator::mouseMove(int row, int column, TerminalModifiers modifiers) {
    if (!reportsMouse()) return;
    const std::size_t from = m_output.size();
    ++m_busy;
    vterm_mouse_move(m_vterm, std::clamp(row, 0, m_rows - 1), std::clamp(column, 0, m_columns - 1), vtermModifiers(modifiers));
    --m_busy;
    dropReportThatIsNoText(from);
    flushOutput();
}

void TerminalEmulator::mouseButton(int button, bool pressed, TerminalModifiers modifiers) {
    // libvterm reports buttons even to a peer that asked for no reports.
    if (!reportsMouse()) return;
    const std::size_t from = m_output.size();
    ++m_busy;
    vterm_mouse_button(m_vterm, button, pressed, vtermModifiers(modifiers));
    --m_busy;
    dropReportThatIsNoText(from);
    flushOutput();
}

void TerminalEmulator::dropReportThatIsNoText(std::size_t from) {
    // The first mouse mode sends each coordinate as one byte, 32 past it: past column or
    // row 95 that byte is above 0x7F, no text, and the core carries only text, so the
    // program would read other coordinates and typed bytes. Such a report is left out;
    // the SGR and UTF-8 modes write every coordinate as text.
    const std::string_view report = std::string_view(m_output).substr(from);
    const bool x10 = report.size() == 6 && report.starts_with("\x1b[M");
    if (x10 && std::any_of(report.begin() + 3, report.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; }))
        m_output.resize(from);
}

TerminalEmulator::StoredCell TerminalEmulator::screenCell(int row, int column) const {
    VTermScreenCell cell{};
    StoredCell stored;
    if (!vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell)) return stored;
    stored.character = cell.chars[0];
    stored.combining = cell.chars[0] != 0 && cell.chars[0] != kWideRightHalf ? cell.chars[1] : 0;
    stored.attributes = static_cast<std::uint8_t>((cell.attrs.bold ? kBold : 0) | (cell.attrs.italic ? kItalic : 0) |
                                                  (cell.attrs.underline ? kUnderline : 0) | (cell.attrs.strike ? kStrike : 0) |
                                                  (cell.attrs.reverse ? kReverse : 0));
    stored.foreground = colourBytes(cell.fg);
    stored.background = colourBytes(cell.bg);
    return stored;
}

TerminalCell TerminalEmulator::toCell(const StoredCell &stored) const {
    TerminalCell cell;
    appendCharacter(cell.text, stored.character);
    appendCharacter(cell.text, stored.combining);
    cell.width = stored.character == kWideRightHalf ? 0 : 1;
    cell.bold = (stored.attributes & kBold) != 0;
    cell.italic = (stored.attributes & kItalic) != 0;
    cell.underline = (stored.attributes & kUnderline) != 0;
    cell.strike = (stored.attributes & kStrike) != 0;
    cell.reverse = (stored.attributes & kReverse) != 0;
    VTermColor fg = colourOf(stored.foreground);
    VTermColor bg = colourOf(stored.background);
    cell.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&bg);
    const bool isDefaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&fg);
    vterm_screen_convert_color_to_rgb(m_screen, &fg);
    vterm_screen_convert_color_to_rgb(m_screen, &bg);
    cell.foreground = isDefaultForeground ? defaultForeground() : qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    cell.background = cell.defaultBackground ? defaultBackground() : qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    return cell;
}

TerminalCell TerminalEmulator::cell(int line, int column) const {
    TerminalCell result;
    if (line < 0 || column < 0 || column >= m_columns || line >= lineCount()) {
        result.foreground = defaultForeground();
        result.background = defaultBackground();
        return result;
    }
    if (line < scrollbackSize()) {
        const StoredLine &stored = m_scrollback[static_cast<std::size_t>(line)];
        if (static_cast<std::size_t>(column) >= stored.size()) {
            result.foreground = defaultForeground();
            result.background = defaultBackground();
            return result;
        }
        result = toCell(stored[static_cast<std::size_t>(column)]);
        if (static_cast<std::size_t>(column) + 1 < stored.size() && stored[static_cast<std::size_t>(column) + 1].character == kWideRightHalf)
            result.width = 2;
        return result;
    }
    const int row = line - scrollbackSize();
    result = toCell(screenCell(row, column));
    if (column + 1 < m_columns && screenCell(row, column + 1).character == kWideRightHalf) result.width = 2;
    return result;
}

QString TerminalEmulator::lineText(int line) const {
    QString text;
    for (int c = 0; c < m_columns; ++c) {
        const TerminalCell one = cell(line, c);
        if (one.width == 0) continue;
        text += one.text.isEmpty() ? QStringLiteral(" ") : one.text;
    }
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}

QString TerminalEmulator::screenText() const {
    QStringList lines;
    for (int r = 0; r < m_rows; ++r) lines << lineText(scrollbackSize() + r);
    return lines.join(QLatin1Char('\n'));
}

QRgb TerminalEmulator::defaultForeground() const {
    VTermColor fg;
    VTermColor bg;
    vterm_state_get_default_colors(m_state, &fg, &bg);
    vterm_screen_convert_color_to_rgb(m_screen, &fg);
    return qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
}

QRgb TerminalEmulator::defaultBackground() const {
    VTermColor fg;
    VTermColor bg;
    vterm_state_get_default_colors(m_state, &fg, &bg);
    vterm_screen_convert_color_to_rgb(m_screen, &bg);
    return qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
}

void TerminalEmulator::setColours(QRgb foreground, QRgb background, const std::array<QRgb, 16> &palette) {
    const VTermColor fg = rgbColour(foreground);
    const VTermColor bg = rgbColour(background);
    vterm_state_set_default_colors(m_state, &fg, &bg);
    for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
        const VTermColor colour = rgbColour(palette[static_cast<std::size_t>(i)]);
        vterm_state_set_palette_color(m_state, i, &colour);
    }
    if (onChanged) onChanged();
}

void TerminalEmulator::select(TerminalPosition from, TerminalPosition to) {
    if (to < from) std::swap(from, to);
    const int last = lineCount() - 1;
    from.line = std::clamp(from.line, 0, last);
    to.line = std::clamp(to.line, 0, last);
    from.column = std::clamp(from.column, 0, m_columns - 1);
    to.column = std::clamp(to.column, 0, m_columns - 1);
    m_selection = Selection{from, to};
    if (onChanged) onChanged();
}

void TerminalEmulator::clearSelection() {
    if (!m_selection) return;
    m_selection.reset();
    if (onChanged) onChanged();
}

bool TerminalEmulator::isSelected(int line, int column) const {
    if (!m_selection) return false;
    const TerminalPosition at{line, column};
    return !(at < m_selection->from) && !(m_selection->to < at);
}

QString TerminalEmulator::selectedText() const {
    if (!m_selection) return {};
    QStringList lines;
    for (int line = m_selection->from.line; line <= m_selection->to.line; ++line) {
        const int first = line == m_selection->from.line ? m_selection->from.column : 0;
        const int last = line == m_selection->to.line ? m_selection->to.column : m_columns - 1;
        QString text;
        for (int c = first; c <= last; ++c) {
            const TerminalCell one = cell(line, c);
            if (one.width == 0) continue;
            text += one.text.isEmpty() ? QStringLiteral(" ") : one.text;
        }
        while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}
