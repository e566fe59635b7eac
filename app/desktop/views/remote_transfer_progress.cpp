/*
 * Shows a floating panel at the bottom right of its parent with the drop and direct downloads of
 * several job controllers. setSources() subscribes to each controller's job table, and a change
 * there calls rebuild(), which collects the jobs afresh, replaces all rows and then hides or
 * places the panel. The free functions derive a job's name, fraction, status text and dismissal
 * from a copied JobProgress. Rows therefore hold snapshots, and an action must find its job again
 * by id. An event filter follows the parent's size and pairs pointer presses with releases.
 */
#include "app/desktop/views/remote_transfer_progress.h"

#include "app/common/formatting.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// Finer than whole percent, so the bar moves between label changes: a fraction of 0.4567 sets the
// bar to 456 while the label reads 46%.
constexpr int kProgressSteps = 1000;
constexpr double kFullPercent = 100;

// Failed jobs stay listed, so that their error can be read, until they are dismissed; finished
// ones drop out by themselves.
bool listed(const JobProgress &job) {
    return job.type == JobType::transfer && job.state != JobState::done && (job.isRemoteDropDownload || job.isDirectDownload);
}

// A label of one line that cuts its text with an ellipsis and shows it whole as a tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);  // file names come from the peer
        setToolTip(m_full);
        setMinimumWidth(0);
        // The text's own width is ignored, so a long name cannot widen the panel, and changing the
        // text in resizeEvent() does not lead to another width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel::setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        // Cut from the full text each time, not from what is shown, so widening brings characters
        // back. Text set from outside through QLabel::setText would be lost at the next resize.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_full;
};

}  // namespace

std::vector<TransferJob> collectTransferJobs(const QList<RemoteTransferProgressSource> &sources) {
    std::vector<TransferJob> out;
    std::set<const JobController *> read;
    for (const RemoteTransferProgressSource &source : sources) {
        // With two sources on one controller, the first one's label is the one its jobs carry.
        if (!source.jobs || !read.insert(source.jobs).second) continue;  // a shared controller is read once
        for (const JobProgress &job : source.jobs->jobTable().value())
            if (listed(job)) out.push_back({source, job});
    }
    // Highest id first. Equal ids from different controllers keep the source order: A3, A5, B3
    // become A5, A3, B3.
    std::ranges::stable_sort(out, [](const TransferJob &a, const TransferJob &b) { return a.job.id > b.job.id; });
    return out;
}

// None means the size is unknown, which the row shows as a bar without an end and no percentage.
// More bytes than the total, such as 120 of 100, give 1.0.
std::optional<double> remoteDropProgressValue(const JobProgress &job) {
    if (job.totalSize <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize), 0.0, 1.0);
}

// An error or a pause replaces the figures altogether. Otherwise the known parts are joined, and
// with none known the text says that copying is being prepared.
QString remoteDropProgressStatus(const JobProgress &job, const std::function<QString(const QString &)> &translate) {
    if (job.state == JobState::error) return job.err.isEmpty() ? translate(QStringLiteral("Error")) : job.err;
    if (job.state == JobState::paused) return translate(QStringLiteral("Waiting"));
    QStringList parts;
    if (job.totalSize > 0)
        parts << readableFileSize(static_cast<double>(std::min(job.finishedSize, job.totalSize))) + QStringLiteral(" / ") +
                     readableFileSize(static_cast<double>(job.totalSize));
    if (job.speed > 0 && job.state == JobState::inProgress) parts << readableFileSize(job.speed) + QStringLiteral("/s");
    if (job.fileCount > 1) {
        // fileNum counts from zero here, so a valid 2 of 5 files reads "3/5 files"; the cap keeps
        // a valid 5 at "5/5".
        const int current = job.fileNum + (job.fileNumValid ? 1 : 0);
        parts << QStringLiteral("%1/%2 files").arg(std::min(job.fileCount, current)).arg(job.fileCount);
    }
    if (parts.isEmpty()) return QStringLiteral("복사 준비 중");
    return parts.join(QStringLiteral("  "));
}

QString transferJobName(const JobProgress &job) {
    if (!job.fileName.isEmpty()) return job.fileName;
    // Both separators are handled, as the path may come from either kind of system:
    // "C:\logs\a.txt" gives "a.txt". An empty jobName still splits into one part, so last() has
    // something to return.
    QString path = job.jobName;
    path.replace(u'\\', u'/');
    return path.split(u'/').last();
}

