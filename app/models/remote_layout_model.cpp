/*
 * Divides a workspace into a grid of up to six panes and keeps which remote target sits in which
 * pane. The free functions turn a mode, a size and stored shares into rectangles, and turn a
 * dragged divider back into shares. The model holds the slots, the active index and the shares;
 * slots beyond the current mode's capacity keep their targets hidden, so a larger mode can show
 * them again. Changing methods finish their state before calling notifyListeners, so listeners see
 * a complete layout.
 */
#include "app/models/remote_layout_model.h"

#include <algorithm>
#include <cmath>

namespace {

struct Grid {
    int columns;
    int rows;
};

// The one table behind columns(), rows() and rectangles(), columns first. A value outside the
// enumerators falls back to a single pane.
Grid gridOf(RemoteLayoutMode mode) {
    switch (mode) {
    case RemoteLayoutMode::single: return {1, 1};
    case RemoteLayoutMode::sideBySide: return {2, 1};
    case RemoteLayoutMode::stacked: return {1, 2};
    case RemoteLayoutMode::quad: return {2, 2};
    case RemoteLayoutMode::sixWide: return {3, 2};
    case RemoteLayoutMode::sixTall: return {2, 3};
    }
    return {1, 1};
}

// Each extent of one axis: one, two (first fraction) or three (thirds) parts.
std::vector<double> extents(int count, double available, double fraction, const PaneThirds &thirds, double minimum) {
    if (count == 1) return {available};
    if (count == 2) {
        const double first = firstExtent(available, fraction, minimum);
        return {first, available - first};
    }
    const PaneThirds parts = thirdExtents(thirds, available, minimum);
    return {parts.begin(), parts.end()};
}

// A single part has no gap, which also avoids dividing by zero. In a tiny workspace the gaps
// shrink to fit: three columns in a width of 6 get gaps of at most 3, so both together never
// exceed the width.
double gapFor(int count, double length) { return count < 2 ? 0 : std::min(kPaneGap, length / (count - 1)); }

// The new share of the first of two parts whose divider centre moved to `position`.
std::optional<double> movedFraction(double total, double position, double minimum) {
    const double available = total - kPaneGap;
    if (!std::isfinite(position) || !std::isfinite(available) || available <= 0) return std::nullopt;
    // Half the gap lies before the divider's centre, so taking it off gives the first part's end.
    // With total 1000 and the centre at 500, first is half of what the gap leaves, a fraction of
    // 0.5 if the minimum allows.
    const double first = firstExtent(available, (position - kPaneGap / 2) / available, minimum);
    return first / available;
}

// The shares of three parts after the divider after part `handle` moved to `position`.
PaneThirds resizeThirds(const PaneThirds &shares, int handle, double total, double minimum, double position) {
    const double available = total - 2 * kPaneGap;
    // Requiring more room than three minimums means each part is at least the minimum, so the pair
    // below holds two of them and the clamp's bounds stay in order.
    if (!std::isfinite(position) || !std::isfinite(available) || available <= 3 * minimum) return shares;
    if (handle != 0 && handle != 1) return shares;
    PaneThirds parts = thirdExtents(shares, available, minimum);
    const double start = handle == 0 ? 0 : parts[0] + kPaneGap;
    // The divider trades space only between its two neighbours; the other part keeps its size.
    // With parts of 300 each, a minimum of 100 and handle 1 dragged far right, the pair of 600
    // becomes 500 and 100.
    const double pair = parts[handle] + parts[handle + 1];
    parts[handle] = std::clamp(position - start - kPaneGap / 2, minimum, pair - minimum);
    parts[handle + 1] = pair - parts[handle];
    // Back to shares of the available length, so the result fits a workspace of another size.
    for (double &part : parts) part /= available;
    return parts;
}

}  // namespace

int columns(RemoteLayoutMode mode) { return gridOf(mode).columns; }
int rows(RemoteLayoutMode mode) { return gridOf(mode).rows; }

std::string toString(RemoteLayoutMode mode) {
    switch (mode) {
    case RemoteLayoutMode::single: return "RemoteLayoutMode.single";
    case RemoteLayoutMode::sideBySide: return "RemoteLayoutMode.sideBySide";
    case RemoteLayoutMode::stacked: return "RemoteLayoutMode.stacked";
    case RemoteLayoutMode::quad: return "RemoteLayoutMode.quad";
    case RemoteLayoutMode::sixWide: return "RemoteLayoutMode.sixWide";
    case RemoteLayoutMode::sixTall: return "RemoteLayoutMode.sixTall";
    }
    return "RemoteLayoutMode.single";
}

