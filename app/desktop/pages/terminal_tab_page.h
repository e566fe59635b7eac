// The terminal window's root: one tab per remote terminal ("<peer>_<terminal id>"), tabs
// of one peer sharing its terminal session; the window's method calls, keyboard
// shortcuts, the reopening of the terminals a peer kept, the tab menu with "Keep
// terminal sessions on disconnect", and closing a tab or the window after the
// end-of-connection note. One per terminal window; UI thread only.
#pragma once

#include "app/desktop/pages/session_tab_window.h"
#include "app/desktop/pages/terminal_page.h"

#include <QKeyEvent>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

using TerminalTabDeps = SessionTabWindowDeps;

class TerminalTabPage : public SessionTabWindow {
public:
    static constexpr int kRestoreStepMs = 300;

    TerminalTabPage(const nlohmann::ordered_json &record, TerminalTabDeps deps, QWidget *parent = nullptr);
    ~TerminalTabPage() override;

    TerminalPage *pageOf(const QString &key) const;
    int nextTerminalId() const { return m_nextTerminalId; }

    // The methods this window answers; they log their own calls.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);
    // One more terminal of a peer that has a tab here; of the selected tab's peer.
    void addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void addNewTerminalForCurrentPeer(std::optional<int> terminalId = std::nullopt);
    QCoro::Task<> restoreSessions(QString argument);
    // True when the window used the key (it then does not reach the terminal).
    bool handleKeyEvent(const QKeyEvent &event);
    // A tab's close button: the note, then the peer is asked to end the terminal.
    QCoro::Task<> closeTab(QString key);
    // The window's close button: true when the window may close.
    QCoro::Task<bool> handleWindowCloseButton() { return closeAllTabsAfterAsking(); }
    // The tab menu of a tab key; null for a key without "_".
    QMenu *tabMenu(const QString &key, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TabInfo createTerminalTab(std::optional<QString> connToken, std::optional<bool> forceRelay,
                              std::optional<bool> isSharedPassword, std::optional<QString> password, const QString &peerId,
                              int terminalId);
    void addFromRecord(const nlohmann::ordered_json &record);
    QString labelOf(const QString &peerId, int terminalId) const;

    int m_nextTerminalId = 1;
};
