// What the peer reported about itself and its displays: names, version, platform, the
// display list of the last peer_info or sync_peer_info with the entries switch_display
// replaced, the resolutions it offers and its platform additions. One per session, owned
// by the session's FfiModel and replaced by a fresh one when it is cleared; it notifies
// (`changed`) after every update a view shows. UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QList>
#include <QRect>
#include <QString>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <expected>
#include <optional>

// One display of the peer (its `Display`; the X11 headers Qt pulls in take that name).
struct PeerDisplay {
    static constexpr int kDefaultWidth = 1080;
    static constexpr int kDefaultHeight = 720;
    static constexpr int kUnknownSize = -1;  // original size not reported; 0 is a virtual display

    double x = 0;
    double y = 0;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    bool cursorEmbedded = false;
    int originalWidth = kUnknownSize;
    int originalHeight = kUnknownSize;
    // width / the peer's scaled width; readers take effectiveScale().
    double scale = 1.0;

    double effectiveScale() const { return scale > 1.0 ? scale : 1.0; }
    // The reported size is the native one (both sides scaled by the effective scale).
    bool isOriginalResolution() const;
    // Original size and scale do not count.
    bool operator==(const PeerDisplay &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
    }
};

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &) const = default;
    // "Resolution(w,h)".
    QString toString() const;
};

struct Features {
    bool privacyMode = false;
};

class PeerInfo : public ReactiveBase {
    Q_OBJECT
public:
    // The index that stands for all displays at once.
    static constexpr int kAllDisplays = -1;
    // The most displays a description is taken with; the rest of a longer list is dropped.
    static constexpr int kMaxDisplays = 64;

    QString version;
    QString username;
    QString hostname;
    QString localIp;
    QString platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    int currentDisplay = 0;
    int primaryDisplay = kAllDisplays;
    QList<PeerDisplay> displays;
    Features features;
    QList<Resolution> resolutions;
    // Every member the peer sent, including those nothing here reads.
    nlohmann::ordered_json platformAdditions = nlohmann::ordered_json::object();
    ReactiveInt displaysCount{0};
    ReactiveBool isSet{false};

    // Replaces the list and sets the count.
    void setDisplays(QList<PeerDisplay> list);

    // The display at exactly that index; none when there is none (what the frame paths need).
    std::optional<PeerDisplay> display(int index) const;
    // None without displays; the display at an index 1..count-1; otherwise the first.
    std::optional<PeerDisplay> tryGetDisplay(std::optional<int> index = std::nullopt) const;
    // None without displays, for -1 or an index out of range; else that display.
    std::optional<PeerDisplay> tryGetDisplayIfNotAllDisplay(std::optional<int> index = std::nullopt) const;
    std::optional<PeerDisplay> currentDisplayInfo() const { return tryGetDisplayIfNotAllDisplay(); }
    // All displays while all are shown, else the shown one (or none).
    QList<PeerDisplay> getCurDisplays() const;
    double scaleOfDisplay(int index) const;
    // An index the peer may name as the shown display among `count` displays: one of them,
    // or all at once where the peer shows several UI sessions.
    bool acceptsDisplayIndex(long long index, qsizetype count) const;
    // The sorted displays a switch to display i asks the core for: every display for -1.
    QList<int32_t> displaysToShow(int display) const;
    std::optional<QRect> getDisplayRect(int index) const;

    bool cursorEmbedded() const;
    bool isInstalled() const;
    bool isHeadless() const;
    bool isAmyuniIdd() const;
    bool isHarbinetIdd() const;
    int amyuniVirtualDisplayCount() const;
    QList<int> HarbinetVirtualDisplays() const;
};

// A display map of a peer_info or sync_peer_info event.
PeerDisplay displayFromJson(const nlohmann::ordered_json &map);
// The "displays" text of peer_info and sync_peer_info, its first kMaxDisplays entries;
// none when it is no JSON list.
std::optional<QList<PeerDisplay>> displaysFromText(const std::string &text);
// The resolutions of a "resolutions" value, largest width first, then largest height;
// an error text when it is no JSON text of a list (or of a map holding one).
std::expected<QList<Resolution>, QString> resolutionsFromValue(const nlohmann::ordered_json &value);
// A number member, or a text member holding a number; none otherwise.
std::optional<long long> intMember(const nlohmann::ordered_json &map, const char *key);
std::optional<double> doubleMember(const nlohmann::ordered_json &map, const char *key);
// A member as text: texts as they are, other values in their JSON form, none when absent or null.
std::optional<QString> textMember(const nlohmann::ordered_json &map, const char *key);
