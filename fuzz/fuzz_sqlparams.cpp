// The query layer's ":name" scanner: any statement text yields a text with "?" markers,
// one reference for each.
#include "QvADO.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    std::vector<TSqlParamRef> refs;
    try {
        const std::string text = ParseSQLParams(sql, refs);
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '?')) < refs.size()) abort();
    } catch (const Exception&) {
    }
    return 0;
}
