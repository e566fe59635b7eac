/*
 * Keeps the connection page's tab choices and the peers selected in the current tab's list.
 * Construction loads visibility, order and index through the PeerTabCore callbacks, then moves off
 * a tab that cannot be shown. A tab is shown when both the user's flag and isEnabled allow it, in
 * m_tabOrder order, and the positions given to reorder count within that filtered list. Changed
 * visibility and order are written back as JSON lists, and views follow through changed().
 * Selection ranges are worked out on the cached peer list that a view hands in.
 */
#include "app/models/peer_tab_model.h"

#include "app/models/native_model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

Q_LOGGING_CATEGORY(lcPeerTab, "app.peers")

using Json = nlohmann::ordered_json;

const QString kVisibleKey = QStringLiteral("peer-tab-visible");
const QString kOrderKey = QStringLiteral("peer-tab-order");
const QString kIndexKey = QStringLiteral("peer-tab-index");
const QString kDisableDiscoveryKey = QStringLiteral("disable-discovery-panel");

// Indexed by tab number, not by display order; tabTooltip passes the text to translate.
const std::array<const char *, PeerTabModel::kTabCount> kTabNames = {
    "Tree View", "Recent sessions", "Favorites", "Discovered", "Address book", "Accessible devices", "Custom Remote",
};

// Calling an empty std::function throws, so an unset callback answers with an empty text, which
// the readers below take as nothing stored.
QString call(const std::function<QString(const QString &)> &f, const QString &arg) { return f ? f(arg) : QString(); }

// Booleans come out as true/false and integers as numbers, the types readVisibility and readOrder
// accept back. The default order gives [0,1,2,3,4,5,6].
template <class Array>
QString jsonText(const Array &values) {
    Json out = Json::array();
    for (const auto &v : values) out.push_back(v);
    return QString::fromStdString(out.dump());
}

}  // namespace

PeerTabCore PeerTabCore::ofHub(PlatformFFI &hub, std::function<QString(const QString &)> translate) {
    PlatformFFI *h = &hub;
    // The entries must follow the member order of PeerTabCore: several share one signature, so a
    // swapped pair would still compile.
    return PeerTabCore{
        [h](const QString &key) { return h->ffiBind().getLocalUiOption(key).value_or(QString()); },
        [h](const QString &key, const QString &value) {
            auto written = h->ffiBind().setLocalUiOption(key, value);
            Q_UNUSED(written);  // the model never waits for it, and a failure is ignored
        },
        [h](const QString &key) { return h->ffiBind().mainGetLocalOption(key).value_or(QString()); },
        [h] { return h->ffiBind().isDisableAccount().value_or(false); },
        std::move(translate),
    };
}

PeerTabModel::PeerTabModel(PeerTabCore core, QObject *parent) : QObject(parent), m_core(std::move(core)) {
    readVisibility();
    readOrder();
    readCurrentTab();
    // Runs last because it judges the current tab by the visibility and order just read.
    trySetCurrentTabToFirstVisibleEnabled();
}

void PeerTabModel::readVisibility() {
    const QString text = call(m_core.getLocalUiOption, kVisibleKey);
    if (text.isEmpty()) return;
    const Json stored = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (stored.is_discarded() || !stored.is_array()) {
        qCDebug(lcPeerTab).noquote() << "failed to get peer tab visible list:" + QStringLiteral("not a list");
        return;
    }
    // A list of another length is dropped whole, since its positions could not be matched to tabs.
    if (stored.size() != kTabCount) return;
    for (int i = 0; i < kTabCount; ++i) {
        // An entry that is not a boolean leaves just that tab at its default, visible.
        if (stored[i].is_boolean()) m_isVisible[i] = stored[i].get<bool>();
    }
}

