// The Account tab of the settings page: the login or logout button, the account password
// change and the logged-in user name. It keeps nothing: it follows the user model's name
// and is built anew whenever it changes. UI thread only.
#pragma once

#include "app/desktop/pages/desktop_setting_controls.h"

class _Account : public SettingsTab {
public:
    explicit _Account(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    void accountAction();
    void changePassword();
};
