/*
 * Serves the peer views' shared needs by handing each to the window's service, with a fallback
 * where that service is not set: without `ui`, text comes back untranslated and toasts are
 * dropped. A sort key outside the known ones goes from fixPeerSort() to setPeerSort(), which
 * stores it before changing the shared value that the views watch.
 */
#include "app/common/views/peers/peer_views_context.h"

#include "app/common/formatting.h"
#include "app/models/options.h"
#include "app/common/views/toast.h"
#include "app/common/views/window_ui.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"

#include <QDateTime>

QString PeerViewsContext::tr(const QString &text) const { return ui ? ui->translated(text) : text; }

qint64 PeerViewsContext::now() const {
    if (nowMs) return nowMs();
    return QDateTime::currentMSecsSinceEpoch();
}

void PeerViewsContext::toast(const QString &text) const {
    if (ui) showToast(*ui, text);
}

void PeerViewsContext::errorToast(const QString &text) const {
    if (ui) showErrorToast(*ui, text);
}

// Null for the address book or group while its model is not set, so callers must check. Recent
// sits after the switch, so every path returns.
Peers *PeerViewsContext::peersOf(PeerTabIndex tab) const {
    switch (tab) {
    case PeerTabIndex::fav: return fav.get();
    case PeerTabIndex::lan: return lan.get();
    case PeerTabIndex::ab: return ab ? &ab->peersModel() : nullptr;
    case PeerTabIndex::group: return group ? &group->peersModel() : nullptr;
    case PeerTabIndex::recent: break;
    }
    return recent.get();
}

void PeerViewsContext::setPeerSort(const QString &key) const {
    if (ui && ui->setLocalUiOption) ui->setLocalUiOption(kPeerSortingOption, key);
    // `shared` is needed even where `ui` is absent.
    shared->peerSort.setValue(key);
}

bool PeerViewsContext::fixPeerSort() const {
    if (kPeerSortTypes.contains(shared->peerSort.value())) return false;
    setPeerSort(kPeerSortTypes.first());
    return true;
}

QString PeerViewsContext::localSwitchValue(bool on) const {
    if (on) return QStringLiteral("Y");
    return helpers ? helpers->defaultOptionNo() : QString();
}

quint32 currentAbTagColor(const AbModel *ab, const QString &tag) {
    if (ab) return ab->getCurrentAbTagColor(tag);
    return tag == kUntagged ? kUntaggedColor : str2color2(tag, {});
}
