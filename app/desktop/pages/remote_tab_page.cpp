/*
 * Runs the inside of a window that holds one tab per peer, either remote screens or, when
 * isCamera() holds, camera views. The constructor joins a tab controller, a tab bar and a page
 * host, then opens the first session from the record it was given. Later sessions and commands
 * arrive through handleMethod(), which answers lookups at once and passes changes on to
 * handleChange(). The controller calls back into onSelected() and onRemoved(), and the removal of
 * the last tab starts a loop that asks the host to close the window. Coroutines that touch the
 * page after a wait test a QPointer first, because the page may be destroyed meanwhile.
 */
#include "app/desktop/pages/remote_tab_page.h"

#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/models/shared_state/shared_state.h"
#include "app/common/translation.h"
#include "app/desktop/pages/remote_split_controls.h"
#include "app/desktop/pages/remote_workspace.h"
#include "app/desktop/pages/retained_remote_pages.h"
#include "app/desktop/pages/session_tab_window.h"
#include "app/desktop/split/pane_drag.h"
#include "app/desktop/pages/view_camera_page.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/session/canvas_model.h"
#include "app/models/session/cursor_model.h"
#include "app/models/session/remote_coords.h"
#include "app/models/session/screen_placement.h"
#include "app/utils/log_redaction.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QStyle>
#include <QDateTime>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_set>

namespace {

Q_LOGGING_CATEGORY(lcRemoteTabs, "app.remote_tabs")

using Json = nlohmann::ordered_json;

// A member of the record: none when absent or null, an error when of another kind.
template <class T>
std::expected<std::optional<T>, QString> member(const Json &record, const char *name) {
    // Callers get two levels to test: the outer one fails for a wrong kind, the inner one is empty
    // for a missing member. For "display", {} and {"display":null} give an empty optional,
    // {"display":"1"} an error and {"display":1} the value 1.
    const auto it = record.find(name);
    if (it == record.end() || it->is_null()) return std::optional<T>();
    if constexpr (std::is_same_v<T, QString>) {
        if (!it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(name)));
        return std::optional<T>(QString::fromStdString(it->get<std::string>()));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::unexpected(QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(name)));
        return std::optional<T>(it->get<bool>());
    } else {
        // A number written as 2.0 is stored as a float and refused here, although its value is
        // whole.
        if (!it->is_number_integer())
            return std::unexpected(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(name)));
        return std::optional<T>(it->get<T>());
    }
}

// Same two levels as member(), for a list. An empty array yields a present but empty list, which
// differs from an absent one, and a single bad element refuses the whole list: [0,"1"] is an
// error, not [0].
std::expected<std::optional<QList<int>>, QString> displaysOf(const Json &record) {
    const auto it = record.find("displays");
    if (it == record.end() || it->is_null()) return std::optional<QList<int>>();
    if (!it->is_array()) return std::unexpected(QStringLiteral("\"displays\" is not a list"));
    QList<int> displays;
    for (const Json &display : *it) {
        if (!display.is_number_integer()) return std::unexpected(QStringLiteral("\"displays\" holds a non-integer"));
        displays.append(display.get<int>());
    }
    return displays;
}

// A call's argument: a JSON text of a record, or the record itself.
Json decodeArgument(const Json &argument) {
    // The outcome can be any JSON value, so the callers in this class that look up members check
    // is_object() before they do.
    return argument.is_string() ? parseBoundedJsonOrDiscarded<Json>(argument.get<std::string>()) : argument;
}

// For calls whose argument is plain text instead of JSON, such as the peer id of active_session.
// Anything that is not a string reads as empty text.
QString argumentText(const Json &argument) {
    return argument.is_string() ? QString::fromStdString(argument.get<std::string>()) : QString();
}

}  // namespace

RemoteTabPage::RemoteTabPage(const Json &record, RemoteTabDeps deps, QWidget *parent)
    : RemoteTabPage(SessionPageKind::remote, record, std::move(deps), parent) {}