double firstExtent(double total, double fraction, double minimum) {
    // Capping the minimum at half keeps clamp's lower bound from passing its upper one. A total of
    // 100 with a minimum of 80 gives 50 and 50; a total of 600 at fraction 0.1 with a minimum of
    // 150 gives 150.
    const double least = std::min(minimum, total / 2);
    return std::clamp(total * fraction, least, total - least);
}

PaneThirds thirdExtents(const PaneThirds &weights, double total, double minimum) {
    // Capped at a third so that three minimums always fit into the total.
    const double least = std::min(minimum, total / 3);
    PaneThirds parts{};
    std::array<bool, 3> free{true, true, true};
    double remaining = total;
    // Parts that fall below the minimum are fixed at it and the rest is shared again, since that
    // can push another part under. Weights 0.1, 0.3, 0.6 over 600 with a minimum of 170 start as
    // 60, 180, 360; the first becomes 170, the second would then get about 143 and becomes 170,
    // and the third takes 260. Each repeat fixes at least one part, so the loop ends.
    for (;;) {
        double sum = 0;
        int freeCount = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            if (!free[k]) continue;
            sum += weights[k];
            ++freeCount;
        }
        if (freeCount == 0) return parts;
        // Shares that do not add up to anything split the rest evenly instead of into NaN.
        const auto share = [&](std::size_t k) { return sum > 0 ? weights[k] / sum : 1.0 / freeCount; };
        bool anySmall = false;
        std::array<bool, 3> small{};
        // All parts are judged against the same remaining length before the next loop reduces it,
        // so the outcome does not depend on their order.
        for (std::size_t k = 0; k < 3; ++k) small[k] = free[k] && least > remaining * share(k);
        for (std::size_t k = 0; k < 3; ++k) {
            if (!small[k]) continue;
            anySmall = true;
            parts[k] = least;
            remaining -= least;
            free[k] = false;
        }
        if (anySmall) continue;
        for (std::size_t k = 0; k < 3; ++k)
            if (free[k]) parts[k] = remaining * share(k);
        return parts;
    }
}

std::vector<LayoutRect> rectangles(RemoteLayoutMode mode, LayoutSize size, const PaneThirds &columnThirds,
                                   const PaneThirds &rowThirds, double columnFraction, double rowFraction) {
    const Grid grid = gridOf(mode);
    const double gapX = gapFor(grid.columns, size.width);
    const double gapY = gapFor(grid.rows, size.height);
    const double availableWidth = std::max(0.0, size.width - gapX * (grid.columns - 1));
    const double availableHeight = std::max(0.0, size.height - gapY * (grid.rows - 1));
    const std::vector<double> widths =
        extents(grid.columns, availableWidth, columnFraction, columnThirds, kMinPaneSize.width);
    const std::vector<double> heights = extents(grid.rows, availableHeight, rowFraction, rowThirds, kMinPaneSize.height);

    std::vector<LayoutRect> out;
    for (int i = 0; i < grid.columns * grid.rows; ++i) {
        // Panes are numbered row by row: pane 4 is column 1, row 1 in sixWide, but column 0, row 2
        // in sixTall.
        const int column = i % grid.columns;
        const int row = i / grid.columns;
        LayoutRect r;
        for (int k = 0; k < column; ++k) r.left += widths[k];
        r.left += gapX * column;
        for (int k = 0; k < row; ++k) r.top += heights[k];
        r.top += gapY * row;
        // The last column and row end exactly on the workspace's edges.
        r.width = column == grid.columns - 1 ? std::max(0.0, size.width - r.left) : widths[column];
        r.height = row == grid.rows - 1 ? std::max(0.0, size.height - r.top) : heights[row];
        out.push_back(r);
    }
    return out;
}

std::vector<RemotePaneTarget> RemoteLayoutModel::visibleTargets() const {
    std::vector<RemotePaneTarget> out;
    // Single view reports no targets, even though the slots keep theirs.
    if (!isSplit()) return out;
    for (int i = 0; i < capacity(); ++i)
        if (m_panes[i]) out.push_back(*m_panes[i]);
    return out;
}

std::vector<LayoutRect> RemoteLayoutModel::paneRects(LayoutSize size) const {
    return rectangles(m_mode, size, m_shares.columnThirds, m_shares.rowThirds, m_shares.columnFraction,
                      m_shares.rowFraction);
}

std::optional<int> RemoteLayoutModel::visiblePaneOf(std::string_view peerId) const {
    for (int i = 0; i < capacity(); ++i)
        if (m_panes[i] && m_panes[i]->peerId == peerId) return i;
    return std::nullopt;
}

