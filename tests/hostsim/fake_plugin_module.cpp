// A tiny plug-in module for the loader tests: it keeps the contract of the two exports, logs
// to the host library when created, and answers a few framework commands.
#include "QvHostIntf.h"

namespace {

// Each method writes its answer through the caller's out pointer inside a SafeCall lambda and
// returns the HRESULT that SafeCall gives back.
class TFakePackage : public TInterfacedObject<IQVExtention> {
public:
    HRESULT QV_STDCALL GetVersion(double* AVersion) override {
        return SafeCall([&] { *AVersion = 2.8; });
    }
    HRESULT QV_STDCALL GetName(BSTR* AName) override {
        return SafeCall([&] { *AName = Utf8ToBstr("Test.FakePlugin"); });
    }
    HRESULT QV_STDCALL GetMessage(BSTR* AMessage) override {
        return SafeCall([&] { *AMessage = Utf8ToBstr("就绪"); });
    }
    HRESULT QV_STDCALL GetModuleHandle(QvHandle* AHandle) override {
        return SafeCall([&] { *AHandle = 0; });
    }
    HRESULT QV_STDCALL GetInitialized(WordBool* AValue) override {
        // -1 has all bits set, which is the WordBool value for true.
        return SafeCall([&] { *AValue = -1; });
    }
    // -10 answers the tag; 99 fails with a message; everything else echoes the text.
    HRESULT QV_STDCALL Execute(int32_t ACommand, int32_t AParam, BSTR* AData, int32_t* AResult) override {
        return SafeCall([&] {
            // Command 99 throws before *AData or *AResult is touched, so the caller's string comes
            // back as it was passed.
            if (ACommand == 99) throw Exception("命令99失败");
            // For -10 the reply is "0" with result 1; otherwise data "abc" with AParam 5 becomes
            // "abc|5" with result 2.
            std::string reply = ACommand == -10 ? "0" : BstrToUtf8(*AData) + "|" + std::to_string(AParam);
            // The incoming string is freed before it is replaced, so the caller ends up owning
            // only the new one.
            SysFreeString(*AData);
            *AData = Utf8ToBstr(reply);
            *AResult = ACommand == -10 ? 1 : 2;
        });
    }
    HRESULT QV_STDCALL CreateObject(IInterface** AObject, int32_t, BSTR AName, int32_t* AResult) override {
        return SafeCall([&] {
            *AResult = 0;
            // Only this exact name yields an object: the package hands out itself and detaches one
            // reference for the caller, while any other name leaves *AObject unwritten and the
            // result at 0.
            if (BstrToUtf8(AName) == "IQVClinicalPayment") {
                *AObject = ComPtr<IInterface>(static_cast<IQVExtention*>(this)).Detach();
                *AResult = 1;
            }
        });
    }
};

} // namespace

extern "C" QV_EXPORT void QV_STDCALL CreateInstance(IQVExtention** AExtension, IQvApplication* AApplication) {
    if (AApplication) {
        ComPtr<IQVLibrary> library;
        BSTR message = nullptr;
        // The log line is written only when GetLibrary succeeds and returns a library; otherwise
        // the package is still created, with no log.
        if (Succeeded(AApplication->GetLibrary(library.out(), 0, &message)) && library) {
            const WideString app("Test.FakePlugin"), source("FakePlugin"), title("CreateInstance"),
                detail("已连接");
            library->WriteLog(0, app.c_bstr(), source.c_bstr(), title.c_bstr(), detail.c_bstr());
        }
        // The message is freed on both paths; it starts as nullptr for the case where GetLibrary
        // never sets it.
        SysFreeString(message);
    }
    *AExtension = MakeCom<TFakePackage>().Detach();
}

#ifdef QVTEST_WITH_RELEASE
// Compiled only when QVTEST_WITH_RELEASE is defined, so the module can be built with or without
// this export; it always returns 0.
extern "C" QV_EXPORT int32_t QV_STDCALL ReleaseInstance() {
    return 0;
}
#endif
