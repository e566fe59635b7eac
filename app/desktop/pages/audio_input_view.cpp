/*
 * Asks the core for the sound devices once and hands the answer to a builder, whose widget becomes
 * the content. The view hides itself at the start and stays hidden without a device or a builder.
 * load() and store() are static coroutines working on copies of what they need, with an Alive
 * guard in place of `this`, as either may outlast the view.
 */
#include "app/desktop/pages/audio_input_view.h"

#include <QVBoxLayout>

AudioInputView::AudioInputView(bridge::HarbinetImpl &core, AudioInput::Translate translate, Builder builder,
                               AudioInputFlags flags, QWidget *parent)
    : QWidget(parent), m_core(core), m_translate(std::move(translate)), m_builder(std::move(builder)), m_flags(flags) {
    setObjectName(QStringLiteral("audioInput"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Hidden explicitly, so that showing the parent does not bring up an empty view.
    hide();
    auto loading = load(QPointer<AudioInputView>(this), &m_core, m_translate, m_flags);
    Q_UNUSED(loading);
}

QCoro::Task<> AudioInputView::load(QPointer<AudioInputView> self, bridge::HarbinetImpl *core, AudioInput::Translate translate,
                                   AudioInputFlags flags) {
    // The view's window, and with it the core, may end while the core answers.
    const Alive alive(self, core);
    const AudioDevices info = co_await AudioInput::getDevicesInfo(*core, translate, flags);
    if (!alive) co_return;
    self->build(info);
}

QCoro::Task<> AudioInputView::store(Alive alive, bridge::HarbinetImpl *core, AudioInput::Translate translate, QString device,
                                    AudioInputFlags flags) {
    // A choice made after the core has ended is dropped, and the task still completes.
    if (!alive) co_return;
    co_await AudioInput::setDevice(*core, std::move(translate), std::move(device), flags);
}

void AudioInputView::build(const AudioDevices &info) {
    if (info.devices.isEmpty() || !m_builder) {
        hide();
        return;
    }
    bridge::HarbinetImpl *core = &m_core;
    // Copied for the action, which therefore never reaches back into this view.
    const AudioInput::Translate translate = m_translate;
    const AudioInputFlags flags = m_flags;
    // The builder's view may keep the action longer than the core lives: guarded from now.
    SetDevice setDevice = [core, alive = Alive(core), translate, flags](QString device) {
        return store(alive, core, translate, std::move(device), flags);
    };
    m_content = m_builder(info.devices, info.current, std::move(setDevice), this);
    if (m_content) layout()->addWidget(m_content);
    show();
}
