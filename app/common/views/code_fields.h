// The fields in which a user types a code the server sent: the second-factor field
// (six digits, nothing else can be typed) and the e-mailed verification code field (six
// characters). Each calls its ready callback when the code is complete, so a dialog can
// submit without a button. Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DialogTextField;
class QLabel;

inline constexpr int kVerificationCodeLength = 6;

// What both fields share: the focus 50 ms after they are shown, the error under the field
// (the dialog's when it gives one, else the field's own), and a change handler that runs
// only when the trimmed text really changed.
class DialogVerificationCodeField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onChanged{};
        std::function<void()> readyCallback{};
    };
    ~DialogVerificationCodeField() override;

    QLineEdit *field() const;
    QString text() const;
    // The dialog's error; none shows the field's own.
    void setErrorText(std::optional<QString> error);
    QString shownError() const;

signals:
    void changed();

protected:
    DialogVerificationCodeField(const WindowUi &ui, DialogTextField *text, Options options, QWidget *parent);
    void showEvent(QShowEvent *event) override;
    virtual void handleChange(const QString &trimmed) = 0;
    void setOwnError(std::optional<QString> error);
    const std::optional<QString> &ownError() const { return m_ownError; }
    void ready() const {
        if (m_options.readyCallback) m_options.readyCallback();
    }
    const WindowUi &m_ui;

private:
    void showError();
    DialogTextField *m_text;
    QLabel *m_error;
    Options m_options;
    std::optional<QString> m_ownError;
    std::optional<QString> m_dialogError;
    QString m_last;
    std::unique_ptr<UiTimer> m_focusTimer;
};

class Dialog2FaField : public DialogVerificationCodeField {
    Q_OBJECT
public:
    // An empty title shows "2FA code".
    Dialog2FaField(const WindowUi &ui, const QString &title = {}, Options options = {}, QWidget *parent = nullptr);
    bool isAllDigits() const;
    bool isReady() const;

protected:
    void handleChange(const QString &trimmed) override;
};

class DialogEmailCodeField : public DialogVerificationCodeField {
    Q_OBJECT
public:
    DialogEmailCodeField(const WindowUi &ui, Options options = {}, QWidget *parent = nullptr);
    bool isReady() const { return text().size() == kVerificationCodeLength; }

protected:
    void handleChange(const QString &trimmed) override;
};
