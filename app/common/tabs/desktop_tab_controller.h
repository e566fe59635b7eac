// The tabs of a tabbed window: the ordered tab records, the selected index, the page
// switcher and the strip's scroller. A plain model: the tab bar draws it and rebuilds on
// `state` changes; the owning window reacts through onSelected and onRemoved. One per
// tabbed window, registered in the window's registry by its type; UI thread only.
#pragma once

#include "app/common/tabs/tab_scrolling.h"
#include "app/models/dependency_registry.h"
#include "app/models/reactive.h"
#include "app/models/shell_core.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

// "DesktopTabType.main" and so on.
QString toString(DesktopTabType type);

// A page that shows one remote-desktop or camera session, for finding a peer's tab by
// the display its session shows.
class SessionTabPage {
public:
    virtual ~SessionTabPage() = default;
    virtual bool isViewCameraPage() const = 0;
    virtual int currentDisplay() const = 0;
};

// The tab records own their pages; a page goes when the last record holding it does.
std::shared_ptr<QWidget> makeTabPage(QWidget *page);

struct TabInfo {
    QString key;  // unique within a controller
    QString label;
    QIcon selectedIcon;  // a null icon is none; an icon shows only when both are set
    QIcon unselectedIcon;
    bool closable = true;
    std::function<void()> onTabCloseButton;  // empty: the close button removes the tab
    std::function<void()> onTap;             // run after a click has selected the tab
    std::shared_ptr<QWidget> page;
};

struct DesktopTabState {
    QList<TabInfo> tabs;
    std::shared_ptr<ItemScrollController> scrollController = std::make_shared<ItemScrollController>();
    std::shared_ptr<PageSwitcher> pageController = std::make_shared<PageSwitcher>();
    int selected = 0;
};

class DesktopTabController {
public:
    static constexpr std::chrono::milliseconds kJumpStepDelay{100};
    // Runs the step after the delay unless the context object is gone by then.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)>;

    DesktopTabController(DesktopTabType tabType, ShellCore &core, Scheduler scheduler = {});
    DesktopTabController(const DesktopTabController &) = delete;
    DesktopTabController &operator=(const DesktopTabController &) = delete;

    Reactive<DesktopTabState> &state() { return m_state; }
    const Reactive<DesktopTabState> &state() const { return m_state; }
    DesktopTabType tabType() const { return m_tabType; }

    std::function<void(int index, const QString &key)> onRemoved;
    std::function<void(const QString &key)> onSelected;

    // Adds the tab unless one with its key exists (the first stays), then selects it.
    void add(TabInfo tab);
    void remove(int index);
    // The tab with the key, or the selected tab when the key is none.
    void closeBy(const std::optional<QString> &key);
    // False only for a negative index; an index past the end is stored all the same. A
    // jump to the tab selected already changes nothing (no notification, no step); the
    // window is still told.
    bool jumpTo(int index, bool callOnSelected = true);
    bool jumpToByKey(const QString &key, bool callOnSelected = true);
    bool jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera = false);
    // Empties the list at once; neither callback runs and the selection keeps its value.
    void clear();

    int length() const { return static_cast<int>(m_state.value().tabs.size()); }
    QWidget *pageByKey(const QString &key) const;

private:
    int indexOf(const QString &key) const;
    bool tellsEverySelection();
    // `always`: store, notify and step even when the index is the selected one.
    bool select(int index, bool callOnSelected, bool always);
    void selectAndStep(int index);

    DesktopTabType m_tabType;
    ShellCore &m_core;
    Scheduler m_scheduler;
    Reactive<DesktopTabState> m_state;
};

// True when the window's registered controller has its first tab (the home tab) selected.
bool isInHomePage(const DependencyRegistry &registry);

// "Office (123)", "mac (123)", "123@mac" or "123": the alias, else the host name, with the ID.
QString getDesktopTabLabel(ShellCore &core, const QString &peerId, const QString &alias);
// The peer's current tab label, read once per call; callers ask again when they rebuild.
std::unique_ptr<ReactiveText> tablabelGetter(ShellCore &core, const QString &peerId);
