// The native UI a plug-in running in the core asks App for ("native_ui" events): a peer
// choice, which this system never shows, and entries on the home page. The window's
// start-up registers `onEvent` with the event hub; UI thread only.
#pragma once

#include "app/models/dependency_registry.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>

class NativeHandler {
public:
    virtual ~NativeHandler() = default;
    // Whether the event was taken; an error for a malformed event, which changes nothing.
    virtual std::expected<bool, QString> onEvent(const nlohmann::ordered_json &event) = 0;
};

// Holds nothing of its own: the entries go to the window's `PluginUiManager`.
class NativeUiHandler : public NativeHandler {
public:
    explicit NativeUiHandler(DependencyRegistry &registry) : m_registry(registry) {}
    static NativeUiHandler &instance(DependencyRegistry &registry);

    std::expected<bool, QString> onEvent(const nlohmann::ordered_json &event) override;

private:
    // The plug-in's function is never called: no peer chooser is shown.
    void onSelectPeers(std::uint64_t cb, std::uint64_t userData);
    void onRegisterUiEntry(const QString &title);

    DependencyRegistry &m_registry;
};
