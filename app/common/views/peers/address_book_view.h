// The Address book tab: for a logged-in user, the book chooser, the book's tags (which
// filter its peers) with the tag menu and the book's permission on the left, and the
// book's peers as a peers view on the right. The books live in the window's AbModel; this
// only shows and asks it. Owned by the peer tab page; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QPointer>
#include <qcoro/qcorotask.h>
#include <QWidget>

class PeersView;
class QMenu;

// Whether a peer with these tags shows under the selected ones.
bool hitTag(const QStringList &selected, const QStringList &peerTags, bool intersection);
// The tags a text names: split at every run of blanks, commas, semicolons and line breaks.
QStringList splitTagText(const QString &text);

class AddressBookView : public QWidget {
    Q_OBJECT
public:
    AddressBookView(const PeerViewsContext &context, QWidget *parent = nullptr);

    PeersView *peersView() const { return m_peersView; }
    // The tag menu as its button opens it.
    QMenu *buildTagMenu(QWidget *parent);
    void abAddTag();
    void addIdToCurrentAb();

private:
    void rebuild();
    void watchCurrentBook();
    QWidget *buildLeftPanel(QWidget *parent);
    QWidget *buildChooser(QWidget *parent);
    QWidget *buildTags(QWidget *parent);
    QWidget *buildPermission(QWidget *parent);
    QCoro::Task<> setSwitch(QString key, bool on);

    const PeerViewsContext &m_context;
    QPointer<QWidget> m_body;
    QPointer<PeersView> m_peersView;
    std::vector<QMetaObject::Connection> m_bookConnections;
};
