// The simulated peer's files: the peer of a file-transfer session serves a real folder of
// this machine (its description's "folder"; "downloads" names its downloads folder, else
// the folder's "Downloads"), and the local side is this machine's own file system. Reads
// answer with the core's events ("file_dir", "empty_dirs"); copies run on a worker each,
// both ways, with "job_progress" every 100 ms, "override_file_confirm" for a target that
// exists, then "job_done" or "job_error". A peer whose platform is "Windows" shows its
// folder as drive C: ("/" lists the drives). "transfer_rate" (bytes a second) slows
// copies down so a run can show them going; "push_download" makes the peer start a
// download of its own. A test may hold a session's directory reads and release them
// one by one. Entries may come from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

class PeerFiles {
public:
    // The process's one instance.
    static PeerFiles &instance();
    ~PeerFiles();

    // Ends every copy (waiting for its worker) and forgets every session.
    void reset();
    void closeSession(const std::string &sessionId);

    // `peer` is the session's peer description, or none for a session without a peer.
    using Peer = std::optional<nlohmann::json>;

    void readRemoteDir(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden);
    // While a session's reads are held its peer answers none of its directory reads until
    // a test releases each one, as a peer slower than its user's clicks would.
    void holdReads(const std::string &sessionId, bool hold);
    std::vector<std::string> heldReads(const std::string &sessionId) const;
    // Answers the earliest held read of `path`, with the folder as it is now.
    bool releaseRead(const std::string &sessionId, const std::string &path);
    void readRemoteEmptyDirs(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden);
    // The JSON text of the listings of every empty directory under a local path.
    static std::string localEmptyDirs(const std::string &path, bool includeHidden);
    void readDirToRemove(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote,
                         bool showHidden);
    void sendFiles(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, const std::string &to,
                   bool includeHidden, bool isRemote, bool isDir);
    void confirmOverride(const std::string &sessionId, int actId, int fileNum, bool needOverride, bool remember);
    void cancel(const std::string &sessionId, int actId);
    void addJob(const std::string &sessionId, int actId, const std::string &path, const std::string &to, int fileNum,
                bool includeHidden, bool isRemote);
    void resumeJob(const std::string &sessionId, const Peer &peer, int actId, bool isRemote);
    void createDir(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote);
    void removeFile(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, int fileNum, bool isRemote);
    void removeAllEmptyDirs(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, bool isRemote);
    // A file-transfer session: its peer may start a download of its own once it greets.
    void markFileTransfer(const std::string &sessionId);
    // The peer sends the description's "push_download" (a file under its folder) into
    // this machine's downloads ("local_downloads", else ~/Downloads), as a peer that
    // starts a transfer does: "direct_file_transfer_started", then the copy's events.
    void greet(const std::string &sessionId, const Peer &peer);
    void renameFile(const std::string &sessionId, const Peer &peer, int actId, const std::string &path, const std::string &newName,
                    bool isRemote);

    struct State;

private:
    PeerFiles();
    void answerRead(const std::string &sessionId, const Peer &peer, const std::string &path, bool includeHidden);
    std::shared_ptr<State> m_state;
};

}  // namespace core
