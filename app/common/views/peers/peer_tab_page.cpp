/*
 * Runs the page that holds the peer tabs: a header with the tab bar, search and actions, and below
 * it the view of the current tab. The tab model is the source of truth: clicks, drags and menu
 * entries change the model, and its changed signal rebuilds the header and, if another tab is
 * wanted, the content. In multi-selection mode the header shows the bulk actions instead, which
 * read the model's selection and run as coroutines. Those guard the page with a QPointer and check
 * it after a wait before touching members again. In agent mode there is no tab bar and the content
 * stays on the custom remote tab.
 */
#include "app/common/views/peers/peer_tab_page.h"

#include "app/models/options.h"
#include "app/common/views/peers/address_book_view.h"
#include "app/common/views/peers/my_group_view.h"
#include "app/common/views/peers/peer_dialogs.h"
#include "app/common/views/peers/peer_search_bar.h"
#include "app/common/views/peers/peers_view.h"
#include "app/common/views/window_ui.h"
#include "app/models/ab_model.h"
#include "app/models/favorite_service.h"
#include "app/models/group_model.h"
#include "app/models/native_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/shell_core.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcPeerTabPage, "app.peers.tabs")

constexpr int kTabIconSize = 20;
constexpr double kUnselectedOpacity = 0.52;
constexpr int kActionIcon = 18;

const QString kPeerTabIndexOption = QStringLiteral("peer-tab-index");
const QString kPeerTabVisibleOption = QStringLiteral("peer-tab-visible");

// Tabs with a picture; the others show their emoji.
QString tabImage(int index) {
    switch (index) {
    case 0: return QStringLiteral(":/assets/peers/peer_tab_tree_view.svg");
    case 3: return QStringLiteral(":/assets/peers/peer_tab_discovered.svg");
    case 6: return QStringLiteral(":/assets/peers/peer_tab_custom_remote.svg");
    default: return {};
    }
}

// The position in the list is the tab index. Tabs 0, 3 and 6 have a picture, which the bar
// prefers, so their entries mainly keep the others in place. An index outside 0 to 6 gives the
// question mark.
QString tabEmoji(int index) {
    static const QStringList kEmoji{QStringLiteral("🌳"), QStringLiteral("⏱\uFE0F"), QStringLiteral("⭐"),
                                    QStringLiteral("🧭"), QStringLiteral("📇"),       QStringLiteral("🖥\uFE0F"),
                                    QStringLiteral("📡")};
    return index >= 0 && index < kEmoji.size() ? kEmoji[index] : QStringLiteral("❔");
}

// A tab without a picture gets a null icon, as its emoji is set as the tab's text. The unselected
// form is the same picture painted at reduced opacity onto a pixmap that is cleared first, since a
// new pixmap's content is undefined.
QIcon tabIcon(int index, bool selected) {
    const QString image = tabImage(index);
    if (image.isEmpty()) return {};
    const QPixmap full = QIcon(image).pixmap(kTabIconSize, kTabIconSize);
    if (selected) return QIcon(full);
    QPixmap faded(full.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(kUnselectedOpacity);
    painter.drawPixmap(0, 0, full);
    return QIcon(faded);
}

QWidget *placeholder(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("placeholder"));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The confirmed deletion of the selection, while its page lives.
QCoro::Task<bool> deleteSelectionOf(QPointer<PeerTabPage> page) {
    // The confirmation may outlast the page. False then reports that nothing was removed, which
    // leaves the dialog open.
    if (!page) co_return false;
    co_return co_await page->deleteSelection();
}

// A finished task for callers that must return one but have nothing to do.
QCoro::Task<> doneNow() { co_return; }

}  // namespace

