// The detail panel of the tree view's selected device: name, state and category, the
// ID copy, the connect card, the device's information and its memo field. Built anew
// with every rebuild of the view; the memo field is the view's own, lent to the panel.
#pragma once

class PeerTreeView;
class QPlainTextEdit;
class QWidget;

// `memo` is shown only when it edits the selected device; null: no field.
QWidget *buildDeviceDetailPanel(PeerTreeView &view, QPlainTextEdit *memo);
