// The About tab of the settings page: the program's version, build date and fingerprint as
// the core gives them (loaded once per view, again on a retry), the open-source licence
// notices, the source links, the licence text dialog and the components' licences.
// Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

#include <QMap>
#include <QString>
#include <QWidget>


// The addresses of the About tab, settings of the build.
inline constexpr char kVeltoSourceRepository[] = "https://git.harbinet.net/velto/velto";
inline constexpr char kVeltoReadme[] = "https://git.harbinet.net/velto/velto#readme";
inline constexpr char kHarbinetSourceRepository[] = "https://git.harbinet.net/harbinet/harbinet";
inline constexpr char kVeltoApiServerRepository[] = "https://git.harbinet.net/velto/velto-api-server";
inline constexpr char kVeltoPrivacyPolicy[] = "https://www.harbinet.net/#privacy-policy";
// The licence text in the app's asset bundle.
inline constexpr char kAgplAsset[] = ":/assets/AGPL-3.0.txt";

// "확인할 수 없음" for a value that is blank once trimmed, else the value as it is.
QString _valueOrUnknown(const QString &value);

// Opens the address in the browser. When that fails and `context` is still shown, the
// About view around it shows a snack bar naming the address, with an action that copies it.
void _openExternal(QWidget *context, const SettingsServices &services, const QString &address);

// The About panel: the three values and everything below them.
class VeltoAbout : public QWidget {
public:
    VeltoAbout(const SettingsServices &services, QString version, QString buildDate, QString fingerprint, QWidget *parent = nullptr);

private:
    const SettingsServices &m_services;
};

// One labelled link row: the label (as it is shown) and the address, and a button that opens it.
QWidget *_SourceLink(const SettingsServices &services, const QString &label, const QString &address, QWidget *parent = nullptr);

// The licence text dialog, a modal route of the window's dialogs; it reads `asset` each
// time it opens, and again on a retry.
void _AgplDialog(const SettingsServices &services, QString asset = QString::fromLatin1(kAgplAsset));
// The licences of the components App is built from, beside the application's version.
void showComponentLicenses(const SettingsServices &services, const QString &version);

class _About : public SettingsTab {
public:
    enum class Load { running, failed, done };

    explicit _About(const SettingsServices &services, QWidget *parent = nullptr);
    Load load() const { return m_load; }
    const QMap<QString, QString> &metadata() const { return m_metadata; }
    // A snack bar over the bottom of the view that stays until dismissed; a newer one
    // takes its place.
    void showSnackBar(const QString &text, const QString &address);

protected:
    void build(QVBoxLayout *column) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startLoad();
    QCoro::Task<> _loadMetadata(int generation);
    void placeSnackBar();

    QPointer<QFrame> m_snackBar;
    Load m_load = Load::running;
    QMap<QString, QString> m_metadata;
    // A retry replaces the running load: only the latest one's answer is shown.
    int m_generation = 0;
};
