// A clock for a window's terminal output turns on which drawing costs what its bytes say:
// each reading moves it on by the bytes the watched terminals took since the last reading,
// at `nsPerByte()`, so that a test sets what slices cost and reads what the turns made of
// it, whatever the machine's load. Every slice that moved it is kept, with its terminal.
#pragma once

#include "app/models/session/terminal_model.h"
#include "app/models/session/terminal_output_turns.h"

#include <QPointer>

#include <memory>
#include <vector>

class TerminalDrawClock {
public:
    struct Slice {
        const TerminalModel *terminal = nullptr;
        qint64 bytes = 0;
    };

    explicit TerminalDrawClock(TerminalOutputTurns &turns) : m_state(std::make_shared<State>()) {
        turns.nowNs = [state = m_state] { return state->read(); };
    }

    void watch(TerminalModel &terminal) {
        m_state->read();
        m_state->watched.push_back({&terminal, terminal.outputFed()});
    }
    void setNsPerByte(qint64 ns) {
        m_state->read();
        m_state->nsPerByte = ns;
    }
    qint64 now() const { return m_state->now; }
    const std::vector<Slice> &slices() const { return m_state->slices; }

private:
    struct Watched {
        QPointer<TerminalModel> terminal;
        qint64 counted = 0;
    };
    struct State {
        std::vector<Watched> watched;
        qint64 nsPerByte = 0;
        qint64 now = 0;
        std::vector<Slice> slices;

        qint64 read() {
            for (Watched &one : watched) {
                if (!one.terminal) continue;
                const qint64 fed = one.terminal->outputFed() - one.counted;
                if (fed == 0) continue;
                one.counted += fed;
                now += fed * nsPerByte;
                slices.push_back({one.terminal.data(), fed});
            }
            return now;
        }
    };
    std::shared_ptr<State> m_state;
};
