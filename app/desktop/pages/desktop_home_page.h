// The main window's home page. Until the home page of the peers' views lands this is the
// least home: its title, laid out by the start mode in force, and the first-run question
// for that start mode. One per main window; UI thread only.
#pragma once

#include "app/models/dependency_registry.h"
#include "app/models/reactive.h"
#include "app/models/shell_core.h"
#include "app/desktop/pages/user_experience_mode_dialog.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class OverlayDialogManager;
class QLabel;

// "agent" for exactly "agent", "legacy" for anything else.
QString normalizeUserExperienceMode(const QString &value);

inline const QString kDeferredUserExperienceMode = QStringLiteral("__deferred__");
inline const QString kUserExperienceModeTag = QStringLiteral("user-experience-mode-state");

class DesktopHomePage : public QWidget {
public:
    // Shows the start-mode dialog and completes with its result ("agent", "legacy",
    // "__deferred__", or none when closed by its close button), or why it could not.
    using AskMode = std::function<QCoro::Task<UserExperienceModeAnswer>(QString initialMode)>;

    // The question goes to `dialogs`, the window's dialog layer, unless `askMode` is given.
    DesktopHomePage(ShellCore &core, DependencyRegistry &registry, OverlayDialogManager *dialogs, AskMode askMode = {},
                    QWidget *parent = nullptr);

    const ReactiveText &userExperienceMode() const { return *m_userExperienceMode; }
    // Asks once per home page, unless the question was answered before or cannot be asked.
    QCoro::Task<CoreResult<void>> showInitialUserExperienceModeDialogIfNeeded();
    // Asked when the whole app view is to rebuild after a confirmed choice.
    std::function<void()> onRebuildApp;
    // Told when the question of the first frame has ended, asked or not.
    std::function<void()> onQuestionFinished;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QCoro::Task<> askOnFirstFrame();
    // The question itself; the failure's text, empty when none.
    QCoro::Task<QString> askUserExperienceMode(QString stored);

    ShellCore &m_core;
    AskMode m_askMode;
    std::shared_ptr<ReactiveText> m_userExperienceMode;
    QLabel *m_title = nullptr;
    QLabel *m_mode = nullptr;
    bool m_showing = false;
    bool m_asked = false;
};
