// The page of one camera session: the remote page reduced to the peer's camera image,
// the session's three states and its toolbar (no file drops, whiteboard, peer cursor or
// edge scrolling). One per camera tab; UI thread only.
#pragma once

#include "app/desktop/pages/remote_page.h"

class ViewCameraPage : public RemotePage {
public:
    ViewCameraPage(RemotePageArgs args, SessionContext context, QWidget *parent = nullptr)
        : RemotePage(SessionPageKind::viewCamera, std::move(args), std::move(context), parent) {}
};
