// This device's one-time password on the home page: hidden behind bullets until the
// owner asks to see it, copied with a double-click while shown, refreshed and changed
// through the host's callbacks. The view keeps no password of its own: it shows the text
// its host puts into the reactive text it is given. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/models/reactive.h"

#include <QWidget>

#include <functional>

class AnimatedRotationWidget;
class QLabel;
class QLineEdit;
class QToolButton;

class HostPassword : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool active = true;
        bool oneTimePasswordInUse = true;
        std::function<void()> onRefresh{};
        std::function<void()> onCopied{};
        // Empty: no edit button.
        std::function<void()> onChangePassword{};
    };

    HostPassword(const WindowUi &ui, ReactiveText &passwordController, Options options, QWidget *parent = nullptr);

    // The host's rebuild: a password no longer available is hidden again.
    void setOptions(Options options);
    void setPasswordController(ReactiveText &controller);

    bool hasPassword() const;
    bool available() const;
    bool shownInClear() const { return available() && m_revealed; }

    QLineEdit *field() const { return m_field; }
    QToolButton *eyeButton() const { return m_eye; }
    AnimatedRotationWidget *refreshButton() const { return m_refresh; }
    QToolButton *editButton() const { return m_edit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void passwordChanged();
    void refresh();

    const WindowUi &m_ui;
    ReactiveText *m_controller;
    QMetaObject::Connection m_listening;
    Options m_options;
    QString m_password;
    bool m_revealed = false;

    QLabel *m_label{};
    QToolButton *m_eye{};
    QLineEdit *m_field{};
    AnimatedRotationWidget *m_refresh{};
    QWidget *m_refreshIcon{};
    QToolButton *m_edit{};
};
