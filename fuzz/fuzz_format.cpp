// Format with a fuzzed format text against a fixed set of arguments of every kind: the
// result is a text or the one "invalid format" exception.
#include "QvText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view fmt(reinterpret_cast<const char*>(data), size);
    static const TVarRec args[] = {
        TVarRec(42), TVarRec(-7), TVarRec(12.5), TVarRec("药品费"), TVarRec(static_cast<long long>(1) << 40),
        TVarRec(Currency{12345678}), TVarRec('x'), TVarRec(true), TVarRec(2147483647),
        TVarRec(-2147483647 - 1), TVarRec(1e308), TVarRec(std::string(300, 'a')),
    };
    try {
        (void)Format(fmt, std::span<const TVarRec>(args));
    } catch (const Exception&) {
    }
    return 0;
}
