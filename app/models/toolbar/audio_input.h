// The sound input a device sends: the general one (the option "audio-input") or that of a
// voice call (kept by the core, for a session or for the connection manager). The default
// device has no stored name; it reads as "System Sound" where the system's own sound can
// be captured. UI thread only.
#pragma once

#include "app/generated_bridge/bridge_generated.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

struct AudioInputFlags {
    bool isCm = false;
    bool isVoiceCall = false;
};

struct AudioDevices {
    QStringList devices;
    QString current;
};

namespace AudioInput {

using Translate = std::function<QString(const QString &)>;

QString getDefault(bridge::HarbinetImpl &core, const Translate &translate);
QCoro::Task<QString> getAudioInput(bridge::HarbinetImpl &core, AudioInputFlags flags);
QCoro::Task<QString> getValue(bridge::HarbinetImpl &core, Translate translate, AudioInputFlags flags);
QCoro::Task<AudioDevices> getDevicesInfo(bridge::HarbinetImpl &core, Translate translate, AudioInputFlags flags);
QCoro::Task<> setDevice(bridge::HarbinetImpl &core, Translate translate, QString device, AudioInputFlags flags);

}  // namespace AudioInput
