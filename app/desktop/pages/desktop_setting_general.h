// The General tab of the settings page: the service switch, the theme, the start mode,
// the language, the hardware codec, the audio input, session recording with its folder,
// the remembered Wayland screen selection and the other switches. It keeps only the
// service button's flags; every build reads the options again. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"
#include "app/models/reactive.h"

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

class UiTimer;

// The Test button: runs its action, then counts "5 s" down to "0 s" and is pressable
// again at the sixth tick. Its timer ends with it.
class _CountDownButton : public QPushButton {
    Q_OBJECT
public:
    _CountDownButton(const SettingsServices &services, const QString &label, int seconds, std::function<void()> onPressed,
                     QWidget *parent = nullptr);
    ~_CountDownButton() override;
    bool counting() const { return m_counting; }

private:
    void press();
    void tick();
    void redraw();

    QString m_label;
    int m_seconds;
    int m_left = 0;
    bool m_counting = false;
    std::function<void()> m_onPressed;
    std::unique_ptr<UiTimer> m_timer;
};

// True when a file can be written into the folder: a test file is written flushed and
// removed again; nothing is left behind either way.
bool _isRecordingDirectoryWritable(const QString &path, qint64 processId, qint64 nowMicros);

class _General : public SettingsTab {
public:
    static inline const QString kRecordingChanged = QStringLiteral("녹화 저장 위치가 변경되었습니다.");

    explicit _General(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *service();
    QWidget *theme();
    QWidget *userExperience();
    QWidget *language();
    QWidget *hwcodec();
    QWidget *audio();
    QWidget *record();
    QWidget *wayland();
    QWidget *other();
    QWidget *wallpaper();
    QWidget *localBox(const QString &label, const QString &key, OptionCheckBoxOptions options = {});
    QCoro::Task<> pressService();
    QCoro::Task<> chooseTheme(QString mode);
    QCoro::Task<> chooseUserExperience(QString mode);
    QCoro::Task<> fillLanguage(QPointer<QWidget> holder);
    QCoro::Task<> chooseLanguage(QString lang);
    QCoro::Task<> chooseAudio(std::function<QCoro::Task<>(QString)> setDevice, QString device);
    QCoro::Task<> fillWallpaper(QPointer<QWidget> holder);
    QCoro::Task<> fillWayland(QPointer<QWidget> holder);
    QCoro::Task<> clearWayland();
    void changeRecordingFolder(QString current, bool exists);
    QCoro::Task<> takeRecordingFolder(QString picked);
    void showRecordingDirectoryBlockedDialog(const QString &path);

    std::shared_ptr<ReactiveBool> m_serviceStopped;
    ReactiveBool m_serviceEnabled{true};
};