// Expects at least one job: all_of holds for an empty list, which would get the first title. A mix
// of both kinds gets the neutral one.
QString transferPanelTitle(const std::vector<TransferJob> &jobs) {
    if (std::ranges::all_of(jobs, [](const TransferJob &j) { return j.job.isDirectDownload; }))
        return QStringLiteral("다운로드 폴더로 복사 중");
    if (std::ranges::all_of(jobs, [](const TransferJob &j) { return j.job.isRemoteDropDownload; }))
        return QStringLiteral("피원격자 다운로드 폴더로 복사 중");
    return QStringLiteral("파일 복사 중");
}

void dismissTransferJob(const TransferJob &entry) {
    JobController *jobs = entry.source.jobs;
    if (!jobs) return;
    // The state is the one the row was built with, not the job's current one.
    const JobState state = entry.job.state;
    // A failed job only leaves the list: there is nothing left to cancel in the core.
    if (state == JobState::none || state == JobState::inProgress || state == JobState::paused) {
        auto cancelled = jobs->cancelJob(entry.job.id);
        Q_UNUSED(cancelled);
    }
    // Looked up only after the cancel, which may itself have removed the job or shifted the list.
    // The index is used at once and never kept.
    const int index = jobs->getJob(entry.job.id);
    if (index < 0) return;
    jobs->jobTable().update([index](QList<JobProgress> &list) { list.removeAt(index); });
}

// `translate` must be callable, because the rows call it without a test.
RemoteTransferProgress::RemoteTransferProgress(std::function<QString(const QString &)> translate, QWidget *parent)
    : QWidget(parent), m_translate(std::move(translate)) {
    setObjectName(QStringLiteral("remote-transfer-progress-panel"));
    // A plain QWidget subclass does not paint its style sheet background without this. The
    // selector names the panel alone, so the children get no border of their own.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#remote-transfer-progress-panel { background: palette(window); border: 1px solid palette(mid);"
                                 " border-radius: 8px; }"));
    setMaximumWidth(kMaxWidth);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    // The entries scroll when the panel is taller than the space above the inset.
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(6);
    m_scroll->setWidget(content);
    frame->addWidget(m_scroll);
    if (parent) parent->installEventFilter(this);
    rebuild();
}

void RemoteTransferProgress::setSources(QList<RemoteTransferProgressSource> sources, double bottomInset) {
    // The old connections go first; otherwise a repeated call would leave former controllers still
    // triggering rebuilds.
    for (const auto &watch : m_watches) disconnect(watch);
    m_watches.clear();
    m_sources = std::move(sources);
    m_bottomInset = bottomInset;
    for (const RemoteTransferProgressSource &source : m_sources) {
        if (!source.jobs) continue;
        m_watches.push_back(connect(&source.jobs->jobTable(), &ReactiveBase::changed, this, &RemoteTransferProgress::rebuild));
        // A controller that goes with its session is no longer read.
        m_watches.push_back(connect(&source.jobs->jobTable(), &QObject::destroyed, this, [this, jobs = source.jobs] {
            m_sources.removeIf([jobs](const RemoteTransferProgressSource &s) { return s.jobs == jobs; });
            rebuild();
        }));
    }
    rebuild();
}

void RemoteTransferProgress::setPointerActions(std::function<void()> down, std::function<void()> up) {
    m_pointerDown = std::move(down);
    m_pointerUp = std::move(up);
}

