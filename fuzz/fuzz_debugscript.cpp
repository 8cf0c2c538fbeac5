// The debug script the data module logs before a statement: any statement text with any
// parameter values gives a script in which every text value stands as one quoted literal
// and every value written without quotes is a plain number, so pasting the script into a
// SQL console never runs a value as SQL. Input: the statement text, then one value per
// parameter found, each ended by a NUL byte; a value's first byte picks its type.
#include "CoreDataModule.h"
#include "QvADO.h"

#include <cstdlib>

namespace {

const TFieldType Types[] = {ftString, ftWideString, ftUnknown, ftMemo, ftWideMemo, ftInteger, ftSmallint,
                            ftLargeint, ftFloat, ftCurrency, ftBCD, ftDateTime, ftBoolean, ftBlob};

bool IsPlainNumber(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t digits = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'E' || s[i] == 'e' ||
                            ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'E' || s[i - 1] == 'e'))))
        ++i;
    return i == s.size() && i > digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t at = input.find('\0');
    const std::string_view sql = input.substr(0, at);
    TADOQuery query;
    query.SetParamCheck(true);
    try {
        query.SQL().SetText(std::string(sql));
    } catch (const Exception&) {
        return 0; // a statement the parameter scanner refuses is never run or logged
    }
    TParameters& params = query.Parameters();
    for (int i = 0; i < params.Count() && at != std::string_view::npos; ++i) {
        const size_t start = at + 1;
        at = input.find('\0', start);
        std::string_view value = input.substr(start, at == std::string_view::npos ? at : at - start);
        if (value.empty()) continue; // stays unassigned: NULL
        const TFieldType type = Types[static_cast<uint8_t>(value[0]) % std::size(Types)];
        value.remove_prefix(1);
        params[i].SetDataType(type);
        if (!value.empty() && value[0] == '#') params[i].SetValue(Variant(static_cast<int>(value.size())));
        else params[i].SetValue(Variant(std::string(value)));
    }
    const std::string script = BuildDebugScript(query);
    if (script.rfind("--脚本:\r\n", 0) != 0) abort();
    for (int i = 0; i < params.Count(); ++i) {
        const TParameter& p = params[i];
        if (p.Value().IsNullOrEmpty()) continue;
        const std::string text = p.Value().AsString();
        const std::string set = "SET @Debug_" + p.Name() + " =";
        const bool quoted = script.find(set + " " + (p.DataType() == ftWideMemo ? "N" : "") + QuotedStr(text) + "\r\n") !=
                            std::string::npos;
        const bool plain = IsPlainNumber(text) && script.find(set + text + "\r\n") != std::string::npos;
        if (!quoted && !plain) abort();
    }
    return 0;
}
