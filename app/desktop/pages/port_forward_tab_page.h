// The port-forward window's root: one tab per peer, each a PortForwardPage with its own
// session, from the launch arguments and from "new_port_forward" calls; the window's
// method calls and the title on selection. Its close button removes every tab without
// asking. One per port-forward window; UI thread only.
#pragma once

#include "app/desktop/pages/port_forward_page.h"
#include "app/desktop/pages/session_tab_window.h"

#include <QStringList>
#include <nlohmann/json.hpp>

using PortForwardTabDeps = SessionTabWindowDeps;

class PortForwardTabPage : public SessionTabWindow {
public:
    PortForwardTabPage(const nlohmann::ordered_json &record, PortForwardTabDeps deps, QWidget *parent = nullptr);
    ~PortForwardTabPage() override;

    PortForwardPage *pageOf(const QString &peerId) const;

    // The methods this window answers; they log their own calls.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);

private:
    void addTab(const nlohmann::ordered_json &record, bool isRDP);
};