PeerTabPage::PeerTabPage(const PeerViewsContext &context, bool isAgentMode, QWidget *parent)
    : QWidget(parent), m_context(context), m_isAgentMode(isAgentMode) {
    setObjectName(QStringLiteral("peerTabPage"));
    m_visibleOptionFixed = m_context.helpers && m_context.helpers->isOptionFixed(kPeerTabVisibleOption);
    // Before the connections and the first rebuild, so that the first header already shows the
    // stored state of the tags panel and loading it triggers no extra rebuild.
    loadLocalOptions();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("peerTabHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    m_headerRow = new QHBoxLayout(m_header);
    m_headerRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_header);
    m_contentHolder = new QVBoxLayout;
    column->addLayout(m_contentHolder, 1);

    // A model change may concern the tab as well as the actions, so it rebuilds both parts; the
    // other three signals only alter buttons in the header and leave the content alone.
    if (m_context.tabModel) connect(m_context.tabModel, &PeerTabModel::changed, this, &PeerTabPage::rebuild);
    if (m_context.userName) connect(m_context.userName, &ReactiveBase::changed, this, &PeerTabPage::rebuildHeader);
    connect(&m_context.shared->hideAbTagsPanel, &ReactiveBase::changed, this, &PeerTabPage::rebuildHeader);
    if (m_context.ab) connect(&m_context.ab->currentName, &ReactiveBase::changed, this, &PeerTabPage::rebuildHeader);
    rebuild();
}

// Copies stored options into the shared state. For the card form "0" gives grid, "1" tile and any
// other number, such as "7", list; empty text or "abc" changes nothing. The tags panel is hidden
// only by exactly "Y", so a missing option shows it.
void PeerTabPage::loadLocalOptions() {
    if (m_context.ui && m_context.ui->getLocalUiOption) {
        const QString form = m_context.ui->getLocalUiOption(kPeerCardUiTypeOption);
        bool number = false;
        const int value = form.toInt(&number);
        // A value that is no number leaves the form as it is.
        if (!form.isEmpty() && number)
            m_context.shared->peerCardUiType.setValue(value == 0 ? PeerUiType::grid : value == 1 ? PeerUiType::tile : PeerUiType::list);
    }
    if (m_context.core)
        m_context.shared->hideAbTagsPanel.setValue(
            m_context.core->mainGetLocalOption(kHideAbTagsPanelOption).value_or(QString()) == QLatin1String("Y"));
}

void PeerTabPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Once per page: showing the window again must not pull the user back from a tab chosen since.
    if (m_firstShown) return;
    m_firstShown = true;
    // After the first frame, as the support agent's launch opens on its own tab.
    QTimer::singleShot(0, this, [this] {
        if (!m_context.launchedForAgent || !m_context.launchedForAgent() || !m_context.tabModel) return;
        qCDebug(lcPeerTabPage) << "PeerTabPage: agentid detected, switching to Custom Remote tab";
        m_context.tabModel->setCurrentTab(PeerTabModel::kCustomRemoteTab);
    });
}

void PeerTabPage::rebuild() {
    rebuildHeader();
    rebuildContent();
}

// Brings the bar in line with the model. The indices stored in the tabs are compared with the
// model's visible order, and the tabs are remade only if they differ, so a rebuild that arrives
// during a drag leaves the dragged tab in place. Icons and the current tab are refreshed in any
// case.
void PeerTabPage::rebuildTabBar() {
    PeerTabModel &model = *m_context.tabModel;
    const std::vector<int> indices = model.visibleEnabledOrderedIndexs();
    std::vector<int> shown;
    for (int i = 0; i < m_tabBar->count(); ++i) shown.push_back(m_tabBar->tabData(i).toInt());
    // While this is set, the bar's click and move handlers ignore signals, so changes made here
    // are not taken for the user's and sent back to the model.
    m_rebuildingBar = true;
    if (shown != indices) {
        while (m_tabBar->count() > 0) m_tabBar->removeTab(0);
        for (const int index : indices) {
            const int at = m_tabBar->addTab(tabImage(index).isEmpty() ? tabEmoji(index) : QString());
            // Handlers must go from position to tab index through this data. With the order 3, 1,
            // 4, position 0 is tab 3.
            m_tabBar->setTabData(at, index);
            m_tabBar->setTabToolTip(at, model.tabTooltip(index));
        }
    }
    for (int i = 0; i < m_tabBar->count(); ++i) {
        const int index = m_tabBar->tabData(i).toInt();
        m_tabBar->setTabIcon(i, tabIcon(index, index == model.currentTab()));
        if (index == model.currentTab()) m_tabBar->setCurrentIndex(i);
    }
    // When the current tab is fixed by configuration, the whole bar is disabled, which rules out
    // dragging as well as switching.
    m_tabBar->setEnabled(!(m_context.helpers && m_context.helpers->isOptionFixed(kPeerTabIndexOption)));
    m_rebuildingBar = false;
}