// Searches hidden slots too, so a target placed elsewhere cannot turn up twice when a larger mode
// shows them. It does not notify; the callers do.
void RemoteLayoutModel::emptySlotsHolding(const RemotePaneTarget &target) {
    for (PaneSlot &slot : m_panes)
        if (slot == target) slot.reset();
}

RemotePaneTarget RemoteLayoutModel::targetForPeer(std::string_view peerId, int display) const {
    // The active pane is asked first because one peer can fill several panes with different
    // displays. A peer found in neither place gets a new target, with a negative display raised to
    // 0.
    const PaneSlot &active = m_panes[m_activeIndex];
    if (active && active->peerId == peerId) return *active;
    for (const RemotePaneTarget &t : visibleTargets())
        if (t.peerId == peerId) return t;
    return {std::string(peerId), std::max(display, 0)};
}

void RemoteLayoutModel::setMode(RemoteLayoutMode mode, std::optional<RemotePaneTarget> initialTarget) {
    if (mode == m_mode) return;
    if (mode != RemoteLayoutMode::single) {
        // Remembered for restoreSplit. Switching to single leaves the slots and active index
        // alone, so the split comes back as it was.
        m_lastSplitMode = mode;
        // The initial target is used only when every slot, hidden ones included, is empty.
        if (std::ranges::none_of(m_panes, [](const PaneSlot &s) { return s.has_value(); }))
            m_panes[0] = std::move(initialTarget);
        // With pane 5 active, a change to a two-pane mode swaps slots 0 and 5 and activates 0; the
        // target from slot 0 stays stored in slot 5.
        if (m_activeIndex >= ::capacity(mode)) {
            // The active pane comes first so that it stays in view.
            std::swap(m_panes[0], m_panes[m_activeIndex]);
            m_activeIndex = 0;
        }
    }
    m_mode = mode;
    notifyListeners();
}

void RemoteLayoutModel::restoreSplit() { setMode(m_lastSplitMode); }

void RemoteLayoutModel::arrange(const std::vector<RemotePaneTarget> &targets) {
    if (!isSplit()) return;
    std::vector<RemotePaneTarget> unique;
    for (const RemotePaneTarget &t : targets) {
        if (std::ranges::find(unique, t) != unique.end()) continue;
        if (static_cast<int>(unique.size()) == capacity()) break;
        unique.push_back(t);
    }
    // Runs over all slots, not just the visible ones, so hidden targets are cleared as well. In a
    // two-pane mode A, B, A, C leaves A and B.
    for (std::size_t i = 0; i < kPaneSlotCount; ++i)
        m_panes[i] = i < unique.size() ? PaneSlot(unique[i]) : std::nullopt;
    m_activeIndex = 0;
    notifyListeners();
}

void RemoteLayoutModel::fillEmptyPeers(const std::vector<RemotePaneTarget> &targets) {
    if (!isSplit()) return;
    // Tracks peers rather than targets: a peer already visible, or placed earlier in this loop,
    // gets no second pane for another display.
    std::unordered_set<std::string> shown;
    for (const RemotePaneTarget &t : visibleTargets()) shown.insert(t.peerId);
    bool placed = false;
    for (const RemotePaneTarget &t : targets) {
        if (shown.contains(t.peerId)) continue;
        int empty = -1;
        for (int i = 0; i < capacity() && empty < 0; ++i)
            if (!m_panes[i]) empty = i;
        if (empty < 0) break;
        emptySlotsHolding(t);  // a target stored hidden moves rather than doubles
        m_panes[empty] = t;
        shown.insert(t.peerId);
        placed = true;
    }
    if (placed) notifyListeners();
}

void RemoteLayoutModel::retainPeers(const std::unordered_set<std::string> &peerIds) {
    bool emptied = false;
    // Hidden slots are checked too, so a dropped peer cannot return with a larger mode. The active
    // index stays, even if its pane is now empty.
    for (PaneSlot &slot : m_panes) {
        if (!slot || peerIds.contains(slot->peerId)) continue;
        slot.reset();
        emptied = true;
    }
    if (emptied) notifyListeners();
}

void RemoteLayoutModel::activate(int index) {
    if (index < 0 || index >= capacity() || index == m_activeIndex) return;
    m_activeIndex = index;
    notifyListeners();
}

