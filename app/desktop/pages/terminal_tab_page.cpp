/*
 * Opens, restores, switches and closes the terminal tabs of one window. Every way of opening a tab
 * ends in createTerminalTab, which joins peer and terminal number into a key such as 123_2; code
 * that later needs the peer or the number reads it back out of that key. Tabs opened without a
 * number take one from m_nextTerminalId, a counter shared by the whole window and not kept per
 * peer. Closing and restoring are coroutines that wait on dialogs, sessions or timers, so they
 * check after each wait that the window still exists.
 */
#include "app/desktop/pages/terminal_tab_page.h"

#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/translation.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/utils/json_depth.h"
#include "app/utils/ui_timer.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <QToolButton>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcTerminalWindow, "app.terminal")

using Json = nlohmann::ordered_json;

// These three names serve both methodNames and handleMethod, so the text a call is compared with
// is the text that was announced.
const QString kNewTerminal = QStringLiteral("new_terminal");
const QString kActiveSession = QStringLiteral("active_session");
const QString kRestore = QStringLiteral("restore_terminal_sessions");
const QString kPersistent = QStringLiteral("terminal-persistent");

// The value is read as 64 bits before it is narrowed, so a number past int's range is refused
// rather than cut. 7 gives 7; 0, -3, 2.5, the text "7" and a missing member give nullopt, and
// addFromRecord then picks a number itself.
std::optional<int> idOf(const Json &record, const char *member) {
    const auto it = record.find(member);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<int64_t>();
    if (value < 1 || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

// Command is macOS's Command key, which Qt gives there as Control; elsewhere the Meta
// (Super) key stands in, so that Control+T and Control+W reach the shell.
constexpr Qt::KeyboardModifier kCommand =
#ifdef Q_OS_MACOS
    Qt::ControlModifier;
#else
    Qt::MetaModifier;
#endif

QIcon terminalIcon(const QStyle &style, bool selected) {
    const QIcon icon = style.standardIcon(QStyle::SP_ComputerIcon);
    return selected ? icon : SessionTabWindow::outlinedIcon(icon);
}

// The guarded pointer is taken by value because the menu entry can be triggered after its session
// is gone; then nothing happens. The call flips the option rather than setting a given state, and
// a failure is only logged.
QCoro::Task<> toggleOption(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    const auto toggled = co_await bundle->context().hub->ffiBind().sessionToggleOption(bundle->sessionId(), kPersistent);
    if (!toggled) qCWarning(lcTerminalWindow).noquote() << "session_toggle_option failed: " + toggled.error().toString();
}

}  // namespace

TerminalTabPage::TerminalTabPage(const Json &record, TerminalTabDeps deps, QWidget *parent)
    : SessionTabWindow(DesktopTabType::terminal, record, deps.windowId, std::move(deps), parent) {
    setObjectName(QStringLiteral("DesktopTerminalScreen"));
    DesktopTabOptions options;
    options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    options.tabMenuBuilder = [this](const QString &key, QWidget *parent) { return tabMenu(key, parent); };
    options.tail = makeActionIcon(QStringLiteral("New tab"), style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                                  [this] { addNewTerminalForCurrentPeer(); });
    // This has to come before the options are moved into makeTabBar.
    options.tail->setObjectName(QStringLiteral("newTerminalTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(makeTabBar(std::move(options)));
    addFromRecord(record);
}

TerminalTabPage::~TerminalTabPage() {
    // The pages release their sessions while the window's registry is still there.
    m_controller->clear();
}

// The last two are not compared in handleMethod: they go on to handleWindowLifeMethod, as does a
// name outside this list.
QStringList TerminalTabPage::methodNames() {
    return {kNewTerminal, kActiveSession, kRestore, QStringLiteral("onDestroy"), QStringLiteral("rebuild")};
}

// Null for a key without a page and for a page of another type.
TerminalPage *TerminalTabPage::pageOf(const QString &key) const { return dynamic_cast<TerminalPage *>(m_controller->pageByKey(key)); }

// A peer whose stored option reads Office gives "Office #2"; if the option is missing or empty,
// the ID stands in, as in "123 #2".
QString TerminalTabPage::labelOf(const QString &peerId, int terminalId) const {
    const auto alias = m_deps.core.mainGetPeerOptionSync(peerId);
    const QString name = alias && !alias->isEmpty() ? *alias : peerId;
    return name + QStringLiteral(" #") + QString::number(terminalId);
}

// Key, label, icons and close action are set in every case, a page only for a key the controller
// does not have yet. The form peer, underscore, number is relied on by addNewTerminal, closeTab,
// tabMenu and the active_session call, so it cannot be changed here alone.
TabInfo TerminalTabPage::createTerminalTab(std::optional<QString> connToken, std::optional<bool> forceRelay,
                                           std::optional<bool> isSharedPassword, std::optional<QString> password,
                                           const QString &peerId, int terminalId) {
    const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
    TabInfo tab{key, labelOf(peerId, terminalId), terminalIcon(*style(), true), terminalIcon(*style(), false), true, {}, {}, nullptr};
    // The handler keeps its own copy of the key and closeTab takes another, as the closing goes on
    // after this task object is dropped.
    tab.onTabCloseButton = [this, key] {
        auto closing = closeTab(key);
        Q_UNUSED(closing);
    };
    // A tab whose key is there already is only selected: no second page, no second session reference.
    if (m_controller->pageByKey(key)) return tab;
    TerminalPageArgs args;
    args.id = peerId;
    args.password = std::move(password);
    args.isSharedPassword = isSharedPassword;
    args.forceRelay = forceRelay;
    args.connToken = std::move(connToken);
    args.terminalId = terminalId;
    args.tabController = m_controller.get();
    // The window gets to see a key before the terminal does; without this its shortcuts would be
    // typed into the shell.
    args.keyFilter = [this](const QKeyEvent &event) { return handleKeyEvent(event); };
    tab.page = makeTabPage(new TerminalPage(std::move(args), m_deps.sessionContext()));
    return tab;
}

// Serves the record the window is made with as well as later new_terminal calls. A record without
// an ID opens nothing.
void TerminalTabPage::addFromRecord(const Json &record) {
    const auto id = textOf(record, "id");
    if (!id || id->isEmpty()) return;
    // A window without a tab starts afresh, as a new one would: its first terminal is the
    // peer's terminal 1, which a kept shell re-attaches to, not one more shell beside it.
    if (m_controller->length() == 0) m_nextTerminalId = 1;
    int terminalId = 0;
    // A usable number in the record is taken as it is. Otherwise the counter gives one and moves
    // on: at 3, this tab is terminal 3 and the counter becomes 4.
    if (const auto given = idOf(record, "terminalId")) terminalId = *given;
    else terminalId = m_nextTerminalId++;
    m_controller->add(createTerminalTab(textOf(record, "connToken"), flagOf(record, "forceRelay"), flagOf(record, "isSharedPassword"),
                                        textOf(record, "password"), *id, terminalId));
}

// Borrows the connection settings of a page the peer already has here, so that they need not be
// given again. Without such a tab there is nothing to borrow, and the call does nothing.
void TerminalTabPage::addNewTerminal(const QString &peerId, std::optional<int> terminalId) {
    // The underscore is part of the prefix, so that peer 12 does not pick up the tab 123_1.
    const QString prefix = peerId + QLatin1Char('_');
    const auto &tabs = m_controller->state().value().tabs;
    const auto first = std::ranges::find_if(tabs, [&](const TabInfo &tab) { return tab.key.startsWith(prefix); });
    if (first == tabs.end()) return;
    auto *page = dynamic_cast<TerminalPage *>(first->page.get());
    if (!page) return;
    int id = 0;
    if (terminalId) {
        id = *terminalId;
        // Keeps the counter past every number opened here: with the counter at 1, opening 2 and
        // then 5 leaves it at 6, and a later 3 does not move it back.
        if (id >= m_nextTerminalId) m_nextTerminalId = id + 1;
    } else {
        id = m_nextTerminalId++;
    }
    const TerminalPageArgs &from = page->args();
    m_controller->add(createTerminalTab(from.connToken, from.forceRelay, from.isSharedPassword, from.password, peerId, id));
}

void TerminalTabPage::addNewTerminalForCurrentPeer(std::optional<int> terminalId) {
    const DesktopTabState &state = m_controller->state().value();
    if (state.selected < 0 || state.selected >= state.tabs.size()) return;
    const QStringList parts = state.tabs[state.selected].key.split(QLatin1Char('_'));
    if (parts.size() > 1) addNewTerminal(parts.front(), terminalId);
}

QCoro::Task<HostResult<HostJson>> TerminalTabPage::handleMethod(WindowMethodCall call) {
    // The argument of a new terminal carries its connection settings: never logged.
    const QString argument = call.method == kNewTerminal ? QString() : QString::fromStdString(call.argument.dump());
    qCDebug(lcTerminalWindow).noquote() << "[Remote Terminal] call " + call.method + " with args " + argument + " from window " +
                                               QString::number(call.fromWindowId);
    if (call.method == kNewTerminal) {
        const Json record = decodeArgument(call.argument);
        // The window is raised before the record is checked, so also for one that is no object.
        if (m_deps.bringToFront) m_deps.bringToFront();
        if (record.is_object()) addFromRecord(record);
        co_return HostJson{};
    }
    if (call.method == kActiveSession) {
        // An argument that is not text gives an empty peer, which is answered with false and
        // raises nothing.
        const QString peer = call.argument.is_string() ? QString::fromStdString(call.argument.get<std::string>()) : QString();
        const DesktopTabState &state = m_controller->state().value();
        // The whole ID: a peer whose ID begins another's is another peer.
        const bool active = !peer.isEmpty() && state.selected >= 0 && state.selected < state.tabs.size() &&
                            state.tabs[state.selected].key.startsWith(peer + QLatin1Char('_'));
        if (active && m_deps.bringToFront) m_deps.bringToFront();
        co_return HostJson{Json(active)};
    }
    if (call.method == kRestore) {
        // The call may bring JSON as text or as a value; both become text here, since
        // restoreSessions does the parsing.
        const QString text = call.argument.is_string() ? QString::fromStdString(call.argument.get<std::string>())
                                                       : QString::fromStdString(call.argument.dump());
        // Not awaited: the caller gets its answer while further terminals are still being opened,
        // and the coroutine runs on without its task object.
        auto restoring = restoreSessions(text);
        Q_UNUSED(restoring);
        co_return HostJson{};
    }
    handleWindowLifeMethod(call.method);
    co_return HostJson{};
}

QCoro::Task<> TerminalTabPage::restoreSessions(QString argument) {
    const Json decoded = parseBoundedJsonOrDiscarded<Json>(argument.toStdString());
    if (decoded.is_discarded() || !decoded.is_object()) {
        qCWarning(lcTerminalWindow).noquote() << "Error parsing JSON arguments in _restoreSessions: " + argument;
        co_return;
    }
    std::vector<int> ids;
    if (const auto list = decoded.find("persistent_sessions"); list != decoded.end() && list->is_array())
        for (const auto &member : *list)
            if (member.is_number_integer() && member.get<int64_t>() >= 1 && member.get<int64_t>() <= std::numeric_limits<int>::max())
                ids.push_back(member.get<int>());
    // Opens from the lowest number up. The list [5, 2, 0, 2] becomes 2, 2, 5: the 0 was left out
    // above, and the second 2 makes no second page because its key exists by then.
    std::ranges::sort(ids);
    // The peer whose terminals these are; without one, the selected tab's.
    const std::optional<QString> peer = textOf(decoded, "id");
    const QPointer<TerminalTabPage> self(this);
    UiTimers *timers = m_deps.sessionContext ? m_deps.sessionContext().timers : nullptr;
    // Stands in when the session context offers no timers. The coroutine owns it, so it lasts
    // through every pause.
    std::unique_ptr<QtUiTimers> own;
    if (!timers) {
        own = std::make_unique<QtUiTimers>();
        timers = own.get();
    }
    for (const int id : ids) {
        if (!self) co_return;
        if (peer) addNewTerminal(*peer, id);
        else addNewTerminalForCurrentPeer(id);
        // Spaces the terminals out: three numbers open at about 0, 300 and 600 ms. The window can
        // be deleted during the pause, hence the new check before it is touched again.
        if (!co_await delay(*timers, kRestoreStepMs) || !self) co_return;
    }
}

bool TerminalTabPage::handleKeyEvent(const QKeyEvent &event) {
    // Acting on the release too would run a shortcut twice.
    if (event.type() != QEvent::KeyPress) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool command = mods.testFlag(kCommand);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const int key = event.key();
    const DesktopTabState &state = m_controller->state().value();
    if (command && !shift && key == Qt::Key_T) {
        addNewTerminalForCurrentPeer();
        return true;
    }
    // With a single tab the key is not taken and goes on to the terminal, so this shortcut cannot
    // empty the window.
    if (command && !shift && key == Qt::Key_W && m_controller->length() > 1) {
        if (state.selected >= 0 && state.selected < state.tabs.size()) m_controller->closeBy(state.tabs[state.selected].key);
        return true;
    }
    // Taken at the first tab too, where there is nothing to jump to, so the shell does not get the
    // key just at the edge.
    if (mods.testFlag(Qt::AltModifier) && key == Qt::Key_Left) {
        if (state.selected > 0) m_controller->jumpTo(state.selected - 1);
        return true;
    }
    if (mods.testFlag(Qt::AltModifier) && key == Qt::Key_Right) {
        if (state.selected < m_controller->length() - 1) m_controller->jumpTo(state.selected + 1);
        return true;
    }
    if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
        // Command+3 gives index 2. With only two tabs the key is left to the terminal.
        const int index = key - Qt::Key_1;
        if (index >= m_controller->length()) return false;
        m_controller->jumpTo(index);
        return true;
    }
    return false;
}

void TerminalTabPage::keyPressEvent(QKeyEvent *event) {
    // A key no widget of the window took: the window's shortcuts still apply.
    if (handleKeyEvent(*event)) event->accept();
    else QWidget::keyPressEvent(event);
}

// Runs in a fixed order: the user may cancel first, then the terminal is ended through its model,
// and the tab goes last. The key is held by value because the tab that supplied it may disappear
// during a wait.
QCoro::Task<> TerminalTabPage::closeTab(QString key) {
    const QPointer<TerminalTabPage> self(this);
    // The dialog works on the controller while this coroutine waits, so a share is held here in
    // case the window is deleted meanwhile.
    const std::shared_ptr<DesktopTabController> controller = m_controller;
    if (SessionDialogWindow *window = m_deps.dialogWindow) {
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*window, key, *controller);
        if (!self || cancelled) co_return;
    }
    const QStringList parts = key.split(QLatin1Char('_'));
    if (parts.size() > 1) {
        bool numeric = false;
        // The key 123_2 gives terminal 2. If the last part is no number, the model is not looked
        // up and the tab is still closed.
        const int terminalId = parts.back().toInt(&numeric);
        const SessionContext context = m_deps.sessionContext ? m_deps.sessionContext() : SessionContext{};
        FFI *bundle = context.registry ? TerminalConnectionManager::getExistingConnection(*context.registry, parts.front()) : nullptr;
        if (bundle && numeric) {
            const auto &models = bundle->terminalModels();
            if (const auto it = models.find(terminalId); it != models.end()) {
                // A share of the model keeps it alive during the wait, even if the session drops
                // it from its map.
                const std::shared_ptr<TerminalModel> model = it->second;
                co_await model->closeTerminal();
                if (!self) co_return;
            }
        }
    }
    // Also reached without a live session or a known model; then only the tab is removed.
    m_controller->closeBy(key);
}

QMenu *TerminalTabPage::tabMenu(const QString &key, QWidget *parent) {
    const qsizetype cut = key.indexOf(QLatin1Char('_'));
    if (cut < 0) return nullptr;
    const QString peerId = key.left(cut);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("terminalTabMenu"));
    QAction *newTab = menu->addAction(translate(QStringLiteral("New tab")));
    // The peer's ID is copied into the handler, since the key is only a reference and the menu is
    // used after this method returns.
    connect(newTab, &QAction::triggered, this, [this, peerId] { addNewTerminal(peerId); });
    menu->addSeparator();
    QAction *keep = menu->addAction(translate(QStringLiteral("Keep terminal sessions on disconnect")));
    keep->setCheckable(true);
    const SessionContext context = m_deps.sessionContext ? m_deps.sessionContext() : SessionContext{};
    FFI *bundle = context.registry ? findSession(*context.registry, TerminalConnectionManager::registryTag(peerId)) : nullptr;
    if (!bundle) {
        // The session is gone: the switch can neither be read nor changed.
        keep->setEnabled(false);
        return menu;
    }
    // Read once, when the menu is built. A failed read shows the entry unchecked.
    const auto on = bundle->context().hub->ffiBind().sessionGetToggleOptionSync(bundle->sessionId(), kPersistent);
    keep->setChecked(on && *on);
    // The session can end while the menu is open; the guarded pointer then turns null and
    // toggleOption does nothing.
    const QPointer<FFI> guarded(bundle);
    connect(keep, &QAction::triggered, this, [guarded] {
        auto toggling = toggleOption(guarded);
        Q_UNUSED(toggling);
    });
    return menu;
}
