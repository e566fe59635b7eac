// The small session models the toolbar and its menus read: the quality monitor (whether
// its overlay is shown and the last figures the core reported), the peer's screen
// recording (and whether a recording note is still to be asked for when the connection
// ends) and the elevation state. Each belongs to one session bundle and holds it weakly;
// the first two notify through `changed`. UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

// The last non-empty value of each key of the update_quality_status events.
struct QualityMonitorData {
    std::optional<QString> speed;
    std::optional<QString> fps;
    std::optional<QString> delay;
    std::optional<QString> targetBitrate;
    std::optional<QString> codecFormat;
    std::optional<QString> chroma;
    bool operator==(const QualityMonitorData &) const = default;
};

class QualityMonitorModel : public QObject {
    Q_OBJECT
public:
    explicit QualityMonitorModel(FfiRef bundle = {});

    bool show() const { return m_show; }
    const QualityMonitorData &data() const { return m_data; }

    // Follows the session toggle "show-quality-monitor".
    QCoro::Task<> checkShowQualityMonitor(QUuid sessionId);
    virtual void updateQualityStatus(SessionEvent event);

signals:
    void changed();

private:
    FfiRef m_bundle;
    bool m_show = false;
    QualityMonitorData m_data;
};

class RecordingModel : public QObject {
    Q_OBJECT
public:
    explicit RecordingModel(FfiRef bundle = {});

    bool recording() const { return m_recording; }
    // A recording began during this connection and its note is not saved yet.
    bool notePending() const { return m_notePending; }

    // The core's record_status; notifies only when the state changes.
    virtual void updateStatus(bool start);
    // Asks the core to start (after refreshing the video) or stop; the state follows
    // the core's report.
    QCoro::Task<> toggle();
    void markNoteSaved() { m_notePending = false; }

signals:
    void changed();

private:
    FfiRef m_bundle;
    bool m_recording = false;
    bool m_notePending = false;
};
