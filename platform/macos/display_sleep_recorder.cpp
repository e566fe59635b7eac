/*
 * Every request is added to the record, repeats included, while the flag follows the latest one:
 * two keepAwake calls and one allowSleep leave three entries and awake() false.
 */
#include "platform/macos/display_sleep_recorder.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDisplaySleep, "app.display_sleep")
}

void DisplaySleepRecorder::keepAwake() {
    m_requests.push_back(kKeepAwake);
    m_awake = true;
    qCInfo(lcDisplaySleep) << "display kept awake";
}

void DisplaySleepRecorder::allowSleep() {
    m_requests.push_back(kAllowSleep);
    m_awake = false;
    qCInfo(lcDisplaySleep) << "display may sleep again";
}

std::unique_ptr<DisplaySleep> makeDisplaySleep() { return std::make_unique<DisplaySleepRecorder>(); }
