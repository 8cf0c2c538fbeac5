#include "uQVSI_Adapter.h"

#include "uCoreDlg.h"
#include "uIApplication.h"

#include <memory>

namespace {
// Made by the module's life object (priority 102) at load and freed by it at unload: the
// owner must exist before it and go after it, so its own construction runs earlier.
std::unique_ptr<TQVSIAdapter> AdapterInstance __attribute__((init_priority(101)));
} // namespace

TQVSIAdapter* QVSIAdapter = nullptr;

void CreateQVSIAdapter() {
    if (!AdapterInstance) AdapterInstance = std::make_unique<TQVSIAdapter>();
    QVSIAdapter = AdapterInstance.get();
}

void FreeQVSIAdapter() noexcept {
    QVSIAdapter = nullptr;
    AdapterInstance.reset();
}

int32_t TQVSIAdapter::Execute(int32_t ACommand, int32_t AInsurer, std::string& AXML) {
    const std::string title = std::to_string(ACommand);
    if (QvApp)
        QvApp->WriteLog(0, InsuranceLogSource, title,
                        "进入医保处方审核命令接口调用过程中[TQVSIAdapter.Execute]");

    ErrorText.clear();
    // Obtained anew for each command and released when this call ends, also on an error.
    ComPtr<IQVExtention> component = GetLibraryComponent("Qv.Insurance", ErrorText);
    if (!component) throw Exception("启动组件Qv.Insurance失败！");

    // The component may free the request and hand back a new text.
    BSTR data = Utf8ToBstr(AXML);
    int32_t result = 0;
    const HRESULT hr = component->Execute(ACommand, AInsurer, &data, &result);
    WideString answer = WideString::Attach(data);
    OleCheck(hr);
    AXML = answer.str();

    if (result == 1) {
        ErrorText.clear();
    } else if (result == 3) {
        WideString message;
        OleCheck(component->GetMessage(message.out()));
        ErrorText = message.str();
    }

    if (QvApp) QvApp->WriteLog(0, InsuranceLogSource, title, "进入医保处方审核命令接口返回信息" + ErrorText);
    return result;
}
