// The Accessible devices tab: for a logged-in user, the device groups and users the account
// may reach (with their search) on the left and the accessible devices, narrowed to the
// chosen group or user, as a peers view on the right. The choice lives in the window's
// GroupModel. Owned by the peer tab page; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QPointer>
#include <QWidget>

class PeersView;
#include <QLineEdit>

// Whether the device shows under the group model's search text and choice.
bool myGroupFilter(const GroupModel &group, const Peer &peer);

class MyGroupView : public QWidget {
    Q_OBJECT
public:
    MyGroupView(const PeerViewsContext &context, QWidget *parent = nullptr);

    PeersView *peersView() const { return m_peersView; }
    QLineEdit *searchField() const { return m_search; }
    // The names of the left list's rows, device groups first.
    QStringList rowNames() const;
    void tapRow(const QString &name, bool deviceGroup);

private:
    void rebuild();
    void rebuildList();

    const PeerViewsContext &m_context;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_list;
    QPointer<PeersView> m_peersView;
    QPointer<QLineEdit> m_search;
};
