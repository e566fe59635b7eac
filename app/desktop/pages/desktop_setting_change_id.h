// The Security tab's "ID" card and its change-ID dialog: the owner picks a new text ID,
// checked against three rules while it is typed, sends it to the core and polls the core's
// status until it tells how the change ended. Views are owned by their Qt parents; UI
// thread only.
#pragma once

#include "app/common/views/custom_password.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;
class ServerModel;
struct SettingsServices;
class UiTimers;

// What the dialog uses of its window. The timers pace the status poll; they end with the
// window, as its dialog manager does.
struct ChangeIdDialogs {
    bridge::HarbinetImpl *core = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    UiTimers *timers = nullptr;
};

inline constexpr int kChangeIdPollMs = 100;
inline constexpr int kMaxIdLength = 16;

// The ID's rules, in the order they are shown and reported: a letter first, 6 to 16
// characters, only ASCII letters, digits, "-" and "_".
std::vector<std::unique_ptr<ValidationRule>> changeIdRules();

// Shows the dialog and returns at once; the change goes on in the core when it is cancelled.
void changeIdDialog(ChangeIdDialogs ctx);

// The card titled "ID": one button that opens the dialog, enabled while the tab is
// unlocked and the server model reports the connection ready (status 1).
class ChangeIdCard : public QWidget {
public:
    ChangeIdCard(const SettingsServices &services, bool locked, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }

private:
    void follow();

    QPointer<ServerModel> m_server;
    bool m_locked;
    QPushButton *m_button{};
};
