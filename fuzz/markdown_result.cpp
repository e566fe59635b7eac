// A log-analysis result's summary as the result page prepares it: given to the text
// document as Markdown without HTML, each image the reader placed replaced by its text and
// every fragment sized. The first byte picks the text size, the rest is the summary. The
// page's promises: nothing is loaded (no image, style sheet or address, also once the
// document is laid out), no image is left in the document, and every fragment carries a
// pixel size of the page's steps.
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QVariant>

#include "app/desktop/views/log_analysis_result_window.h"
#include "fuzz/app_support.h"
#include "fuzz/targets.h"

namespace harbinet_fuzz {
namespace {

// The largest step above the text size (a first-level heading), the smallest below (code).
constexpr int kLargestStep = 7;
constexpr int kSmallestStep = -1;

class CountingDocument : public QTextDocument {
public:
    int asks = 0;

protected:
    // Counted and refused: the base would read a local file the text names.
    QVariant loadResource(int, const QUrl &) override {
        ++asks;
        return {};
    }
};

}  // namespace

int markdown_result(const std::uint8_t *data, std::size_t size) {
    qt_application();
    InputReader in(data, size);
    constexpr int kSizes = LogAnalysisResultPage::kMaxSize - LogAnalysisResultPage::kMinSize + 1;
    const int textSize = LogAnalysisResultPage::kMinSize + in.byte() % kSizes;
    const std::string_view bytes = in.rest();
    // The result arrives as a JSON text: its summary is always whole UTF-8.
    const QString summary = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    CountingDocument document;
    LogAnalysisResultPage::render(document, summary, textSize);
    // Laying the document out is where a text view would fetch what it refers to.
    document.setTextWidth(600);
    (void)document.size();
    fuzz_check(document.asks == 0, "the result page loads nothing");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            fuzz_check(!format.isImageFormat(), "no image is left in the result");
            const int pixels = format.property(QTextFormat::FontPixelSize).toInt();
            fuzz_check(pixels >= textSize + kSmallestStep && pixels <= textSize + kLargestStep, "every fragment has a size of the page's steps");
        }
    return 0;
}

}  // namespace harbinet_fuzz