void PeerTabModel::readOrder() {
    const QString text = call(m_core.getLocalUiOption, kOrderKey);
    if (text.isEmpty()) return;
    const Json stored = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (stored.is_discarded() || !stored.is_array()) {
        qCDebug(lcPeerTab).noquote() << "failed to get peer tab order list: " + QStringLiteral("not a list");
        return;
    }
    if (stored.size() != kTabCount) return;
    // Filled aside, so a bad entry halfway through leaves m_tabOrder untouched.
    Order order{};
    for (int i = 0; i < kTabCount; ++i) {
        if (!stored[i].is_number_integer()) {
            qCDebug(lcPeerTab).noquote() << "failed to get peer tab order list: " + QStringLiteral("not a number");
            return;
        }
        order[i] = stored[i].get<int>();
    }
    Order sorted = order;
    std::ranges::sort(sorted);
    // A valid order sorts to 0 through 6. [0,1,2,3,4,5,5] has 5 at position 6 and is refused,
    // because a repeated tab would mean another is lost.
    for (int i = 0; i < kTabCount; ++i) {
        if (sorted[i] != i) return;  // not a permutation of the tabs
    }
    m_tabOrder = order;
}

void PeerTabModel::readCurrentTab() {
    bool ok = false;
    const int index = call(m_core.getLocalUiOption, kIndexKey).toInt(&ok);
    // Empty or non-numeric text clears ok and "7" is out of range; both end at tab 0.
    m_currentTab = ok && index >= 0 && index < kTabCount ? index : kTreeViewTab;
}

PeerTabModel::Flags PeerTabModel::isEnabled() const {
    // Tabs 1, 2, 4 and 5 stay false from here on, so their visibility flags alone do not show
    // them. With default flags and order, discovery allowed and accounts not disabled,
    // visibleEnabledOrderedIndexs gives 0, 3, 6.
    Flags enabled{};
    enabled[kTreeViewTab] = true;
    // Any answer but "Y", an empty one included, leaves discovery on; likewise an unset account
    // callback below leaves tab 6 on.
    enabled[kDiscoveredTab] = call(m_core.localOption, kDisableDiscoveryKey) != QLatin1String("Y");
    enabled[kCustomRemoteTab] = !(m_core.isDisableAccount && m_core.isDisableAccount());
    return enabled;
}

PeerTabModel::Flags PeerTabModel::isVisibleEnabled() const {
    const Flags enabled = isEnabled();
    Flags out{};
    for (int i = 0; i < kTabCount; ++i) out[i] = m_isVisible[i] && enabled[i];
    return out;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
    const Flags shown = isVisibleEnabled();
    std::vector<int> out;
    for (int tab : m_tabOrder) {
        if (shown[tab]) out.push_back(tab);
    }
    return out;
}

QString PeerTabModel::tabTooltip(int index) const {
    if (index < 0 || index >= kTabCount) return QString::number(index);
    const QString name = QString::fromLatin1(kTabNames[index]);
    return m_core.translate ? m_core.translate(name) : name;
}

bool PeerTabModel::isPeerSelected(const QString &id) const {
    return std::ranges::any_of(m_selectedPeers, [&](const Peer &p) { return p.id == id; });
}

// Acts only when the current tab is absent from the shown list, and keeps the old index when
// nothing is shown. It emits nothing itself; setTabVisible signals once its write is done.
void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
    const std::vector<int> shown = visibleEnabledOrderedIndexs();
    if (!shown.empty() && std::ranges::find(shown, m_currentTab) == shown.end()) m_currentTab = shown.front();
}