// Does the construction for both kinds. The controller's arguments read m_deps, not the parameter,
// which has been moved from by then; so m_deps must stay declared before m_controller in the
// class, as members are initialised in order of declaration.
RemoteTabPage::RemoteTabPage(SessionPageKind kind, const Json &record, RemoteTabDeps deps, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_deps(std::move(deps)),
      m_controller(std::make_shared<DesktopTabController>(
          isCamera() ? DesktopTabType::viewCamera : DesktopTabType::remoteScreen, m_deps.core, m_deps.scheduler)) {
    setObjectName(isCamera() ? QStringLiteral("DesktopViewCameraScreen") : QStringLiteral("DesktopRemoteScreen"));
    // A reference, so the default clock filled in below also lands in m_deps and is there for
    // later users of the hooks.
    RemoteWindowHooks &hooks = m_deps.hooks;
    // The page makes its own timer factory only when the host supplies none. A supplied one is
    // held by plain pointer and must outlive the page, which goes on making timers from it in
    // later().
    if (!hooks.timers) m_ownTimers = std::make_unique<QtUiTimers>();
    m_timers = hooks.timers ? hooks.timers : m_ownTimers.get();
    if (!hooks.nowMs) hooks.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_registry = m_deps.sessionContext().registry;
    RemoteCountState::init(registry());
    m_logAnalyses->hooks = LogAnalysisWindowHooks{hooks.windowHost, m_timers, m_deps.windowId, {}, {}};
    // Only a remote window publishes its log analyses in the registry; the destructor takes the
    // entry out again.
    if (!isCamera()) registry().put(m_logAnalyses);
    // Both the tab builder below and tabMenu() draw on this object, so it has to exist before the
    // tab bar receives those callbacks.
    m_shared = std::make_unique<RemoteTabShared>(RemoteTabShared{
        registry(), *m_controller, m_secondTick, m_connectedSince, hooks.nowMs,
        [](const QString &text) { return translate(text); }, !isCamera()});
    m_menuDeps = RemoteTabMenuDeps{hooks.dialogWindow, m_deps.windowId, hooks.moveTabToNewWindow, hooks.showToast,
                                   [this](QString peerId) { return closeTab(std::move(peerId)); }, isCamera(),
                                   [self = QPointer<RemoteTabPage>(this)](const QString &peerId) {
                                       // Does nothing in a camera window, which has no workspace,
                                       // or after the destructor has cleared the pointer.
                                       if (self && self->m_workspace) self->m_workspace->prepareForWindowTransfer(peerId);
                                   }};

    // Begins with the options common to session windows and overrides some. The whole set is moved
    // into DesktopTab further down, so any change to it has to come before that.
    DesktopTabOptions options =
        sessionWindowTabOptions(m_deps.dialogs, m_deps.core, *m_controller, *style(), m_deps.bringMainWindowToFront);
    options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    options.labelGetter = [this](const QString &peerId) { return tablabelGetter(m_deps.core, peerId)->value(); };
    options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) -> QWidget * {
        return new RemoteTabContent(*m_shared, key, icon, label);
    };
    options.tabMenuBuilder = [this](const QString &key, QWidget *menuParent) { return tabMenu(key, menuParent); };
    if (!isCamera()) {
        // The controls get a function that returns the workspace, not the workspace itself,
        // because it is only created later, in pagesView. They must exist before pagesView runs,
        // since that attaches the workspace to them.
        m_split = new RemoteSplitControls(m_layout, [this] { return m_workspace; }, this);
        // Wraps the tail already set by the common options, so that one is passed in and kept in
        // play instead of being dropped.
        options.tail = m_split->tabBarTail(options.tail);
        options.onTabViewBuilt = [this](QWidget *view, const QString &key) {
            if (m_split) m_split->addTab(view, key);
        };
    }
    options.pagesView = [this](QWidget *bar) -> QWidget * {
        QWidget *body = nullptr;
        if (isCamera()) {
            // For a camera window the page host is itself the body. A remote window's body is the
            // workspace, and m_pages then points at the host inside it, so the code after this
            // branch can treat both kinds alike.
            m_pages = new RetainedRemotePages(bar);
            body = m_pages;
        } else {
            m_workspace = new RemoteWorkspace(
                RemoteWorkspaceDeps{
                    .tabs = *m_controller,
                    .layout = m_layout,
                    .labelOf = [this](const QString &peerId) { return tablabelGetter(m_deps.core, peerId)->value(); },
                    .sessionOf = [this](const QString &peerId) { return findSession(registry(), peerId); },
                    .fileDropOf = [this](const QString &peerId) -> std::function<void(QStringList)> {
                        // A key without a page gets an empty function. Otherwise the returned
                        // function looks the page up again when files are dropped, as the tab may
                        // have been closed since it was handed out.
                        if (!pageOf(peerId)) return {};
                        return [self = QPointer<RemoteTabPage>(this), peerId](QStringList paths) {
                            RemotePage *page = self ? self->pageOf(peerId) : nullptr;
                            if (!page) return;
                            auto dropped = page->handleWorkspaceFileDrop(std::move(paths));
                            Q_UNUSED(dropped);
                        };
                    },
                    .showTabBar = &m_deps.state.showTabBar(),
                    .translate = [](const QString &text) { return translate(text); },
                },
                bar);
            m_pages = &m_workspace->pages();
            m_split->attach(*m_workspace);
            body = m_workspace;
        }
        // A page out of sight lets its tickers rest: edge scrolling stops until the pointer
        // reaches an edge of the shown page again, the whiteboard's fading and the
        // toolbar's countdown wait until it is shown.
        m_pages->onShownChanged = [this](const QString &peerId, bool shown) {
            // Page and session are looked up separately, and either may be missing. Being shown
            // only informs the page; being hidden also cancels scrolling on the canvas, if that is
            // a RemoteCanvasModel.
            if (RemotePage *page = pageOf(peerId)) page->setShown(shown);
            if (shown) return;
            if (FFI *ffi = findSession(registry(), peerId))
                if (auto *canvas = dynamic_cast<RemoteCanvasModel *>(&ffi->canvasModel())) canvas->cancelEdgeScroll();
        };
        return body;
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new DesktopTab(*m_controller, m_deps.state, m_deps.window, m_deps.windowId, std::move(options),
                              m_deps.scheduler, this);
    column->addWidget(m_tabBar);
    // Connected before the first session is added below, so the state change made by that tab is
    // not missed.
    connect(&m_controller->state(), &ReactiveBase::changed, this, &RemoteTabPage::followPages);

    // A window opened for one remote display on a chosen screen goes full screen there,
    // once it is shown: before that the host has no frame of it to read.
    m_startScreen = parseParamScreenRect(record);
    // Set before the first tab is added, so that its selection also reaches the title, the unread
    // count and the workspace.
    m_controller->onSelected = [this](const QString &peerId) { onSelected(peerId); };
    // A record without "id" simply opens no tab here, whereas addRemoteTab() would report it as an
    // error. A failed first session is logged and the window stays up.
    if (record.contains("id")) {
        if (const auto added = addRemoteTab(record); !added)
            qCWarning(lcRemoteTabs).noquote() << "The window's first session did not open: " + added.error();
    }
    updateRemoteCount();
    m_controller->onRemoved = [this](int, const QString &peerId) { onRemoved(peerId); };

    m_closeTimer = m_timers->make();
    // A camera window's tabs show nothing that changes by the second.
    if (isCamera()) return;
    // Each tick raises the shared counter by one and then polls every session's recording state,
    // so a recording change shows up at most about one tick late.
    m_tick = m_timers->make();
    m_tick->start(kTickMs, true, [this] {
        m_secondTick.setValue(m_secondTick.value() + 1);
        syncRecordingStates();
    });
}

RemoteTabPage::~RemoteTabPage() {
    // The workspace reads the layout and the tab controller, members that go before the
    // child widgets do.
    delete m_workspace;
    // Cleared before the split controls go, because the function they were given returns this
    // pointer and would otherwise hand them a deleted workspace.
    m_workspace = nullptr;
    delete m_split;
    m_split = nullptr;
    // In a remote window this pointed into the workspace just deleted. A camera window's page host
    // is a child widget and is left to Qt.
    m_pages = nullptr;
    // QPointers to this page stay set until the base class destructor runs, so they would not yet
    // stop a timer callback here. Dropping the timers and the deferred steps now does.
    m_tick.reset();
    m_closeTimer.reset();
    m_later.clear();
    m_logAnalyses->disposeAll();
    // The entry is removed only while it is still this window's own object; one put there by
    // somebody else stays.
    if (registry().share<RemoteLogAnalyses>() == m_logAnalyses) registry().remove<RemoteLogAnalyses>();
}

// Publishes the number of tabs to the shared state, if that exists. Runs after construction, after
// each removal and after each call that handleMethod() treats as a change.
int RemoteTabPage::updateRemoteCount() {
    const int count = m_controller->length();
    if (auto remotes = RemoteCountState::find(registry())) (*remotes)->setValue(count);
    return count;
}

// Null when the key has no tab or the tab holds another kind of widget. Camera pages are found
// too, since ViewCameraPage is a RemotePage.
RemotePage *RemoteTabPage::pageOf(const QString &peerId) const {
    return dynamic_cast<RemotePage *>(m_controller->pageByKey(peerId));
}

void RemoteTabPage::followPages() {
    // A remote window's workspace follows the tabs itself.
    if (!m_pages || m_workspace) return;
    const DesktopTabState &state = m_controller->state().value();
    QList<std::pair<QString, QWidget *>> pages;
    for (const TabInfo &tab : state.tabs) pages.append({tab.key, tab.page.get()});
    // The pages go in before the key, so that the key chosen below names a page the host already
    // has. An index outside the list, as in an empty window, selects nothing.
    m_pages->setPages(pages);
    // While split, the panes show the pages; alone, the selected tab's page fills the view.
    std::optional<QString> selected;
    if (!m_layout.isSplit() && state.selected >= 0 && state.selected < state.tabs.size())
        selected = state.tabs[state.selected].key;
    m_pages->setSelectedKey(selected);
}

// Reads and checks the record completely before it creates anything, so an error leaves the tabs
// and the registry as they were. A peer that already has a tab counts as success once its tab is
// selected, and the rest of its record is not read.
std::expected<void, QString> RemoteTabPage::addRemoteTab(const Json &record) {
    const auto id = member<QString>(record, "id");
    if (!id) return std::unexpected(id.error());
    if (!*id || (*id)->isEmpty()) return std::unexpected(QStringLiteral("\"id\" is missing"));
    const QString peerId = **id;
    // A peer with a tab keeps its page: a second page would reset the live session's
    // shared states and start a second session.
    if (m_controller->pageByKey(peerId)) {
        m_controller->jumpToByKey(peerId, false);
        return {};
    }
    RemotePageArgs args;
    args.peerId = peerId;
    const auto sessionId = member<QString>(record, "session_id");
    if (!sessionId) return std::unexpected(sessionId.error());
    if (*sessionId) {
        // QUuid::fromString() reports unreadable text only by returning a null UUID, hence the
        // test. An absent "session_id" leaves the argument unset.
        const QUuid uuid = QUuid::fromString(**sessionId);
        if (uuid.isNull()) return std::unexpected(QStringLiteral("\"session_id\" is not a UUID"));
        args.sessionId = uuid;
    }
    const auto tabWindowId = member<qint64>(record, "tab_window_id");
    const auto display = member<int>(record, "display");
    const auto displays = displaysOf(record);
    const auto password = member<QString>(record, "password");
    // A camera session takes the connection token where a remote one takes the switch token.
    const auto switchUuid = member<QString>(record, isCamera() ? "connToken" : "switch_uuid");
    const auto forceRelay = member<bool>(record, "forceRelay");
    const auto shared = member<bool>(record, "isSharedPassword");
    // Gathers the results in one pass and reports the first error in this order: with both
    // "display" and "password" of a wrong kind, only "display" is named. The pointers refer to the
    // named results above, which outlive the loop.
    for (const auto *error : {tabWindowId ? nullptr : &tabWindowId.error(), display ? nullptr : &display.error(),
                              displays ? nullptr : &displays.error(), password ? nullptr : &password.error(),
                              switchUuid ? nullptr : &switchUuid.error(), forceRelay ? nullptr : &forceRelay.error(),
                              shared ? nullptr : &shared.error()})
        if (error) return std::unexpected(*error);
    args.tabWindowId = *tabWindowId;
    args.display = *display;
    args.displays = *displays;
    args.password = *password;
    (isCamera() ? args.connToken : args.switchUuid) = *switchUuid;
    args.forceRelay = *forceRelay;
    args.isSharedPassword = *shared;
    args.isWorkspaceVisible = [this] { return !m_layout.isSplit(); };
    // The session may become ready long after this call, so the page is guarded. In a camera
    // window there is no workspace to tell.
    args.onSessionReady = [self = QPointer<RemoteTabPage>(this)] {
        if (self && self->m_workspace) self->m_workspace->sessionsChanged();
    };
    args.tabController = m_controller.get();
    // Created before the page, so the state is there when the page is built; onRemoved() is its
    // counterpart and removes it.
    ConnectionTypeState::init(registry(), peerId);
    RemotePage *page = isCamera() ? new ViewCameraPage(std::move(args), m_deps.sessionContext())
                                  : new RemotePage(std::move(args), m_deps.sessionContext());
    const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    // The tab's own close action goes through closeTab(), where the dialog can still stop it.
    // Calling closeBy() directly would remove the tab without asking.
    m_controller->add(TabInfo{peerId, peerId, icon, icon, true, [this, peerId] {
                                  auto closing = closeTab(peerId);
                                  Q_UNUSED(closing);
                              },
                              {}, makeTabPage(page)});
    return {};
}

QMenu *RemoteTabPage::tabMenu(const QString &peerId, QWidget *parent) {
    return buildRemoteTabMenu(*m_shared, m_menuDeps, peerId, parent);
}

// The id is taken by value because the coroutine may go on after the caller's string is gone.
// Without a dialog window the tab closes with no question asked.
QCoro::Task<> RemoteTabPage::closeTab(QString peerId) {
    QPointer<RemoteTabPage> self(this);
    if (SessionDialogWindow *window = m_deps.hooks.dialogWindow) {
        // A share of the controller is held across the wait: the dialog works with a reference to
        // it, and the page that owns it may be destroyed while the dialog is open.
        const std::shared_ptr<DesktopTabController> controller = m_controller;
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*window, peerId, *controller);
        if (!self || cancelled) co_return;
    }
    m_controller->closeBy(peerId);
}

