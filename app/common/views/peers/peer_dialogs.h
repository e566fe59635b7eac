// The dialogs that act on one peer or the selected peers: Edit Tag (tags of the current
// address book), Add to address book (a book the user may write) and the delete
// confirmation. Shown on the window's dialog manager; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <qcoro/qcorotask.h>

#include <optional>

// Returns at once; `onSubmit` is awaited with the chosen tags before the dialog closes.
void editAbTagDialog(const PeerViewsContext &context, QStringList initialTags,
                     std::function<QCoro::Task<>(QStringList)> onSubmit);

// One personal book only: the peers go into it at once. Otherwise the dialog over the
// writable books (without the current one while the Address book tab is current).
QCoro::Task<> addPeersToAbDialog(const PeerViewsContext &context, std::vector<Peer> peers);

// The peers' JSON without "password" and "hash": a book never receives either from here.
std::vector<nlohmann::ordered_json> peersForBook(const std::vector<Peer> &peers);

// `onSubmit` answers whether the removal went through; the dialog closes only then.
void deleteConfirmDialog(const PeerViewsContext &context, std::function<QCoro::Task<bool>()> onSubmit, QString title);
