// The main window's account side: the network its account requests share, its user
// model and what the login dialogs need. Made by the main window's start-up and kept by
// the window's context; UI thread only.
#pragma once

#include "app/account/http_service.h"
#include "app/account/user_model.h"
#include "app/account/views/login_dialogs.h"

#include <memory>

class WindowContext;

struct WindowAccount {
    AccountNetwork net;
    std::shared_ptr<UserModel> user;
    LoginContext login;
};

std::unique_ptr<WindowAccount> makeWindowAccount(WindowContext &w);
