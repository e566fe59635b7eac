// The sound input chooser as a view: once the devices are known it shows what its
// builder makes of them (the list, the current device and the action that stores a
// choice), and nothing at all without a device. The general settings use it for the
// device's input. UI thread only.
#pragma once

#include "app/models/toolbar/audio_input.h"
#include "app/utils/alive.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AudioInputView : public QWidget {
public:
    // Stores a choice; its task ends once the core has it.
    using SetDevice = std::function<QCoro::Task<>(QString device)>;
    using Builder = std::function<QWidget *(const QStringList &devices, const QString &current, SetDevice setDevice, QWidget *parent)>;

    AudioInputView(bridge::HarbinetImpl &core, AudioInput::Translate translate, Builder builder, AudioInputFlags flags,
                   QWidget *parent = nullptr);

    // The builder's view; null until the devices are known, and with no device.
    QWidget *content() const { return m_content; }

private:
    static QCoro::Task<> load(QPointer<AudioInputView> self, bridge::HarbinetImpl *core, AudioInput::Translate translate,
                              AudioInputFlags flags);
    static QCoro::Task<> store(Alive alive, bridge::HarbinetImpl *core, AudioInput::Translate translate, QString device,
                               AudioInputFlags flags);
    void build(const AudioDevices &info);

    bridge::HarbinetImpl &m_core;
    AudioInput::Translate m_translate;
    Builder m_builder;
    AudioInputFlags m_flags;
    QWidget *m_content = nullptr;
};
