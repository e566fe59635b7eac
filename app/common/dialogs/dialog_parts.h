// Small pieces the session dialogs share: painted icons, the icon-and-text title, the
// description line, check rows, text bound to a dialog's state across rebuilds, and
// starting a core call without waiting for it. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcSessionDialogs)

inline constexpr QRgb kDialogAccent = 0xFF0071FF;

enum class DialogIcon { password, account, close, check, warning, edit };
QIcon dialogIcon(DialogIcon icon, QColor color);
// An outlined "Cancel" with the close icon, then "OK" with the check mark.
QList<QWidget *> cancelOkButtons(const WindowUi &ui, std::function<void()> cancel, std::function<void()> ok);

// The icon and, 10 to its right, the translated text, centred.
QWidget *iconTitle(const WindowUi &ui, DialogIcon icon, QColor color, const QString &text, int iconSize = 24);
// The plain translated title.
QWidget *textTitle(const WindowUi &ui, const QString &text);
// A translated description: 16 point, wrapping, at most three lines.
QLabel *descriptionLine(const WindowUi &ui, const QString &key);
// Plain, left aligned text of this size in pixels.
QLabel *plainText(const QString &text, int pixelSize, QColor color = {});
// A dense row with the box in front of the translated label.
QCheckBox *checkRow(const WindowUi &ui, const QString &key, bool checked, std::function<void(bool)> onChanged,
                    int pixelSize = 0);

// Shows the text and writes every edit back, so a rebuilt dialog keeps what was typed.
void bindText(QLineEdit *field, std::shared_ptr<QString> text);

// Remembers which of a dialog's fields had the focus and where its caret was, so that a
// rebuild that replaces the fields gives the focus back.
class FocusKeeper {
public:
    void track(int slot, QLineEdit *field);
    // Call before asking for a rebuild.
    void remember();
    // Call after the fields of the new build are tracked.
    void restore();

private:
    std::vector<QPointer<QLineEdit>> m_fields;
    int m_slot = -1;
    int m_cursor = 0;
};

// Starts a core call whose answer nobody waits for; a failure is logged with the
// operation's name.
template <class Result>
void startCall(QCoro::Task<Result> task, const char *operation) {
    [](QCoro::Task<Result> pending, const char *name) -> QCoro::Task<> {
        const auto result = co_await std::move(pending);
        if (!result) qCWarning(lcSessionDialogs).noquote() << name << " failed: " << result.error().toString();
    }(std::move(task), operation);
}
