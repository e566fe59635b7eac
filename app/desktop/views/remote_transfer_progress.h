// The panel of running file copies over a remote session's view: the transfers dropped
// onto the remote page (to the peer's downloads folder) and the downloads the peer
// started (to this device's), newest first, three at most with a count of the others,
// each with its progress, size, speed, file count and a cancel button. It sits in its
// parent's bottom-right corner and rebuilds when a source's job list changes. Made by the
// remote page or the split workspace; UI thread only.
#pragma once

#include "app/models/session/session_slots.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

// One session whose jobs are shown, with the label that names it in a split view.
struct RemoteTransferProgressSource {
    JobController *jobs = nullptr;
    std::optional<QString> label{};
};

// A listed job and the source it came from.
struct TransferJob {
    RemoteTransferProgressSource source;
    JobProgress job;
};

// The jobs the panel lists: transfers not yet done that were dropped onto the remote
// page or started by the peer, each controller read once, highest id first.
std::vector<TransferJob> collectTransferJobs(const QList<RemoteTransferProgressSource> &sources);
// finished / total clamped to 0..1; none while the total is unknown.
std::optional<double> remoteDropProgressValue(const JobProgress &job);
QString remoteDropProgressStatus(const JobProgress &job, const std::function<QString(const QString &)> &translate);
// The root name, else the path's last part (either slash).
QString transferJobName(const JobProgress &job);
QString transferPanelTitle(const std::vector<TransferJob> &jobs);
// Cancels a job that may still run, then takes it off its controller's list.
void dismissTransferJob(const TransferJob &job);

class RemoteTransferProgress : public QWidget {
public:
    static constexpr int kShownJobs = 3;
    static constexpr int kMaxWidth = 360;
    static constexpr int kRightInset = 16;
    static constexpr int kPageBottomInset = 16;

    RemoteTransferProgress(std::function<QString(const QString &)> translate, QWidget *parent);

    void setSources(QList<RemoteTransferProgressSource> sources, double bottomInset);
    // Run when a pointer goes down on the panel and when it goes up again (or is cancelled).
    void setPointerActions(std::function<void()> down, std::function<void()> up);
    void rebuild();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildItem(const TransferJob &job);
    void place();
    void watchPointer(QWidget *widget);

    std::function<QString(const QString &)> m_translate;
    QList<RemoteTransferProgressSource> m_sources;
    std::vector<QMetaObject::Connection> m_watches;
    double m_bottomInset = kPageBottomInset;
    std::function<void()> m_pointerDown;
    std::function<void()> m_pointerUp;
    bool m_pointerHeld = false;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rows = nullptr;
};