QCoro::Task<bool> RemoteTabPage::handleWindowCloseButton() {
    return closeAllTabsAfterAsking(this, m_controller, m_deps.hooks.dialogWindow, m_deps.dialogs, m_deps.core);
}

void RemoteTabPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Taken out on the first show, so that hiding and showing the window again does not force it
    // back to full screen.
    const auto screen = std::exchange(m_startScreen, std::nullopt);
    if (screen && m_deps.hooks.tryMoveToScreenAndSetFullscreen) m_deps.hooks.tryMoveToScreenAndSetFullscreen(screen);
}

void RemoteTabPage::onSelected(const QString &peerId) {
    if (RemotePage *page = pageOf(peerId); page && findSession(registry(), peerId)) {
        // The lambda captures nothing and takes its data as parameters: those are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the first wait.
        // The dropped task does not cancel the work, which runs on by itself. closeAttempt() and
        // schedulePlacement() use the same form.
        auto current = [](bridge::HarbinetImpl &core, QUuid sessionId) -> QCoro::Task<> {
            const auto set = co_await core.setCurSessionId(sessionId);
            if (!set) qCWarning(lcRemoteTabs).noquote() << "set_cur_session_id failed: " + set.error().toString();
        }(page->ffi().context().hub->ffiBind(), page->ffi().sessionId());
        Q_UNUSED(current);
    }
    if (m_deps.setTitle && m_deps.windowTitle) m_deps.setTitle(m_deps.windowTitle(peerId));
    // Showing the tab counts as having read its chat.
    if (auto unread = UnreadChatCountState::find(registry(), peerId)) (*unread)->setValue(0);
    if (m_workspace) m_workspace->onTabSelected(peerId);
}

