// The window's share of its event loop for the peers' terminal output: every terminal of
// the window with output waiting takes one slice after another in turn, within one share
// of each turn of the loop, so that several terminals flooding at once hold the window no
// longer than one does. One per window, in its registry; UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <vector>

class DependencyRegistry;
class TerminalModel;

class TerminalOutputTurns : public QObject {
    Q_OBJECT
public:
    // A turn's share: 10 ms, or as long as the rest of the event loop took since the
    // emulators last took output (a large window's paint takes longer), up to the most, so
    // that the emulators keep up about half of the time whatever a paint costs.
    static constexpr qint64 kShareNs = 10'000'000;
    static constexpr qint64 kShareMostNs = 50'000'000;
    // Also a turn's most, so that a turn ends where a coarse clock would not end it.
    static constexpr qsizetype kTurnBytes = qsizetype{1} << 20;
    // What one slice is cut for at most, less when the turn has less left: half a frame, so
    // that a slice whose sequences cost more than the last ones did still ends within one or
    // two.
    static constexpr qint64 kSliceNs = 8'000'000;

    TerminalOutputTurns();
    ~TerminalOutputTurns() override;
    // The window's, made when first asked for.
    static TerminalOutputTurns &of(DependencyRegistry &registry);

    // Nanoseconds of a steady clock, from which what each slice cost is read; read once as
    // a turn begins and once after each slice. Tests set their own.
    std::function<qint64()> nowNs;

    // The model has output waiting: it takes slices now, within the turn under way (one
    // begins when none is), and in the next turns until none waits.
    void wake(TerminalModel &model);

    // The part of the window's time that the emulators took over the last turns while
    // output kept waiting (the rest went to paints and events): what the screen takes to
    // show what waits is its drawing time over this. 1 until it has been seen.
    double drawShare() const { return m_drawShare; }

private:
    void run();
    // Forgets the models that no longer have output waiting; whether any is left.
    bool anyWaiting();
    // The next model, after the one that took the last slice, that has output waiting.
    TerminalModel *next();

    std::vector<QPointer<TerminalModel>> m_waiting;
    std::size_t m_at = 0;
    bool m_turnOpen = false;
    bool m_running = false;
    qint64 m_shareNs = 0;
    qint64 m_usedNs = 0;
    qsizetype m_fed = 0;
    qint64 m_lastFedAt = -1;  // the clock after the last slice
    bool m_leftWaiting = false;  // output still waited when the emulators last stopped
    double m_drawShare = 1;
    QTimer m_nextTurn;
};
