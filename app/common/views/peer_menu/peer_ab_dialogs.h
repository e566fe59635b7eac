// The dialogs the peer-card menus open: a book peer's note, a shared book peer's
// password, the books a peer is in, and the removal of a device from the account's
// devices. Each opens in the window's dialog manager and returns at once. UI thread only.
#pragma once

#include "app/common/views/peer_menu/peer_card_menu.h"

void editAbPeerNoteDialog(PeerMenuServices &services, QString id);
void setSharedAbPasswordDialog(PeerMenuServices &services, QString abName, Peer peer);
void existInDialog(PeerMenuServices &services, QString id);
// Asks, then removes the device from the account; the tree view's reload hook follows.
void deleteMyDeviceDialog(PeerMenuServices &services, Peer peer);
// The removal itself, once confirmed.
QCoro::Task<> deleteMyDevice(PeerMenuServices &services, Peer peer);
