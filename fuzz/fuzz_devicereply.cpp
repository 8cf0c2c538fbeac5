// A device's reply (name=value lines): the values the payment reads from it never crash,
// whatever the device wrote.
#include "uIApplication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TStringList reply(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)ReadFloatValue(reply, "TransAmountOk", 0);
    (void)ReadIntValue(reply, "TransId", 0);
    (void)ReadIntValue(reply, "ResultCode", -1);
    (void)ReadStrValue(reply, "TransHISNo", true, "");
    (void)ReadStrValue(reply, "ResultMsg", false, "");
    return 0;
}
