#include "service/src/ipc/json_rules.h"

#include <vector>

namespace ipc {
namespace {

// Builds the tree itself so that repeated members survive (nlohmann's own builder
// overwrites them), and stops at the nesting limit before going deeper.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
    bool string(string_t &value) override { return add(Json(std::move(value))); }
    bool binary(binary_t &) override { return fail("binary values are not JSON text"); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t &value) override {
        key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override {
        return fail(ex.what());
    }

private:
    std::vector<Json *> open_;
    string_t key_;
    bool have_root_ = false;

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    // Places a finished or just-opened value and returns where it now lives.
    Json *place(Json value) {
        if (open_.empty()) {
            root = std::move(value);
            have_root_ = true;
            return &root;
        }
        Json &parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t &>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t &>().back();
        }
        // The object's storage is a vector of members; appending keeps a repeat.
        auto &members = parent.get_ref<Json::object_t &>();
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (open_.size() >= kMaxNesting)
            return fail(fmt::format("nested deeper than {} levels", kMaxNesting));
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }
};

}  // namespace

Result<Json> parse_ipc_json(std::string_view text) {
    // nlohmann skips a UTF-8 byte order mark silently; the format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"text starts with a byte order mark"});
    TreeBuilder builder;
    const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) return std::unexpected(Error{builder.error.empty() ? "malformed JSON" : builder.error});
    return std::move(builder.root);
}

Result<Tagged> read_tagged(const Json &value, std::span<const std::string_view> names, bool held) {
    const Json *tag = nullptr;
    Tagged out;
    out.held = held;
    if (value.is_object()) {
        bool have_content = false;
        for (const auto &[name, member] : value.items()) {
            if (name == "t") {
                if (tag) return std::unexpected(Error{"member \"t\" given twice"});
                tag = &member;
            } else if (name == "c") {
                if (have_content) return std::unexpected(Error{"member \"c\" given twice"});
                have_content = true;
                out.content = &member;
                if (!tag) out.held = true;
            }
        }
        if (!tag) return std::unexpected(Error{"missing tag \"t\""});
    } else if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected(Error{fmt::format("expected [tag, content], found {} elements", value.size())});
        tag = &value[0];
        out.content = &value[1];
    } else {
        return std::unexpected(Error{fmt::format("expected an object or an array, found {}", value.type_name())});
    }

    const auto index_of = [&](std::string_view name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return std::unexpected(Error{fmt::format("unknown variant \"{}\"", name.substr(0, 64))});
    };
    Result<std::size_t> variant = std::unexpected(Error{"tag is neither a name nor {\"Name\":null}"});
    if (tag->is_string()) {
        variant = index_of(tag->get_ref<const std::string &>());
    } else if (value.is_object() && tag->is_object() && tag->size() == 1 && tag->begin().value().is_null()) {
        // Only the object form takes the tag as {"Name":null}; the array form wants the name.
        variant = index_of(tag->begin().key());
    } else if (held && tag->is_number_integer()) {
        const auto index = read_integer<std::size_t>(*tag);
        if (index && *index < names.size()) variant = *index;
        else variant = std::unexpected(Error{"variant index out of range"});
    }
    if (!variant) return std::unexpected(variant.error());
    out.variant = *variant;
    return out;
}

Result<void> read_unit_content(const Json *content) {
    if (content && !content->is_null())
        return std::unexpected(Error{fmt::format("a variant without payload has content {}", content->type_name())});
    return {};
}

Result<const Json *> require_content(const Json *content) {
    if (!content) return std::unexpected(Error{"missing content \"c\""});
    return content;
}

Result<std::string> read_string(const Json &value) {
    if (!value.is_string()) return std::unexpected(Error{fmt::format("expected a string, found {}", value.type_name())});
    return value.get<std::string>();
}

Result<bool> read_bool(const Json &value) {
    if (!value.is_boolean()) return std::unexpected(Error{fmt::format("expected a boolean, found {}", value.type_name())});
    return value.get<bool>();
}

Result<const Json *> required_member(const Json *member, std::string_view name) {
    if (!member) return std::unexpected(Error{fmt::format("missing member \"{}\"", name)});
    return member;
}

}  // namespace ipc
