// CmFileModel: what a remote side did with this device's files over each incoming
// connection (transfers with their progress and speed, removals, new folders, renames),
// one log per connection from the core's "cm_file_transfer_log" events, and the log of
// the connection the connection manager shows. An entry that arrives while its
// connection's side page is not in view raises that connection's unread count. Every
// bundle holds one; the connection manager's global bundle's is used. UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/job_controller.h"
#include "app/models/session/session_slots.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

enum class CmFileAction { none, localToRemote, remoteToLocal, remove, createDir, rename };

struct CmFileLog {
    JobState state = JobState::none;
    int id = 0;
    double speed = 0;
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    CmFileAction action = CmFileAction::none;
    QString fileName;
    QString err;
    qint64 lastTransferredSize = 0;
    qint64 lastTransferredTime = -1;

    // The untranslated state text: "Skipped" for a skipped job, else the job state's.
    QString display() const;
};

// One connection's log; tells its observers after each change.
class CmJobTable : public ReactiveBase {
public:
    QList<CmFileLog> entries;
    // Entries let go from the start so far, the oldest first: a view drops as many of its
    // first cards and keeps the rest.
    qint64 letGo = 0;
};

class CmFileModel : public QObject {
    Q_OBJECT
public:
    // A connection's log keeps at most this many entries, the oldest going first: every
    // action of the remote side adds one, and the page shows a card for each.
    static constexpr qsizetype kMaxEntries = 1000;

    explicit CmFileModel(FfiRef bundle = {});
    ~CmFileModel() override;

    // The whole event object of a "cm_file_transfer_log" event.
    virtual void onFileTransferLog(SessionEvent event);
    // The connection's log (made on the first call) becomes the shown one a turn later.
    void updateCurrentClientId(int connId);
    const std::shared_ptr<CmJobTable> &currentJobTable() const { return m_current; }
    std::shared_ptr<CmJobTable> jobTable(int connId) const;

signals:
    // The shown log is another one now.
    void currentJobTableChanged();

private:
    void onFileTransfer(const std::string &text);
    // An error text when the record cannot be read.
    std::optional<QString> dealOneJob(const nlohmann::ordered_json &record, qint64 now);
    void onFileRemove(const std::string &text);
    void onDirCreate(const std::string &text);
    void onRename(const std::string &text);
    // The connection's log; none is logged as a fault of the record that asked.
    std::shared_ptr<CmJobTable> loggedJobTable(int connId) const;
    void addUnread(int connId);
    // Appends the entry, letting the oldest go past the bound.
    static void append(CmJobTable &table, CmFileLog entry);
    bool sidePageShows(int connId) const;
    qint64 nowMs() const;

    FfiRef m_parent;
    std::shared_ptr<CmJobTable> m_current = std::make_shared<CmJobTable>();
    std::map<int, std::shared_ptr<CmJobTable>> m_jobTables;
    std::optional<qint64> m_stopwatchStart;
};