void RemoteTabPage::onRemoved(const QString &peerId) {
    m_logAnalyses->dispose(peerId);
    m_connectedSince.erase(peerId);
    // The removed tab is no longer counted here, so zero means it was the last one. The loop
    // returns at its first wait, and the clean-up below still runs.
    if (m_controller->length() == 0) startCloseLoop();
    ConnectionTypeState::remove(registry(), peerId);
    updateRemoteCount();
}

void RemoteTabPage::startCloseLoop() {
    // Each time the window runs empty, the loop starts with its full number of attempts again.
    m_closeAttempts = 0;
    closeAttempt();
}

// One attempt of the close loop: a tab added meanwhile, or the window hidden at last,
// ends it; else the host is asked again to close the window, 100 ms later once more.
void RemoteTabPage::closeAttempt() {
    if (m_closeAttempts >= kCloseAttempts || m_controller->length() > 0) return;
    ++m_closeAttempts;
    // The hooks are passed as a copy, so the functions being awaited stay alive even if the page
    // and its m_deps are destroyed during the wait.
    auto attempt = [](QPointer<RemoteTabPage> self, RemoteWindowHooks hooks) -> QCoro::Task<> {
        if (hooks.isHidden) {
            const auto hidden = co_await hooks.isHidden();
            // A failed query counts as not hidden, so the host is still asked to close.
            if (!self || (hidden && *hidden)) co_return;
        }
        if (hooks.close) co_await hooks.close();
        if (!self) co_return;
        // A single shot that leads back to closeAttempt(), where the limit and the tab count are
        // checked afresh; a session opened in these milliseconds thus keeps the window.
        self->m_closeTimer->start(kCloseRetryMs, false, [self] {
            if (self) self->closeAttempt();
        });
    }(QPointer<RemoteTabPage>(this), m_deps.hooks);
    Q_UNUSED(attempt);
}

