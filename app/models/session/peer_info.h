// What the peer reported about itself and its displays, as the frame paths read it: the
// display list of the last peer_info or sync_peer_info with the entries switch_display
// replaced, the shown display and the flags the dispatcher needs. One per session,
// owned by the session's FfiModel and replaced by a fresh one when it is cleared.
// UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

// One display of the peer (its `Display`; the X11 headers Qt pulls in take that name).
struct PeerDisplay {
    double x = 0;
    double y = 0;
    int width = 0;
    int height = 0;
    bool cursorEmbedded = false;
    int originalWidth = -1;
    int originalHeight = -1;
    bool operator==(const PeerDisplay &) const = default;
};

struct Features {
    bool privacyMode = false;
};

class PeerInfo : public ReactiveBase {
    Q_OBJECT
public:
    // The index that stands for all displays at once.
    static constexpr int kAllDisplays = -1;

    QString version;
    QString username;
    QString hostname;
    QString platform;
    bool isSupportMultiUiSession = false;
    int currentDisplay = 0;
    int primaryDisplay = kAllDisplays;
    QList<PeerDisplay> displays;
    Features features;
    bool isSet = false;

    // The display at that index; none when there is none.
    std::optional<PeerDisplay> display(int index) const;
    // The single shown display; none when all are shown or the index is out of range.
    std::optional<PeerDisplay> currentDisplayInfo() const { return display(currentDisplay); }
    // All displays while all are shown, else the shown one (or none).
    QList<PeerDisplay> getCurDisplays() const;
};

// A display map of the core: members as numbers or as texts holding numbers.
PeerDisplay displayFromJson(const nlohmann::ordered_json &map);
// The "displays" text of peer_info and sync_peer_info; none when it is no JSON list.
std::optional<QList<PeerDisplay>> displaysFromText(const std::string &text);
// A number member, or a text member holding a number; none otherwise.
std::optional<long long> intMember(const nlohmann::ordered_json &map, const char *key);
// A member as text: texts as they are, other values in their JSON form, none when absent or null.
std::optional<QString> textMember(const nlohmann::ordered_json &map, const char *key);
