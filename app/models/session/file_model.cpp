#include "app/models/session/file_model.h"

#include "app/models/session/model.h"

#include <QLoggingCategory>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

const QString kTransferJobId = QStringLiteral("transfer-job-id");
// Kept by encodeURIComponent besides letters, digits and - _ . ~.
const QByteArray kUriComponentExtra = QByteArrayLiteral("!*'()");

}  // namespace

QString remoteDropDownloadsTarget(const QString &name) {
    return kRemoteDropDownloadsPrefix + QString::fromLatin1(QUrl::toPercentEncoding(name, kUriComponentExtra));
}

int SessionFileModel::nextJobId() {
    if (FFI *b = m_bundle.data()) {
        const auto text = b->context().hub->ffiBind().mainGetCommonSync(kTransferJobId);
        bool ok = false;
        const int id = text ? text->toInt(&ok) : 0;
        if (ok) return id;
        qCDebug(lcSession).noquote() << "Failed to get transfer job id: "
                                            + (text ? QStringLiteral("not a number: ") + *text : text.error().toString());
    }
    return ++m_fallbackJobId;
}

QCoro::Task<std::expected<void, QString>> SessionFileModel::sendLocalEntriesToRemoteDownloads(QList<Entry> entries) {
    if (entries.isEmpty()) co_return std::expected<void, QString>{};
    QList<Entry> selection;
    for (const Entry &entry : entries)
        if (entry.entryType != Entry::kDrive && !selection.contains(entry)) selection.append(entry);
    for (const Entry &entry : selection) {
        QPointer<FFI> bundle(m_bundle.data());
        if (!bundle) co_return std::unexpected(QStringLiteral("the session is closed"));
        const int jobId = nextJobId();
        const QString to = remoteDropDownloadsTarget(entry.name);
        qCDebug(lcSession).noquote() << "drop to remote downloads, path: " + entry.path + ", to: " + to;
        const auto sent = co_await bundle->context().hub->ffiBind().sessionSendFiles(
            bundle->sessionId(), jobId, entry.path, to, true, false, entry.isDirectory());
        if (!sent) co_return std::unexpected(sent.error().toString());
    }
    co_return std::expected<void, QString>{};
}
