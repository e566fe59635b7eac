/*
 * Reads, lists and stores the sound input, choosing by flag between the voice call's device and
 * the general option. Reads that fail count as an empty name, which getValue turns into the
 * default's label; setDevice does the reverse.
 */
#include "app/models/toolbar/audio_input.h"

#include "app/utils/alive.h"

namespace {

const QString kAudioInputOption = QStringLiteral("audio-input");
const QString kSystemSound = QStringLiteral("System Sound");

}  // namespace

namespace AudioInput {

QString getDefault(bridge::HarbinetImpl &core, const Translate &translate) {
    if (!core.mainAudioSupportLoopback().value_or(false)) return {};
    return translate ? translate(kSystemSound) : kSystemSound;
}

QCoro::Task<QString> getAudioInput(bridge::HarbinetImpl &core, AudioInputFlags flags) {
    if (flags.isVoiceCall) {
        const auto device = co_await core.getVoiceCallInputDevice(flags.isCm);
        co_return device.value_or(QString());
    }
    const auto option = co_await core.mainGetOption(kAudioInputOption);
    co_return option.value_or(QString());
}

QCoro::Task<QString> getValue(bridge::HarbinetImpl &core, Translate translate, AudioInputFlags flags) {
    const Alive alive(&core);
    const QString stored = co_await getAudioInput(core, flags);
    // Also stops here when the core ended during the wait, since getDefault would call it.
    if (!stored.isEmpty() || !alive) co_return stored;
    co_return getDefault(core, translate);
}

QCoro::Task<AudioDevices> getDevicesInfo(bridge::HarbinetImpl &core, Translate translate, AudioInputFlags flags) {
    // The window's core may end while it answers: then there is nothing to list.
    const Alive alive(&core);
    const auto inputs = co_await core.mainGetSoundInputs();
    if (!alive) co_return AudioDevices{};
    AudioDevices info;
    info.devices = inputs.value_or(QStringList());
    // Uses the same label as getDefault, so that `current` can match an entry of the list.
    if (core.mainAudioSupportLoopback().value_or(false)) info.devices.prepend(translate ? translate(kSystemSound) : kSystemSound);
    info.current = co_await getValue(core, translate, flags);
    if (!alive) co_return AudioDevices{};
    co_return info;
}

QCoro::Task<> setDevice(bridge::HarbinetImpl &core, Translate translate, QString device, AudioInputFlags flags) {
    // The default device is stored as no name at all.
    const QString stored = device == getDefault(core, translate) ? QString() : device;
    if (flags.isVoiceCall) {
        // `isCm` matters only for voice calls.
        const auto set = co_await core.setVoiceCallInputDevice(flags.isCm, stored);
        Q_UNUSED(set);
        co_return;
    }
    const auto set = co_await core.mainSetOption(kAudioInputOption, stored);
    Q_UNUSED(set);
}

}  // namespace AudioInput
