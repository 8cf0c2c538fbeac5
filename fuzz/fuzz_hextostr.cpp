// Hex texts from devices and the system component: decoding never reads past the text,
// and a well-formed encoding decodes back to its bytes.
#include "uIApplication.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = HexToStr(text);
    if (bytes.size() != size / 2) abort();
    if (HexToStr(StrToHex(text)) != text) abort();
    (void)HexToUtf8(text);
    return 0;
}
