// The peer tabs of the main window's connection page: which tabs exist, which the user
// shows and in what order, the current tab, and the multi-selection of peers in the
// current tab's list. One per window's global bundle; UI thread only.
#pragma once

#include "app/models/peer_model.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <vector>

// What the model asks of the core library; each call fails quietly (an empty answer).
struct PeerTabCore {
    std::function<QString(const QString &key)> getLocalUiOption;
    std::function<void(const QString &key, const QString &value)> setLocalUiOption;
    std::function<QString(const QString &key)> localOption;
    std::function<bool()> isDisableAccount;
    std::function<QString(const QString &name)> translate;

    // Through the window's hub; the hub must outlive the model.
    static PeerTabCore ofHub(PlatformFFI &hub, std::function<QString(const QString &)> translate);
};

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kTabCount = 7;
    static constexpr int kTreeViewTab = 0;
    static constexpr int kDiscoveredTab = 3;
    static constexpr int kCustomRemoteTab = 6;
    using Flags = std::array<bool, kTabCount>;
    using Order = std::array<int, kTabCount>;

    // Reads the stored visibility, order and current tab once.
    explicit PeerTabModel(PeerTabCore core, QObject *parent = nullptr);

    int currentTab() const { return m_currentTab; }
    const Flags &isVisible() const { return m_isVisible; }
    const Order &tabOrder() const { return m_tabOrder; }
    const std::vector<Peer> &selectedPeers() const { return m_selectedPeers; }
    bool multiSelectionMode() const { return m_multiSelectionMode; }
    const std::vector<Peer> &currentTabCachedPeers() const { return m_currentTabCachedPeers; }
    bool shiftDown() const { return m_shiftDown; }
    const QString &lastSelectedId() const { return m_lastSelectedId; }

    // Asked again at every call: the installation may change under a running window.
    Flags isEnabled() const;
    Flags isVisibleEnabled() const;
    std::vector<int> visibleEnabledOrderedIndexs() const;
    QString tabTooltip(int index) const;
    bool isPeerSelected(const QString &id) const;

    void setCurrentTab(int index);
    void setTabVisible(int index, bool visible);
    // Positions in visibleEnabledOrderedIndexs as a reorderable list reports them.
    void reorder(int oldIndex, int newIndex);
    void setMultiSelectionMode(bool on);
    void select(const Peer &peer);
    void selectAll();
    void setShiftDown(bool down);
    // Called while a view is built: applied one event-loop turn later.
    void setCurrentTabCachedPeers(std::vector<Peer> peers);

signals:
    void changed();

private:
    void readVisibility();
    void readOrder();
    void readCurrentTab();
    void trySetCurrentTabToFirstVisibleEnabled();

    PeerTabCore m_core;
    int m_currentTab = kTreeViewTab;
    Flags m_isVisible{true, true, true, true, true, true, true};
    Order m_tabOrder{0, 1, 2, 3, 4, 5, 6};
    std::vector<Peer> m_selectedPeers;
    bool m_multiSelectionMode = false;
    std::vector<Peer> m_currentTabCachedPeers;
    bool m_shiftDown = false;
    QString m_lastSelectedId;
};
