// The frame and controls of every App dialog: CustomAlertDialog with its keys (Escape
// cancels, Enter submits, Tab moves the focus), dialogButton, the count-down button,
// DialogTextField and PasswordWidget. Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

inline constexpr int kDialogContentMaxWidth = 500;

class CustomAlertDialog : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QWidget *title = nullptr;
        std::optional<QMargins> titlePadding{};
        QWidget *content = nullptr;
        QList<QWidget *> actions{};
        int contentMaxWidth = kDialogContentMaxWidth;
        std::function<void()> onSubmit{};
        std::function<void()> onCancel{};
    };

    explicit CustomAlertDialog(Options options, QWidget *parent = nullptr);
    ~CustomAlertDialog() override;

    bool tabPressed() const { return m_tabPressed; }
    bool hasSubmit() const { return static_cast<bool>(m_onSubmit); }
    bool hasCancel() const { return static_cast<bool>(m_onCancel); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    void focusNext();

    std::function<void()> m_onSubmit;
    std::function<void()> m_onCancel;
    bool m_tabPressed = false;
    bool m_focusRequested = false;
};

struct DialogButtonOptions {
    QIcon icon{};
    bool isOutline = false;
    // Laid over the button's own style sheet.
    QString styleSheet{};
};

// The eye of a password field's show/hide toggle, crossed out while the text is hidden.
QIcon eyeIcon(QColor color, bool crossed);

// A button with the translated text; no onPressed disables it.
QPushButton *dialogButton(const WindowUi &ui, const QString &text, std::function<void()> onPressed,
                          const DialogButtonOptions &options = {}, QWidget *parent = nullptr);

// An outlined button labelled "text (Ns)" that counts down once a second and, when told
// to, presses itself one second after it shows 0.
class CountDownButton : public QPushButton {
    Q_OBJECT
public:
    CountDownButton(const WindowUi &ui, QString text, int seconds, std::function<void()> onPressed, bool autoPress,
                    QWidget *parent = nullptr);
    int remaining() const { return m_remaining; }

private:
    void tick();
    void relabel();

    QString m_text;
    int m_remaining;
    std::function<void()> m_onPressed;
    bool m_autoPress;
    std::unique_ptr<UiTimer> m_timer;
};

// A single-line text field with its label, hint, helper and error text under it.
class DialogTextField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString hintText{};
        QString helperText{};
        bool obscureText = false;
        QIcon prefixIcon{};
        QAction *suffixAction = nullptr;  // taken over by the field
        Qt::InputMethodHints keyboardType = Qt::ImhNone;  // plain text unless told
        QValidator *inputFormatter = nullptr;  // taken over by the field
        int maxLength = 0;  // 0: no limit
        bool enabled = true;
    };

    DialogTextField(QString title, QString errorText, Options options, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    QLabel *errorLabel() const { return m_error; }

private:
    QLineEdit *m_field{};
    QLabel *m_error = nullptr;
};

// The password field of App's dialogs: lock icon, hidden text with a toggle, and the
// focus asked for 50 ms after it is first shown.
class PasswordWidget : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool autoFocus = true;
        QString hintText{};
        QString errorText{};
        QString title{};
        bool enabled = true;
    };

    PasswordWidget(const WindowUi &ui, Options options, QWidget *parent = nullptr);
    ~PasswordWidget() override;

    QLineEdit *field() const { return m_text->field(); }
    bool passwordVisible() const { return m_visible; }
    QAction *visibilityToggle() const { return m_toggle; }

private:
    void applyVisibility();

    DialogTextField *m_text{};
    QAction *m_toggle = nullptr;
    bool m_visible = false;
    std::unique_ptr<UiTimer> m_focusTimer;
};
