// Observable values shared by the models and views of one window. A value notifies
// its listeners through `changed` when it is set to something new, and again on
// `refresh` even when nothing changed. UI thread only.
#pragma once

#include <QObject>

#include <utility>

// The signal lives in a plain QObject: a class template cannot carry Q_OBJECT.
class ReactiveBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Tells the listeners again with the value as it is.
    void refresh() { emit changed(); }
signals:
    void changed();
};

template <class T>
class Reactive : public ReactiveBase {
public:
    explicit Reactive(T value = T{}, QObject *parent = nullptr) : ReactiveBase(parent), m_value(std::move(value)) {}

    const T &value() const { return m_value; }

    void setValue(T value) {
        if constexpr (requires { m_value == value; }) {
            if (m_value == value) return;  // same state must not cost a rebuild
        }
        m_value = std::move(value);
        emit changed();
    }

    // Changes the value in place and tells the listeners, for records without equality.
    template <class F>
    void update(F &&mutate) {
        std::forward<F>(mutate)(m_value);
        emit changed();
    }

    // Changes the value without telling anyone; the caller notifies once it is done.
    template <class F>
    void updateSilently(F &&mutate) {
        std::forward<F>(mutate)(m_value);
    }

private:
    T m_value;
};

using ReactiveBool = Reactive<bool>;
using ReactiveInt = Reactive<int>;
using ReactiveReal = Reactive<double>;
using ReactiveText = Reactive<QString>;