// The tab bar and the search bar are made once and kept: a rebuild may be asked from
// inside the tab bar's own drag, and the search bar keeps what the user typed, its focus
// and its being open. Only the actions beside them are made anew.
void PeerTabPage::buildHeaderRow() {
    auto *row = new QWidget(m_header);
    m_headerContent = row;
    m_headerLayout = new QHBoxLayout(row);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerRow->addWidget(row);
    // In agent mode m_tabBar stays null, and code that runs in both modes has to check it. The
    // stretch takes the bar's place and keeps the search at the right.
    if (m_isAgentMode) {
        m_headerLayout->addStretch(1);
    } else {
        m_tabBar = new QTabBar(row);
        m_tabBar->setObjectName(QStringLiteral("peerTabBar"));
        m_tabBar->setMovable(true);
        m_tabBar->setDrawBase(false);
        m_tabBar->setExpanding(false);
        m_tabBar->setIconSize({kTabIconSize, kTabIconSize});
        // A selected tab is underlined in its colour; an unselected one shows a rounded
        // background only under the pointer.
        const bool dark = m_context.ui && m_context.ui->isDark && m_context.ui->isDark();
        m_tabBar->setStyleSheet(QStringLiteral("QTabBar::tab{border:none;background:transparent;padding:4px 8px;color:%1;}"
                                               "QTabBar::tab:selected{border-bottom:2px solid %2;color:%2;}"
                                               "QTabBar::tab:!selected:hover{background:palette(window);border-radius:6px;}")
                                    .arg(dark ? QStringLiteral("#C0C0C0") : QStringLiteral("#707070"),
                                         dark ? QStringLiteral("white") : QStringLiteral("black")));
        m_tabBar->installEventFilter(this);
        connect(m_tabBar, &QTabBar::tabBarClicked, this, [this](int at) {
            // The position is -1 when the click hit no tab. A click on the tab that is already
            // current does pass, and so reloads its list.
            if (at < 0 || m_rebuildingBar) return;
            // Read now, because the bar may have other tabs or another order by the time the timer
            // runs.
            const int index = m_tabBar->tabData(at).toInt();
            // After the click: the selection rebuilds this bar.
            QTimer::singleShot(0, this, [this, index] {
                // The page and the tab are parameters, not captures: a coroutine copies its
                // parameters into its frame, while captures would die with this lambda object at
                // its first suspension.
                auto selecting = [](QPointer<PeerTabPage> self, int tab) -> QCoro::Task<> {
                    co_await self->handleTabSelection(tab);
                    if (self && self->m_context.ui && self->m_context.ui->setLocalUiOption)
                        self->m_context.ui->setLocalUiOption(kPeerTabIndexOption, QString::number(tab));
                };
                // A QCoro task starts when called and goes on after its Task object is dropped, so
                // nothing needs to hold or await it here.
                auto started = selecting(QPointer<PeerTabPage>(this), index);
                Q_UNUSED(started);
            });
        });
        // The model is given an insertion place: a tab dragged from 1 to 3 is passed as reorder(1,
        // 4), since its old slot still counts, and one dragged from 3 to 1 as reorder(3, 1).
        connect(m_tabBar, &QTabBar::tabMoved, this, [this](int from, int to) {
            if (m_rebuildingBar) return;
            // The model counts the new place with the moved tab still in its old one. The
            // bar already shows the new order, so the rebuild this asks for changes no tab.
            m_context.tabModel->reorder(from, to > from ? to + 1 : to);
        });
        m_headerLayout->addWidget(m_tabBar, 1);
    }
    m_searchBar = new PeerSearchBar(m_context, row);
    m_headerLayout->addWidget(m_searchBar);
}

// Builds the lasting row on the first call and replaces the actions on each one. Any state an
// action shows, such as the login or the tags toggle, is read when it is built, so a change to
// that state has to lead back here.
void PeerTabPage::rebuildHeader() {
    if (!m_context.tabModel) return;
    if (!m_headerContent) buildHeaderRow();
    // The old actions may hold the button whose click asked for this rebuild: they leave
    // the page now and go once that click is done.
    if (QWidget *old = m_headerActions.data()) {
        m_headerLayout->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        m_headerActions = nullptr;
    }
    const bool multi = !m_isAgentMode && m_context.tabModel->multiSelectionMode();
    if (m_tabBar) {
        m_tabBar->setVisible(!multi);
        rebuildTabBar();
    }
    m_searchBar->setVisible(!multi);
    m_headerActions = multi ? buildMultiSelectionBar() : buildRightActions();
    // The selection bar takes the full width, as tabs and search are hidden; the normal actions
    // take only what they need beside the tabs.
    m_headerLayout->addWidget(m_headerActions, multi ? 1 : 0);
}

