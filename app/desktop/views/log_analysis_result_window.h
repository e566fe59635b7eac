// The log-analysis result window's pages: `LogAnalysisResultPage` shows one analysis
// result as Markdown (images never loaded, links inert, server HTML shown as text), and
// `LogAnalysisResultContent` is the window's whole content, rebuilt from the payload the
// remote window sends. Fixed Korean texts; UI thread only.
#pragma once

#include "app/desktop/views/log_analysis_workflow_page.h"
#include "app/utils/ui_timer.h"

#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class QLabel;
class QAbstractButton;
class QVBoxLayout;

// A text view that loads nothing: no image, no style sheet, no file, no address.
class InertTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl &name) override;
    // How often something was asked for (tests).
    int resourceAsks() const { return m_asks; }

private:
    int m_asks = 0;
};

class LogAnalysisResultPage : public QWidget {
public:
    static constexpr int kStartSize = 15;
    static constexpr int kMinSize = 13;
    static constexpr int kMaxSize = 22;
    static constexpr int kCopiedNoticeMs = 4000;

    struct Actions {
        std::function<void()> close;
        std::function<void()> openHistory{};  // none: no button
        std::function<void()> newAnalysis{};  // none: no button
    };

    LogAnalysisResultPage(QString peerId, nlohmann::ordered_json result, Actions actions, UiTimers &timers,
                          QWidget *parent = nullptr);
    ~LogAnalysisResultPage() override;

    // A summary other than the one shown scrolls the text back to the top.
    void setResult(nlohmann::ordered_json result);
    void setActions(Actions actions);
    int textSize() const { return m_size; }
    InertTextBrowser *textView() const { return m_text; }

    // What "Markdown 복사" puts on the clipboard.
    static QString copyText(const nlohmann::ordered_json &result);
    // Renders the summary into a document at the text size. Each image the Markdown makes
    // becomes its alternative text, or "이미지 생략" when it has none.
    static void render(QTextDocument &document, const QString &summary, int size);

private:
    void rebuildHeader();
    void rebuildBody();
    void setSize(int size);
    void copy();

    QString m_peerId;
    nlohmann::ordered_json m_result;
    Actions m_actions;
    int m_size = kStartSize;
    QString m_shownSummary;
    QWidget *m_header = nullptr;
    QLabel *m_headline = nullptr;
    QAbstractButton *m_copy = nullptr;
    QAbstractButton *m_smaller = nullptr;
    QAbstractButton *m_larger = nullptr;
    QLabel *m_copied = nullptr;
    QLabel *m_storageWarning = nullptr;
    InertTextBrowser *m_text = nullptr;
    QWidget *m_extras = nullptr;  // the notice and the exclusion reasons
    QVBoxLayout *m_layout = nullptr;
    std::unique_ptr<UiTimer> m_copiedTimer;
};

// The collapsed list of exclusion reasons: one row per warning, then the omitted count
// with the given ending.
QWidget *makeWarningList(const nlohmann::ordered_json &warnings, qint64 omitted, const QString &omittedEnding,
                         QWidget *parent);

// The result window's content: a workflow page for each new revision of a workflow
// payload, else a result page of the payload's result.
class LogAnalysisResultContent : public QWidget {
public:
    LogAnalysisResultContent(LogAnalysisCommand command, std::function<void()> close, UiTimers &timers,
                             QWidget *parent = nullptr);
    // Takes a payload ("peerId", "result", "workflow", "ownerWindowId", "revision").
    void setPayload(nlohmann::ordered_json payload);
    const nlohmann::ordered_json &payload() const { return m_payload; }
    QWidget *page() const { return m_page; }

private:
    LogAnalysisCommand m_command;
    std::function<void()> m_close;
    UiTimers &m_timers;
    nlohmann::ordered_json m_payload = nlohmann::ordered_json::object();
    QPointer<QWidget> m_page;
};
