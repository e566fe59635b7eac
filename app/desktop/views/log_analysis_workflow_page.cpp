/*
 * Drives a peer's log analysis from a panel that redraws itself from the last JSON snapshot. User
 * actions and timer ticks go through send() to run(), which allows one command at a time, waits
 * for the reply, stores it in m_snapshot and plans the next poll while work is unfinished. view()
 * derives what to show from the history flag, the chosen result and the snapshot, and rebuild()
 * replaces or refreshes the content to match. The history flag, chosen result and selected item
 * are kept beside the snapshot, so they outlast its replacement. Where only button states change,
 * applyBusy() avoids a rebuild.
 */
#include "app/desktop/views/log_analysis_workflow_page.h"

#include "app/desktop/views/log_analysis_widgets.h"
#include "app/desktop/views/log_analysis_result_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

const QString kLoadingText = QStringLiteral("분석 항목을 불러오는 중…");
const QString kUnreachableText = QStringLiteral("원격 창에 연결할 수 없습니다. 원격 연결을 확인한 후 다시 시도해주세요.");
constexpr int kMaxHistoryRows = 5;
// A longer name is cut to make room for the ellipsis: 60 characters become 47 plus one, 48 in all.
constexpr int kProfileNameChars = 48;

// These readers treat a missing key, a wrong type or a non-object as an absent value, because
// get() throws on a type mismatch. Here only a real boolean counts: 1 or "true" reads as false.
bool flag(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

QString text(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Returns a copy, so replacing m_snapshot does not disturb a caller's loop. The copy must stay in
// a variable while its elements are referred to.
Json list(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_array() ? *it : Json::array();
}

// An ID outside the int range counts as no ID instead of being narrowed to some other number:
// 3000000000 is above 2147483647 and gives nullopt.
std::optional<int> idOf(const Json &profile) {
    const auto it = profile.is_object() ? profile.find("id") : profile.end();
    if (it == profile.end() || !it->is_number_integer()) return std::nullopt;
    const qint64 id = it->get<qint64>();
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(id);
}

using log_analysis_widgets::iconButton;
using log_analysis_widgets::plainLabel;

QProgressBar *busyBar(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    bar->setObjectName(QStringLiteral("progress"));
    return bar;
}

}  // namespace

// The timers are kept by reference and handed on to result pages, so they must outlive this page.
// The placeholder snapshot lets the first rebuild() show the loading text and bar before a reply
// exists.
LogAnalysisWorkflowPage::LogAnalysisWorkflowPage(QString peerId, LogAnalysisCommand command, std::function<void()> close,
                                                 UiTimers &timers, QWidget *parent)
    : QWidget(parent), m_peerId(std::move(peerId)), m_command(std::move(command)), m_close(std::move(close)), m_timers(timers),
      m_refresh(timers.make()) {
    m_snapshot = Json::object();
    m_snapshot["loading"] = true;
    m_snapshot["message"] = kLoadingText.toStdString();
    // rebuild() casts layout() to QVBoxLayout without a check, so this layout has to be in place
    // before the first call.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    send(QStringLiteral("snapshot"));
}

LogAnalysisWorkflowPage::~LogAnalysisWorkflowPage() { m_refresh->stop(); }

LogAnalysisWorkflowPage::View LogAnalysisWorkflowPage::view() const {
    if (m_historyShown) return View::history;
    return shownResult() ? View::result : View::analysis;
}

// A result picked from the history hides the snapshot's own. An empty object still counts as a
// result, so a history row without one opens the result view and not the analysis view.
std::optional<Json> LogAnalysisWorkflowPage::shownResult() const {
    if (m_chosenResult) return m_chosenResult;
    const auto it = m_snapshot.find("result");
    if (it != m_snapshot.end() && it->is_object()) return *it;
    return std::nullopt;
}

// A QCoro task runs at once up to its first wait, so while a reply is pending m_busy is already
// set on return and a second click is dropped.
void LogAnalysisWorkflowPage::send(const QString &action) {
    if (m_busy) return;
    QCoro::connect(run(action), this, [] {});
}

// The action is taken by value because the coroutine can outlive the call: a reference could
// dangle once the wait suspends it.
QCoro::Task<> LogAnalysisWorkflowPage::run(QString action) {
    QPointer<LogAnalysisWorkflowPage> self(this);
    m_refresh->stop();
    m_busy = true;
    applyBusy();
    // Read before the wait, so the analysis starts with the item selected at the click even if the
    // choice changes meanwhile.
    const std::optional<int> profile = action == QLatin1String("start") ? m_selected : std::nullopt;
    const auto reply = co_await m_command(action, profile);
    // The page may be deleted during the wait, so no member may be touched before this check.
    if (!self) co_return;
    const Json before = m_snapshot;
    // Copied after the wait, so an item the user picks during it does not itself count as a change
    // and cause a rebuild.
    const std::optional<int> selectedBefore = m_selected;
    if (reply && reply->value.is_object()) {
        m_snapshot = reply->value;
        const Json profiles = list(m_snapshot, "profiles");
        // A selection survives while its ID is still offered; otherwise the first item takes over.
        // With 7 selected and items 3 and 5 in the reply it becomes 3; with no items it becomes
        // empty.
        const bool kept = m_selected && std::ranges::any_of(profiles, [this](const Json &p) { return idOf(p) == m_selected; });
        if (!kept) m_selected = profiles.empty() ? std::nullopt : idOf(profiles.front());
        // Polls while a load, a job or a history refresh is under way, and while the items wait.
        if (!(flag(m_snapshot, "finished") && !flag(m_snapshot, "historyLoading")))
            m_refresh->start(kRefreshMs, false, [self] {
                if (self) self->send(QStringLiteral("snapshot"));
            });
    } else {
        // A failed command replaces the whole snapshot, so items and history leave the view too.
        // With finished set and no timer started, polling ends here, and the analysis view offers
        // its reload button for another try.
        m_snapshot = Json::object();
        m_snapshot["loading"] = false;
        m_snapshot["running"] = false;
        m_snapshot["finished"] = true;
        m_snapshot["message"] = kUnreachableText.toStdString();
    }
    // Cleared before the views are updated, because both rebuild() and applyBusy() read it to
    // enable buttons.
    m_busy = false;
    // An unchanged answer keeps the views as they are: an open selector stays open.
    if (m_snapshot != before || m_selected != selectedBefore) rebuild();
    else applyBusy();
}

void LogAnalysisWorkflowPage::applyBusy() {
    if (view() == View::result) {
        rebuild();
        return;
    }
    if (!m_content) return;
    const bool running = flag(m_snapshot, "running");
    if (m_startButton) m_startButton->setEnabled(!running && !m_busy && m_selected.has_value());
    // Searched below m_content and not below this: a replaced view stays a child of this until its
    // deferred deletion and can hold buttons of the same names.
    if (auto *reload = m_content->findChild<QWidget *>(QStringLiteral("reload"))) reload->setEnabled(!m_busy);
    if (auto *refresh = m_content->findChild<QWidget *>(QStringLiteral("refresh")))
        refresh->setEnabled(!m_busy && !flag(m_snapshot, "historyLoading"));
}

void LogAnalysisWorkflowPage::showHistory() {
    m_historyShown = true;
    rebuild();
    send(QStringLiteral("history"));
}

// Also forgets a result picked earlier, so going back leads to the snapshot's own result or,
// without one, to the analysis view.
void LogAnalysisWorkflowPage::leaveHistory() {
    m_historyShown = false;
    m_chosenResult.reset();
    rebuild();
}

void LogAnalysisWorkflowPage::chooseHistory(int row) {
    const Json history = list(m_snapshot, "history");
    // The click arrives queued and the snapshot may have changed since the row was drawn, so the
    // index is checked against the current list.
    if (row < 0 || row >= static_cast<int>(history.size()) || row >= kMaxHistoryRows) return;
    const Json &entry = history[static_cast<std::size_t>(row)];
    const auto result = entry.is_object() ? entry.find("result") : entry.end();
    m_chosenResult = result != entry.end() && result->is_object() ? *result : Json::object();
    m_historyShown = false;
    rebuild();
}

void LogAnalysisWorkflowPage::newAnalysis() {
    m_chosenResult.reset();
    send(QStringLiteral("reload"));
}

// Updates the button alone: a rebuild would replace the selector whose signal is being handled.
void LogAnalysisWorkflowPage::chooseProfile(int profileId) {
    m_selected = profileId;
    if (m_startButton) m_startButton->setEnabled(!flag(m_snapshot, "running") && !m_busy && m_selected.has_value());
}

// A text with an offset is converted: 03:00Z is shown as 12:00 in a UTC+9 zone. A text without one
// parses as local time and keeps its hour.
QString LogAnalysisWorkflowPage::localTime(const QString &value) {
    QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(value, Qt::ISODate);
    if (!time.isValid()) return value;
    if (time.timeSpec() != Qt::LocalTime) time = time.toLocalTime();
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void LogAnalysisWorkflowPage::rebuild() {
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    const View shown = view();
    if (shown == View::result) {
        LogAnalysisResultPage::Actions actions;
        QPointer<LogAnalysisWorkflowPage> self(this);
        actions.close = [self] {
            if (self && self->m_close) self->m_close();
        };
        actions.openHistory = [self] {
            if (self) self->showHistory();
        };
        // No new analysis while a job runs or a command waits.
        if (!m_busy && !flag(m_snapshot, "running"))
            actions.newAnalysis = [self] {
                if (self) self->newAnalysis();
            };
        // An existing result page is refreshed in place, so a new snapshot or a busy change does
        // not recreate it.
        if (m_resultPage) {
            m_resultPage->setResult(*shownResult());
            m_resultPage->setActions(std::move(actions));
            return;
        }
        if (m_content) {
            m_content->hide();  // gone only on a later turn: hidden now, it draws no more
            m_content->deleteLater();
        }
        m_resultPage = new LogAnalysisResultPage(m_peerId, *shownResult(), std::move(actions), m_timers, this);
        m_content = m_resultPage.data();
        layout->addWidget(m_content);
        return;
    }
    // Cleared at once, since the old page lives on until its deferred deletion; a result view
    // opened before then must get a new page and not reuse the hidden one.
    m_resultPage.clear();
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = shown == View::history ? buildHistory() : buildAnalysis();
    layout->addWidget(m_content);
}

QWidget *LogAnalysisWorkflowPage::buildAnalysis() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("analysisView"));
    auto *column = new QVBoxLayout(page);
    QPointer<LogAnalysisWorkflowPage> self(this);

    auto *top = new QHBoxLayout;
    top->addWidget(plainLabel(QStringLiteral("로그 분석"), page, 18, true), 1);
    QToolButton *history = iconButton(QStringLiteral("☰"), QStringLiteral("최근 결과 5개"), "history", page);
    connect(history, &QToolButton::clicked, this, [self] {
        // Queued so that the click handler returns before showHistory() replaces the view that
        // holds this button.
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->showHistory(); }, Qt::QueuedConnection);
    });
    top->addWidget(history);
    QToolButton *close = iconButton(QStringLiteral("✕"), QStringLiteral("닫기"), "close", page);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self && self->m_close) self->m_close();
    });
    top->addWidget(close);
    column->addLayout(top);
    column->addWidget(plainLabel(QStringLiteral("원격 ID ") + m_peerId, page));
    QLabel *message = plainLabel(text(m_snapshot, "message"), page, 16);
    message->setObjectName(QStringLiteral("message"));
    column->addWidget(message);

    const bool loading = flag(m_snapshot, "loading");
    const bool running = flag(m_snapshot, "running");
    const bool finished = flag(m_snapshot, "finished");
    const Json profiles = list(m_snapshot, "profiles");
    if (loading || running) column->addWidget(busyBar(page));
    if (!loading && !finished && !profiles.empty()) {
        column->addWidget(plainLabel(QStringLiteral("분석 항목"), page));
        auto *selector = new QComboBox(page);
        selector->setObjectName(QStringLiteral("profiles"));
        // An item without a usable ID is listed with an invalid QVariant, which the handler below
        // ignores, so picking it leaves m_selected unchanged.
        for (const Json &p : profiles) {
            const QString name = text(p, "name");
            selector->addItem(name.size() > kProfileNameChars ? name.left(kProfileNameChars - 1) + QStringLiteral("…") : name,
                              idOf(p) ? QVariant(*idOf(p)) : QVariant());
            if (idOf(p) == m_selected) selector->setCurrentIndex(selector->count() - 1);
        }
        selector->setEnabled(!running);
        // activated fires for a user's choice, whereas currentIndexChanged would also report the
        // setCurrentIndex() calls above if connected earlier.
        connect(selector, &QComboBox::activated, this, [self, selector](int index) {
            if (!self) return;
            const QVariant id = selector->itemData(index);
            if (id.isValid()) self->chooseProfile(id.toInt());
        });
        column->addWidget(selector);
        column->addWidget(plainLabel(
            QStringLiteral("선택한 항목의 파일 로그 또는 Windows 이벤트 로그 일부를 수집해 API 서버에서 분석합니다. 분석 결과는 "
                           "서버에 저장되며 최근 결과에서 다시 볼 수 있습니다. 전송하면 안 되는 정보가 포함되지 않았는지 확인한 후 "
                           "분석을 시작해주세요."),
            page, 12));
        auto *start = new QPushButton(QStringLiteral("분석 시작"), page);
        start->setObjectName(QStringLiteral("start"));
        start->setEnabled(!running && !m_busy && m_selected.has_value());
        connect(start, &QPushButton::clicked, this, [self] {
            if (self) self->send(QStringLiteral("start"));
        });
        m_startButton = start;
        column->addWidget(start);
    }
    if (!loading && !running && (finished || profiles.empty())) {
        auto *reload = new QPushButton(QStringLiteral("다시 불러오기"), page);
        reload->setObjectName(QStringLiteral("reload"));
        reload->setEnabled(!m_busy);
        connect(reload, &QPushButton::clicked, this, [self] {
            if (self) self->send(QStringLiteral("reload"));
        });
        column->addWidget(reload);
    }
    const Json warnings = list(m_snapshot, "collectionWarnings");
    const auto omitted = m_snapshot.find("warningsOmitted");
    // A missing or non-integer count reads as 0. With no warnings but a count of 3 the list is
    // still added, to say that some were left out.
    const qint64 omittedCount = omitted != m_snapshot.end() && omitted->is_number_integer() ? omitted->get<qint64>() : 0;
    if (!warnings.empty() || omittedCount > 0)
        column->addWidget(makeWarningList(warnings, omittedCount, QStringLiteral("건 생략"), page));
    column->addStretch(1);
    column->addWidget(plainLabel(
        running ? QStringLiteral("분석 중에도 원격 작업을 계속할 수 있습니다. 창을 닫아도 시작한 분석은 계속되며, 로그 분석 버튼으로 "
                                 "다시 열 수 있습니다.")
                : QStringLiteral("원격 화면을 클릭하면 이 창을 열어둔 채 작업할 수 있습니다."),
        page, 12));
    return page;
}

