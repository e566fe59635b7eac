#include "app/startup/log_analysis_startup.h"

#include "app/startup/root_view.h"

#include <QWidget>

namespace {

const QSize kLogAnalysisSize{800, 600};

}  // namespace

QWidget *runLogAnalysisResultWindow(qint64) {
    QWidget *window = titledPage("Log analysis", "logAnalysisResult");
    window->resize(kLogAnalysisSize);
    window->show();
    return window;
}
