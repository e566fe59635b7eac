#include "app/desktop/pages/audio_input_view.h"

#include <QPointer>
#include <QVBoxLayout>

AudioInputView::AudioInputView(bridge::HarbinetImpl &core, AudioInput::Translate translate, Builder builder,
                               AudioInputFlags flags, QWidget *parent)
    : QWidget(parent), m_core(core), m_translate(std::move(translate)), m_builder(std::move(builder)), m_flags(flags) {
    setObjectName(QStringLiteral("audioInput"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    hide();
    auto loading = load(QPointer<AudioInputView>(this), &m_core, m_translate, m_flags);
    Q_UNUSED(loading);
}

QCoro::Task<> AudioInputView::load(QPointer<AudioInputView> self, bridge::HarbinetImpl *core, AudioInput::Translate translate,
                                   AudioInputFlags flags) {
    const AudioDevices info = co_await AudioInput::getDevicesInfo(*core, translate, flags);
    if (!self) co_return;
    self->build(info);
}

void AudioInputView::build(const AudioDevices &info) {
    if (info.devices.isEmpty() || !m_builder) {
        hide();
        return;
    }
    bridge::HarbinetImpl *core = &m_core;
    const AudioInput::Translate translate = m_translate;
    const AudioInputFlags flags = m_flags;
    auto setDevice = [core, translate, flags](const QString &device) {
        auto storing = AudioInput::setDevice(*core, translate, device, flags);
        Q_UNUSED(storing);
    };
    m_content = m_builder(info.devices, info.current, std::move(setDevice), this);
    if (m_content) layout()->addWidget(m_content);
    show();
}
