// The Display tab of the settings page: the defaults every new remote session starts with
// (view and scroll style with the edge thickness, image quality with the custom quality
// and frame rate, codec, trackpad speed and the on/off options) and this Mac's
// privacy-mode implementation. It keeps no values: every build reads them again. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

#include <QList>
#include <QPair>

// The (label, user-default option) pairs of the "Other Default Options" card, in order.
QList<QPair<QString, QString>> otherDefaultSettings();

class _Display : public SettingsTab {
public:
    explicit _Display(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *radioCard(const QString &title, const QString &key, const QList<QPair<QString, QString>> &choices,
                       const QList<QWidget *> &after = {});
    QWidget *scrollStyle();
    QWidget *imageQuality();
    QWidget *customImageQualitySetting();
    QWidget *codec();
    QWidget *trackpadSpeed();
    QWidget *privacyModeImpl();
    QWidget *other();
    QWidget *otherRow(const QString &label, const QString &key);
    QCoro::Task<> setUserDefault(QString key, QString value);
    // Rounded to a whole number of pixels, written, and the tab rebuilt after the write.
    QCoro::Task<> setEdgeThickness(double value);
    QCoro::Task<> setPrivacyMode(QString key);
};
