// Keeps a remote window's split view in step with its sessions: after every frame in which
// the tabs, the layout or a session changed, panes of closed tabs are emptied, panes of a
// peer whose display count changed wait for a new choice (stale), and each session is lent
// to the panes through a display lease, which makes it stream every display a pane shows
// and later gives it back the display it showed before. Owned by the window's workspace;
// UI thread only.
#pragma once

#include "app/models/remote_layout_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

class FFI;

// The displays a split view borrows of one session.
class DisplayLease {
public:
    // The session's current display (-1: all) is what restore gives back.
    explicit DisplayLease(FFI &session);

    FFI *session() const { return m_session.data(); }
    int homeDisplay() const { return m_homeDisplay; }
    void setHomeDisplay(int display) { m_homeDisplay = display; }
    const std::set<int> &shownDisplays() const { return m_shownDisplays; }

    // Streams these displays too; displays once asked for stay asked for while the lease
    // lives. A peer without several displays per session is never asked for more.
    void show(const std::set<int> &displays);
    // The session shows its home display again (clamped to its displays) on its own page.
    void restore();

private:
    QPointer<FFI> m_session;
    int m_homeDisplay = 0;
    std::set<int> m_shownDisplays;
};

struct RemoteSessionSyncDeps {
    RemoteLayoutModel *layout = nullptr;
    // The peer IDs of the window's tabs, in tab order.
    std::function<QStringList()> tabPeers{};
    // The bundle the peer's page registered; null when there is none.
    std::function<FFI *(const QString &peerId)> sessionOf{};
    // Runs the step once the current frame is done.
    std::function<void(std::function<void()>)> afterFrame{};
    // In split view only the panes send pointer input, not the session's own page.
    std::function<void(FFI &session, bool enabled)> setPointerEnabled{};
};

class RemoteSessionSync : public QObject {
    Q_OBJECT
public:
    explicit RemoteSessionSync(RemoteSessionSyncDeps deps, QObject *parent = nullptr);
    // Stops watching, gives every session's page its pointer back and lifts the leases'
    // display filters.
    ~RemoteSessionSync() override;

    // One synchronisation at the end of the frame, however often it is asked for.
    void scheduleSync();
    // A watched session or the tabs changed.
    void sessionsChanged();
    void syncSessions();

    const std::map<QString, QPointer<FFI>> &sessions() const { return m_sessions; }
    const std::map<QString, int> &displayCounts() const { return m_displayCounts; }
    const std::map<QString, std::unique_ptr<DisplayLease>> &leases() const { return m_leases; }
    DisplayLease *lease(const QString &peerId) const;
    int revision() const { return m_revision; }

    bool isStale(const RemotePaneTarget &target) const { return m_staleTargets.contains(target); }
    const std::unordered_set<RemotePaneTarget> &staleTargets() const { return m_staleTargets; }
    void clearStale(const RemotePaneTarget &target) { m_staleTargets.erase(target); }

    // What a new pane of the peer shows: its lease's home display, else its session's
    // current display, else 0; never below 0.
    int preferredDisplay(const QString &peerId) const;
    // Single view afterwards shows what the pane showed.
    void rememberDisplayForSingleView(const RemotePaneTarget &target);
    // The peer's session streams one display again, the one its first pane showed, and
    // the peer leaves every pane, before its tab moves to another window.
    void prepareForWindowTransfer(const QString &peerId);

signals:
    // The watched sessions or the stale panes changed: the workspace builds again.
    void rebuildNeeded();

private:
    void forget(const QString &peerId);

    RemoteSessionSyncDeps m_deps;
    std::map<QString, QPointer<FFI>> m_sessions;
    std::map<QString, QMetaObject::Connection> m_watches;
    std::map<QString, int> m_displayCounts;
    std::map<QString, std::unique_ptr<DisplayLease>> m_leases;
    std::unordered_set<RemotePaneTarget> m_staleTargets;
    bool m_syncScheduled = false;
    int m_revision = 0;
};
