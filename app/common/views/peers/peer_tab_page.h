// The peer tabs under the connection page's ID card: the header with the tab bar and its
// actions (or, in multi-selection, the bar that acts on the selected peers) over the view
// of the current tab. Everything it shows comes from the window's PeerTabModel. Owned by
// the connection page; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class PeerSearchBar;
class QHBoxLayout;
class QMenu;
class QTabBar;
class QToolButton;
class QVBoxLayout;

class PeerTabPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 32;
    static constexpr int kAddressBookTab = 4;
    static constexpr int kAccessibleDevicesTab = 5;
    static constexpr int kRecentTab = 1;
    static constexpr int kFavoritesTab = 2;

    PeerTabPage(const PeerViewsContext &context, bool isAgentMode = false, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabBar; }
    QWidget *content() const { return m_content; }
    // The header's button of this object name, when it is shown.
    QToolButton *action(const QString &name) const;
    // The tab-visibility menu, as a secondary click on the bar or the empty content opens it.
    QMenu *visibleContextMenu(QWidget *parent);
    // The tab's `load`: a full reload without a hint, a plain one with hint false.
    void loadTab(int index, std::optional<bool> hint);
    QCoro::Task<> handleTabSelection(int index);

    // The multi-selection bar's actions, as its buttons run them.
    QCoro::Task<bool> deleteSelection();
    QCoro::Task<> addSelectionToFav();
    QCoro::Task<> addSelectionToAb();
    void editSelectionTags();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The tags chosen for the selection; touches the page only while it lives.
    QCoro::Task<> changeSelectionTags(QStringList ids, QStringList tags);
    void rebuild();
    void buildHeaderRow();
    void rebuildHeader();
    void rebuildTabBar();
    void rebuildContent();
    QWidget *buildView(int index);
    QWidget *buildRightActions();
    QWidget *buildMultiSelectionBar();
    QToolButton *hoverAction(const QString &name, const QString &icon, const QString &tooltip, std::function<void()> onTap,
                             QWidget *parent);
    void loadLocalOptions();

    const PeerViewsContext &m_context;
    bool m_isAgentMode;
    bool m_visibleOptionFixed = false;
    QWidget *m_header = nullptr;
    QHBoxLayout *m_headerRow = nullptr;
    QTabBar *m_tabBar = nullptr;
    QPointer<QWidget> m_headerContent;
    QHBoxLayout *m_headerLayout = nullptr;
    PeerSearchBar *m_searchBar = nullptr;
    // What stands beside the tab and search bars, made anew at each rebuild.
    QPointer<QWidget> m_headerActions;
    QVBoxLayout *m_contentHolder = nullptr;
    QPointer<QWidget> m_content;
    int m_contentTab = -1;
    bool m_firstShown = false;
    bool m_rebuildingBar = false;
};
