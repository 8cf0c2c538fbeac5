// The fee-record key list: any text either parses to ids that render back to a list that
// parses to the same ids, or raises the one message; nothing else.
#include "FeeKeys.h"
#include "QvText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const TFeeKeys keys = ParseFeeKeys(text);
        for (const bool comma : {false, true}) {
            const std::string rendered = FeeKeysSQLText(keys, comma);
            if (rendered.size() > MaxFeeKeysText) abort();
            if (ParseFeeKeys(rendered) != keys) abort();
        }
    } catch (const Exception&) {
    }
    return 0;
}