void RemoteTabPage::syncRecordingStates() {
    for (const TabInfo &tab : m_controller->state().value().tabs) {
        FFI *ffi = findSession(registry(), tab.key);
        if (!ffi) continue;
        const auto recording = ffi->context().hub->ffiBind().sessionGetIsRecording(ffi->sessionId());
        // A failed query leaves the last known status in place.
        if (recording) ffi->recordingModel().updateStatus(*recording);
    }
}

// Runs a step once after the delay. Several steps can be waiting together, so each has its own
// timer in m_later; spent ones are swept out on the next call, and those still waiting go with the
// page.
void RemoteTabPage::later(int ms, std::function<void()> step) {
    std::erase_if(m_later, [](const std::unique_ptr<UiTimer> &timer) { return !timer->isActive(); });
    m_later.push_back(m_timers->make());
    m_later.back()->start(ms, false, [self = QPointer<RemoteTabPage>(this), step = std::move(step)] {
        if (self) step();
    });
}

// Differs from methodNames() in the name of the call that opens a session and in having no pane
// drag or log analysis calls. Neither list is consulted by handleMethod(): a name added here
// without a branch there or below gets the empty answer, as disable_grab_keyboard does.
QStringList RemoteTabPage::cameraMethodNames() {
    return {QStringLiteral("new_view_camera"),        QStringLiteral("disable_grab_keyboard"),
            QStringLiteral("onDestroy"),              QStringLiteral("rebuild"),
            QStringLiteral("active_session"),         QStringLiteral("active_display_session"),
            QStringLiteral("get_remote_list"),        QStringLiteral("get_session_id_list"),
            QStringLiteral("get_cached_session_data"), QStringLiteral("remote_window_coords"),
            QStringLiteral("set_fullscreen")};
}

