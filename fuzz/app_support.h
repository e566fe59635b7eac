// What the App targets share: one Qt application on the offscreen platform (no window is
// ever shown), App's log lines silenced, and a reader of the input's bytes.
#pragma once

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace harbinet_fuzz {

// Makes the process's Qt application on first use and returns it.
QCoreApplication &qt_application();

// Turns the event loop until `done` holds or about `rounds` milliseconds passed (the core
// stand-in answers from its own thread).
bool pump_until(const std::function<bool()> &done, int rounds);
// Runs the steps already posted, waiting for nothing.
void drain_posted();

// Takes the input from its front, piece by piece; past the end every read gives zeros.
class InputReader {
public:
    InputReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    // At most `length` bytes, fewer at the end.
    std::string_view bytes(std::size_t length);
    std::string_view rest() { return bytes(m_size - m_at); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace harbinet_fuzz
