#include "app/desktop/pages/file_manager_jobs.h"

#include "app/common/formatting.h"
#include "app/common/translation.h"
#include "app/desktop/pages/file_manager_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

constexpr int kCardRadius = 15;
constexpr int kStatusTextPx = 12;
constexpr int kStatusMinWidth = 40;
constexpr QRgb kStatusGrey = 0xFF949494;

// Elides at the start, so the end of a long path stays visible.
class StartElidedLabel : public QLabel {
public:
    explicit StartElidedLabel(QString text) : m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setToolTip(plainTextToolTip(m_full));
        setMinimumWidth(40);
        setText(m_full);
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, width()));
    }

private:
    QString m_full;
};

// Whether a card shows the job as it shows the other: the same buttons, icon, path and bar.
bool sameLook(const JobProgress &a, const JobProgress &b) {
    return a.id == b.id && a.type == b.type && a.state == b.state && a.isRemote == b.isRemote && a.jobName == b.jobName;
}

}  // namespace

// A job's status line in the grey of details. Unlike a label, a new text repaints the line
// alone: it asks no new layout of the list, whose thousand cards would all be placed again.
class FileJobStatusLine : public QWidget {
public:
    FileJobStatusLine() {
        setObjectName(QStringLiteral("jobStatus"));
        QFont small = font();
        small.setPixelSize(kStatusTextPx);
        setFont(small);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {kStatusMinWidth, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    const QString &text() const { return m_text; }
    void setText(const QString &text) {
        if (text == m_text) return;
        m_text = text;
        setToolTip(plainTextToolTip(text));
        setAccessibleName(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setPen(QColor::fromRgba(kStatusGrey));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

FileJobList::FileJobList(JobController &jobs, QWidget *parent) : QScrollArea(parent), m_jobs(jobs) {
    setObjectName(QStringLiteral("jobList"));
    setWidgetResizable(true);
    setMinimumWidth(200);
    m_content = new QWidget;
    // One sheet for every card: a sheet of each card's own would be read for each card.
    m_content->setStyleSheet(QStringLiteral(
        "#jobCard, #noTransfers { border-radius: %1px; background: palette(base); }"
        " QProgressBar#jobProgress { border: none; border-radius: 8px; background: palette(midlight); min-height: 16px; }"
        " QProgressBar#jobProgress::chunk { border-radius: 8px; background: palette(highlight); }"
        " QToolButton#resumeJob, QToolButton#deleteJob { background: #0071FF; border: none; border-radius: 6px; padding: 4px; }"
        " QToolButton#resumeJob:hover, QToolButton#deleteJob:hover { background: #AA0071FF; }").arg(kCardRadius));
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(5, 5, 5, 5);
    m_rows->setSpacing(5);
    m_rows->addStretch(1);
    setWidget(m_content);
    connect(&jobs.jobTable(), &ReactiveBase::changed, this, [this] {
        // A card's own button may have changed the list: its card goes on the next turn,
        // and a burst of events costs one pass.
        if (std::exchange(m_syncQueued, true)) return;
        QMetaObject::invokeMethod(this, &FileJobList::sync, Qt::QueuedConnection);
    });
    sync();
}

void FileJobList::sync() {
    m_syncQueued = false;
    const QList<JobProgress> &jobs = m_jobs.jobTable().value();
    if (jobs.isEmpty() != (m_empty != nullptr)) {
        if (m_empty) {
            retire(m_empty);
            m_empty = nullptr;
        } else {
            m_empty = emptyCard();
            m_rows->insertWidget(0, m_empty);
        }
    }
    // The cards kept by job id, in the order they stood; a job that is unchanged keeps its card.
    QHash<int, std::deque<Card>> kept;
    for (Card &card : m_cards) kept[card.shown.id].push_back(std::move(card));
    std::vector<Card> next;
    next.reserve(static_cast<std::size_t>(jobs.size()));
    std::vector<std::pair<QWidget *, QWidget *>> replaced;  // old, new at the same place
    for (const JobProgress &job : jobs) {
        auto found = kept.find(job.id);
        if (found != kept.end() && !found->empty()) {
            Card card = std::move(found->front());
            found->pop_front();
            if (sameLook(card.shown, job)) {
                // Progress and counts change in place: no new card, no new layout.
                if (!(card.shown == job)) {
                    card.shown = job;
                    fill(card);
                }
            } else {
                Card fresh = generateCard(job);
                replaced.emplace_back(card.widget, fresh.widget);
                card = fresh;
            }
            next.push_back(std::move(card));
        } else {
            next.push_back(Card{job, nullptr});
        }
    }
    for (auto &[old, fresh] : replaced) {
        delete m_rows->replaceWidget(old, fresh);
        retire(old);
    }
    for (std::deque<Card> &cards : kept)
        for (Card &card : cards) retire(card.widget);
    // New jobs take their places among the kept cards, which keep their order.
    const int first = m_empty ? 1 : 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].widget) continue;
        next[i] = generateCard(next[i].shown);
        m_rows->insertWidget(first + static_cast<int>(i), next[i].widget);
    }
    bool inOrder = true;
    for (std::size_t i = 0; i < next.size() && inOrder; ++i) {
        QLayoutItem *item = m_rows->itemAt(first + static_cast<int>(i));
        inOrder = item && item->widget() == next[i].widget;
    }
    if (!inOrder) {
        for (Card &card : next) m_rows->removeWidget(card.widget);
        for (std::size_t i = 0; i < next.size(); ++i) m_rows->insertWidget(first + static_cast<int>(i), next[i].widget);
    }
    m_cards = std::move(next);
}

void FileJobList::retire(QWidget *widget) {
    // Its own button may be what runs now: it goes once that has returned.
    widget->hide();
    m_rows->removeWidget(widget);
    widget->setParent(nullptr);
    widget->deleteLater();
}

QWidget *FileJobList::emptyCard() {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("noTransfers"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 30, 20, 30);
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("noTransfersPicture"));
    picture->setPixmap(FileManagerIcons::picture(QStringLiteral("transfer"), FileManagerIcons::iconColor(this), 40));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto *text = new QLabel(translate(QStringLiteral("No transfers in progress")));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    text->setFont(font);
    column->addWidget(text);
    return card;
}

FileJobList::Card FileJobList::generateCard(const JobProgress &job) {
    Card made{job};
    auto *card = new QFrame;
    made.widget = card;
    card->setObjectName(QStringLiteral("jobCard"));
    auto *row = new QHBoxLayout(card);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("jobIcon"));
    // A download's arrow points back, at this side.
    const bool transfer = job.type == JobType::transfer;
    icon->setPixmap(FileManagerIcons::picture(transfer ? QStringLiteral("arrow") : QStringLiteral("trash"), FileManagerIcons::iconColor(this),
                                              20, transfer && job.isRemote ? 2 : 0));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new StartElidedLabel(job.jobName));
    made.status = new FileJobStatusLine;
    texts->addWidget(made.status);
    if (job.type == JobType::transfer && job.state == JobState::inProgress) {
        made.bar = new QProgressBar;
        made.bar->setObjectName(QStringLiteral("jobProgress"));
        made.bar->setRange(0, 100);
        made.bar->setAlignment(Qt::AlignCenter);
        texts->addWidget(made.bar);
    }
    fill(made);
    row->addLayout(texts, 1);
    const int id = job.id;
    const auto button = [card](const QString &picture, const QString &text, const char *name) {
        auto *b = new QToolButton(card);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(FileManagerIcons::icon(picture, Qt::white, 16));
        b->setIconSize(QSize(16, 16));
        b->setToolTip(translate(text));
        return b;
    };
    if (job.state == JobState::paused) {
        QToolButton *resume = button(QStringLiteral("refresh"), QStringLiteral("Resume"), "resumeJob");
        connect(resume, &QToolButton::clicked, this, [this, id] { m_jobs.resumeJob(id); });
        row->addWidget(resume);
    }
    QToolButton *remove = button(QStringLiteral("close"), QStringLiteral("Delete"), "deleteJob");
    connect(remove, &QToolButton::clicked, this, [this, id] {
        // Taken out where it stands now: the cards before it may have gone meanwhile.
        const int at = m_jobs.getJob(id);
        if (at >= 0) m_jobs.jobTable().update([&](QList<JobProgress> &table) { table.removeAt(at); });
        auto cancelled = m_jobs.cancelJob(id);
        Q_UNUSED(cancelled);
    });
    row->addWidget(remove);
    return made;
}

void FileJobList::fill(Card &card) {
    const JobProgress &job = card.shown;
    const auto tr = [](const QString &text) { return translate(text); };
    const QString status = job.getStatus(tr, [](double bytes) { return readableFileSize(bytes); });
    card.status->setText(status);
    if (!card.bar) return;
    const double fraction =
        job.totalSize > 0 ? std::clamp(static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize), 0.0, 1.0) : 0.0;
    const int percent = static_cast<int>(std::lround(fraction * 100));
    card.bar->setValue(percent);
    card.bar->setFormat(QStringLiteral("%1%").arg(percent));
}
