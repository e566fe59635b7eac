// The job list of a file-transfer page: one card per job of the session, in the order of
// the job table, with its path, status line, progress and the Resume and Delete buttons;
// "No transfers in progress" while there is none. A change rebuilds only the cards of the
// jobs that changed, so that the progress of one job among a thousand costs one card.
// Made by the file manager page; UI thread only.
#pragma once

#include "app/models/session/job_controller.h"

#include <QScrollArea>

#include <vector>

class QLabel;
class FileJobStatusLine;
class QProgressBar;
class QVBoxLayout;

class FileJobList : public QScrollArea {
public:
    explicit FileJobList(JobController &jobs, QWidget *parent = nullptr);
    // Brings the cards in line with the job table now rather than on the next turn.
    void sync();

private:
    struct Card {
        JobProgress shown;
        QWidget *widget = nullptr;
        FileJobStatusLine *status = nullptr;
        QProgressBar *bar = nullptr;  // only while a transfer runs
    };
    Card generateCard(const JobProgress &job);
    // The status line and the bar from `card.shown`.
    void fill(Card &card);
    QWidget *emptyCard();
    void retire(QWidget *widget);

    JobController &m_jobs;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_empty = nullptr;
    std::vector<Card> m_cards;
    bool m_syncQueued = false;
};
