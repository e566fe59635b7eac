/*
 * Runs one file-transfer session as a widget. The constructor creates and registers the session,
 * gives its model the starting folders, builds both panes and the job list, and only then starts
 * it; what needs a finished page waits for the next turn of the event loop. Files dropped on a
 * pane arrive through the event filter, become entries and leave through the local pane's
 * controller. On destruction the session passes to a coroutine that outlives the page and keeps it
 * in the registry until model and session have closed.
 */
#include "app/desktop/pages/file_manager_page.h"

#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/formatting.h"
#include "app/common/translation.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/session_window_ui.h"
#include "app/desktop/pages/file_manager_jobs.h"
#include "app/common/tabs/desktop_tab_controller.h"
#include "app/native/display_sleep.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcFilePage, "app.file_manager")

const QString kConnecting = QStringLiteral("Connecting...");

// The session as it is closed: kept until its file model stored the panes' folders.
struct ClosingFileBundle {
    std::shared_ptr<FFI> ffi;
};

// The parameters are taken by value because the page is gone once this first waits. `holder` is
// that page's address: it is only passed on as a key and must not be dereferenced.
QCoro::Task<> disposeFileSession(std::shared_ptr<FFI> bundle, QString peerId, DependencyRegistry *registry,
                                 std::shared_ptr<DisplayAwake> awake, const void *holder) {
    // The weak pointer and the tag are taken before `bundle` is moved into the registry entry.
    // After each wait the pointer tells whether the session still exists; `registry` may be used
    // only if it does.
    QPointer<FFI> ffi(bundle.get());
    const QString tag = bundle->sessionId().toString(QUuid::WithoutBraces);
    registry->put(std::make_shared<ClosingFileBundle>(ClosingFileBundle{std::move(bundle)}), tag);
    if (auto *model = dynamic_cast<SessionFileModel *>(&ffi->fileModel())) co_await model->close();
    if (!ffi) co_return;  // the window went, and its registry with it
    co_await ffi->close();
    if (!ffi) co_return;
    ffi->dialogManager().dismissAll();
    if (awake) awake->release(holder);
    unregisterSession(*registry, peerId);
    // Goes last: the entry may be the session's last owner, so `ffi` can be null from here on.
    registry->remove<ClosingFileBundle>(tag);
}

}  // namespace

std::expected<QList<Entry>, QString> droppedEntries(const QStringList &paths) {
    QList<Entry> entries;
    for (const QString &dropped : paths) {
        // A folder may come as "/a/b/": its name is "b" all the same.
        QString path = dropped;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        // A link whose target is gone thus counts as missing and fails the whole drop, while a
        // link to a folder gets size 0.
        const QFileInfo info(path);  // follows symbolic links
        if (!info.exists()) return std::unexpected(QStringLiteral("Cannot retrieve length of file ") + path);
        Entry entry;
        entry.entryType = Entry::kFile;  // a folder as well: the core looks at the path
        entry.path = path;
        // "/a/b/" has become "/a/b" here and gives "b"; the root "/" keeps its slash above and
        // gives an empty name.
        entry.name = path.section(QLatin1Char('/'), -1);
        entry.size = info.isDir() ? 0 : info.size();
        entries.append(entry);
    }
    return entries;
}

