// The clinic payment command's text, as the order-sending plug-in hands it over (UTF-16):
// whatever the text holds, the command parses it, answers with the reply lines appended
// to the text exactly as it came, and raises nothing. The first two bytes choose the
// command number and the settlement window's result; the rest are the text's UTF-16 units.
#include "CForms.h"
#include "uMain.h"

#include <cstdlib>
#include <cstring>

namespace {

// The user answers Yes; the window returns the result the input chose.
class TFuzzContext : public TClinicPayCommandContext {
public:
    void WriteLog(int32_t, const std::string&, const std::string&, const std::string&) override {}
    int MsgBox(const std::string&, const std::string&, int) override { return mrYes; }
    int SettlementWindow(int32_t AACF01, int32_t, const std::string& ASVAI01) override {
        if (AACF01 != 1) abort();
        SVAI01 = ASVAI01;
        Opened = true;
        return Result;
    }
    int Result = 0;
    bool Opened = false;
    std::string SVAI01;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t commands[] = {10000028, 10000029, 10000030, 10000031, 20000001, 0, -1};
    const int32_t command = commands[data[0] % std::size(commands)];
    TFuzzContext context;
    context.Result = data[1] % 11;
    std::u16string text((size - 2) / 2, u'\0');
    std::memcpy(text.data(), data + 2, text.size() * 2);

    static ComPtr<TQVClinicalPayObject> object = MakeCom<TQVClinicalPayObject>();
    WideString in{std::u16string_view(text)};
    WideString out{std::u16string_view(text)};
    const int32_t answer = object->Execute(context, command, out);
    const std::u16string reply = out.u16();
    // The host's own text comes back unchanged, followed by the reply lines or nothing.
    if (reply.compare(0, in.u16().size(), in.u16()) != 0) abort();
    if (answer == 0) {
        if (reply != in.u16()) abort();
    } else {
        if (answer != 1 && answer != 3) abort();
        if (reply.find(u"\r\nreMsgID= ", in.u16().size()) != in.u16().size()) abort();
    }
    if (!TQVClinicalPayObject::IsServedCommand(command) && context.Opened) abort();
    return 0;
}
