/*
 * Turns a fee-record key text into a list of distinct, range-checked ids and turns such a list
 * back into SQL text. ParseFeeKeys trims the blanks, drops one trailing comma and splits the rest
 * on commas. Each piece goes through ReadKey; repeats are skipped. A running length of the
 * rendered ids is checked against MaxFeeKeysText once the whole text has been read. FeeKeysSQLText
 * is the inverse: it joins the ids with commas and, if asked, ends with one more comma.
 */
#include "FeeKeys.h"

#include "QvText.h"

#include <limits>
#include <string_view>
#include <unordered_set>

namespace {

[[noreturn]] void Invalid(const std::string& AText) {
    throw Exception("费用单据号无效：" + AText);
}

// One key without its blanks: digits only, 1 to 2147483647.
bool ReadKey(std::string_view AKey, int32_t& AValue) {
    if (AKey.empty()) return false;
    int64_t value = 0;
    for (const char c : AKey) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the int64 never goes past about ten times the int32
        // maximum. A 20-digit key is rejected here rather than wrapping.
        if (value > std::numeric_limits<int32_t>::max()) return false;
    }
    // Rejects all-zero keys such as "0" or "000", which pass the digit loop with value 0.
    if (value < 1) return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

std::string_view TrimBlanks(std::string_view AText) {
    const size_t first = AText.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot be npos here because a non-blank character exists. Example: for "
    // 12 ", first is 2 and last is 3, giving "12".
    return AText.substr(first, AText.find_last_not_of(' ') - first + 1);
}

} // namespace

TFeeKeys ParseFeeKeys(const std::string& AText) {
    std::string_view rest = TrimBlanks(AText);
    TFeeKeys keys;
    if (rest.empty()) return keys;
    // One final comma ends the list (the settlement's own form writes one after each id).
    if (rest.back() == ',') rest = TrimBlanks(rest.substr(0, rest.size() - 1));
    std::unordered_set<int32_t> seen;
    size_t length = 0;
    while (true) {
        const size_t comma = rest.find(',');
        int32_t key = 0;
        if (!ReadKey(TrimBlanks(rest.substr(0, comma)), key)) Invalid(AText);
        if (seen.insert(key).second) {
            keys.push_back(key);
            // Adds the id's digits plus one comma, the same length FeeKeysSQLText(keys, true)
            // produces. For {1023, 1024} that is 5 + 5 = 10, the length of "1023,1024,".
            length += std::to_string(key).size() + 1;
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    // Checked only after the whole text is parsed, so the count in the message is the number of
    // distinct ids.
    if (length > MaxFeeKeysText)
        throw Exception("费用单据号太多（共" + std::to_string(keys.size()) + "个，超过" +
                        std::to_string(MaxFeeKeysText) + "个字符），请分次结算。");
    return keys;
}

std::string FeeKeysSQLText(const TFeeKeys& AKeys, bool AEachFollowedByComma) {
    std::string text;
    for (size_t i = 0; i < AKeys.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(AKeys[i]);
    }
    if (AEachFollowedByComma && !AKeys.empty()) text += ',';
    return text;
}