// Takes the index without checking that the tab is shown, and does not store it under kIndexKey.
void PeerTabModel::setCurrentTab(int index) {
    if (index == m_currentTab) return;
    m_currentTab = index;
    emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
    if (index < 0 || index >= kTabCount || m_isVisible[index] == visible) return;
    m_isVisible[index] = visible;
    if (index == m_currentTab && !visible) {
        trySetCurrentTabToFirstVisibleEnabled();
    } else if (visible && visibleEnabledOrderedIndexs().size() == 1) {
        m_currentTab = index;
    }
    if (m_core.setLocalUiOption) m_core.setLocalUiOption(kVisibleKey, jsonText(m_isVisible));
    emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
    const std::vector<int> shown = visibleEnabledOrderedIndexs();
    const int n = static_cast<int>(shown.size());
    if (oldIndex < 0 || oldIndex >= n) return;
    // A move towards the end is reported with the item still counted in its old place, so the
    // position is one too high. With 0, 3, 6 shown, old 0 and new 2 become position 1, tab 3.
    if (oldIndex < newIndex) --newIndex;
    if (newIndex < 0 || newIndex >= n) return;
    const int movedTab = shown[oldIndex];
    const int targetTab = shown[newIndex];
    std::vector<int> order(m_tabOrder.begin(), m_tabOrder.end());
    // The target's place in the full order is taken before the erase, so the tab lands after the
    // target on a move down and before it on a move up. In the example 0,1,2,3,4,5,6 becomes
    // 1,2,3,0,4,5,6, which shows 3, 0, 6.
    const auto target = std::ranges::find(order, targetTab) - order.begin();
    order.erase(std::ranges::find(order, movedTab));
    order.insert(order.begin() + target, movedTab);
    std::ranges::copy(order, m_tabOrder.begin());
    if (m_core.setLocalUiOption) m_core.setLocalUiOption(kOrderKey, jsonText(m_tabOrder));
    emit changed();
}

void PeerTabModel::setMultiSelectionMode(bool on) {
    m_multiSelectionMode = on;
    // Leaving the mode also drops the anchor, so a later shift click cannot stretch from a peer of
    // the previous round.
    if (!on) {
        m_selectedPeers.clear();
        m_lastSelectedId.clear();
    }
    emit changed();
}

void PeerTabModel::select(const Peer &peer) {
    if (!m_multiSelectionMode) return;
    auto position = [this](const QString &id) {
        const auto it = std::ranges::find_if(m_currentTabCachedPeers, [&](const Peer &p) { return p.id == id; });
        return it == m_currentTabCachedPeers.end() ? -1 : static_cast<int>(it - m_currentTabCachedPeers.begin());
    };
    auto unselect = [this](const QString &id) { std::erase_if(m_selectedPeers, [&](const Peer &p) { return p.id == id; }); };
    const int thisPos = position(peer.id);
    const int lastPos = m_lastSelectedId.isEmpty() ? -1 : position(m_lastSelectedId);
    // A range needs both the clicked peer and the last clicked one in the cached list; otherwise
    // shift acts as a plain toggle.
    if (m_shiftDown && thisPos >= 0 && lastPos >= 0) {
        // Read before the loop changes it: the clicked peer's earlier state decides for the whole
        // range. With the anchor at 1, clicking an unselected 4 selects 1 to 4 without doubling
        // any, while clicking a selected 4 clears 1 to 4.
        const bool wasSelected = isPeerSelected(peer.id);
        for (int p = std::min(thisPos, lastPos); p <= std::max(thisPos, lastPos); ++p) {
            const Peer &cached = m_currentTabCachedPeers[p];
            if (wasSelected) {
                unselect(cached.id);
            } else if (!isPeerSelected(cached.id)) {
                m_selectedPeers.push_back(cached);
            }
        }
    } else if (isPeerSelected(peer.id)) {
        unselect(peer.id);
    } else {
        m_selectedPeers.push_back(peer);
    }
    // The anchor follows each click, even one that unselects.
    m_lastSelectedId = peer.id;
    emit changed();
}

void PeerTabModel::selectAll() {
    // Replaces the earlier selection with copies, so a later change of the cached list does not
    // alter it.
    m_selectedPeers = m_currentTabCachedPeers;
    emit changed();
}

void PeerTabModel::setShiftDown(bool down) {
    if (down == m_shiftDown) return;
    m_shiftDown = down;
    // Shift matters only to select, which ignores clicks outside the mode, so no signal is needed
    // there.
    if (m_multiSelectionMode) emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(std::vector<Peer> peers) {
    // With the model as context, the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
        const bool wasEmpty = m_currentTabCachedPeers.empty();
        m_currentTabCachedPeers = std::move(peers);
        // Only a change between empty and filled is signalled; replacing one filled list with
        // another stays silent.
        if (wasEmpty != m_currentTabCachedPeers.empty()) emit changed();
    });
}