QStringList RemoteTabPage::methodNames() {
    return {QStringLiteral("velto.paneDrag.supported"), QStringLiteral("velto.paneDrag.validate"),
            QStringLiteral("velto.paneDrag.probe"),     QStringLiteral("velto.paneDrag.drop"),
            QStringLiteral("velto.paneDrag.clear"),     QStringLiteral("logAnalysis.command"),
            QStringLiteral("new_remote_desktop"),       QStringLiteral("disable_grab_keyboard"),
            QStringLiteral("onDestroy"),                QStringLiteral("rebuild"),
            QStringLiteral("active_session"),           QStringLiteral("active_display_session"),
            QStringLiteral("get_remote_list"),          QStringLiteral("get_session_id_list"),
            QStringLiteral("get_cached_session_data"),  QStringLiteral("remote_window_coords"),
            QStringLiteral("set_fullscreen")};
}

QCoro::Task<HostResult<HostJson>> RemoteTabPage::handleMethod(WindowMethodCall call) {
    // Refers into call, so it must not be read once call has been moved on to handleChange().
    const QString &method = call.method;
    // Pane drags between windows are not offered by this window: their fixed answers. An
    // offered pane is read and refused.
    if (method == QLatin1String("velto.paneDrag.drop")) co_return HostJson{receiveWindowPane(decodeArgument(call.argument))};
    if (method == QLatin1String("velto.paneDrag.supported") || method == QLatin1String("velto.paneDrag.validate"))
        co_return HostJson{false};
    // Catches the remaining pane drag names, such as probe and clear. It has to stay below the
    // exact matches, or drop, supported and validate would get this empty answer too.
    if (method.startsWith(QLatin1String("velto.paneDrag."))) co_return HostJson{};
    // Commands of a result window come often and are not logged.
    if (method == QLatin1String("logAnalysis.command"))
        co_return HostJson{m_logAnalyses->handleCommand(call.argument, call.fromWindowId)};
    // The arguments may carry the password and the connection token: never logged.
    qCDebug(lcRemoteTabs).noquote() << QStringLiteral("%1 call %2 with args %3 from window %4")
                                           .arg(isCamera() ? QStringLiteral("[View Camera Page]") : QStringLiteral("[Remote Page]"))
                                           .arg(method, QString::fromStdString(redactJson(call.argument).dump()))
                                           .arg(call.fromWindowId);
    // The lookups answer at once; every other call leaves the remote count up to date.
    for (const char *lookup : {"active_session", "active_display_session", "get_remote_list", "get_session_id_list"})
        if (method == QLatin1String(lookup)) co_return answerLookup(call);
    // The change may wait, and the page can be destroyed in that time; the answer is held locally
    // and returned either way, but the count is touched only if the page still exists.
    QPointer<RemoteTabPage> self(this);
    auto answer = co_await handleChange(std::move(call));
    if (self) updateRemoteCount();
    co_return answer;
}

HostJson RemoteTabPage::answerLookup(const WindowMethodCall &call) {
    const QString &method = call.method;
    if (method == QLatin1String("active_session") || method == QLatin1String("active_display_session")) {
        bool selected = false;
        if (method == QLatin1String("active_session")) {
            // Here the argument is the bare peer id, while active_display_session takes a record
            // with "id" and "display".
            selected = m_controller->jumpToByKey(argumentText(call.argument));
        } else {
            const Json argument = decodeArgument(call.argument);
            // An unreadable record, or one lacking either member, is answered with false and not
            // with an error.
            if (argument.is_object()) {
                const auto id = member<QString>(argument, "id");
                const auto display = member<int>(argument, "display");
                if (id && *id && display && *display)
                    selected = m_controller->jumpToByKeyAndDisplay(**id, **display, isCamera());
            }
        }
        // The window comes forward only if a tab was actually found, so a caller can ask several
        // windows without raising the wrong one.
        if (selected && m_deps.bringToFront) m_deps.bringToFront();
        return HostJson{selected};
    }
    if (method == QLatin1String("get_remote_list")) {
        QStringList keys;
        for (const TabInfo &tab : m_controller->state().value().tabs) keys.append(tab.key);
        // Peers a and b give "a,b"; a window without tabs gives empty text.
        return HostJson{keys.join(QLatin1Char(',')).toStdString()};
    }
    // What remains is get_session_id_list: "peer,session" pairs joined by semicolons, as in
    // "a,<uuid>;b,<uuid>". A tab without a remote page keeps its entry with nothing after the
    // comma.
    QStringList entries;
    for (const TabInfo &tab : m_controller->state().value().tabs) {
        const RemotePage *page = pageOf(tab.key);
        const QString sessionId = page ? page->ffi().sessionId().toString(QUuid::WithoutBraces) : QString();
        entries.append(tab.key + QLatin1Char(',') + sessionId);
    }
    return HostJson{entries.join(QLatin1Char(';')).toStdString()};
}

