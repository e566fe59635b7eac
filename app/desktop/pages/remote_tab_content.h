// What a remote window's tab shows of its session (connection icon with its tooltip,
// recording indicator, auto-disconnect countdown, local IP and connection duration,
// unread chat badge), refreshed every second, and the tab's context menu. The camera
// window shares the text helpers. Views are made by the window's tab bar; UI thread only.
#pragma once

#include "app/common/tabs/desktop_tab_controller.h"
#include "app/models/reactive.h"

#include <QLabel>
#include <QMenu>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class FFI;
struct SessionDialogWindow;

// "62:05" for 3725 seconds; "--:--" while the time left is not known (a negative count).
QString formatAutoDisconnectCountdown(int seconds);
// "03:04:05"; hours may take more than two digits ("100:00:00").
QString formatConnectionDuration(qint64 elapsedMs);
// The fingerprint as the connection tooltip shows it: "N/A" when empty; past 40
// characters a line break follows the 40th.
QString fingerprintTooltipText(const QString &fingerprint);
// "Relayed and encrypted connection (TCP)" and so on; a stream type "Relay" shows as "TCP".
QString getConnectionText(bool secure, bool direct, const QString &streamType,
                          const std::function<QString(const QString &)> &translate);

// What the tab contents and menus of one remote window share; the window owns it.
struct RemoteTabShared {
    DependencyRegistry &registry;
    DesktopTabController &controller;
    // Raised once a second by the window.
    ReactiveInt &secondTick;
    // Since when each tab shows its session connected, in milliseconds of `nowMs`.
    std::map<QString, qint64> &connectedSince;
    std::function<qint64()> nowMs;
    std::function<QString(const QString &)> translate;
    // False in a camera window: its tabs show no recording, status line or duration.
    bool sessionDetails = true;
};

// A red dot that fades in and out while the session records.
class BlinkingRecordingIndicator : public QWidget {
public:
    static constexpr int kSize = 12;
    static constexpr int kPeriodMs = 600;
    static constexpr double kLowestOpacity = 0.15;

    explicit BlinkingRecordingIndicator(const QString &toolTip, QWidget *parent = nullptr);
    double opacity() const { return m_opacity; }
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_animation;
    double m_opacity = 1.0;
};

// A red circle with the count in white; takes no room while the count is below 1.
class UnreadBadge : public QLabel {
public:
    static constexpr int kDefaultSize = 16;
    static constexpr int kDefaultFontSize = 10;
    // `count` may be null (no count: no badge).
    explicit UnreadBadge(const ReactiveInt *count, int size = kDefaultSize, int fontSize = kDefaultFontSize,
                         QWidget *parent = nullptr);

private:
    void rebuild();
    const ReactiveInt *m_count;
};
QWidget *unreadMessageCountBuilder(const ReactiveInt *count, int size = UnreadBadge::kDefaultSize,
                                   int fontSize = UnreadBadge::kDefaultFontSize);

// The content of one remote tab. Until the session is connected (connection type known,
// bundle registered, peer information in) it shows the icon and label alone.
class RemoteTabContent : public QWidget {
public:
    RemoteTabContent(RemoteTabShared &shared, QString peerId, QWidget *icon, QWidget *label, QWidget *parent = nullptr);

    bool showsDetails() const { return m_details; }
    // The status line as shown, its tooltip and the connection icon's tooltip.
    QString statusText() const;
    QString statusToolTip() const { return m_statusToolTip; }
    QString connectionToolTip() const { return m_connectionToolTip; }
    bool showsRecording() const;

private:
    void rebuild();
    void showBasic();
    FFI *bundle() const;

    RemoteTabShared &m_shared;
    QString m_peerId;
    bool m_details = false;
    QLabel *m_connectionIcon = nullptr;
    BlinkingRecordingIndicator *m_recording = nullptr;
    QWidget *m_column = nullptr;
    QLabel *m_timerOff = nullptr;
    QLabel *m_countdown = nullptr;
    QLabel *m_rest = nullptr;
    QWidget *m_badge = nullptr;
    QString m_statusToolTip;
    QString m_connectionToolTip;
};

// What the tab menu does beyond the tab itself.
struct RemoteTabMenuDeps {
    SessionDialogWindow *dialogWindow = nullptr;
    qint64 windowId = 0;
    // Sends "move_tab_to_new_window" to the main window with its text.
    std::function<QCoro::Task<>(QString text)> moveTabToNewWindow;
    std::function<void(const QString &text)> showToast;
    // The tab's close: the end-of-connection note first, unless that was cancelled.
    std::function<QCoro::Task<>(QString peerId)> closeTab;
    // A camera window's menu: no restart, lock or Ctrl+Alt+Del; its tabs move as camera tabs.
    bool camera = false;
    // Gives the peer's displays back to its single session before the tab moves.
    std::function<void(const QString &peerId)> prepareForWindowTransfer{};
};

// The context menu of a peer's tab; null until the peer information is in.
QMenu *buildRemoteTabMenu(RemoteTabShared &shared, const RemoteTabMenuDeps &deps, const QString &peerId,
                          QWidget *parent);
// Puts the fingerprint on the clipboard with a toast; an empty one only says so.
void onCopyFingerprint(const QString &fingerprint, const RemoteTabMenuDeps &deps,
                       const std::function<QString(const QString &)> &translate);
