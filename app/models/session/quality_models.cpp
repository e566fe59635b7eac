/*
 * Keeps what the core reports about quality and recording, and asks the core for the state it
 * needs. Status events update the stored values and emit changed; the coroutines call the core
 * through the weakly held bundle. Since the model or bundle may be gone when a coroutine resumes,
 * each is checked again before further use.
 */
#include "app/models/session/quality_models.h"

#include "app/models/session/model.h"
#include "app/utils/json_depth.h"

#include <QLoggingCategory>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

QualityMonitorModel::QualityMonitorModel(FfiRef bundle) : m_bundle(bundle) {}

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
    QPointer<QualityMonitorModel> self(this);
    FFI *b = m_bundle.data();
    if (!b) co_return;
    const auto toggle = co_await b->context().hub->ffiBind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
    if (!self) co_return;
    // A failed call, a missing value and false all count as not shown.
    const bool show = toggle && *toggle && **toggle;
    if (show == m_show) co_return;
    m_show = show;
    emit changed();
}

void QualityMonitorModel::updateQualityStatus(SessionEvent event) {
    const auto take = [&event](const char *key, std::optional<QString> &field) {
        const auto value = textMember(event, key);
        // An absent or empty value keeps the last figure, so an event may carry just some of them.
        if (value && !value->isEmpty()) field = *value;
    };
    take("speed", m_data.speed);
    take("delay", m_data.delay);
    take("target_bitrate", m_data.targetBitrate);
    take("codec_format", m_data.codecFormat);
    take("chroma", m_data.chroma);
    const auto fpsText = textMember(event, "fps");
    if (fpsText && !fpsText->isEmpty()) {
        // The rates come as a JSON object keyed by display index, such as {"0":"30","1":"24"};
        // with display 1 shown, fps becomes "24".
        const auto rates = parseBoundedJsonOrDiscarded<SessionEvent>(fpsText->toStdString());
        FFI *b = m_bundle.data();
        if (!b) {
            m_data.fps.reset();
        } else if (rates.is_object()) {
            const PeerInfo &info = b->ffiModel().peerInfo();
            if (info.currentDisplay != PeerInfo::kAllDisplays) {
                if (const auto rate = textMember(rates, std::to_string(info.currentDisplay).c_str())) m_data.fps = *rate;
            } else if (!rates.empty()) {
                QStringList all;
                // One figure per known display, in index order: three displays with
                // {"0":30,"2":15} give "30 0 15". An empty object keeps the previous text.
                for (int d = 0; d < info.displays.size(); ++d)
                    all << textMember(rates, std::to_string(d).c_str()).value_or(QStringLiteral("0"));
                m_data.fps = all.join(QLatin1Char(' '));
            }
        } else {
            qCDebug(lcSession).noquote() << "update_quality_status with an unreadable fps ignored";
        }
    }
    emit changed();
}

RecordingModel::RecordingModel(FfiRef bundle) : m_bundle(bundle) {}

void RecordingModel::updateStatus(bool start) {
    // Set before the early return, so a repeated start report marks the note pending again; a stop
    // leaves the mark alone.
    if (start) m_notePending = true;
    if (start == m_recording) return;
    m_recording = start;
    emit changed();
}

QCoro::Task<> RecordingModel::toggle() {
    QPointer<RecordingModel> self(this);
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return;
    // The direction is fixed before the first wait, so a status report arriving meanwhile does not
    // flip the request. m_recording itself changes only in updateStatus.
    const bool start = !m_recording;
    const QUuid sessionId = b->sessionId();
    if (start) {
        co_await sessionRefreshVideo(*b->context().hub, sessionId, b->ffiModel().peerInfo());
        if (!self || !b) co_return;
    }
    const auto asked = co_await b->context().hub->ffiBind().sessionRecordScreen(sessionId, start);
    if (!asked) qCDebug(lcSession).noquote() << "session_record_screen failed:" << asked.error().toString();
}
