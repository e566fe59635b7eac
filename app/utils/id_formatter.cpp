/*
 * Groups the digits of a numeric ID in threes counted from the right, with a two-character relay
 * suffix set aside meanwhile, and gives other texts back as they came. The edit formatter runs the
 * same grouping on a changed text and then sets the caret by its distance from the end.
 */
#include "app/utils/id_formatter.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr int kGroupSize = 3;
constexpr int kSuffixLength = 2;

bool isRelaySuffix(const QString &s) {
    return s.size() >= kSuffixLength && (s.endsWith(QLatin1String("/r")) || s.endsWith(QLatin1String("\\r")));
}

// An optional sign, one or more decimal digits, and a value that fits 64 bits.
bool readsAsInteger(const QString &s) {
    const std::string digits = s.toStdString();
    std::size_t start = 0;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) start = 1;
    if (start == digits.size()) return false;
    if (!std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // from_chars takes no "+": the sign only decides the range.
    const std::string value = digits[0] == '+' ? digits.substr(1) : digits;
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    return error == std::errc() && end == value.data() + value.size();
}

}  // namespace

QString trimID(const QString &id) {
    QString out = id;
    out.remove(QLatin1Char(' '));
    return out;
}

QString formatID(const QString &id) {
    QString s = trimID(id);
    QString suffix;
    if (isRelaySuffix(s)) {
        suffix = s.right(kSuffixLength);
        s.chop(kSuffixLength);
    }
    if (!readsAsInteger(s)) return id;
    const int n = static_cast<int>(s.size());
    if (n <= kGroupSize) return s + suffix;
    // The remainder goes in front so that the later groups are full: seven digits give 1 and "1
    // 234 567"; six give 3, since a remainder of 0 would leave an empty first group.
    const int first = n % kGroupSize == 0 ? kGroupSize : n % kGroupSize;
    QString out = s.left(first);
    for (int i = first; i < n; i += kGroupSize) out += QLatin1Char(' ') + s.mid(i, kGroupSize);
    return out + suffix;
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue &oldValue,
                                                        const TextEditingValue &newValue) const {
    if (newValue.text.isEmpty()) return TextEditingValue{QString(), newValue.selectionBase, newValue.selectionExtent,
                                                         newValue.composingStart, newValue.composingEnd};
    if (newValue.text == oldValue.text) return newValue;
    TextEditingValue out = newValue;
    out.text = formatID(newValue.text);
    const int caret = std::clamp(newValue.selectionExtent, 0, static_cast<int>(newValue.text.size()));
    const int afterCaret = static_cast<int>(newValue.text.size()) - caret;
    // With "1234" and the caret at 2, two characters follow it; "1 234" has five, so it lands at
    // 3. The bound at 0 matters when regrouping drops blanks and the text gets shorter.
    const int at = std::max(0, static_cast<int>(out.text.size()) - afterCaret);
    out.selectionBase = at;
    out.selectionExtent = at;
    return out;
}
