// The split view of one remote tab window: the layout mode, which session display each of
// the six pane slots shows, the active pane and the proportions of columns and rows, with
// the pane rectangles for a workspace size. It holds no sessions and no views; the
// workspace, its session synchroniser, the resize handles and the layout controls read
// and change it. One per remote tab window, owned by it; UI thread only.
#pragma once

#include "app/models/change_notifier.h"
#include "app/models/layout_geometry.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The order is the index that the layout menu uses for icons and texts.
enum class RemoteLayoutMode { single, sideBySide, stacked, quad, sixWide, sixTall };

inline constexpr std::array kRemoteLayoutModes{RemoteLayoutMode::single,  RemoteLayoutMode::sideBySide,
                                               RemoteLayoutMode::stacked, RemoteLayoutMode::quad,
                                               RemoteLayoutMode::sixWide, RemoteLayoutMode::sixTall};

// RemoteLayoutModeInfo: the grid of a mode.
int columns(RemoteLayoutMode mode);
int rows(RemoteLayoutMode mode);
inline int capacity(RemoteLayoutMode mode) { return columns(mode) * rows(mode); }
// "RemoteLayoutMode." and the member's name.
std::string toString(RemoteLayoutMode mode);

// What one pane shows: one display (0 or more) of the session of a peer.
struct RemotePaneTarget {
    std::string peerId;
    int display = 0;
    bool operator==(const RemotePaneTarget &) const = default;
};

template <>
struct std::hash<RemotePaneTarget> {
    std::size_t operator()(const RemotePaneTarget &t) const noexcept {
        return std::hash<std::string>{}(t.peerId) * 31 + std::hash<int>{}(t.display);
    }
};

using PaneSlot = std::optional<RemotePaneTarget>;
using PaneThirds = std::array<double, 3>;

// The smallest pane a size that can hold it gets, and the gap between two panes.
inline constexpr LayoutSize kMinPaneSize{160, 100};
inline constexpr double kPaneGap = 8;
inline constexpr std::size_t kPaneSlotCount = 6;  // the largest capacity
inline constexpr PaneThirds kEvenThirds{1.0 / 3, 1.0 / 3, 1.0 / 3};

// The pane rectangles of a mode for a workspace of the given size, row by row.
std::vector<LayoutRect> rectangles(RemoteLayoutMode mode, LayoutSize size, const PaneThirds &columnThirds,
                                   const PaneThirds &rowThirds, double columnFraction, double rowFraction);

// The first of two extents sharing the length `total`, neither below `minimum` while
// the length holds both.
double firstExtent(double total, double fraction, double minimum);
// Three extents sharing `total` in proportion to the weights, none below the minimum
// while the length holds three.
PaneThirds thirdExtents(const PaneThirds &weights, double total, double minimum);

class RemoteLayoutModel : public ChangeNotifier {
public:
    RemoteLayoutModel() = default;

    RemoteLayoutMode mode() const { return m_mode; }
    RemoteLayoutMode lastSplitMode() const { return m_lastSplitMode; }
    const std::array<PaneSlot, kPaneSlotCount> &panes() const { return m_panes; }
    int activeIndex() const { return m_activeIndex; }
    double columnFraction() const { return m_shares.columnFraction; }
    double rowFraction() const { return m_shares.rowFraction; }
    const PaneThirds &columnThirds() const { return m_shares.columnThirds; }
    const PaneThirds &rowThirds() const { return m_shares.rowThirds; }

    int capacity() const { return ::capacity(m_mode); }
    bool isSplit() const { return m_mode != RemoteLayoutMode::single; }
    bool hasColumns() const { return columns(m_mode) > 1; }
    bool hasRows() const { return rows(m_mode) > 1; }
    // The filled visible slots in pane order; none in single view.
    std::vector<RemotePaneTarget> visibleTargets() const;
    std::vector<LayoutRect> paneRects(LayoutSize size) const;
    // The active pane's target when it is the peer's, else the peer's first visible one,
    // else a new target of the peer.
    RemotePaneTarget targetForPeer(std::string_view peerId, int display) const;

    // A mode other than single is remembered for restoreSplit; the first split of an
    // empty layout starts with initialTarget, and the active pane stays visible.
    void setMode(RemoteLayoutMode mode, std::optional<RemotePaneTarget> initialTarget = std::nullopt);
    void restoreSplit();
    // Replaces every slot with the targets, each once, as many as there are panes.
    void arrange(const std::vector<RemotePaneTarget> &targets);
    // Puts targets of peers that no pane shows yet into empty panes, one pane per peer.
    void fillEmptyPeers(const std::vector<RemotePaneTarget> &targets);
    // Empties every slot whose peer is not in the set.
    void retainPeers(const std::unordered_set<std::string> &peerIds);

    void activate(int index);
    // A target already visible elsewhere only becomes active there; none empties the pane.
    void assign(int index, std::optional<RemotePaneTarget> target);
    // False without a change unless pane `index` is a visible empty pane.
    bool moveToEmpty(int index, const RemotePaneTarget &target);
    void placeNewPeer(std::string_view peerId, int display);
    void selectPeer(std::string_view peerId, int display);

    // Moves the divider after column columnHandle to x and the one after row rowHandle to
    // y (workspace coordinates of the divider's centre); either may be absent.
    void resize(LayoutSize size, int columnHandle, std::optional<double> x, std::optional<double> y, int rowHandle);
    void resetSizes(bool columns, bool rows);

private:
    // The shares of the first column and row in two-part modes and of the three parts.
    struct Shares {
        double columnFraction = 0.5;
        double rowFraction = 0.5;
        PaneThirds columnThirds = kEvenThirds;
        PaneThirds rowThirds = kEvenThirds;
        bool operator==(const Shares &) const = default;
    };

    void setShares(const Shares &shares);
    std::optional<int> visiblePaneOf(std::string_view peerId) const;
    // True when nothing is to be placed: single view, or the peer is in view (its first
    // visible pane becomes active unless the active pane shows it).
    bool showsPeerAlready(std::string_view peerId);
    void emptySlotsHolding(const RemotePaneTarget &target);

    RemoteLayoutMode m_mode = RemoteLayoutMode::single;
    RemoteLayoutMode m_lastSplitMode = RemoteLayoutMode::sideBySide;
    std::array<PaneSlot, kPaneSlotCount> m_panes{};
    int m_activeIndex = 0;
    Shares m_shares;
};
