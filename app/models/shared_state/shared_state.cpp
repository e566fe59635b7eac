#include "app/models/shared_state/shared_state.h"

namespace {

bool zoomCursorInitial() { return false; }

// How many open pages of a peer hold its states, kept in the registry beside them.
class SharedStatesHolders {
public:
    int count = 0;
    static QString tag(const QString &id) { return QStringLiteral("shared_states_holders_") + id; }
};

// A value registered under `tag` starts again from `initial`; an absent one is made with it.
template <class State, class Value>
void putOrReset(DependencyRegistry &registry, const QString &tag, const Value &initial) {
    if (auto state = registry.find<State>(tag)) {
        (*state)->setValue(initial);
        return;
    }
    registry.put(std::make_shared<State>(initial), tag);
}

// Registers a state made by `make` only when none is there; one already there is left alone.
template <class State, class Make>
void putIfAbsent(DependencyRegistry &registry, const QString &tag, const Make &make) {
    if (!registry.isRegistered<State>(tag)) registry.put(make(), tag);
}

// The per-peer values a page shares, each made, reset and removed the same way.
template <class... States>
struct PeerStates {
    static void init(DependencyRegistry &registry, const QString &id) { (States::init(registry, id), ...); }
    static void remove(DependencyRegistry &registry, const QString &id) { (States::remove(registry, id), ...); }
};
using PageStates = PeerStates<PrivacyModeState, BlockInputState, CurrentDisplayState, KeyboardEnabledState, ShowRemoteCursorState,
                              ShowRemoteCursorLockState, RemoteCursorMovedState, FingerprintState, UnreadChatCountState>;

}  // namespace

QString PeerBoolOption::tag(const QString &option, const QString &id) {
    return QStringLiteral("peer_{") + option + QStringLiteral("}_") + id;
}

std::expected<PeerBoolOption *, QString> PeerBoolOption::find(const DependencyRegistry &registry,
                                                              const QString &option, const QString &id) {
    return registry.find<PeerBoolOption>(tag(option, id));
}

void PeerBoolOption::init(DependencyRegistry &registry, const QString &option, const QString &id,
                          InitialValue initial) {
    putOrReset<PeerBoolOption>(registry, tag(option, id), initial());
}

void PeerBoolOption::ensure(DependencyRegistry &registry, const QString &option, const QString &id,
                            InitialValue initial) {
    putIfAbsent<PeerBoolOption>(registry, tag(option, id), [&] { return std::make_shared<PeerBoolOption>(initial()); });
}

void PeerBoolOption::remove(DependencyRegistry &registry, const QString &option, const QString &id) {
    registry.remove<PeerBoolOption>(tag(option, id));
}

void initSharedStates(DependencyRegistry &registry, const QString &id) {
    const QString holdersTag = SharedStatesHolders::tag(id);
    auto *holders = registry.isRegistered<SharedStatesHolders>(holdersTag)
                        ? *registry.find<SharedStatesHolders>(holdersTag)
                        : registry.put(std::make_shared<SharedStatesHolders>(), holdersTag);
    ++holders->count;
    // A page built again for the peer starts from the initial values; the privacy-mode
    // key keeps its value (its init does not reset it).
    PageStates::init(registry, id);
    PeerBoolOption::init(registry, kZoomCursorOption, id, zoomCursorInitial);
}

void removeSharedStates(DependencyRegistry &registry, const QString &id) {
    const QString holdersTag = SharedStatesHolders::tag(id);
    if (auto holders = registry.find<SharedStatesHolders>(holdersTag)) {
        // Another page of the peer still reads them: removed now, its handlers would find
        // none and drop the peer's events (keyboard permission, block input, display).
        if (--(*holders)->count > 0) return;
        registry.remove<SharedStatesHolders>(holdersTag);
    }
    PageStates::remove(registry, id);
    PeerBoolOption::remove(registry, kZoomCursorOption, id);
}

std::expected<ConnectionType *, QString> ConnectionTypeState::find(const DependencyRegistry &registry,
                                                                   const QString &id) {
    return registry.find<ConnectionType>(tag(id));
}

void ConnectionTypeState::init(DependencyRegistry &registry, const QString &id) {
    putIfAbsent<ConnectionType>(registry, tag(id), [] { return std::make_shared<ConnectionType>(); });
}

void ConnectionTypeState::remove(DependencyRegistry &registry, const QString &id) {
    registry.remove<ConnectionType>(tag(id));
}

std::expected<RemoteCountState *, QString> RemoteCountState::find(const DependencyRegistry &registry) {
    return registry.find<RemoteCountState>(tag());
}

void RemoteCountState::init(DependencyRegistry &registry) { putOrReset<RemoteCountState>(registry, tag(), 1); }