void RemoteTransferProgress::rebuild() {
    // takeAt() hands over the layout item but not its widget, so both are disposed of. The widget
    // goes later because rebuild() can run inside a row's own cancel click, whose button must
    // survive until the signal returns.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const std::vector<TransferJob> jobs = collectTransferJobs(m_sources);
    if (jobs.empty()) {
        // A hidden panel may not see the release, so the up action is called here to match the
        // earlier down.
        if (m_pointerHeld) {  // the panel goes under the pointer: its press ends here
            m_pointerHeld = false;
            if (m_pointerUp) m_pointerUp();
        }
        hide();
        return;
    }
    QWidget *content = m_scroll->widget();
    auto *header = new QWidget(content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    const bool downloads = std::ranges::all_of(jobs, [](const TransferJob &j) { return j.job.isDirectDownload; });
    auto *icon = new QLabel(header);
    icon->setPixmap(style()->standardIcon(downloads ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp).pixmap(16, 16));
    auto *title = new ElidedLabel(transferPanelTitle(jobs), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headerRow->addWidget(icon);
    headerRow->addWidget(title, 1);
    m_rows->addWidget(header);
    for (std::size_t i = 0; i < jobs.size() && i < kShownJobs; ++i) m_rows->addWidget(buildItem(jobs[i]));
    // Title and icon still take all jobs into account; with two beyond kShownJobs the line reads
    // "+2 more".
    if (jobs.size() > kShownJobs) {
        auto *more = new QLabel(QStringLiteral("+%1 more").arg(jobs.size() - kShownJobs), content);
        more->setObjectName(QStringLiteral("remote-transfer-more"));
        m_rows->addWidget(more);
    }
    // Needed on every rebuild, since the new rows have no filter yet. Installing it again on an
    // object that has it does not make it run twice.
    watchPointer(this);
    show();
    raise();
    place();
}

// The caller must add the item to m_rows: the next rebuild() deletes only what it finds there.
QWidget *RemoteTransferProgress::buildItem(const TransferJob &entry) {
    const JobProgress &job = entry.job;
    auto *item = new QWidget(m_scroll->widget());
    item->setObjectName(QStringLiteral("remote-transfer-job-%1").arg(job.id));
    auto *column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (entry.source.label) {
        auto *label = new ElidedLabel(*entry.source.label, item);
        column->addWidget(label);
    }
    auto *line = new QHBoxLayout();
    auto *name = new ElidedLabel(transferJobName(job), item);
    name->setObjectName(QStringLiteral("remote-transfer-name"));
    line->addWidget(name, 1);
    const std::optional<double> fraction = remoteDropProgressValue(job);
    if (fraction) {
        auto *percent = new QLabel(QStringLiteral("%1%").arg(std::clamp(std::round(*fraction * kFullPercent), 0.0, kFullPercent)), item);
        percent->setObjectName(QStringLiteral("remote-transfer-percent"));
        line->addWidget(percent);
    }
    auto *cancel = new QToolButton(item);
    cancel->setObjectName(QStringLiteral("remote-transfer-cancel"));
    cancel->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    cancel->setToolTip(m_translate(QStringLiteral("Cancel")));
    cancel->setAutoRaise(true);
    // Captures the entry by value, as the vector it came from ends with rebuild().
    connect(cancel, &QToolButton::clicked, this, [entry] { dismissTransferJob(entry); });
    line->addWidget(cancel);
    column->addLayout(line);
    auto *bar = new QProgressBar(item);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    if (fraction) {
        bar->setRange(0, kProgressSteps);
        bar->setValue(static_cast<int>(*fraction * kProgressSteps));
    } else {
        bar->setRange(0, 0);  // moves without end while the size is unknown
    }
    column->addWidget(bar);
    auto *status = new ElidedLabel(remoteDropProgressStatus(job, m_translate), item);
    status->setObjectName(QStringLiteral("remote-transfer-status"));
    column->addWidget(status);
    return item;
}

// The panel's lower edge rests on the inset. With a parent 600 high, an inset of 80 and a content
// hint of 300, 520 is available, the height is 302 and the top lies at 218. A hint of 700 is held
// to 520 from the top edge, and the entries scroll.
void RemoteTransferProgress::place() {
    QWidget *parent = parentWidget();
    if (!parent) return;
    const int available = std::max(0, parent->height() - static_cast<int>(m_bottomInset));
    const int width = std::min(kMaxWidth, std::max(0, parent->width() - kRightInset));
    const int height = std::min(available, m_scroll->widget()->sizeHint().height() + 2);
    setGeometry(parent->width() - kRightInset - width, available - height, width, height);
}

void RemoteTransferProgress::watchPointer(QWidget *widget) {
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>()) child->installEventFilter(this);
}

bool RemoteTransferProgress::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        return false;
    }
    // An ignored press travels on to the parent widgets and passes this filter again at each;
    // m_pointerHeld lets the down action run once, and the up action once after it.
    if (event->type() == QEvent::MouseButtonPress && !m_pointerHeld) {
        m_pointerHeld = true;
        if (m_pointerDown) m_pointerDown();
    } else if (event->type() == QEvent::MouseButtonRelease && m_pointerHeld) {
        m_pointerHeld = false;
        if (m_pointerUp) m_pointerUp();
    }
    // The base returns false, so the event still reaches its widget and the buttons and scrolling
    // keep working.
    return QWidget::eventFilter(watched, event);
}
