// The My App tab of the settings page: for a logged-in user the button that opens the
// management page of the user's own app in the browser, signed in with the access token;
// otherwise a login button. It follows the user model's name. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

#include <QUrl>

// The custom-app management page of the maker's administration site (the default account
// address's origin), a setting of the build.
inline constexpr char kCustomAppPath[] = "/api/custom_app";
QUrl customAppPageUrl();
// The page's address with the token as its query, or the page alone for an empty token.
QUrl customAppPageUrl(const QString &token);

class _MyApp : public SettingsTab {
public:
    explicit _MyApp(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    void openManagementPage();
};
