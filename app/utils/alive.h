// The one guard of App's coroutines: taken before a wait over everything the coroutine
// touches after it, checked on resume. It holds a weak reference to each object, so it
// is true only while every one of them still lives; a coroutine that finds it false ends
// without effect. UI thread only.
//
//     QCoro::Task<> adjust(QPointer<FFI> bundle, std::weak_ptr<ScreenAdjustor> adjustor) {
//         const Alive alive(bundle, adjustor);  // before the wait
//         co_await ...;
//         if (!alive) co_return;                // on resume
//         ...
//     }
//
// It knows QObjects (by pointer or QPointer), objects held by shared_ptr (by shared_ptr or
// weak_ptr) and plain objects that carry a LifeToken. A null object counts as gone.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <type_traits>
#include <vector>

// What a plain object (neither a QObject nor held by shared_ptr) carries so that the
// coroutines that reach it across a wait can guard it. A copy is a new object with a
// token of its own.
class LifeToken {
public:
    LifeToken() = default;
    LifeToken(const LifeToken &) {}
    LifeToken &operator=(const LifeToken &) { return *this; }
    std::weak_ptr<const void> weak() const { return m_alive; }
    // Reads as gone from now on, for an owner whose end starts before its members'.
    void end() { m_alive.reset(); }

private:
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

class Alive {
public:
    template <class... Objects>
    explicit Alive(const Objects &...objects) {
        (add(objects), ...);
    }

    explicit operator bool() const {
        if (m_gone) return false;
        for (const QPointer<QObject> &o : m_objects)
            if (!o) return false;
        for (const std::weak_ptr<const void> &w : m_shared)
            if (w.expired()) return false;
        return true;
    }

private:
    void add(const QObject *object) {
        if (!object) m_gone = true;
        m_objects.emplace_back(const_cast<QObject *>(object));
    }
    template <class T>
    void add(T *object) {
        if constexpr (std::is_base_of_v<QObject, T>) {
            add(static_cast<const QObject *>(object));
        } else {
            if (!object) m_gone = true;
            else add(object->lifetime());
        }
    }
    template <class T>
    void add(const QPointer<T> &object) {
        add(static_cast<const QObject *>(object.data()));
    }
    template <class T>
    void add(const std::shared_ptr<T> &object) {
        if (!object) m_gone = true;
        m_shared.emplace_back(object);
    }
    template <class T>
    void add(const std::weak_ptr<T> &object) {
        if (object.expired()) m_gone = true;
        m_shared.emplace_back(object);
    }
    void add(const LifeToken &token) { m_shared.push_back(token.weak()); }

    bool m_gone = false;
    std::vector<QPointer<QObject>> m_objects;
    std::vector<std::weak_ptr<const void>> m_shared;
};
