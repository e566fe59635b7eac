// The window's registry of shared objects, found by their type and an optional tag.
// One per window, owned by the window's start-up; UI thread only.
#pragma once

#include "app/utils/alive.h"

#include <QString>

#include <expected>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

class DependencyRegistry {
public:
    DependencyRegistry() = default;
    DependencyRegistry(const DependencyRegistry &) = default;
    DependencyRegistry &operator=(const DependencyRegistry &) = default;
    // A coroutine that its objects resume as they go finds the registry gone already.
    ~DependencyRegistry() { m_lifetime.end(); }
    // For the guard of a coroutine that reaches the registry after a wait (`Alive`).
    const LifeToken &lifetime() const { return m_lifetime; }

    // Registers the object under its type and tag, replacing any object already there.
    template <class T>
    T *put(std::shared_ptr<T> object, const QString &tag = {}) {
        T *raw = object.get();
        m_objects[Key{std::type_index(typeid(T)), tag}] = std::move(object);
        return raw;
    }

    template <class T>
    bool isRegistered(const QString &tag = {}) const {
        return m_objects.contains(Key{std::type_index(typeid(T)), tag});
    }

    // Finding an object nobody registered is the caller's fault: it comes back as an error.
    template <class T>
    std::expected<T *, QString> find(const QString &tag = {}) const {
        const auto it = m_objects.find(Key{std::type_index(typeid(T)), tag});
        if (it == m_objects.end())
            return std::unexpected(QStringLiteral("%1 with tag \"%2\" is not registered")
                                       .arg(QString::fromLatin1(typeid(T).name()), tag));
        return static_cast<T *>(it->second.get());
    }

    template <class T>
    std::shared_ptr<T> share(const QString &tag = {}) const {
        const auto it = m_objects.find(Key{std::type_index(typeid(T)), tag});
        if (it == m_objects.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Removes the object when it is registered; true when something was removed.
    template <class T>
    bool remove(const QString &tag = {}) {
        return m_objects.erase(Key{std::type_index(typeid(T)), tag}) > 0;
    }

    // Drops every object; an object that reaches the registry while it goes finds it empty.
    void clear() {
        auto objects = std::exchange(m_objects, {});
        objects.clear();
    }

private:
    struct Key {
        std::type_index type;
        QString tag;
        bool operator<(const Key &other) const {
            if (type != other.type) return type < other.type;
            return tag < other.tag;
        }
    };
    std::map<Key, std::shared_ptr<void>> m_objects;
    LifeToken m_lifetime;
};