QCoro::Task<HostResult<HostJson>> RemoteTabPage::handleChange(WindowMethodCall call) {
    const QString &method = call.method;
    // Each kind accepts only its own name; the other kind's falls through to the empty answer at
    // the end.
    if (method == QLatin1String(isCamera() ? "new_view_camera" : "new_remote_desktop"))
        co_return co_await newRemoteDesktop(std::move(call));
    if (method == QLatin1String("onDestroy")) {
        // Every page closes its session as it goes; the window is closing anyway, so no
        // removal runs and no close loop starts.
        m_controller->clear();
        co_return HostJson{};
    }
    if (method == QLatin1String("rebuild")) {
        if (m_deps.hooks.rebuild) m_deps.hooks.rebuild();
        co_return HostJson{};
    }
    if (method == QLatin1String("set_fullscreen")) {
        // Only the exact text "true" turns full screen on; any other argument turns it off.
        m_deps.state.setFullscreen(argumentText(call.argument) == QLatin1String("true"));
        co_return HostJson{};
    }
    if (method == QLatin1String("get_cached_session_data")) {
        const Json argument = decodeArgument(call.argument);
        if (!argument.is_object()) co_return std::unexpected(method + QStringLiteral(": the argument is not a record"));
        // Checked before anything is touched, so a "close" of the wrong kind is an error and the
        // session stays open, instead of being read as false.
        const auto close = member<bool>(argument, "close");
        if (!close) co_return std::unexpected(method + QStringLiteral(": ") + close.error());
        co_return cachedSessionData(argument);
    }
    if (method == QLatin1String("remote_window_coords")) co_return co_await remoteWindowCoords();
    co_return HostJson{};
}

QCoro::Task<HostResult<HostJson>> RemoteTabPage::newRemoteDesktop(WindowMethodCall call) {
    const QString method = call.method;
    const Json record = decodeArgument(call.argument);
    if (!record.is_object()) co_return std::unexpected(method + QStringLiteral(": the argument is not a record"));
    const auto id = member<QString>(record, "id");
    const auto display = member<int>(record, "display");
    if (!id) co_return std::unexpected(method + QStringLiteral(": ") + id.error());
    if (!display) co_return std::unexpected(method + QStringLiteral(": ") + display.error());
    // A missing id passes on as empty text and is refused by addRemoteTab() below, whereas an id
    // of the wrong kind has already ended the call before the workspace was prepared.
    const QString peerId = id->value_or(QString());
    const std::optional<ScreenRect> screen = parseParamScreenRect(record);
    // Counted before the tab is added, because the frame step runs later: with two tabs open it
    // receives 2, even if three exist by then.
    const int tabsBefore = m_controller->length();
    prepareForNewConnection(peerId, *display);
    // The camera window schedules its frame step before it reads the rest of the call, so
    // that step runs even for a call refused below; a refused remote-desktop call places
    // nothing.
    if (isCamera()) schedulePlacement(peerId, tabsBefore, *display, screen);
    if (const auto added = addRemoteTab(record); !added) co_return std::unexpected(method + QStringLiteral(": ") + added.error());
    if (!isCamera()) schedulePlacement(peerId, tabsBefore, *display, screen);
    co_return HostJson{};
}

