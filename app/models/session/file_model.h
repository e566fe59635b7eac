// The file model of a remote-desktop session as far as that session uses it: local
// entries dropped onto the page are sent into the peer's downloads folder. The file
// manager's panes, listings and job table build on it. One per session bundle, made by
// the window's maker; UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QList>
#include <QString>

// The destination that stands for the peer's downloads folder, before the entry's name.
inline const QString kRemoteDropDownloadsPrefix = QStringLiteral("velto-drop-downloads:");

// The prefix and the name encoded as a URI component (UTF-8; letters, digits and
// - _ . ! ~ * ' ( ) kept as they are).
QString remoteDropDownloadsTarget(const QString &name);

class SessionFileModel : public FileModel {
public:
    explicit SessionFileModel(FfiRef bundle) : m_bundle(bundle) {}

    // Drives and repeated entries are skipped; every other entry is one transfer.
    QCoro::Task<std::expected<void, QString>> sendLocalEntriesToRemoteDownloads(QList<Entry> entries) override;

private:
    // The core's next transfer job id; when it gives none, the model's own count goes on.
    int nextJobId();

    FfiRef m_bundle;
    int m_fallbackJobId = 0;
};
