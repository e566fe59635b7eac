// The permanent password's pieces: the radio row `_Radio` every settings tab uses, the
// password rules shown as chips, the strength bar over a password-strength estimate, and
// the set-password dialog (`setPasswordDialog`), which stores through the window's server
// model. Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/window_ui.h"
#include "app/generated_bridge/bridge_generated.h"
#include "app/models/reactive.h"

#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class CustomAlertDialog;
class QLabel;
class QRadioButton;

// A radio button and its translated label, indented; selected when the group's value is
// the row's own. A tap anywhere on the row reports the row's value, also when it is
// selected already. Without `onChanged` the row is inert and its label greyed.
class _Radio : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndent = 10;

    _Radio(const WindowUi &ui, const QString &groupValue, const QString &label, std::function<void(const QString &)> onChanged,
           QString value, QWidget *parent = nullptr);
    QRadioButton *button() const { return m_button; }
    const QString &value() const { return m_value; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRadioButton *m_button{};
    QString m_value;
    std::function<void(const QString &)> m_onChanged;
};

// A password rule: its shown name and whether a text meets it.
class ValidationRule {
public:
    virtual ~ValidationRule() = default;
    virtual QString name(const WindowUi &ui) const = 0;
    virtual bool validate(const QString &text) const = 0;
};

class DigitValidationRule : public ValidationRule {
public:
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;
};

class UppercaseValidationRule : public ValidationRule {
public:
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;
};

class LowercaseValidationRule : public ValidationRule {
public:
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;
};

class MinCharactersValidationRule : public ValidationRule {
public:
    explicit MinCharactersValidationRule(int min) : m_min(min) {}
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;

private:
    int m_min;
};

// Met when the text is not empty and the pattern matches somewhere in it; named by the
// translation of its key.
class RegexValidationRule : public ValidationRule {
public:
    RegexValidationRule(QString name, QString pattern);
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;

private:
    QString m_name;
    QRegularExpression m_pattern;
};

// Met when the text's length (UTF-16 code units) lies between both bounds, included.
class LengthRangeValidationRule : public ValidationRule {
public:
    LengthRangeValidationRule(int min, int max) : m_min(min), m_max(max) {}
    QString name(const WindowUi &ui) const override;
    bool validate(const QString &text) const override;

private:
    int m_min;
    int m_max;
};

// A row of one chip per rule, kept in `chips` in rule order.
QWidget *ruleChips(std::size_t count, QList<QPointer<QLabel>> &chips);
// Names the chips after their rules and colours each by whether the text meets it; an
// empty text meets none.
void followRuleChips(const WindowUi &ui, const std::vector<std::unique_ptr<ValidationRule>> &rules, const QList<QPointer<QLabel>> &chips,
                     const QString &text);

// The frame of a dialog whose input rules check: the translated title in bold, then
// "Cancel" (outlined) and "OK"; Enter submits and Escape cancels.
CustomAlertDialog *ruleCheckedDialog(const WindowUi &ui, const QString &title, QWidget *content, std::function<void()> submit,
                                     std::function<void()> cancel);

// The dialog's rules, in the order they are shown and reported.
std::vector<std::unique_ptr<ValidationRule>> permanentPasswordRules();

// The estimated strength of a password from 0 to 1: zxcvbn's entropy taken as guesses,
// scored 0-4 at 10^3, 10^6, 10^8 and 10^10 guesses, divided by 4.
double passwordStrength(const QString &password);

// Three bars and a label over the observed password: weak (< 0.33), medium (< 0.67) or
// strong; an empty password shows three grey bars and no label.
class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Level { none, weak, medium, strong };
    static constexpr double kWeakBelow = 0.33;
    static constexpr double kMediumBelow = 0.67;

    PasswordStrengthIndicator(const WindowUi &ui, ReactiveText *password, QWidget *parent = nullptr);
    Level level() const { return m_level; }
    QLabel *label() const { return m_label; }
    // The three bars' colours, first to last.
    QList<QColor> barColors() const;

private:
    void rebuild();

    const WindowUi &m_ui;
    QPointer<ReactiveText> m_password;
    QList<QWidget *> m_bars;
    QLabel *m_label{};
    Level m_level = Level::none;
};

// What the set-password dialog uses of its window: the core for the input limit, and the
// store, the server model's `setPermanentPassword` (true once stored and confirmed).
struct SetPasswordDialogs {
    bridge::HarbinetImpl *core = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    std::function<QCoro::Task<bool>(QString password)> setPermanentPassword{};
};

// Shows the set-password dialog and returns at once; `notEmptyCallback` runs after a
// non-empty permanent password was stored and confirmed.
void setPasswordDialog(SetPasswordDialogs ctx, std::function<void()> notEmptyCallback = {});
