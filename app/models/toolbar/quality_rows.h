// The six lines of the quality monitor, from the last figures the core reported.
#pragma once

#include "app/models/session/quality_models.h"

#include <QList>
#include <QString>

struct QualityRow {
    QString label;  // shown as it stands, untranslated
    QString value;
    bool highlighted = false;  // the delay, drawn in green
    bool operator==(const QualityRow &) const = default;
};

// "-" without a delay; "0" while the stream stands still (no frames: the FPS is none or
// only zeros and blanks); else the delay as reported.
QString qualityDelayText(const QualityMonitorData &data);
QList<QualityRow> qualityMonitorRows(const QualityMonitorData &data);