QWidget *LogAnalysisWorkflowPage::buildHistory() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("historyView"));
    auto *column = new QVBoxLayout(page);
    QPointer<LogAnalysisWorkflowPage> self(this);
    const bool loading = flag(m_snapshot, "historyLoading");

    auto *top = new QHBoxLayout;
    QToolButton *back = iconButton(QStringLiteral("←"), QStringLiteral("분석 화면으로"), "back", page);
    connect(back, &QToolButton::clicked, this, [self] {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->leaveHistory(); }, Qt::QueuedConnection);
    });
    top->addWidget(back);
    top->addWidget(plainLabel(QStringLiteral("최근 결과 5개"), page, 18, true), 1);
    QToolButton *refresh = iconButton(QStringLiteral("⟳"), QStringLiteral("최근 결과 새로고침"), "refresh", page);
    refresh->setEnabled(!m_busy && !loading);
    connect(refresh, &QToolButton::clicked, this, [self] {
        if (self) self->send(QStringLiteral("history"));
    });
    top->addWidget(refresh);
    QToolButton *close = iconButton(QStringLiteral("✕"), QStringLiteral("닫기"), "close", page);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self && self->m_close) self->m_close();
    });
    top->addWidget(close);
    column->addLayout(top);
    column->addWidget(plainLabel(QStringLiteral("원격 ID ") + m_peerId + QStringLiteral(" · 내 계정의 저장된 분석 결과"), page));
    if (loading) column->addWidget(busyBar(page));
    const QString error = text(m_snapshot, "historyError");
    if (!error.isEmpty()) {
        QLabel *label = plainLabel(error, page);
        label->setObjectName(QStringLiteral("historyError"));
        column->addWidget(label);
    }
    const Json history = list(m_snapshot, "history");
    if (history.empty() && !loading) column->addWidget(plainLabel(QStringLiteral("저장된 분석 결과가 없습니다."), page));
    for (int row = 0; row < static_cast<int>(history.size()) && row < kMaxHistoryRows; ++row) {
        const Json &entry = history[static_cast<std::size_t>(row)];
        // A missing result becomes an empty object, so the name falls back to the general title
        // and the row can still be opened.
        const Json result = entry.is_object() && entry.contains("result") ? entry["result"] : Json::object();
        QString name = text(result, "profileName");
        if (name.isEmpty()) name = QStringLiteral("로그 분석");
        auto *button = new QPushButton(name + QStringLiteral("\n") + localTime(text(entry, "createdAt")) + QStringLiteral("  ›"), page);
        button->setObjectName(QStringLiteral("historyRow"));
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
        connect(button, &QPushButton::clicked, this, [self, row] {
            if (self) QMetaObject::invokeMethod(self, [self, row] { if (self) self->chooseHistory(row); }, Qt::QueuedConnection);
        });
        column->addWidget(button);
    }
    column->addStretch(1);
    return page;
}
