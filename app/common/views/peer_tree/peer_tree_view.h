// The first tab of the main window's peer tab page: one scrolling list of the account's
// recent sessions, favourites, registered devices and current address book, searchable,
// with the detail panel of the selected device beside or under it. Its state is its
// PeerTreeModel; the view rebuilds from it and from the favourites and address-book
// lists. UI thread only.
#pragma once

#include "app/common/views/peer_tree/peer_tree_model.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;
class QBoxLayout;
struct PeerMenuServices;

inline constexpr int kTreeNarrowWidth = 560;
// The list's scroll offset is kept in the window's storage under this key.
inline const QString kPeerTreeListKey = QStringLiteral("peer-tree-list");
// How many rows the list builds at first, and how many more each time it nears its end.
inline constexpr int kTreeRowBatch = 200;

class PeerTreeView : public QWidget {
    Q_OBJECT
public:
    // `menus` gives the rows' context menus; null: no menus.
    PeerTreeView(PeerTreeWindow window, PeerMenuServices *menus, QWidget *parent = nullptr);
    ~PeerTreeView() override;

    PeerTreeModel &model() { return *m_model; }
    void rebuild();
    QString categoryLabel(TreeViewPeerType category) const;
    QString translated(const QString &text) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildLoginRequired();
    QWidget *buildList();
    QWidget *buildCategoryHeader(const QString &key, const QString &icon, const QString &color, int count, const QString &label);
    QWidget *buildPlaceholder(bool loading, const QString &error, const QString &emptyText, std::function<void()> retry);
    QWidget *buildPeerItem(const Peer &peer, TreeViewPeerType category);
    QWidget *buildSessionItem(const RecentSession &session);
    void showContextMenu(QPoint globalPos, const Peer &peer, TreeViewPeerType category);
    // Whether one more row may be built now; counts it.
    bool roomForRow();
    // Moves the list towards the offset the window kept, as far as the list reaches yet.
    void restoreScroll();
    // The next batch of rows, built once the current event is over.
    void buildMoreRows();

    PeerMenuServices *m_menus;
    PeerTreeModel *m_model;
    QLineEdit *m_search = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loginPage = nullptr;
    QWidget *m_listPage = nullptr;
    QBoxLayout *m_split = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_panel;
    QPlainTextEdit *m_memoEdit = nullptr;
    std::optional<QString> m_memoShownFor;
    bool m_narrow = false;
    int m_rowLimit = kTreeRowBatch;
    int m_rowsBuilt = 0;
    bool m_rowsCut = false;
    bool m_rebuilding = false;
    bool m_moreRowsQueued = false;
    // The kept offset while the list is still too short for it (its rows load or are built
    // batch by batch); the user's own scrolling ends the wait.
    std::optional<int> m_restoreOffset;
};
