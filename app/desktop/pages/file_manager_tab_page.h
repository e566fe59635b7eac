// The file-transfer window's root: one tab per peer, each a FileManagerPage with its own
// session, from the launch arguments and from "new_file_transfer" calls; the window's
// method calls; the title on selection; closing a tab or the window after the
// end-of-connection note. One per file-transfer window; UI thread only.
#pragma once

#include "app/desktop/pages/file_manager_page.h"
#include "app/desktop/pages/session_tab_window.h"

#include <QStringList>
#include <nlohmann/json.hpp>

using FileManagerTabDeps = SessionTabWindowDeps;

class FileManagerTabPage : public SessionTabWindow {
public:
    FileManagerTabPage(const nlohmann::ordered_json &record, FileManagerTabDeps deps, QWidget *parent = nullptr);
    ~FileManagerTabPage() override;

    FileManagerPage *pageOf(const QString &peerId) const;
    // The methods this window answers; they log their own calls.
    static QStringList methodNames();
    QCoro::Task<HostResult<HostJson>> handleMethod(WindowMethodCall call);
    QCoro::Task<> newFileTransfer(nlohmann::ordered_json record);
    QCoro::Task<> closeTab(QString peerId);
    // The window's close button: true when the window may close.
    QCoro::Task<bool> handleWindowCloseButton() { return closeAllTabsAfterAsking(); }

private:
    void addTab(const nlohmann::ordered_json &record);
};
