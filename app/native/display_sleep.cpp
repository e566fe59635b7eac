#include "app/native/display_sleep.h"

#include <algorithm>

void DisplayAwake::hold(const void *holder) {
    if (std::ranges::find(m_held, holder) != m_held.end()) return;
    m_held.push_back(holder);
    if (m_held.size() == 1 && m_sleep) m_sleep->keepAwake();
}

void DisplayAwake::release(const void *holder) {
    const auto it = std::ranges::find(m_held, holder);
    if (it == m_held.end()) return;
    m_held.erase(it);
    if (m_held.empty() && m_sleep) m_sleep->allowSleep();
}