// The tooltip is translated here, so callers pass the plain key. `onTap` must not be empty, as
// calling an empty std::function throws; callers check optional actions before they add a button.
QToolButton *PeerTabPage::hoverAction(const QString &name, const QString &icon, const QString &tooltip,
                                      std::function<void()> onTap, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize({kActionIcon, kActionIcon});
    button->setAutoRaise(true);
    button->setToolTip(m_context.tr(tooltip));
    connect(button, &QToolButton::clicked, this, [tap = std::move(onTap)] { tap(); });
    return button;
}

// Makes the actions for normal mode. In agent mode these are only the account button and the
// settings; otherwise the set depends on the current tab, and a model change builds it again.
QWidget *PeerTabPage::buildRightActions() {
    PeerTabModel &model = *m_context.tabModel;
    auto *actions = new QWidget(m_headerContent);
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    if (m_isAgentMode) {
        // Without a hub, or when the query gives no value, the account counts as enabled and the
        // button is shown.
        const bool accountDisabled = m_context.hub && m_context.hub->ffiBind().isDisableAccount().value_or(false);
        if (!accountDisabled) {
            const bool in = m_context.loggedIn();
            const QString tip = in ? m_context.tr(QStringLiteral("Logout")) + QStringLiteral(" (") + m_context.userName->value() + QStringLiteral(")")
                                   : QStringLiteral("Login");
            QToolButton *account = hoverAction(QStringLiteral("account"),
                                               in ? QStringLiteral(":/assets/peers/logout.svg") : QStringLiteral(":/assets/peers/login.svg"),
                                               tip, [this, in] {
                                                   if (in && m_context.logout) m_context.logout();
                                                   if (!in && m_context.login) m_context.login();
                                               }, actions);
            // The text is already translated and carries the user name, as in "Logout (name)", so
            // it replaces the tooltip that went through translation a second time.
            if (in) account->setToolTip(tip);
            row->addWidget(account);
        }
        if (m_context.settingsAction)
            row->addWidget(hoverAction(QStringLiteral("settings"), QStringLiteral(":/assets/peers/settings.svg"),
                                       QStringLiteral("Settings"), m_context.settingsAction, actions));
        return actions;
    }
    if (m_context.settingsAction) {
        row->addWidget(hoverAction(QStringLiteral("settings"), QStringLiteral(":/assets/peers/settings.svg"), QStringLiteral("Settings"),
                                   m_context.settingsAction, actions));
        row->addSpacing(9);
    }
    const int current = model.currentTab();
    if (current == kAddressBookTab && m_context.ab) {
        // Watches the loading flag of the book that is current now. Switching books changes
        // currentName, which rebuilds the header and binds a new control to the new book's flag.
        // No hint means a forced pull.
        auto *refresh = new RefreshWidget(&m_context.ab->current().abLoading, [this] { loadTab(kAddressBookTab, std::nullopt); }, actions);
        refresh->setToolTip(m_context.tr(QStringLiteral("Refresh")));
        row->addWidget(refresh);
    }
    if (current == kAccessibleDevicesTab && m_context.group) {
        auto *refresh = new RefreshWidget(&m_context.group->groupLoading, [this] { loadTab(kAccessibleDevicesTab, std::nullopt); }, actions);
        refresh->setToolTip(m_context.tr(QStringLiteral("Refresh")));
        row->addWidget(refresh);
    }
    if (!model.currentTabCachedPeers().empty())
        row->addWidget(hoverAction(QStringLiteral("select"), QStringLiteral(":/assets/peers/checkbox-outline.svg"), QStringLiteral("Select"),
                                   [this] { m_context.tabModel->setMultiSelectionMode(true); }, actions));
    if (current != PeerTabModel::kTreeViewTab) row->addWidget(new PeerSortDropdown(m_context, actions));
    if (current == kAddressBookTab) {
        QToolButton *tags = hoverAction(QStringLiteral("toggleTags"), QStringLiteral(":/assets/peers/tag.svg"), QStringLiteral("Toggle Tags"),
                                        [this] {
                                            auto toggling = [](QPointer<PeerTabPage> self) -> QCoro::Task<> {
                                                const PeerViewsContext &c = self->m_context;
                                                const bool hidden = c.shared->hideAbTagsPanel.value();
                                                const QString value = c.localSwitchValue(!hidden);
                                                // Stored first, shared second: setting the shared
                                                // value rebuilds the header and discards this
                                                // button. The old state sits in a local, so the new
                                                // value is the same on both sides of the wait, and
                                                // the page is checked again after it.
                                                if (c.core) co_await c.core->mainSetLocalOption(kHideAbTagsPanelOption, value);
                                                if (self) self->m_context.shared->hideAbTagsPanel.setValue(!hidden);
                                            };
                                            auto started = toggling(QPointer<PeerTabPage>(this));
                                            Q_UNUSED(started);
                                        }, actions);
        tags->setCheckable(true);
        // Checked means that the panel is shown, the opposite of the stored flag.
        tags->setChecked(!m_context.shared->hideAbTagsPanel.value());
        row->addWidget(tags);
    }
    return actions;
}

