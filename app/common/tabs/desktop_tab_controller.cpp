/*
 * Keeps the list of a window's tabs and which of them is selected, and builds the labels that tabs
 * show. Both adding and removing change the list first and then go through `select`, which updates
 * the observable state, schedules a delayed step that moves the page and scroll views, and reports
 * the selection through `onSelected`. Views may be absent, so that step asks for clients before it
 * moves anything. Labels come from the core's peer record and alias, and a failed lookup is logged
 * and leaves a plainer label.
 */
#include "app/common/tabs/desktop_tab_controller.h"

#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcTabs, "app.tabs")

void scheduleOnTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> step) {
    // Qt drops the step if `context` is destroyed before the delay is over.
    QTimer::singleShot(delay, context, std::move(step));
}

QString hostnameOf(ShellCore &core, const QString &peerId) {
    const auto record = core.mainGetPeerSync(peerId);
    if (!record) {
        qCWarning(lcTabs).noquote() << "Failed to get hostname:" << record.error().message;
        return {};
    }
    const auto document = parseBoundedJson<nlohmann::json>(record->toStdString());
    if (!document) {
        qCWarning(lcTabs).noquote() << "Failed to get hostname:" << document.error();
        return {};
    }
    // `find` on a JSON value that is no object returns `end()`, so a record of `[]` or an `info`
    // of null gives an empty name and does not throw.
    const auto info = document->find("info");
    if (info == document->end()) return {};
    const auto hostname = info->find("hostname");
    return hostname != info->end() && hostname->is_string() ? QString::fromStdString(hostname->get<std::string>()) : QString();
}

}  // namespace

QString toString(DesktopTabType type) {
    // Indexed by the enumerator's number: a new tab type needs its name here at the same position.
    static constexpr std::array kNames{"main", "cm", "remoteScreen", "fileTransfer",
                                       "viewCamera", "portForward", "terminal", "install"};
    return QStringLiteral("DesktopTabType.") + QLatin1String(kNames[static_cast<std::size_t>(type)]);
}

std::shared_ptr<QWidget> makeTabPage(QWidget *page) {
    // The page view may have deleted the page with itself already: only a live page is
    // deleted, and later, since a page may remove its own tab from one of its handlers.
    return std::shared_ptr<QWidget>(page, [guard = QPointer<QWidget>(page)](QWidget *) {
        // The deleter leaves its raw argument unused, since that may point to a page already gone;
        // the guard is null in that case.
        if (guard) guard->deleteLater();
    });
}

DesktopTabController::DesktopTabController(DesktopTabType tabType, ShellCore &core, Scheduler scheduler)
    : m_tabType(tabType), m_core(core), m_scheduler(scheduler ? std::move(scheduler) : Scheduler(scheduleOnTimer)) {}

// Gives -1 for an unknown key, which `remove` and `select` both refuse.
int DesktopTabController::indexOf(const QString &key) const {
    const auto &tabs = m_state.value().tabs;
    const auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo &tab) { return tab.key == key; });
    return it == tabs.end() ? -1 : static_cast<int>(it - tabs.begin());
}

// Keys stay unique: if the key is there already, the tab passed in is dropped and the existing one
// is selected.
void DesktopTabController::add(TabInfo tab) {
    int index = indexOf(tab.key);
    if (index < 0) {
        m_state.update([&](DesktopTabState &state) { state.tabs.append(std::move(tab)); });
        m_state.value().scrollController->setItemCount(length());
        index = length() - 1;
        // A new tab is selected in full even where the old selection had its index.
        select(index, false, true);
        return;
    }
    jumpTo(index, false);
}

bool DesktopTabController::tellsEverySelection() {
    // Single-direction builds react to every selection, also to the one add makes.
    const auto incoming = m_core.isIncomingOnly();
    const auto outgoing = m_core.isOutgoingOnly();
    // A failed query counts as "no", so the selection itself still goes through and only the extra
    // notice is left out.
    if (!incoming || !outgoing) {
        qCWarning(lcTabs).noquote() << "Failed to jumpTo: "
                                    << (!incoming ? incoming.error().message : outgoing.error().message);
        return false;
    }
    return *incoming || *outgoing;
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) { return select(index, callOnSelected, false); }

// `always` skips the shortcut for a tab already shown. `add` and `remove` need that, because the
// list may have changed under an unchanged index: after `clear` with 0 selected, the next new tab
// is again index 0.
bool DesktopTabController::select(int index, bool callOnSelected, bool always) {
    if (index < 0) return false;
    // Every chat message jumps to its tab: a jump to the tab shown already must cost the
    // bar and the pages nothing, or a burst of messages rebuilds them once per message.
    const DesktopTabState &current = m_state.value();
    const bool shown = !always && index == current.selected && index < current.tabs.size();
    if (!shown) selectAndStep(index);
    // The build's kind is asked of the core only when the call itself does not decide.
    if (callOnSelected || tellsEverySelection()) {
        // The index can lie past the end: removing the last remaining tab selects 0 in an empty
        // list, and then there is no key to report.
        if (index < length() && onSelected) onSelected(m_state.value().tabs[index].key);
    }
    return true;
}

