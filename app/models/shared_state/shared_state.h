// The per-session states that several views of one remote session share, found in the
// window's dependency registry under a tag made of a fixed prefix and the peer ID.
// Two pages of one peer in a window share them; UI thread only.
#pragma once

#include "app/models/dependency_registry.h"
#include "app/models/reactive.h"

#include <QString>

#include <expected>
#include <memory>

// One reactive value per peer, registered under the class's own type. `Self` gives
// kPrefix, initial() and kKeepOnInit (a value that survives a new page of the peer).
template <class Self, class T>
class SharedState : public Reactive<T> {
public:
    using Reactive<T>::Reactive;

    static QString tag(const QString &id) { return QString::fromLatin1(Self::kPrefix) + id; }

    static std::expected<Self *, QString> find(const DependencyRegistry &registry, const QString &id) {
        return registry.find<Self>(tag(id));
    }

    static void init(DependencyRegistry &registry, const QString &id) {
        if (auto state = registry.find<Self>(tag(id))) {
            if constexpr (!Self::kKeepOnInit) (*state)->setValue(Self::initial());
            return;
        }
        registry.put(std::make_shared<Self>(Self::initial()), tag(id));
    }

    // Registers the value only when it is absent; a value already there is left alone.
    static void ensure(DependencyRegistry &registry, const QString &id) {
        if (!registry.isRegistered<Self>(tag(id))) registry.put(std::make_shared<Self>(Self::initial()), tag(id));
    }

    static void remove(DependencyRegistry &registry, const QString &id) { registry.remove<Self>(tag(id)); }
};

#define HARBINET_SHARED_STATE(Name, Type, prefix, initialValue, keep)          \
    class Name : public SharedState<Name, Type> {                              \
    public:                                                                    \
        using SharedState<Name, Type>::SharedState;                            \
        static constexpr const char *kPrefix = prefix;                         \
        static constexpr bool kKeepOnInit = keep;                              \
        static Type initial() { return initialValue; }                         \
    }

// The privacy-mode implementation key in use; a new page of the peer keeps it.
HARBINET_SHARED_STATE(PrivacyModeState, QString, "privacy_mode_", QString(), true);
HARBINET_SHARED_STATE(BlockInputState, bool, "block_input_", false, false);
// The display index the session shows, -1 for all displays.
HARBINET_SHARED_STATE(CurrentDisplayState, int, "current_display_", 0, false);
HARBINET_SHARED_STATE(KeyboardEnabledState, bool, "keyboard_enabled_", true, false);
HARBINET_SHARED_STATE(ShowRemoteCursorState, bool, "show_remote_cursor_", false, false);
HARBINET_SHARED_STATE(ShowRemoteCursorLockState, bool, "show_remote_cursor_lock_", false, false);
HARBINET_SHARED_STATE(RemoteCursorMovedState, bool, "remote_cursor_moved_", false, false);
HARBINET_SHARED_STATE(FingerprintState, QString, "fingerprint_", QString(), false);
HARBINET_SHARED_STATE(UnreadChatCountState, int, "unread_chat_count_", 0, false);

#undef HARBINET_SHARED_STATE

// A per-peer bool option; the one in use is "zoom-cursor".
class PeerBoolOption : public ReactiveBool {
public:
    using InitialValue = bool (*)();
    using ReactiveBool::ReactiveBool;

    static QString tag(const QString &option, const QString &id);
    static std::expected<PeerBoolOption *, QString> find(const DependencyRegistry &registry, const QString &option,
                                                         const QString &id);
    static void init(DependencyRegistry &registry, const QString &option, const QString &id, InitialValue initial);
    static void ensure(DependencyRegistry &registry, const QString &option, const QString &id, InitialValue initial);
    static void remove(DependencyRegistry &registry, const QString &option, const QString &id);
};

inline const QString kZoomCursorOption = QStringLiteral("zoom-cursor");

// Registers (or resets) the ten states of the peer for a page that opens, the privacy-mode
// key excepted, which keeps its value. They stay until the peer's last page goes.
void initSharedStates(DependencyRegistry &registry, const QString &id);
// Drops the page's hold on the states; the last page of the peer removes them.
void removeSharedStates(DependencyRegistry &registry, const QString &id);

// The kind of connection a session uses; each part starts as "InvalidValueStr".
class ConnectionType {
public:
    static inline const QString kInvalid = QStringLiteral("InvalidValueStr");

    const ReactiveText &secure() const { return m_secure; }
    const ReactiveText &direct() const { return m_direct; }
    const ReactiveText &streamType() const { return m_streamType; }

    void setSecure(bool secure) { m_secure.setValue(secure ? QStringLiteral("secure") : QStringLiteral("insecure")); }
    void setDirect(bool direct) { m_direct.setValue(direct ? QString() : QStringLiteral("_relay")); }
    void setStreamType(const QString &type) { m_streamType.setValue(type); }
    bool isValid() const {
        return m_secure.value() != kInvalid && m_direct.value() != kInvalid && m_streamType.value() != kInvalid;
    }

private:
    ReactiveText m_secure{kInvalid};
    ReactiveText m_direct{kInvalid};
    ReactiveText m_streamType{kInvalid};
};

// A tab's connection type, registered when the tab opens and removed with it.
struct ConnectionTypeState {
    static QString tag(const QString &id) { return QStringLiteral("connection_type_") + id; }
    static std::expected<ConnectionType *, QString> find(const DependencyRegistry &registry, const QString &id);
    static void init(DependencyRegistry &registry, const QString &id);
    static void remove(DependencyRegistry &registry, const QString &id);
};

// The number of tabs of this window; one per window.
class RemoteCountState : public ReactiveInt {
public:
    using ReactiveInt::ReactiveInt;
    static QString tag() { return QStringLiteral("remote_count_"); }
    static std::expected<RemoteCountState *, QString> find(const DependencyRegistry &registry);
    static void init(DependencyRegistry &registry);
};