// Makes the bar for the selection. With nothing selected it holds just the count, Select All if
// there are peers to select, and Close. Each further action appears only if the tab, the login and
// the available services allow it.
QWidget *PeerTabPage::buildMultiSelectionBar() {
    PeerTabModel &model = *m_context.tabModel;
    auto *bar = new QWidget(m_headerContent);
    bar->setObjectName(QStringLiteral("multiSelectionBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    const int current = model.currentTab();
    const bool in = m_context.loggedIn();
    if (!model.selectedPeers().empty()) {
        if (current != kAccessibleDevicesTab)
            row->addWidget(hoverAction(QStringLiteral("delete"), QStringLiteral(":/assets/peers/delete.svg"), QStringLiteral("Delete"), [this] {
                // The dialog gets a guarded pointer, not `this`, because it is not owned by the
                // page and may still be open when the page is gone.
                deleteConfirmDialog(m_context, [self = QPointer<PeerTabPage>(this)] { return deleteSelectionOf(self); },
                                    m_context.tr(QStringLiteral("Delete")));
            }, bar));
        if (in && current != kFavoritesTab && m_context.favorites)
            row->addWidget(hoverAction(QStringLiteral("addToFavorites"), QStringLiteral(":/assets/peers/favorite.svg"),
                                       QStringLiteral("Add to Favorites"), [this] {
                                           auto adding = addSelectionToFav();
                                           Q_UNUSED(adding);
                                       }, bar));
        QStringList targets = m_context.ab ? m_context.ab->addressBooksCanWrite() : QStringList();
        // Peers of the current book are not offered that same book. If A and B are writable and A
        // is current, B remains and the button shows; if only A is writable, it does not.
        if (current == kAddressBookTab && m_context.ab) targets.removeAll(m_context.ab->currentName.value());
        if (in && !targets.isEmpty())
            row->addWidget(hoverAction(QStringLiteral("addToAddressBook"), QStringLiteral(":/assets/peers/address_book.svg"),
                                       QStringLiteral("Add to address book"), [this] {
                                           auto adding = addSelectionToAb();
                                           Q_UNUSED(adding);
                                       }, bar));
        if (in && current == kAddressBookTab && m_context.ab && !m_context.ab->currentAbTags().isEmpty())
            row->addWidget(hoverAction(QStringLiteral("editTag"), QStringLiteral(":/assets/peers/tag.svg"), QStringLiteral("Edit Tag"),
                                       [this] { editSelectionTags(); }, bar));
    }
    row->addStretch(1);
    auto *count = new QLabel(bar);
    count->setObjectName(QStringLiteral("selectionCount"));
    count->setText(QString::number(model.selectedPeers().size()) + QLatin1Char(' ') + m_context.tr(QStringLiteral("Selected")));
    row->addWidget(count);
    // Select All is left out once everything is selected: with five listed peers it shows at three
    // selected and goes at five.
    if (model.selectedPeers().size() < model.currentTabCachedPeers().size()) {
        row->addSpacing(6);
        row->addWidget(hoverAction(QStringLiteral("selectAll"), QStringLiteral(":/assets/peers/select_all.svg"), QStringLiteral("Select All"),
                                   [this] { m_context.tabModel->selectAll(); }, bar));
    }
    row->addSpacing(6);
    row->addWidget(hoverAction(QStringLiteral("closeSelection"), QStringLiteral(":/assets/peers/close.svg"), QStringLiteral("Close"),
                               [this] { m_context.tabModel->setMultiSelectionMode(false); }, bar));
    return bar;
}

// Looks a button up by object name, first among the current actions and then in the search bar;
// null if neither has it. Actions that wait for deletion are not searched, as m_headerActions no
// longer points to them.
QToolButton *PeerTabPage::action(const QString &name) const {
    if (m_headerActions)
        if (auto *shown = m_headerActions->findChild<QToolButton *>(name)) return shown;
    return m_searchBar ? m_searchBar->findChild<QToolButton *>(name) : nullptr;
}

// Makes a new view owned by the page. The tree and custom remote views come from factories in the
// context, with a text label where none is given. An index without a case falls through to the
// custom remote view.
QWidget *PeerTabPage::buildView(int index) {
    switch (index) {
    case 0: return m_context.treeView ? m_context.treeView(this) : placeholder(m_context.tr(QStringLiteral("Tree View")), this);
    case 1: return makeListPeersView(m_context, PeerTabIndex::recent, this);
    case 2: return makeListPeersView(m_context, PeerTabIndex::fav, this);
    case 3: return makeListPeersView(m_context, PeerTabIndex::lan, this);
    case kAddressBookTab: return new AddressBookView(m_context, this);
    case kAccessibleDevicesTab: return new MyGroupView(m_context, this);
    default: break;
    }
    return m_context.customRemoteView ? m_context.customRemoteView(this)
                                      : placeholder(m_context.tr(QStringLiteral("Custom Remote")), this);
}

void PeerTabPage::rebuildContent() {
    if (!m_context.tabModel) return;
    PeerTabModel &model = *m_context.tabModel;
    int wanted = -1;  // -1: the empty area that still opens the visibility menu
    if (m_isAgentMode) {
        wanted = PeerTabModel::kCustomRemoteTab;
    } else {
        const std::vector<int> indices = model.visibleEnabledOrderedIndexs();
        if (!indices.empty()) {
            if (std::find(indices.begin(), indices.end(), model.currentTab()) != indices.end()) {
                wanted = model.currentTab();
            } else {
                qCDebug(lcPeerTabPage) << "should not happen! currentTab not in visibleIndexs";
                const int first = indices.front();
                // The switch waits for the event loop because this may run inside the model's own
                // change signal. Until then tab 0 stands in: if the first visible tab is 3, tab
                // 0's view is built now and replaced when the model reports tab 3.
                QTimer::singleShot(0, this, [this, first] { m_context.tabModel->setCurrentTab(first); });
                wanted = 0;
            }
        }
    }
    // Most model changes, such as a new selection, end here, so the view and its scroll position
    // survive them.
    if (wanted == m_contentTab && m_content) return;
    delete m_content;
    // A tab whose view lists no peers must not keep the last list's, however it became
    // current; a new list view hands over its own after this.
    if (m_contentTab >= 0) model.setCurrentTabCachedPeers({});
    m_contentTab = wanted;
    if (wanted < 0) {
        auto *empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("emptyContent"));
        // With every tab hidden the bar has nothing to click, so a right click on this area is the
        // way to bring one back.
        empty->installEventFilter(this);
        m_content = empty;
    } else {
        m_content = buildView(wanted);
    }
    m_contentHolder->addWidget(m_content);
}

// Lists the enabled tabs in the user's order, hidden ones included, since this is where they are
// shown again. If the visibility option is fixed, the entries still show the state but cannot be
// changed.
QMenu *PeerTabPage::visibleContextMenu(QWidget *parent) {
    PeerTabModel &model = *m_context.tabModel;
    auto *menu = new QMenu(parent);
    const PeerTabModel::Flags enabled = model.isEnabled();
    const PeerTabModel::Flags shown = model.isVisibleEnabled();
    for (const int index : model.tabOrder()) {
        if (!enabled[index]) continue;
        QAction *entry = menu->addAction(model.tabTooltip(index));
        entry->setCheckable(true);
        entry->setChecked(shown[index]);
        entry->setEnabled(!m_visibleOptionFixed);
        entry->setData(index);
        // Connected after setChecked, so building the menu does not write the visibility back to
        // the model.
        connect(entry, &QAction::toggled, this, [this, index](bool on) { m_context.tabModel->setTabVisible(index, on); });
    }
    return menu;
}

bool PeerTabPage::eventFilter(QObject *watched, QEvent *event) {
    const bool onBar = m_tabBar && watched == m_tabBar;
    const bool onEmpty = m_content && watched == m_content && m_contentTab < 0;
    if ((onBar || onEmpty) && event->type() == QEvent::MouseButtonPress) {
        auto *press = static_cast<QMouseEvent *>(event);
        // Only the right button may be down, so a right press during a left-button drag opens no
        // menu. Returning true keeps the press from the bar itself, which would otherwise see a
        // click.
        if (press->buttons() == Qt::RightButton) {
            QMenu *menu = visibleContextMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(press->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Only the presence of `hint` counts, not its value. The refresh buttons pass none and force a
// pull of the list and the current book, or of the group; selecting a tab passes false, which is a
// value and so pulls without force. Other tabs load nothing here.
void PeerTabPage::loadTab(int index, std::optional<bool> hint) {
    if (index == kAddressBookTab && m_context.ab) {
        auto pulling = m_context.ab->pullAb(hint ? std::nullopt : std::optional(ForcePullAb::listAndCurrent), false);
        Q_UNUSED(pulling);
    } else if (index == kAccessibleDevicesTab && m_context.group) {
        auto pulling = m_context.group->pull(!hint.has_value());
        Q_UNUSED(pulling);
    }
}

QCoro::Task<> PeerTabPage::handleTabSelection(int index) {
    if (index < 0 || index >= PeerTabModel::kTabCount || !m_context.tabModel) co_return;
    // Cleared before the switch so that the new tab does not start with the old tab's peers, which
    // the header would count as selectable. Choosing the current tab again keeps them and only
    // reloads.
    if (index != m_context.tabModel->currentTab()) m_context.tabModel->setCurrentTabCachedPeers({});
    m_context.tabModel->setCurrentTab(index);
    loadTab(index, false);
}

// Answers whether the confirmation may close. The selection and the tab are copied before the
// first wait, since the model can change during it. `c` refers to a member of the page, so after
// each wait `self` must be checked before `c` is used.
QCoro::Task<bool> PeerTabPage::deleteSelection() {
    QPointer<PeerTabPage> self(this);
    const PeerViewsContext &c = m_context;
    const std::vector<Peer> selected = c.tabModel->selectedPeers();
    const int tab = c.tabModel->currentTab();
    bridge::HarbinetImpl *ffi = c.hub ? &c.hub->ffiBind() : nullptr;
    QStringList ids;
    for (const Peer &peer : selected) ids.append(peer.id);
    if (tab == kRecentTab || tab == PeerTabModel::kDiscoveredTab) {
        if (!ffi) co_return false;
        // One by one, stopping at the first failure. If the second of three fails, the first is
        // already gone and the third is untouched, and the dialog stays open.
        for (const QString &id : ids) {
            bridge::Result<void> removed;
            if (tab == kRecentTab) removed = co_await ffi->mainRemovePeer(id);
            else removed = co_await ffi->mainRemoveDiscovered(id);
            if (!self) co_return false;
            // A failed removal ends the flow: nothing reloads and the selection stays.
            if (!removed) {
                qCWarning(lcPeerTabPage).noquote() << "removing a peer failed:" << removed.error().toString();
                co_return false;
            }
        }
        if (tab == kRecentTab) co_await ffi->mainLoadRecentPeers();
        else co_await ffi->mainLoadLanPeers();
        if (!self) co_return false;
    } else if (tab == kFavoritesTab) {
        if (!c.loggedIn() || !c.favorites) co_return false;
        const QStringList failed = co_await c.favorites->removeFavorites(ids);
        if (!self) co_return false;
        // Unlike a failure on the recent or discovered tab, a partial one here closes the dialog:
        // the toast names the IDs that remain, selection mode ends, and the success message below
        // is skipped.
        if (!failed.isEmpty()) {
            c.errorToast(c.tr(QStringLiteral("Failed")) + QStringLiteral(": ") + failed.join(QStringLiteral(", ")));
            c.tabModel->setMultiSelectionMode(false);
            co_return true;
        }
    } else if (tab == kAddressBookTab) {
        // The local shared_ptr keeps the model alive during the wait, even if the page and its
        // context go.
        std::shared_ptr<AbModel> ab = c.ab;
        if (!ab) co_return false;
        const bool removed = co_await ab->deletePeers(ids);
        if (!self || !removed) co_return false;
    }
    c.tabModel->setMultiSelectionMode(false);
    if (tab != kAddressBookTab) c.toast(c.tr(QStringLiteral("Successful")));
    co_return true;
}

// Adds the selected peers that are not favourites yet. The selection ends whatever the server
// answers; only the toast differs.
QCoro::Task<> PeerTabPage::addSelectionToFav() {
    QPointer<PeerTabPage> self(this);
    const PeerViewsContext &c = m_context;
    if (!c.loggedIn()) co_return;
    if (!c.favorites) {
        c.errorToast(c.tr(QStringLiteral("Failed")));
        co_return;
    }
    // The favourites list is filled from the server, not from the core, so its peers hold
    // the IDs and its ID list stays empty.
    QStringList favourites;
    if (c.fav)
        for (const PeerRef &peer : c.fav->peers()) favourites.append(peer->id);
    std::vector<FavoriteToAdd> adding;
    // The alias is preferred as the name and the hostname stands in when it is empty. If every
    // selected peer is a favourite already, the request goes out with an empty list.
    for (const Peer &peer : c.tabModel->selectedPeers())
        if (!favourites.contains(peer.id)) adding.push_back({peer.id, peer.alias.isEmpty() ? peer.hostname : peer.alias});
    const QStringList failed = co_await c.favorites->addFavorites(std::move(adding));
    if (!self) co_return;
    c.tabModel->setMultiSelectionMode(false);
    // Success only when the server said so for every peer; the list was reloaded either way.
    if (failed.isEmpty()) c.toast(c.tr(QStringLiteral("Successful")));
    else c.errorToast(c.tr(QStringLiteral("Failed")) + QStringLiteral(": ") + failed.join(QStringLiteral(", ")));
}

QCoro::Task<> PeerTabPage::addSelectionToAb() {
    std::vector<Peer> copies;
    // Copied before selection mode ends, so the dialog does not depend on what the model then does
    // with its selection. Nothing of the page is used after the wait, so no guard is needed.
    for (const Peer &peer : m_context.tabModel->selectedPeers()) copies.push_back(Peer::copy(peer));
    m_context.tabModel->setMultiSelectionMode(false);
    co_await addPeersToAbDialog(m_context, std::move(copies));
}

// The dialog starts with no tags chosen, because the selected peers may carry different ones. The
// IDs are captured by value, so the tags go to the peers selected when the dialog opened.
void PeerTabPage::editSelectionTags() {
    QStringList ids;
    for (const Peer &peer : m_context.tabModel->selectedPeers()) ids.append(peer.id);
    QPointer<PeerTabPage> self(this);
    editAbTagDialog(m_context, {}, [self, ids](QStringList tags) {
        // If the page has gone, the finished task lets the dialog close without changing anything.
        return self ? self->changeSelectionTags(ids, std::move(tags)) : doneNow();
    });
}

// The lists are taken by value because the coroutine's frame must own them while the server
// answers. Success or failure, selection mode ends and a toast tells which it was.
QCoro::Task<> PeerTabPage::changeSelectionTags(QStringList ids, QStringList tags) {
    const std::shared_ptr<AbModel> ab = m_context.ab;
    if (!ab) co_return;
    const QPointer<PeerTabPage> self(this);
    const bool changed = co_await ab->changeTagForPeers(ids, tags);
    if (!self) co_return;  // the page went while the server answered
    m_context.tabModel->setMultiSelectionMode(false);
    if (changed) m_context.toast(m_context.tr(QStringLiteral("Successful")));
    else m_context.errorToast(m_context.tr(QStringLiteral("Failed")));
}
