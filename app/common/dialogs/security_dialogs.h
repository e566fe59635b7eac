// The owner's second-factor, bot and trusted-device dialogs (`change2fa`, `changeBot`,
// `manageTrustedDeviceDialog`): they switch the second factor and the bot on or off and
// remove trusted devices through the core, which keeps all three. Shown through the
// window's dialog manager; UI thread only.
#pragma once

#include "app/common/views/overlay_dialog_manager.h"
#include "app/generated_bridge/bridge_generated.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

// What the dialogs use of their window.
struct SecurityDialogs {
    bridge::HarbinetImpl *core = nullptr;
    QPointer<OverlayDialogManager> dialogs{};
    // Milliseconds since the Unix epoch; the system clock when empty.
    std::function<qint64()> nowMs{};
};

// A device trusted to skip the second factor.
struct TrustedDevice {
    static constexpr qint64 kTrustMs = 7'776'000'000;  // 90 days
    QByteArray hwid;
    qint64 time = 0;  // when it was trusted, ms since the epoch
    QString id;
    QString name;
    QString platform;

    static std::expected<TrustedDevice, QString> fromJson(const nlohmann::json &object);
    // The core's devices, newest first; a bad element ends the reading (logged).
    static QCoro::Task<std::vector<TrustedDevice>> get(bridge::HarbinetImpl &core);
    // Whole days left of the trust, rounded, as text; "0" once it ran out.
    QString daysRemaining(qint64 nowMs) const;
};

// The set-up text's QR code, `size` by `size` pixels; a null image when it cannot be made.
QImage qrCodeImage(const QString &text, int size = 160);

// Switches the second factor off (and forgets the trusted devices) when one is set, else
// opens the set-up dialog; `callback` runs after a change.
void change2fa(SecurityDialogs ctx, std::function<void()> callback);
void changeBot(SecurityDialogs ctx, std::function<void()> callback);
void manageTrustedDeviceDialog(SecurityDialogs ctx);

// The shared lists of the trusted-device dialog: a change rebuilds what shows them.
struct TrustedDeviceLists {
    std::vector<TrustedDevice> devices;
    std::vector<QByteArray> selected;  // hwid values
    std::function<void()> changed;
};
QWidget *trustedDevicesTable(const WindowUi &ui, std::shared_ptr<TrustedDeviceLists> lists, qint64 nowMs);
void confrimDeleteTrustedDevicesDialog(SecurityDialogs ctx, std::shared_ptr<TrustedDeviceLists> lists);
// The JSON text the core is given for removing the selected devices: [[bytes], ...].
QString trustedDeviceRemoval(const std::vector<QByteArray> &hwids);
