// Opening a peer's log analysis from its remote window: the peer's controller, wired to
// its session, and the result window beside the remote one, opened or reused, placed and
// handed its payload; and the result window's own start-up, which reaches its owner only
// through the two window methods. UI thread only.
#pragma once

#include "app/desktop/pages/remote_log_analyses.h"

#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>

class FFI;
class QWidget;

inline constexpr int kLogAnalysisReuseMs = 2000;
inline constexpr int kLogAnalysisDeliveryMs = 10000;
inline constexpr int kLogAnalysisTryMs = 1000;
inline constexpr int kLogAnalysisRetryPauseMs = 100;
inline constexpr int kLogAnalysisCommandMs = 5000;

// A window method's reply within `ms`; none when the time passed first (the call goes on,
// its reply then dropped).
QCoro::Task<std::optional<HostResult<HostJson>>> callWithin(WindowHost *host, UiTimers *timers, qint64 windowId, QString method,
                                                            nlohmann::ordered_json argument, int ms);

// The result window's frame beside its owner's.
QRectF logAnalysisWindowFrame(QRectF owner);

// {"peerId", "result": {}, "workflow": true, "ownerWindowId", "revision"}.
nlohmann::ordered_json logAnalysisPayload(const QString &peerId, qint64 ownerWindowId, qint64 revision);

// Opens (or reuses) the peer's result window, giving each window it settles on to
// `recordViewer`. Fails with the user's text.
QCoro::Task<std::expected<void, QString>> showLogAnalysisResultWindow(std::weak_ptr<RemoteLogAnalyses> analyses, QString peerId,
                                                                      std::function<void(qint64)> recordViewer,
                                                                      qint64 ownerWindowId);

// The peer's controller (made on the first opening, wired to the session), its result
// window, then its load. The error text is the notice the remote window shows.
QCoro::Task<std::expected<void, QString>> showRemoteLogAnalysis(std::weak_ptr<RemoteLogAnalyses> analyses, FFI &bundle);
