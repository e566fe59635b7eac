/*
 * Turns the monitor's optional figures into display rows, putting a dash where a figure is
 * missing.
 */
#include "app/models/toolbar/quality_rows.h"

namespace {

const QString kMissing = QStringLiteral("-");

QString orDash(const std::optional<QString> &value) { return value.value_or(kMissing); }

}  // namespace

QString qualityDelayText(const QualityMonitorData &data) {
    if (!data.delay) return kMissing;
    QString fps = data.fps.value_or(QString());
    // Only emptiness matters afterwards: "0 0" becomes empty and yields "0", while "30 0" leaves
    // "3" and keeps the reported delay.
    fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
    if (fps.isEmpty()) return QStringLiteral("0");
    return *data.delay;
}

QList<QualityRow> qualityMonitorRows(const QualityMonitorData &data) {
    return {
        {QStringLiteral("Speed"), orDash(data.speed)},
        {QStringLiteral("FPS"), orDash(data.fps)},
        {QStringLiteral("Delay"), qualityDelayText(data) + QStringLiteral("ms"), true},
        {QStringLiteral("Target Bitrate"), orDash(data.targetBitrate) + QStringLiteral("kb")},
        {QStringLiteral("Codec"), orDash(data.codecFormat)},
        {QStringLiteral("Chroma"), orDash(data.chroma)},
    };
}