FileManagerPage::FileManagerPage(FileManagerPageArgs args, SessionContext context, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_registry(*context.registry) {
    setObjectName(QStringLiteral("FileManagerPage"));
    m_ffi = std::make_shared<FFI>(std::move(context));
    registerSession(m_registry, m_args.id, m_ffi);
    SessionFileModel &model = fileModel();
    // Set before `start` below, so that they are in place however soon the peer answers.
    model.initialLocalDir = m_args.initialLocalDir;
    model.initialRemoteDir = m_args.initialRemoteDir;
    model.initialRemoteSelectedName = m_args.initialRemoteSelectedName;

    // The session's dialogs cover this tab only: the bundle's dialog manager shows them in
    // the page's own overlay, and in the window's while the page is gone.
    if (OverlayDialogManager *dialogs = overlayDialogs(*m_ffi)) {
        m_overlayKey = std::make_shared<OverlayKeyState>(dialogs->ui().rootOverlay);
        m_overlay = new Overlay(this);
        m_overlayKey->key().mount(m_overlay);
        dialogs->setOverlayKeyState(m_overlayKey);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_local = new FileManagerView(*m_ffi, model.localController(), m_ffi->context().nowMs, this);
    m_remote = new FileManagerView(*m_ffi, model.remoteController(), m_ffi->context().nowMs, this);
    for (FileManagerView *pane : {m_local, m_remote}) {
        pane->setAcceptDrops(true);
        pane->installEventFilter(this);
        // With the job list's 2 the stretch is 3:3:2: of 1600 pixels the panes get about 600 each
        // and the jobs 400, spacing and minimum widths aside.
        row->addWidget(pane, 3);
    }
    m_jobs = new FileJobList(model.jobController(), this);
    row->addWidget(m_jobs, 2);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) fileModel().jobController().jobTable().refresh();
    });

    SessionStart start;
    start.password = m_args.password;
    start.isSharedPassword = m_args.isSharedPassword;
    start.forceRelay = m_args.forceRelay;
    start.connToken = m_args.connToken;
    start.isFileTransfer = true;
    m_ffi->start(m_args.id, std::move(start));
    // Held under this page's address; the destructor hands the same address on for the release.
    if (auto awake = m_registry.share<DisplayAwake>()) awake->hold(this);
    qCDebug(lcFilePage).noquote() << "File manager page init success with id " + m_args.id;
    // Queued, so it runs after the constructor has returned, and not at all if the page is
    // destroyed first, since the page is the call's context.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const QString peerId = m_args.id;
            const QPointer<FFI> bundle(m_ffi.get());
            // The peer's description, which closes it, may have come already.
            const ReactiveBool &described = m_ffi->ffiModel().peerInfo().isSet;
            if (!described.value()) {
                const auto cancel = [bundle, peerId] {
                    if (bundle) bundle->window().closeConnection(std::nullopt);
                };
                OverlayDialogManager *dialogs = overlayDialogs(*m_ffi);
                if (!dialogs) {
                    m_ffi->window().showLoading(*m_ffi, kConnecting, cancel);
                } else {
                    // The description's handling closes the session's dialogs before it is
                    // marked as come: a box shown in between would stay without this.
                    const QString tag = dialogs->showLoading(kConnecting, cancel);
                    const QPointer<OverlayDialogManager> manager(dialogs);
                    // `described` belongs to the session and is its own signal's sender, so the
                    // reference is good whenever this runs. The manager may go earlier and is
                    // therefore held weakly.
                    connect(&described, &ReactiveBase::changed, this, [manager, tag, &described] {
                        if (manager && described.value()) manager->dismissByTag(tag);
                    });
                }
            }
            // Runs whether or not the peer's description has come.
            if (m_args.tabController && m_args.tabController->onSelected) m_args.tabController->onSelected(peerId);
        },
        Qt::QueuedConnection);
}

FileManagerPage::~FileManagerPage() {
    // The panes read the session, which the close below may end before the children go.
    delete m_local;
    delete m_remote;
    m_local = m_remote = nullptr;
    // Leaves `m_ffi` null, so nothing after this may call `fileModel()`. The coroutine runs at
    // once up to its first real wait, and dropping the task does not cancel the rest.
    auto disposing = disposeFileSession(std::move(m_ffi), m_args.id, &m_registry, m_registry.share<DisplayAwake>(), this);
    Q_UNUSED(disposing);
}

// The cast is unchecked: it relies on this page's session having a `SessionFileModel`.
SessionFileModel &FileManagerPage::fileModel() const { return static_cast<SessionFileModel &>(m_ffi->fileModel()); }

// Null when the session's window is not a `SessionWindowDialogs`, so callers must check.
DialogSession *FileManagerPage::dialogSession() {
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&m_ffi->window());
    return dialogs ? &dialogs->dialogSession(*m_ffi) : nullptr;
}

QCoro::Task<> FileManagerPage::openExplorerTransferRequest(std::optional<QString> localDir, std::optional<QString> remoteDir,
                                                           std::optional<QString> remoteName) {
    const std::shared_ptr<FFI> bundle = m_ffi;  // the model lives while this wait does
    // Nothing of the page is touched after this wait, so the page may be destroyed meanwhile.
    co_await static_cast<SessionFileModel &>(bundle->fileModel()).openExplorerTransferRequest(localDir, remoteDir, remoteName);
}

void FileManagerPage::handleDragDone(const QStringList &paths, bool onRemotePane) {
    if (!onRemotePane) return;
    const auto entries = droppedEntries(paths);
    if (!entries) {
        qCWarning(lcFilePage).noquote() << entries.error();
        return;
    }
    SessionFileModel &model = fileModel();
    // The local controller sends, though the files need not lie in the folder its pane shows: each
    // entry carries its own path. The target is the folder the remote pane has at this moment.
    auto sent = model.localController().sendFiles(std::vector<Entry>(entries->begin(), entries->end()), true,
                                                   model.remoteController().directoryData());
    Q_UNUSED(sent);
}

// Returning true keeps the event from the pane itself; whatever is not handled here goes on to it.
bool FileManagerPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_local || watched == m_remote) {
        if (event->type() == QEvent::DragEnter) {
            auto *drag = static_cast<QDragEnterEvent *>(event);
            // Qt delivers a drop only where the drag was accepted. Any URL is enough here; those
            // that are not local files are left out at the drop.
            if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            QStringList paths;
            for (const QUrl &url : drop->mimeData()->urls())
                if (url.isLocalFile()) paths << url.toLocalFile();
            drop->acceptProposedAction();
            handleDragDone(paths, watched == m_remote);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