void DesktopTabController::selectAndStep(int index) {
    m_state.update([&](DesktopTabState &state) { state.selected = index; });
    // `m_state` is the context, so the default timer drops the step once the controller is gone.
    // The index is fixed now, but the state is read when the step runs, and the scroll target is
    // checked against the count of that moment.
    m_scheduler(kJumpStepDelay, &m_state, [this, index] {
        const DesktopTabState &state = m_state.value();
        if (state.pageController->hasClients()) state.pageController->jumpToPage(index);
        state.scrollController->setItemCount(length());
        if (state.scrollController->hasClients() && index < state.scrollController->itemCount())
            state.scrollController->scrollToItem(index);
    });
}

void DesktopTabController::remove(int index) {
    const int n = length();
    if (index < 0 || index > n - 1) return;
    // Copied before the removal, because `onRemoved` needs the key when the tab no longer exists.
    const QString key = m_state.value().tabs[index].key;
    const int selected = m_state.value().selected;
    int next = 0;
    // Tabs after the removed one move down by one. With three tabs and index 2 selected, removing
    // 0 gives 2 - 1 = 1, the same tab in its new place; `max` keeps a selection of 0 from becoming
    // -1.
    if (index == n - 1 || index < selected) next = std::max(0, selected - 1);
    // Silent, so that listeners do not see the shorter list with the old selection; `select` below
    // tells them of both at once.
    m_state.updateSilently([&](DesktopTabState &state) { state.tabs.removeAt(index); });
    m_state.value().scrollController->setItemCount(n - 1);
    // The list changed: told even when the selection keeps its index.
    select(next, true, true);
    if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString> &key) {
    if (!key) {
        // The selection may point past the end, since `clear` empties the list without resetting
        // it.
        if (m_state.value().selected < length()) remove(m_state.value().selected);
        return;
    }
    remove(indexOf(*key));
}

bool DesktopTabController::jumpToByKey(const QString &key, bool callOnSelected) {
    const int index = indexOf(key);
    if (index < 0) return false;
    return jumpTo(index, callOnSelected);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera) {
    const auto &tabs = m_state.value().tabs;
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].key != key) continue;
        // The cast gives null for a page that is no session page, and such a tab is passed over
        // even when its key matches.
        const auto *page = dynamic_cast<const SessionTabPage *>(tabs[i].page.get());
        if (!page || page->isViewCameraPage() != isCamera) continue;
        if (page->currentDisplay() == display) return jumpTo(i);
    }
    return false;
}

// Calls no `onRemoved` for the tabs it drops and leaves `selected` as it was.
void DesktopTabController::clear() {
    m_state.update([](DesktopTabState &state) { state.tabs.clear(); });
}

QWidget *DesktopTabController::pageByKey(const QString &key) const {
    const int index = indexOf(key);
    // The tab keeps ownership of the page; the pointer is good only while the page lives.
    return index < 0 ? nullptr : m_state.value().tabs[index].page.get();
}

bool isInHomePage(const DependencyRegistry &registry) {
    const auto controller = registry.find<DesktopTabController>();
    if (!controller) {
        qCWarning(lcTabs).noquote() << "isInHomePage: " << controller.error();
        return false;
    }
    return (*controller)->state().value().selected == 0;
}

QString getDesktopTabLabel(ShellCore &core, const QString &peerId, const QString &alias) {
    const QString hostname = hostnameOf(core, peerId);
    // For peer 123 the alias `Office` gives `Office (123)`, and without an alias the hostname
    // `pc1` gives `pc1 (123)`. If the chosen name is the id itself, the label is `123@pc1`, or
    // just `123` without a hostname.
    const QString name = !alias.isEmpty() ? alias : !hostname.isEmpty() ? hostname : peerId;
    if (name != peerId) return name + QStringLiteral(" (") + peerId + QLatin1Char(')');
    return hostname.isEmpty() ? peerId : peerId + QLatin1Char('@') + hostname;
}

std::unique_ptr<ReactiveText> tablabelGetter(ShellCore &core, const QString &peerId) {
    const auto alias = core.mainGetPeerOptionSync(peerId);
    if (!alias) qCWarning(lcTabs).noquote() << "Failed to get alias:" << alias.error().message;
    // The label is worked out once, here; a failed alias lookup counts as no alias.
    return std::make_unique<ReactiveText>(getDesktopTabLabel(core, peerId, alias.value_or(QString())));
}
