/*
 * Runs the tabs of a file-transfer window. The launch record and later "new_file_transfer" calls
 * both lead to addTab, which turns a JSON record into a FileManagerPage and hands it to the shared
 * tab controller under the peer's id. That id is then the key for finding the page, jumping to its
 * tab and closing it. A request for a peer that already has a tab goes to the open page instead of
 * making a second one. newFileTransfer and closeTab can outlast the window, so after their waits
 * they test a QPointer before they touch members.
 */
#include "app/desktop/pages/file_manager_tab_page.h"

#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/models/options.h"
#include "app/common/theme.h"
#include "app/common/widgets.h"
#include "app/desktop/pages/file_manager_icons.h"

#include <QFrame>
#include <QLoggingCategory>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcFileTransfer, "app.file_transfer")

using Json = nlohmann::ordered_json;

const QString kNewFileTransfer = QStringLiteral("new_file_transfer");

}  // namespace

// Without a "windowId" in its record the window's ID stays 0.
FileManagerTabPage::FileManagerTabPage(const Json &record, FileManagerTabDeps deps, QWidget *parent)
    : SessionTabWindow(DesktopTabType::fileTransfer, record, 0, std::move(deps), parent) {
    setObjectName(QStringLiteral("DesktopFileTransferScreen"));
    DesktopTabOptions options =
        sessionWindowTabOptions(m_deps.dialogs, m_deps.core, *m_controller, *style(), m_deps.bringMainWindowToFront);
    options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    // The tab bar on the card colour, framed by a 1-pixel line in the theme's border colour.
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("fileTransferFrame"));
    frame->setStyleSheet(QStringLiteral("#fileTransferFrame { border: 1px solid %1; background: palette(base); }")
                             .arg(MyTheme::color(this).windowBorder.name(QColor::HexArgb)));
    auto *framed = new QVBoxLayout(frame);
    framed->setContentsMargins(1, 1, 1, 1);
    framed->addWidget(makeTabBar(std::move(options), frame));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(workaroundWindowBorder(frame));
    // A record without a usable id adds nothing here, so the window then starts without a tab from
    // it.
    addTab(record);
}

FileManagerTabPage::~FileManagerTabPage() = default;

QStringList FileManagerTabPage::methodNames() { return {kNewFileTransfer, QStringLiteral("onDestroy"), QStringLiteral("rebuild")}; }

// Gives null when the page found is not a FileManagerPage; newFileTransfer takes null to mean that
// the peer still needs a tab.
FileManagerPage *FileManagerTabPage::pageOf(const QString &peerId) const {
    return dynamic_cast<FileManagerPage *>(m_controller->pageByKey(peerId));
}

void FileManagerTabPage::addTab(const Json &record) {
    const auto id = textOf(record, "id");
    // The id becomes the tab's key, so a record with a missing or empty one is dropped.
    if (!id || id->isEmpty()) return;
    FileManagerPageArgs args;
    args.id = *id;
    args.password = textOf(record, "password");
    args.isSharedPassword = flagOf(record, "isSharedPassword");
    args.forceRelay = flagOf(record, "forceRelay");
    args.connToken = textOf(record, "connToken");
    args.initialLocalDir = textOf(record, "initialLocalDir");
    args.initialRemoteDir = textOf(record, "initialRemoteDir");
    args.initialRemoteSelectedName = textOf(record, "initialRemoteSelectedName");
    args.tabController = m_controller.get();
    auto *page = new FileManagerPage(std::move(args), m_deps.sessionContext());
    const TabbarTheme &colours = MyTheme::tabbar(this);
    const QIcon selected = FileManagerIcons::icon(QStringLiteral("file_copy"), colours.selectedTabIcon, 16);
    const QIcon unselected = FileManagerIcons::icon(QStringLiteral("file_copy_outline"), colours.unselectedTabIcon, 16);
    // The close callback owns this copy, because the local id is gone by the time the tab is
    // closed.
    const QString peerId = *id;
    m_controller->add(TabInfo{peerId, peerId, selected, unselected, true, [this, peerId] {
                                  // A QCoro task starts at once and runs on after its handle is
                                  // dropped, so nobody has to await the close.
                                  auto closing = closeTab(peerId);
                                  Q_UNUSED(closing);
                              },
                              {}, makeTabPage(page)});
}

// A new transfer is awaited to its end, including the open page's own request, before the call is
// answered; other names go to the shared window handler.
QCoro::Task<HostResult<HostJson>> FileManagerTabPage::handleMethod(WindowMethodCall call) {
    // The argument of a new session carries its connection settings: never logged.
    const QString argument = call.method == kNewFileTransfer ? QString() : QString::fromStdString(call.argument.dump());
    qCDebug(lcFileTransfer).noquote() << "[FileTransfer] call " + call.method + " with args " + argument + " from window " +
                                             QString::number(call.fromWindowId) + " to " + QString::number(m_windowId);
    const QPointer<FileManagerTabPage> self(this);
    if (call.method == kNewFileTransfer) co_await newFileTransfer(decodeArgument(call.argument));
    else handleWindowLifeMethod(call.method);
    co_return HostJson{};
}

// The record is taken by value so that it lives in the coroutine's frame across the wait.
QCoro::Task<> FileManagerTabPage::newFileTransfer(Json record) {
    if (!record.is_object()) co_return;
    const auto id = textOf(record, "id");
    if (!id) co_return;
    const QPointer<FileManagerTabPage> self(this);
    if (m_deps.bringToFront) m_deps.bringToFront();
    if (FileManagerPage *page = pageOf(*id)) {
        co_await page->openExplorerTransferRequest(textOf(record, "initialLocalDir"), textOf(record, "initialRemoteDir"),
                                                   textOf(record, "initialRemoteSelectedName"));
        // The window may have closed during the wait, and m_controller would have gone with it.
        if (!self) co_return;
        m_controller->jumpToByKey(*id, false);
        co_return;
    }
    addTab(record);
}

QCoro::Task<> FileManagerTabPage::closeTab(QString peerId) {
    const QPointer<FileManagerTabPage> self(this);
    if (SessionDialogWindow *window = m_deps.dialogWindow) {
        // A reference of its own keeps the controller alive while the dialog uses it, even if the
        // window goes first.
        const std::shared_ptr<DesktopTabController> controller = m_controller;
        const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*window, peerId, *controller);
        // A cancelled note leaves the tab open. Without a dialog window there is nothing to ask
        // and the tab closes straight away.
        if (!self || cancelled) co_return;
    }
    m_controller->closeBy(peerId);
}
