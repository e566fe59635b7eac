/*
 * Turns the JSON a peer sends about its displays, resolutions and platform into typed values and
 * answers questions about them. A display list runs from displaysFromText through displayFromJson,
 * which reads members leniently: a missing or unreadable one takes a default and does not fail the
 * list. setDisplays stores such a list, and the queries copy entries out of it by index. They
 * differ in what an index outside the list means: display() gives none, tryGetDisplay() falls back
 * to the first display.
 */
#include "app/models/session/peer_info.h"

#include "app/utils/json_depth.h"
#include "app/utils/number_clamp.h"

#include <QLoggingCategory>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace {

using Json = nlohmann::ordered_json;

// The whole text must be the number: "12" reads as 12, while "12px", " 12", an empty text or a
// value past long long gives none, because from_chars reports an error or stops before the end.
std::optional<long long> parseInt(const std::string &text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A display's size: held inside int, which its rectangles are made of.
int sizeOf(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

// Strict on purpose of the type check: a 1 or a "true" text counts as false, unlike in intMember,
// which also takes numbers and texts.
bool isJsonTrue(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Rounding absorbs fractional scales: an original width of 1280 at scale 1.5 matches a width of
// 1920. An unreported original size (-1) at scale 1.0 gives -1, which matches no real size.
bool PeerDisplay::isOriginalResolution() const {
    const double s = effectiveScale();
    return width == static_cast<int>(std::lround(originalWidth * s)) && height == static_cast<int>(std::lround(originalHeight * s));
}

QString Resolution::toString() const { return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height); }

void PeerInfo::setDisplays(QList<PeerDisplay> list) {
    displays = std::move(list);
    // The count is read from the member, since the parameter has been moved from, and is set last
    // so that whoever reacts to it finds the new list in place.
    displaysCount.setValue(static_cast<int>(displays.size()));
}

std::optional<PeerDisplay> PeerInfo::display(int index) const {
    if (index < 0 || index >= displays.size()) return std::nullopt;
    return displays[index];
}

std::optional<PeerDisplay> PeerInfo::tryGetDisplay(std::optional<int> index) const {
    if (displays.isEmpty()) return std::nullopt;
    const int d = index.value_or(currentDisplay);
    // With three displays, index 2 gives the third, while 0, -1 and 5 all end at the first.
    if (d > 0 && d < displays.size()) return displays[d];
    return displays.first();
}

std::optional<PeerDisplay> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> index) const {
    // While all displays are shown, currentDisplay is -1, which display() refuses, so the result
    // is none and not the first display.
    return display(index.value_or(currentDisplay));
}

QList<PeerDisplay> PeerInfo::getCurDisplays() const {
    if (currentDisplay == kAllDisplays) return displays;
    if (auto shown = display(currentDisplay)) return {*shown};
    return {};
}

double PeerInfo::scaleOfDisplay(int index) const {
    const auto d = display(index);
    // An unknown index yields the neutral factor 1.0, so callers need no case of their own for it.
    return d ? d->effectiveScale() : 1.0;
}

bool PeerInfo::acceptsDisplayIndex(long long index, qsizetype count) const {
    // The index stays a long long through both comparisons, so a huge value cannot wrap into a
    // valid int index.
    if (index == kAllDisplays) return isSupportMultiUiSession;
    return index >= 0 && index < count;
}

QList<int32_t> PeerInfo::displaysToShow(int display) const {
    QList<int32_t> out;
    if (display == kAllDisplays)
        for (int i = 0; i < displays.size(); ++i) out.push_back(i);
    else
        out.push_back(display);
    return out;
}

std::optional<QRect> PeerInfo::getDisplayRect(int index) const {
    const auto d = tryGetDisplayIfNotAllDisplay(index);
    if (!d) return std::nullopt;
    return QRect(static_cast<int>(d->x), static_cast<int>(d->y), d->width, d->height);
}

bool PeerInfo::cursorEmbedded() const {
    // Goes through tryGetDisplay, so while all displays are shown the first display's flag answers
    // for them.
    const auto d = tryGetDisplay();
    return d && d->cursorEmbedded;
}

// Only a Windows peer can count as not installed; there an absent or non-boolean flag means
// exactly that.
bool PeerInfo::isInstalled() const { return platform != QLatin1String("Windows") || isJsonTrue(platformAdditions, "is_installed"); }

bool PeerInfo::isHeadless() const { return isJsonTrue(platformAdditions, "headless"); }

bool PeerInfo::isAmyuniIdd() const { return textMember(platformAdditions, "idd_impl") == QLatin1String("amyuni_idd"); }

bool PeerInfo::isHarbinetIdd() const { return textMember(platformAdditions, "idd_impl") == QLatin1String("harbinet_idd"); }

int PeerInfo::amyuniVirtualDisplayCount() const {
    return static_cast<int>(intMember(platformAdditions, "amyuni_virtual_displays").value_or(0));
}

QList<int> PeerInfo::HarbinetVirtualDisplays() const {
    QList<int> out;
    const auto it = platformAdditions.find("harbinet_virtual_displays");
    if (it == platformAdditions.end() || !it->is_array()) return out;
    // Entries that are not integers are skipped, so the result can be shorter than the peer's
    // array.
    for (const auto &entry : *it)
        if (entry.is_number_integer()) out << entry.get<int>();
    return out;
}

std::optional<long long> intMember(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    // JSON floats are accepted here, but a text such as "12.5" is not, because texts go through
    // parseInt.
    if (it->is_number_float()) return clampedWholeNumber(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (!it->is_string()) return std::nullopt;
    return parseInt(it->get_ref<const std::string &>());
}

std::optional<double> doubleMember(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    bool ok = false;
    const double value = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<QString> textMember(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// An entry that is no object still becomes a display with default values, so the entries after it
// keep their index.
PeerDisplay displayFromJson(const Json &map) {
    PeerDisplay d;
    d.x = doubleMember(map, "x").value_or(0);
    d.y = doubleMember(map, "y").value_or(0);
    d.width = sizeOf(intMember(map, "width").value_or(PeerDisplay::kDefaultWidth));
    d.height = sizeOf(intMember(map, "height").value_or(PeerDisplay::kDefaultHeight));
    // An absent member is an empty optional and compares unequal to 1, so it reads as false; a
    // JSON true arrives as 1.
    d.cursorEmbedded = intMember(map, "cursor_embedded") == 1;
    d.originalWidth = sizeOf(intMember(map, "original_width").value_or(PeerDisplay::kUnknownSize));
    d.originalHeight = sizeOf(intMember(map, "original_height").value_or(PeerDisplay::kUnknownSize));
    // Read as text so that 1280 and "1280" take the same path through parseInt, and so that the
    // log can show the value as it came.
    if (const auto scaled = textMember(map, "scaled_width")) {
        const auto scaledWidth = parseInt(scaled->toStdString());
        if (scaledWidth && *scaledWidth > 0 && d.width > 0) {
            // A width of 2560 with a scaled width of 1280 gives 2.0; a width of 1280 with 2560
            // would give 0.5 and is raised to 1.0. The checks above rule out a division by zero.
            d.scale = std::max(static_cast<double>(d.width) / static_cast<double>(*scaledWidth), 1.0);
        } else {
            qCDebug(lcSession).noquote()
                << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0").arg(*scaled).arg(d.width);
        }
    }
    return d;
}

std::optional<QList<PeerDisplay>> displaysFromText(const std::string &text) {
    const auto list = parseBoundedJsonOrDiscarded<Json>(text);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    QList<PeerDisplay> displays;
    for (const auto &entry : list) {
        // Every display costs a button, a menu entry and a size report: a list past any
        // machine's is cut rather than built.
        if (displays.size() == PeerInfo::kMaxDisplays) {
            qCWarning(lcSession).noquote()
                << QStringLiteral("the peer lists %1 displays: the first %2 are kept").arg(list.size()).arg(PeerInfo::kMaxDisplays);
            break;
        }
        displays.append(displayFromJson(entry));
    }
    return displays;
}

// The value is JSON inside a JSON string, hence the second parse. Only a wrong outer shape is an
// error; unusable entries are dropped one by one, so the list may come back empty.
std::expected<QList<Resolution>, QString> resolutionsFromValue(const Json &value) {
    if (!value.is_string()) return std::unexpected(QStringLiteral("not a JSON text"));
    auto read = parseBoundedJson<Json>(value.get<std::string>());
    if (!read) return std::unexpected(read.error());
    Json decoded = std::move(*read);
    if (decoded.is_object()) {
        const auto it = decoded.find("resolutions");
        if (it == decoded.end()) return std::unexpected(QStringLiteral("no \"resolutions\" member"));
        // Moved into a value of its own first, so the source no longer lies inside the object that
        // the assignment replaces.
        Json list = std::move(*it);
        decoded = std::move(list);
    }
    if (!decoded.is_array()) return std::unexpected(QStringLiteral("not a list"));
    QList<Resolution> out;
    for (const auto &entry : decoded) {
        if (!entry.is_object()) continue;
        const auto w = entry.find("width");
        const auto h = entry.find("height");
        if (w == entry.end() || h == entry.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
        const long long width = w->get<long long>();
        const long long height = h->get<long long>();
        // The range is checked while both sides are still long long, which makes the casts below
        // lossless.
        if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) continue;
        out.append({static_cast<int>(width), static_cast<int>(height)});
    }
    // For example 1920x1080, 2560x1440 and 1920x1200 come out as 2560x1440, 1920x1200, 1920x1080.
    // Duplicates stay.
    std::ranges::sort(out, [](const Resolution &a, const Resolution &b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    return out;
}
