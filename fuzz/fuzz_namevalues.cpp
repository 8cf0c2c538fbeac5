// The name=value list: any text is split into lines; every name found answers its value.
#include "QvText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TStringList list(text);
    for (int i = 0; i < list.Count() && i < 64; ++i) {
        const std::string name = list.Names(i);
        (void)list.Values(name);
        (void)list.IndexOfName(name);
    }
    (void)list.Values("");
    (void)list.Text();
    return 0;
}