void RemoteLayoutModel::assign(int index, std::optional<RemotePaneTarget> target) {
    if (index < 0 || index >= capacity()) return;
    if (target) {
        // A target already visible is activated where it is, not moved, so the requested pane
        // keeps its content. An absent target skips this and empties the pane.
        for (int p = 0; p < capacity(); ++p) {
            if (m_panes[p] != target) continue;
            m_activeIndex = p;
            notifyListeners();
            return;
        }
        // Only hidden copies can be left by now; this must come before the move below, which gives
        // the target away.
        emptySlotsHolding(*target);
    }
    m_panes[index] = std::move(target);
    m_activeIndex = index;
    notifyListeners();
}

bool RemoteLayoutModel::moveToEmpty(int index, const RemotePaneTarget &target) {
    if (!isSplit() || index < 0 || index >= capacity() || m_panes[index]) return false;
    // Unlike assign, this also clears a visible pane holding the target, so the target really
    // moves. An occupied pane was refused above.
    emptySlotsHolding(target);
    m_panes[index] = target;
    m_activeIndex = index;
    notifyListeners();
    return true;
}

// More than a query: a peer found in another visible pane has that pane activated. True tells
// placeNewPeer and selectPeer that nothing is left to place.
bool RemoteLayoutModel::showsPeerAlready(std::string_view peerId) {
    if (!isSplit()) return true;  // single view places nobody
    const PaneSlot &active = m_panes[m_activeIndex];
    if (active && active->peerId == peerId) return true;
    const auto shown = visiblePaneOf(peerId);
    if (shown) activate(*shown);
    return shown.has_value();
}

void RemoteLayoutModel::placeNewPeer(std::string_view peerId, int display) {
    if (showsPeerAlready(peerId)) return;
    // The active pane is taken if empty, otherwise the first empty one; with all panes full, pane
    // 0 is replaced. With pane 2 active and filled and panes 1 and 3 empty, the peer goes to 1.
    int pane = 0;
    if (!m_panes[m_activeIndex]) {
        pane = m_activeIndex;
    } else {
        for (int i = 0; i < capacity(); ++i) {
            if (m_panes[i]) continue;
            pane = i;
            break;
        }
    }
    assign(pane, RemotePaneTarget{std::string(peerId), std::max(display, 0)});
}

void RemoteLayoutModel::selectPeer(std::string_view peerId, int display) {
    if (showsPeerAlready(peerId)) return;
    // Replaces whatever the active pane holds, where placeNewPeer would look for an empty one
    // first.
    assign(m_activeIndex, RemotePaneTarget{std::string(peerId), std::max(display, 0)});
}

void RemoteLayoutModel::setShares(const Shares &shares) {
    // Equal shares stop here, so a drag held against its limit causes no repeated notifications.
    if (shares == m_shares) return;
    m_shares = shares;
    notifyListeners();
}

void RemoteLayoutModel::resize(LayoutSize size, int columnHandle, std::optional<double> x, std::optional<double> y,
                               int rowHandle) {
    // Works on a copy, so a drag on both axes ends in one notification. A position for an axis
    // without a divider is ignored, and one that cannot be used keeps the old share.
    Shares s = m_shares;
    if (x && columns(m_mode) == 2)
        s.columnFraction = movedFraction(size.width, *x, kMinPaneSize.width).value_or(s.columnFraction);
    // Two rows also occur in sixWide, so there y moves this fraction while x moves the column
    // thirds; sixTall is the reverse.
    if (y && rows(m_mode) == 2)
        s.rowFraction = movedFraction(size.height, *y, kMinPaneSize.height).value_or(s.rowFraction);
    if (x && m_mode == RemoteLayoutMode::sixWide)
        s.columnThirds = resizeThirds(s.columnThirds, columnHandle, size.width, kMinPaneSize.width, *x);
    if (y && m_mode == RemoteLayoutMode::sixTall)
        s.rowThirds = resizeThirds(s.rowThirds, rowHandle, size.height, kMinPaneSize.height, *y);
    setShares(s);
}

void RemoteLayoutModel::resetSizes(bool columnsToo, bool rowsToo) {
    // Only the shares the current mode uses are reset: in sixWide with both flags set,
    // columnThirds and rowFraction return to even, while columnFraction keeps its value for the
    // two-column modes.
    Shares s = m_shares;
    if (columnsToo && columns(m_mode) == 2) s.columnFraction = 0.5;
    if (columnsToo && m_mode == RemoteLayoutMode::sixWide) s.columnThirds = kEvenThirds;
    if (rowsToo && rows(m_mode) == 2) s.rowFraction = 0.5;
    if (rowsToo && m_mode == RemoteLayoutMode::sixTall) s.rowThirds = kEvenThirds;
    setShares(s);
}
