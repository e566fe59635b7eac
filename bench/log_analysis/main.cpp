// The log-analysis result page: a 1 MiB Markdown summary with headings, lists, code and an
// image every few paragraphs, given to a result page (images replaced by their texts,
// every fragment sized), beside the same text given to QTextDocument::setMarkdown alone,
// eleven times each; prints both medians and their ratio. Exits non-zero when the page
// lost the text's end.
#include "app/desktop/views/log_analysis_result_window.h"
#include "app/utils/ui_timer.h"
#include "bench/support/bench_hub.h"

#include <QApplication>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr std::size_t kSummaryBytes = std::size_t{1} << 20;
constexpr int kRuns = 11;
const std::string kEnd = "END-OF-SUMMARY";

double millisSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::string summary() {
    std::string text;
    text.reserve(kSummaryBytes + 64);
    for (int part = 0; text.size() < kSummaryBytes; ++part) {
        text += "## 구간 " + std::to_string(part) + "\n\n";
        text += "연결이 끊긴 뒤 다시 이어졌습니다. 네트워크 시간 초과가 **" + std::to_string(part % 7) + "건** 있었고 `retry=3` 설정으로 복구했습니다.\n\n";
        text += "- 첫 항목: 로그 파일 C:/ProgramData/Velto/log/" + std::to_string(part) + ".log\n- 두 번째 항목\n\n";
        if (part % 3 == 0) text += "![화면 " + std::to_string(part) + "](http://h/" + std::to_string(part) + ".png)\n\n";
        if (part % 5 == 0) text += "```\nERROR 0x" + std::to_string(1000 + part) + " timeout\n```\n\n";
    }
    text += kEnd + "\n";
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    benchOffscreen();
    QApplication app(argc, argv);
    const std::string text = summary();
    const QString markdown = QString::fromStdString(text);
    QtUiTimers timers;

    std::vector<double> page;
    std::vector<double> plain;
    bool complete = true;
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point start = Clock::now();
        {
            LogAnalysisResultPage shown(QStringLiteral("123456789"), Json{{"summary", text}}, {[] {}}, timers);
            complete = complete && shown.textView()->toPlainText().contains(QString::fromStdString(kEnd));
            page.push_back(millisSince(start));
        }
        start = Clock::now();
        QTextDocument document;
        document.setMarkdown(markdown);
        plain.push_back(millisSince(start));
    }
    const double pageMs = median(page);
    const double plainMs = median(plain);
    std::printf("log analysis: result page of %zu bytes median %.1f ms, setMarkdown alone median %.1f ms, ratio %.2f\n",
                text.size(), pageMs, plainMs, plainMs > 0 ? pageMs / plainMs : 0.0);
    if (!complete) {
        std::fprintf(stderr, "log analysis: the page lost the summary's end\n");
        return 1;
    }
    return 0;
}
