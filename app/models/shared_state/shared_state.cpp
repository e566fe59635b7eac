#include "app/models/shared_state/shared_state.h"

namespace {

bool zoomCursorInitial() { return false; }

// How many open pages of a peer hold its states, kept in the registry beside them.
class SharedStatesHolders {
public:
    int count = 0;
    static QString tag(const QString &id) { return QStringLiteral("shared_states_holders_") + id; }
};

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
    if (auto state = find(registry, option, id)) {
        (*state)->setValue(initial());
        return;
    }
    registry.put(std::make_shared<PeerBoolOption>(initial()), tag(option, id));
}

void PeerBoolOption::ensure(DependencyRegistry &registry, const QString &option, const QString &id,
                            InitialValue initial) {
    if (!registry.isRegistered<PeerBoolOption>(tag(option, id)))
        registry.put(std::make_shared<PeerBoolOption>(initial()), tag(option, id));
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
    PrivacyModeState::init(registry, id);
    BlockInputState::init(registry, id);
    CurrentDisplayState::init(registry, id);
    KeyboardEnabledState::init(registry, id);
    ShowRemoteCursorState::init(registry, id);
    ShowRemoteCursorLockState::init(registry, id);
    RemoteCursorMovedState::init(registry, id);
    FingerprintState::init(registry, id);
    PeerBoolOption::init(registry, kZoomCursorOption, id, zoomCursorInitial);
    UnreadChatCountState::init(registry, id);
}

void removeSharedStates(DependencyRegistry &registry, const QString &id) {
    const QString holdersTag = SharedStatesHolders::tag(id);
    if (auto holders = registry.find<SharedStatesHolders>(holdersTag)) {
        // Another page of the peer still reads them: removed now, its handlers would find
        // none and drop the peer's events (keyboard permission, block input, display).
        if (--(*holders)->count > 0) return;
        registry.remove<SharedStatesHolders>(holdersTag);
    }
    PrivacyModeState::remove(registry, id);
    BlockInputState::remove(registry, id);
    CurrentDisplayState::remove(registry, id);
    ShowRemoteCursorState::remove(registry, id);
    ShowRemoteCursorLockState::remove(registry, id);
    KeyboardEnabledState::remove(registry, id);
    RemoteCursorMovedState::remove(registry, id);
    FingerprintState::remove(registry, id);
    PeerBoolOption::remove(registry, kZoomCursorOption, id);
    UnreadChatCountState::remove(registry, id);
}

std::expected<ConnectionType *, QString> ConnectionTypeState::find(const DependencyRegistry &registry,
                                                                   const QString &id) {
    return registry.find<ConnectionType>(tag(id));
}

void ConnectionTypeState::init(DependencyRegistry &registry, const QString &id) {
    if (!registry.isRegistered<ConnectionType>(tag(id))) registry.put(std::make_shared<ConnectionType>(), tag(id));
}

void ConnectionTypeState::remove(DependencyRegistry &registry, const QString &id) {
    registry.remove<ConnectionType>(tag(id));
}

std::expected<RemoteCountState *, QString> RemoteCountState::find(const DependencyRegistry &registry) {
    return registry.find<RemoteCountState>(tag());
}

void RemoteCountState::init(DependencyRegistry &registry) {
    if (auto state = find(registry)) {
        (*state)->setValue(1);
        return;
    }
    registry.put(std::make_shared<RemoteCountState>(1), tag());
}
