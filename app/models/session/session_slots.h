// The models of a session bundle that other parts of App build: what the bundle and its
// event dispatcher call of each. Every method has a body that only writes one debug line
// ("<model> not built: <call>"), so an event that reaches a model nobody built yet is
// seen in the log, never lost without a trace. A model's maker (SessionModelMakers)
// replaces the default with the real one. Owned by the bundle; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/job_controller.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class FFI;
class PeerInfo;
using FfiRef = QPointer<FFI>;  // models hold the bundle weakly and do nothing once it is gone
using SessionEvent = nlohmann::ordered_json;

// Writes "<model> not built: <call>" at debug level.
void logNotBuilt(const char *model, const char *call);

class CursorModel {
public:
    virtual ~CursorModel() = default;
    virtual void setPeerId(const QString &) { logNotBuilt("CursorModel", "setPeerId"); }
    virtual void updateLastCursorId(SessionEvent) { logNotBuilt("CursorModel", "updateLastCursorId"); }
    virtual QCoro::Task<> handleCursorData(SessionEvent) {
        logNotBuilt("CursorModel", "handleCursorData");
        co_return;
    }
    virtual void handleCursorId(SessionEvent) { logNotBuilt("CursorModel", "handleCursorId"); }
    virtual QCoro::Task<> updateCursorPosition(SessionEvent, QString) {
        logNotBuilt("CursorModel", "updateCursorPosition");
        co_return;
    }
    // The shown displays' top-left corner moved; updateCursorPos also moves the cursor with it.
    virtual void updateDisplayOrigin(double, double, bool) { logNotBuilt("CursorModel", "updateDisplayOrigin"); }
    // Puts the cursor at the shown display's origin once the first image is in.
    virtual QCoro::Task<> initializeCursorAndCanvas() {
        logNotBuilt("CursorModel", "initializeCursorAndCanvas");
        co_return;
    }
    // The remote cursor position in the peer's coordinates.
    virtual double x() const { return 0; }
    virtual double y() const { return 0; }
    virtual void clear() {}
};

class CanvasModel {
public:
    virtual ~CanvasModel() = default;
    virtual void setPeerId(const QString &) { logNotBuilt("CanvasModel", "setPeerId"); }
    // refreshMousePos re-sends the pointer position once the geometry is new.
    virtual QCoro::Task<> updateViewStyle(bool refreshMousePos = false) {
        Q_UNUSED(refreshMousePos);
        logNotBuilt("CanvasModel", "updateViewStyle");
        co_return;
    }
    virtual QCoro::Task<> updateScrollStyle() {
        logNotBuilt("CanvasModel", "updateScrollStyle");
        co_return;
    }
    // Re-applies the scroll style a little later, once the new displays are laid out.
    virtual void tryUpdateScrollStyle() { logNotBuilt("CanvasModel", "tryUpdateScrollStyle"); }
    virtual QCoro::Task<> initializeEdgeScrollEdgeThickness() {
        logNotBuilt("CanvasModel", "initializeEdgeScrollEdgeThickness");
        co_return;
    }
    virtual double x() const { return 0; }
    virtual double y() const { return 0; }
    virtual double scale() const { return 1; }
    virtual void clear() {}
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// Built in server_model.h, chat_model.h and cm_file_model.h.
class ServerModel;
class ChatModel;
class CmFileModel;

class FileModel {
public:
    explicit FileModel(FfiRef bundle = {}) : m_jobs(std::move(bundle)) {}
    virtual ~FileModel() = default;
    // Sends local entries into the peer's downloads folder; the error says why not.
    virtual QCoro::Task<std::expected<void, QString>> sendLocalEntriesToRemoteDownloads(QList<Entry>) {
        logNotBuilt("FileModel", "sendLocalEntriesToRemoteDownloads");
        co_return std::unexpected(QStringLiteral("no file model"));
    }
    virtual JobController &jobController() { return m_jobs; }
    virtual void receiveFileDir(SessionEvent) { logNotBuilt("FileModel", "receiveFileDir"); }
    virtual void receiveEmptyDirs(SessionEvent) { logNotBuilt("FileModel", "receiveEmptyDirs"); }
    virtual void refreshAll() { logNotBuilt("FileModel", "refreshAll"); }
    virtual void postOverrideFileConfirm(SessionEvent) { logNotBuilt("FileModel", "postOverrideFileConfirm"); }
    // The peer's description arrived: the session is ready for listings.
    virtual void onReady() { logNotBuilt("FileModel", "onReady"); }

private:
    JobController m_jobs;
};

// Built in quality_models.h.
class QualityMonitorModel;
class RecordingModel;

// Built in input_model.h.
class InputModel;

// Whether the user may ask the peer to elevate and whether its portable service runs.
// Both start false and change without notification: the control menu reads them when
// it builds its entries.
class ElevationModel {
public:
    virtual ~ElevationModel() = default;
    bool running = false;
    bool canElevate = false;
    // A Windows peer without the secure attention sequence can be asked; no other can.
    void onPeerInfo(const PeerInfo &info);
};

// Built in terminal_model.h; the bundle's terminal map holds them.
class TerminalModel;

// The bundle only holds these; their own parts define them.
class AbModel;
class GroupModel;
class UserModel;
class PeerTabModel;
class Peers;

// How a window makes the models that other parts of App build. An empty maker leaves
// the default above (or, for the held-only models, an empty slot).
struct SessionModelMakers {
    template <class T>
    using Maker = std::function<std::unique_ptr<T>(FfiRef)>;
    Maker<CursorModel> cursor;
    Maker<CanvasModel> canvas;
    Maker<ServerModel> server;
    Maker<ChatModel> chat;
    Maker<FileModel> file;
    std::function<std::shared_ptr<UserModel>(FfiRef)> user;
    std::function<std::shared_ptr<PeerTabModel>(FfiRef)> peerTab;
    std::function<std::shared_ptr<AbModel>(FfiRef)> ab;
    std::function<std::shared_ptr<GroupModel>(FfiRef)> group;
    Maker<QualityMonitorModel> qualityMonitor;
    Maker<RecordingModel> recording;
    std::function<std::unique_ptr<ElevationModel>()> elevation;
    Maker<CmFileModel> cmFile;
    // (load event, display name), for example ("load_recent_peers", "recent peer").
    std::function<std::shared_ptr<Peers>(QString, QString)> peers;
};
