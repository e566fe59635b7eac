// The camera window's root: one tab per camera session, each holding a ViewCameraPage,
// with the window methods a camera window answers ("new_view_camera" and the lookups).
// It is the remote tab window reduced (no split view, log analyses or one-second
// refresh). One per camera window; UI thread only.
#pragma once

#include "app/desktop/pages/remote_tab_page.h"
#include "app/desktop/pages/view_camera_page.h"

class ViewCameraTabPage : public RemoteTabPage {
public:
    ViewCameraTabPage(const nlohmann::ordered_json &record, RemoteTabDeps deps, QWidget *parent = nullptr)
        : RemoteTabPage(SessionPageKind::viewCamera, record, std::move(deps), parent) {}
    ViewCameraPage *cameraPageOf(const QString &peerId) const { return dynamic_cast<ViewCameraPage *>(pageOf(peerId)); }
};
