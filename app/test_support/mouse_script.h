// Mouse input for widget tests: presses, moves, releases and double clicks sent to a
// widget as QMouseEvents at its local positions (global ones follow from the widget),
// with the buttons held so far, from one pointing device. Sent, not posted: the widget's
// event filters see them and unhandled ones go on to its parents, as with real input.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWidget>

#include <memory>

class MouseScript {
public:
    explicit MouseScript(const QPointingDevice *device = QPointingDevice::primaryPointingDevice()) : m_device(device) {}

    void press(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        m_held |= button;
        send(widget, QEvent::MouseButtonPress, at, button);
    }
    void move(QWidget *widget, QPointF at) { send(widget, QEvent::MouseMove, at, Qt::NoButton); }
    void release(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        m_held &= ~Qt::MouseButtons(button);
        send(widget, QEvent::MouseButtonRelease, at, button);
    }
    // The second click of a double click: Qt's press, double click and release.
    void doubleClick(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        press(widget, at, button);
        release(widget, at, button);
        m_held |= button;
        send(widget, QEvent::MouseButtonDblClick, at, button);
        release(widget, at, button);
    }
    Qt::MouseButtons held() const { return m_held; }

private:
    void send(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButton button) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), widget->mapToGlobal(at), button, m_held, Qt::NoModifier,
                          m_device);
        QApplication::sendEvent(widget, &event);
    }

    const QPointingDevice *m_device;
    Qt::MouseButtons m_held;
};

// QTest's touch screens stay registered, and allocated, until deleted: one per test that
// goes with it.
inline std::unique_ptr<QPointingDevice> makeTouchDevice() {
    return std::unique_ptr<QPointingDevice>(QTest::createTouchDevice());
}
