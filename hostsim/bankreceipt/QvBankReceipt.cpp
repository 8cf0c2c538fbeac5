// The stand-in for a bank's receipt library: exports NewBankTrans (the receipt content as
// zero-terminated ANSI text, a 512-byte output buffer; 0 is success) and writes each
// receipt it is handed to "bank-receipts/receipt-NNN.txt" beside itself, as UTF-8 text a
// person can read. A file "<library file>.result" beside it, holding a whole number, sets
// the result it answers (a scenario's way to make the bank fail).
#include "QvCom.h"

#include <dlfcn.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path OwnFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFile), &info) == 0 || !info.dli_fname) return {};
    return fs::absolute(info.dli_fname);
}

// GBK bytes as UTF-8; a byte sequence iconv cannot take is copied as it is.
std::string GbkToUtf8(const std::string& AText) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return AText;
    std::string out(AText.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(AText.data());
    size_t inLeft = AText.size();
    char* o = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return AText;
    out.resize(out.size() - outLeft);
    return out;
}

int32_t ScriptedResult(const fs::path& ALibrary) {
    std::ifstream in(ALibrary.string() + ".result");
    int32_t result = 0;
    if (in && (in >> result)) return result;
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t QV_STDCALL NewBankTrans(const char* AInput,
                                                                                  char* AOutput) {
    const fs::path self = OwnFile();
    const int32_t result = ScriptedResult(self);
    const std::string input = AInput ? AInput : "";
    std::error_code error;
    const fs::path folder = self.parent_path() / "bank-receipts";
    fs::create_directories(folder, error);
    int number = 1;
    while (fs::exists(folder / ("receipt-" + std::to_string(1000 + number).substr(1) + ".txt"), error))
        ++number;
    std::ofstream out(folder / ("receipt-" + std::to_string(1000 + number).substr(1) + ".txt"),
                      std::ios::binary);
    out << "银联小票\n内容：" << GbkToUtf8(input) << "\n结果：" << result << "\n";
    if (AOutput) std::snprintf(AOutput, 512, "%d", result);
    return result;
}