// After the call has answered: out of full screen, the new session's frame, then the
// window to the front.
void RemoteTabPage::schedulePlacement(const QString &peerId, int tabsBefore, std::optional<int> display,
                                      std::optional<ScreenRect> screen) {
    // A delay of zero puts the step off until control is back in the event loop, after the current
    // code has run.
    later(0, [this, peerId, tabsBefore, display, screen] {
        auto placing = [](QPointer<RemoteTabPage> self, QString peer, int before, std::optional<int> shown,
                          std::optional<ScreenRect> rect) -> QCoro::Task<> {
            if (self->m_deps.state.fullscreen().value()) {
                // The window leaves full screen first and the state follows, so the frame set
                // below applies to a window that is no longer full screen.
                co_await self->m_deps.window.leaveFullScreen();
                if (!self) co_return;
                self->m_deps.state.setFullscreen(false, false);
            }
            if (self->m_deps.hooks.setNewConnectWindowFrame) {
                co_await self->m_deps.hooks.setNewConnectWindowFrame(peer, before, shown, rect);
                if (!self) co_return;
            }
            // Deferred once more, so raising the window comes after the frame hook has finished.
            self->later(0, [self] {
                if (self && self->m_deps.bringToFront) self->m_deps.bringToFront();
            });
        }(QPointer<RemoteTabPage>(this), peerId, tabsBefore, display, screen);
        Q_UNUSED(placing);
    });
}

void RemoteTabPage::prepareForNewConnection(const QString &peerId, std::optional<int> display) {
    if (m_workspace) m_workspace->prepareForNewConnection(peerId, display);
}

// Collects the frame, canvas, cursor and display area of the one page in view. Whenever a piece is
// missing, as while split, with no tab selected or without a session, the answer is empty and not
// an error.
QCoro::Task<HostJson> RemoteTabPage::remoteWindowCoords() {
    if (m_layout.isSplit()) co_return HostJson{};
    const DesktopTabState &state = m_controller->state().value();
    if (state.selected < 0 || state.selected >= state.tabs.size()) co_return HostJson{};
    const QString peerId = state.tabs[state.selected].key;
    if (!pageOf(peerId)) co_return HostJson{};
    FFI *ffi = findSession(registry(), peerId);
    if (!ffi) co_return HostJson{};
    const std::optional<QRect> displays = ffi->ffiModel().displaysRect();
    auto *canvas = dynamic_cast<RemoteCanvasModel *>(&ffi->canvasModel());
    auto *cursor = dynamic_cast<RemoteCursorModel *>(&ffi->cursorModel());
    if (!displays || !canvas || !cursor || !m_deps.hooks.frame) co_return HostJson{};
    QPointer<RemoteTabPage> self(this);
    // The session is guarded apart from the page, since its tab can close during the wait while
    // the window lives on.
    QPointer<FFI> bundle(ffi);
    const auto frame = co_await m_deps.hooks.frame();
    if (!self || !bundle) co_return HostJson{};
    // Two cases are told apart: a failed call is logged, while a call that succeeds without a
    // frame is answered quietly.
    if (!frame) {
        qCDebug(lcRemoteTabs).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(m_deps.windowId);
        co_return HostJson{};
    }
    if (!*frame) co_return HostJson{};
    // The models are the bundle's: checked again after the wait.
    canvas = dynamic_cast<RemoteCanvasModel *>(&bundle->canvasModel());
    cursor = dynamic_cast<RemoteCursorModel *>(&bundle->cursorModel());
    if (!canvas || !cursor) co_return HostJson{};
    // Has to come before the cursor's coordinates are read in the next statement, so that they
    // include this move.
    cursor->moveLocal();
    const RemoteWindowCoords coords{**frame, CanvasCoords::fromCanvasModel(*canvas), CursorCoords::fromCursorModel(*cursor),
                                    QRectF(*displays)};
    // The answer is the record as JSON text, not as a nested object.
    co_return HostJson{coords.toJson().dump()};
}

HostJson RemoteTabPage::cachedSessionData(const Json &argument) {
    const auto id = member<QString>(argument, "id");
    // A missing or unreadable id becomes empty text, and the lookup that follows then answers it
    // like an unknown peer.
    const QString peerId = id && *id ? **id : QString();
    RemotePage *page = pageOf(peerId);
    if (!page) {
        qCDebug(lcRemoteTabs).noquote() << "Failed to get cached session data: no tab of " + peerId;
        return HostJson{};
    }
    // Copied out first, because closing the tab below may take the page and its models with it.
    const QString data = page->ffi().ffiModel().cachedPeerData().toString();
    const auto close = argument.find("close");
    if (close != argument.end() && close->is_boolean() && close->get<bool>()) {
        // The receiving window carries the session on: this page must not close it.
        // The session streams one display again, as the receiving window will show it.
        if (m_workspace) m_workspace->prepareForWindowTransfer(peerId);
        // The flag must be set before closeBy(), since it has to be in place when the page goes.
        CloseSessionOnDispose::of(registry(), isCamera() ? CloseSessionOnDispose::Page::viewCamera
                                                         : CloseSessionOnDispose::Page::remote)
            .set(peerId, false);
        // Goes straight to the controller, not through closeTab(), so no dialog can hold up the
        // transfer. If this was the last tab, onRemoved() starts closing the window.
        m_controller->closeBy(peerId);
    }
    return HostJson{data.toStdString()};
}
