// One tab of the file-transfer window: one file-transfer session with one peer, from its
// start to its close. It shows the local and the remote pane side by side and, to their
// right, the session's transfer and delete jobs with their progress, Resume and Delete;
// files dropped from the system onto the remote pane are sent to the peer's current
// folder. Made by the window's tab page, one per tab; UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/desktop/pages/file_manager_view.h"
#include "app/models/session/model.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class DesktopTabController;
class Overlay;
class OverlayKeyState;
class QVBoxLayout;

struct FileManagerPageArgs {
    QString id;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::optional<bool> forceRelay{};
    std::optional<QString> connToken{};
    std::optional<QString> initialLocalDir{};
    std::optional<QString> initialRemoteDir{};
    std::optional<QString> initialRemoteSelectedName{};
    DesktopTabController *tabController = nullptr;
};

// The files dropped onto a pane as entries: each a file (type 4) with its path, the name
// after the last "/" and the file's length (0 for a folder); an error when a length
// cannot be read, and then nothing of the drop is sent.
std::expected<QList<Entry>, QString> droppedEntries(const QStringList &paths);

class FileManagerPage : public QWidget, public DialogSessionHolder {
public:
    // `context.registry` and `context.hub` must be set.
    FileManagerPage(FileManagerPageArgs args, SessionContext context, QWidget *parent = nullptr);
    ~FileManagerPage() override;

    const QString &peerId() const { return m_args.id; }
    FFI *ffi() const { return m_ffi.get(); }
    SessionFileModel &fileModel() const;
    FileManagerView *localView() const { return m_local; }
    FileManagerView *remoteView() const { return m_remote; }
    QWidget *jobList() const { return m_jobs; }
    // The overlay over this tab only, which holds the session's dialogs.
    Overlay *overlay() const { return m_overlay; }
    // Shows these folders and this name; completes when the model has done so.
    QCoro::Task<> openExplorerTransferRequest(std::optional<QString> localDir, std::optional<QString> remoteDir,
                                              std::optional<QString> remoteName);
    // Files from the system dropped onto a pane; only the remote pane takes them.
    void handleDragDone(const QStringList &paths, bool onRemotePane);
    DialogSession *dialogSession() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:

    FileManagerPageArgs m_args;
    DependencyRegistry &m_registry;
    std::shared_ptr<FFI> m_ffi;
    std::shared_ptr<OverlayKeyState> m_overlayKey;
    Overlay *m_overlay = nullptr;
    FileManagerView *m_local = nullptr;
    FileManagerView *m_remote = nullptr;
    QWidget *m_jobs = nullptr;
};
