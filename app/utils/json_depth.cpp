#include "app/utils/json_depth.h"

#include <string>
#include <vector>

namespace {

// Builds the value as the parser reads it, and ends the reading at the first array or
// object that would open past the bound. The parser's own callback can only discard: it
// walked the rest of a refused text, holding some 14 bytes per level, and it looked
// through a list's whole value at the end of each of its members, so a reply of 20,000
// entries took twenty times as long as the plain parse.
template <class Json>
class BoundedBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit BoundedBuilder(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    bool string(string_t &value) { return put(Json(std::move(value))); }
    bool binary(binary_t &value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t &name) {
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const typename Json::exception &fault) {
        m_fault = fault.what();
        return false;
    }

    bool tooDeep() const { return m_tooDeep; }
    const std::string &fault() const { return m_fault; }
    Json take() { return std::move(m_root); }

private:
    // Only the open containers are pointed at, and a container takes no new member while
    // one of its members is open, so no pointer here moves under a later insertion.
    Json *place(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json &member = parent[m_key];  // a repeated name: the later value stays
        member = std::move(value);
        return &member;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (static_cast<int>(m_open.size()) >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    const int m_maxDepth;
    Json m_root;
    std::vector<Json *> m_open;
    string_t m_key;
    bool m_tooDeep = false;
    std::string m_fault;
};

QString tooDeepText(int maxDepth) { return QStringLiteral("nested deeper than %1 levels").arg(maxDepth); }

}  // namespace

template <class Json>
std::expected<Json, QString> parseBoundedJson(std::string_view text, int maxDepth) {
    BoundedBuilder<Json> builder(maxDepth);
    const bool read = Json::sax_parse(text, &builder);
    if (builder.tooDeep()) return std::unexpected(tooDeepText(maxDepth));
    if (!read) return std::unexpected(QString(kNotJson));
    return builder.take();
}

template std::expected<nlohmann::json, QString> parseBoundedJson<nlohmann::json>(std::string_view, int);
template std::expected<nlohmann::ordered_json, QString> parseBoundedJson<nlohmann::ordered_json>(std::string_view, int);

QString jsonFaultOf(std::string_view text, int maxDepth) {
    BoundedBuilder<nlohmann::json> builder(maxDepth);
    if (nlohmann::json::sax_parse(text, &builder)) return {};
    if (builder.tooDeep()) return tooDeepText(maxDepth);
    return QString::fromStdString(builder.fault());
}
