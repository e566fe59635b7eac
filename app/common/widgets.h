// Small views that every window shares: the error banner, the network-error view, the
// powered-by line, the logo, icons and platform pictures, the preset-password warning,
// and a few wrappers. Every shown text goes through translate. UI thread only.
#pragma once

#include "app/common/theme.h"
#include "app/models/reactive.h"
#include "app/models/shell_core.h"

#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

class QRadioButton;

// Hidden unless loading is false and the error is not empty.
class ErrorBanner : public QWidget {
public:
    ErrorBanner(ShellCore &core, std::function<void()> onClose, const ReactiveText &error,
                const ReactiveBool &loading, QWidget *parent = nullptr);
    void rebuild();

private:
    ShellCore &m_core;
    std::function<void()> m_onClose;
    const ReactiveText &m_error;
    const ReactiveBool &m_loading;
};
QWidget *buildErrorBanner(ShellCore &core, std::function<void()> onClose, const ReactiveText &error,
                          const ReactiveBool &loading, QWidget *parent = nullptr);

// The account server's last failure with a button that asks for the user again.
QWidget *netWorkErrorWidget(ShellCore &core, const ReactiveText &networkError, std::function<void()> refreshCurrentUser,
                            QWidget *parent = nullptr);

// Nothing when the built-in option "hide-powered-by-me" is "Y"; a click opens the web site.
QWidget *loadPowered(ShellCore &core, const QUrl &website, int marginTop = 6, QWidget *parent = nullptr);
// The logo fitted into `box` (300 by 60 unless given), inside 12 points of margin.
QWidget *loadLogo(QWidget *parent = nullptr, QSize box = {});
QWidget *loadIcon(int size, QWidget *parent = nullptr);
// The picture of a peer's platform, "Mac OS", "Linux", "Android" or any other.
QWidget *getPlatformImage(const QString &platform, int size = 50, QWidget *parent = nullptr);
QString platformImagePath(const QString &platform);

// Waits for the core's answer; warns only where the custom client asks for it.
QWidget *buildPresetPasswordWarning(ShellCore &core, QWidget *parent = nullptr);

// Shows the builder's view once the task gives a value; nothing before, nothing on a failure.
template <class T>
QWidget *futureBuilder(QCoro::Task<std::expected<std::optional<T>, CoreError>> task,
                       std::function<QWidget *(const T &)> builder, QWidget *parent = nullptr);

// While blocked the child takes no pointer input and no keyboard focus.
QWidget *preventMouseKeyBuilder(bool block, QWidget *child);
QRadioButton *getRadio(const QString &title, const QString &value, const QString &groupValue,
                       std::function<void(const QString &)> onChanged, bool dense = true, QWidget *parent = nullptr);

// Sets the text with no selection; a selection that covered something selects the new text.
void updateTextAndPreserveSelection(QLineEdit &field, const QString &text);
// The window border lines exist only on Windows 10, so the child comes back unchanged.
inline QWidget *workaroundWindowBorder(QWidget *child) { return child; }

namespace widgets_detail {
void futureFailed(const QString &error);
}

template <class T>
QWidget *futureBuilder(QCoro::Task<std::expected<std::optional<T>, CoreError>> task,
                       std::function<QWidget *(const T &)> builder, QWidget *parent) {
    auto *holder = new QWidget(parent);
    auto *layout = new QStackedLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto run = [](QCoro::Task<std::expected<std::optional<T>, CoreError>> pending, QPointer<QWidget> self,
                  std::function<QWidget *(const T &)> build) -> QCoro::Task<> {
        const auto value = co_await std::move(pending);
        if (!self) co_return;  // the view went while the core was answering
        if (!value) {
            widgets_detail::futureFailed(value.error().message);
            co_return;
        }
        if (*value) static_cast<QStackedLayout *>(self->layout())->addWidget(build(**value));
    };
    auto started = run(std::move(task), QPointer<QWidget>(holder), std::move(builder));
    Q_UNUSED(started);
    return holder;
}
