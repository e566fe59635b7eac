// Scripted fingers for gesture tests: each finger's down, moves and up as the raw
// pointer events a touch area gets, with fresh pointer ids and deltas, fed to a sink.
#pragma once

#include "app/common/views/gestures/gesture_arena.h"

#include <functional>
#include <map>

class TouchScript {
public:
    explicit TouchScript(std::function<void(const PointerEvent &)> sink) : m_sink(std::move(sink)) {}

    void down(int finger, QPointF at) { send(PointerEventType::down, finger, at); }
    void move(int finger, QPointF at) { send(PointerEventType::move, finger, at); }
    void up(int finger) { send(PointerEventType::up, finger, m_positions[finger]); }

private:
    void send(PointerEventType type, int finger, QPointF at) {
        PointerEvent e;
        e.type = type;
        if (type == PointerEventType::down) m_ids[finger] = m_next++;
        e.pointer = m_ids[finger];
        e.position = at;
        e.localPosition = at;
        e.delta = type == PointerEventType::down ? QPointF() : at - m_positions[finger];
        e.buttons = type == PointerEventType::up ? 0 : kPrimaryButton;
        m_positions[finger] = at;
        m_sink(e);
    }

    std::function<void(const PointerEvent &)> m_sink;
    std::map<int, int> m_ids;
    std::map<int, QPointF> m_positions;
    int m_next = 1;
};
