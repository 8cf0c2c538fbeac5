// The payment device clients of unit uCoreDlg: the card POS terminal, the member-card
// device and the scan-pay clients.
#include "uCoreDlg.h"

#include "uIApplication.h"

#include <array>

namespace {

// Raised only by TCommonPOS::Call, when the constructor left the terminal unready or without a
// device.
const char* const POSNotReady = "设备不可以，打开或初始化失败。";

// One transaction on a device operation that takes the text in and hands the reply back
// in the same BSTR.
template <class F> int32_t TransText(F&& ATrans, std::string& AText) {
    // The device may replace the BSTR through the pointer, so only the final one is freed or
    // attached, never the original.
    BSTR text = Utf8ToBstr(AText);
    int32_t result = 0;
    try {
        result = ATrans(&text);
    } catch (...) {
        // Frees whichever BSTR the pointer holds when the operation throws. The exception then
        // goes on to the caller unchanged.
        SysFreeString(text);
        throw;
    }
    // Attach hands the BSTR over to the WideString, which releases it. The reply replaces AText
    // and is kept even when the code signals failure.
    AText = WideString::Attach(text).str();
    // The raw code is returned as is. TCommonPOS and CommonCardPOS count only 1 as success, while
    // TCommonNetPos counts any value above 0.
    return result;
}

// Reads a successful sale or consumption reply into the caller's variables.
void ReadSaleReply(Currency& AAmount, int32_t& ATransId, std::string& ATransText) {
    // The reply is read as key=value lines, the same form as the request.
    const TStringList reply(ATransText);
    // An amount that is no number, or none the currency can hold, counts as missing.
    try {
        // A missing TransAmountOk reads as 0. A conversion that throws std::exception also ends as
        // an amount of 0.
        AAmount = DoubleToCurr(ReadFloatValue(reply, "TransAmountOk", 0));
    } catch (const std::exception&) {
        AAmount = Currency{};
    }
    ATransId = ReadIntValue(reply, "TransId", 0);
    // TransHISNo is read with decoding on, so ATransText receives the decoded text, not the
    // device's raw value.
    ATransText = ReadStrValue(reply, "TransHISNo", true, "");
}

// The ID-card device's member-consumption interface, or nil.
ComPtr<IQVMemberConsume> MemberConsume(IQVIDCard& ADevice) {
    ComPtr<IQVMemberConsume> consume;
    ADevice.QueryInterface(IQVMemberConsume::IID, consume.outVoid());
    return consume;
}

// One slot per scan-pay kind, filled on first use.
std::array<std::unique_ptr<TCommonNetPos>, 4> NetPosSlots;

} // namespace

// ---------------------------------------------------------------------------------------
// Request texts

std::string POSSaleRequest(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency AAmount,
                           const std::string& AMemo, const std::string& ABillNo, int32_t ATransId,
                           Currency AMaxMoney, Currency AYJK, const std::string& ATransList) {
    // The fields always appear in this order, and the last one has no trailing CR LF. The memo
    // goes out as hex; the bill number and the transaction list go out verbatim.
    return Format(
        "VAA01=%d\r\nVAA07=%d\r\nACF01=%d\r\nTransAmount=%f\r\nMemo=%s\r\nBillNo=%s\r\nTransId=%d\r\n"
        "MaxMoney=%f\r\nYJK=%f\r\nTransList=%s",
        {AVAA01, AVAA07, AACF01, AAmount, Utf8ToHex(AMemo), ABillNo, ATransId, AMaxMoney, AYJK, ATransList});
}

std::string CardConsumeRequest(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency AAmount,
                               const std::string& AMemo, const std::string& ABillNo, int32_t ATransId,
                               Currency AMaxMoney) {
    return Format(
        "VAA01=%d\r\nVAA07=%d\r\nACF01=%d\r\nTransAmount=%f\r\nMemo=%s\r\nBillNo=%s\r\nTransId=%d\r\n"
        "MaxMoney=%f",
        {AVAA01, AVAA07, AACF01, AAmount, Utf8ToHex(AMemo), ABillNo, ATransId, AMaxMoney});
}

// ---------------------------------------------------------------------------------------
// TCommonPOS

TCommonPOS::TCommonPOS() {
    try {
        if (!QvApp) return;
        FDevice = QvApp->CreateInterface("IQVPOSClient", 0).As<IQVPOSClient>();
        if (!FDevice) return;
        const WideString name("UnionPayPOS");
        FDevice->SetDeviceName(name.c_bstr());
        // Any non-zero Open result counts as opened. Ready then needs Initialize to return exactly
        // 1.
        if (FDevice->Open() != 0) FReady = FDevice->Initialize() == 1;
    } catch (const std::exception&) {
        FReady = false;
    }
}

TCommonPOS::~TCommonPOS() = default;

bool TCommonPOS::Call(int32_t ACommand, std::string& AText) {
    if (!FReady || !FDevice) throw Exception(POSNotReady);
    return TransText([&](BSTR* AData) { return FDevice->Trans(ACommand, AData); }, AText) == 1;
}

bool TCommonPOS::Trans(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency& AAmount,
                       const std::string& AMemo, const std::string& ABillNo, int32_t& ATransId,
                       std::string& ATransText, Currency AMaxMoney, Currency AYJK) {
    // ATransText comes in holding the transaction list and is replaced by the full request.
    // Afterwards it holds the device's reply.
    ATransText = POSSaleRequest(AVAA01, AVAA07, AACF01, AAmount, AMemo, ABillNo, ATransId, AMaxMoney, AYJK,
                                ATransText);
    const bool result = Call(1, ATransText);
    // The amount is cleared before reading, so a refusal reports 0. ATransId is written only on
    // success.
    AAmount = Currency{};
    if (result) ReadSaleReply(AAmount, ATransId, ATransText);
    return result;
}

// ---------------------------------------------------------------------------------------
// CommonCardPOS

bool CommonCardPOS::Call(IQVIDCard* ADevice, int32_t ACommand, int32_t AAppMode, std::string& AText) {
    try {
        // Releases the host's device when the scope ends, including early returns and caught
        // exceptions. A device the caller passed in is left alone.
        ComPtr<IQVIDCard> owned; // the host's device, let go at the end of the call
        IQVIDCard* device = ADevice;
        if (!device && QvApp) {
            owned = QvApp->GetIDCard();
            if (owned) {
                const WideString name("CustomerCard");
                owned->SetDeviceName(name.c_bstr());
                (void)owned->Initialize();
            }
            device = owned.get();
        }
        if (!device) return false;
        // Example: AAppMode 5, as used for the receipt list, sends ".AppMode=5". The return value
        // of SetParams is not checked.
        const WideString settings(".AppMode=" + std::to_string(AAppMode));
        (void)device->SetParams(settings.c_bstr());
        ComPtr<IQVMemberConsume> consume = MemberConsume(*device);
        if (!consume) return false;
        return TransText([&](BSTR* AData) { return consume->Trans(ACommand, AData); }, AText) == 1;
    } catch (const std::exception&) {
        return false;
    }
}

bool CommonCardPOS::Consume(IQVIDCard* ADevice, int32_t AVAA01, int32_t AVAA07, int32_t AACF01,
                            Currency& AAmount, const std::string& AMemo, const std::string& ABillNo,
                            int32_t& ATransId, std::string& ATransText, Currency AMaxMoney,
                            int32_t AAppMode) {
    ATransText = CardConsumeRequest(AVAA01, AVAA07, AACF01, AAmount, AMemo, ABillNo, ATransId, AMaxMoney);
    const bool result = Call(ADevice, 1, AAppMode, ATransText);
    AAmount = Currency{};
    if (result) ReadSaleReply(AAmount, ATransId, ATransText);
    return result;
}

bool CommonCardPOS::Print(IQVIDCard* ADevice, int32_t ATransType, int32_t AVAA01, const std::string& ABillNo,
                          int32_t AAppMode, uint8_t APrintType, int32_t AVCA01) {
    std::string text;
    // APrintType is cast to int so Format writes a number, not a character. Example: type 7, bill
    // "1023,1024,", patient 12 gives
    // "Print=VAI01\r\nVAI01=1023,1024,\r\nVAA01=12\r\nPrintType=0\r\nVCA01=0".
    if (ATransType == 7)
        text = Format("Print=VAI01\r\nVAI01=%s\r\nVAA01=%d\r\nPrintType=%d\r\nVCA01=%d",
                      {ABillNo, AVAA01, static_cast<int>(APrintType), AVCA01});
    else if (ATransType == 8)
        text = Format("Print=VBL01\r\nVBL01=%s\r\nVAA01=%d\r\nPrintType=%d",
                      {ABillNo, AVAA01, static_cast<int>(APrintType)});
    else
        throw Exception("交易类型不正确，请传递打印交易类型(7=清单, 8=充值)。");
    return Call(ADevice, ATransType, AAppMode, text);
}

// ---------------------------------------------------------------------------------------
// Scan-pay clients

std::string TCommonNetPos::InterfaceName(int32_t APayKind) {
    switch (APayKind) {
    case 0:
        return "IQVNetPOSWeChat";
    case 1:
        return "IQVNetPOSAliPay";
    case 2:
        return "IQVNetPOSWechatMPay";
    case 3:
        return "IQVNetPOSAlipayMPay";
    default:
        return {};
    }
}

TCommonNetPos::TCommonNetPos(int32_t APayKind) {
    // The message names the interface. For a kind outside 0..3 the name in it is empty.
    if (!QvApp) throw Exception("接口组件" + InterfaceName(APayKind) + "不存在。");
    FClient = QvApp->CreateInterface(InterfaceName(APayKind), 0).As<IQVNetPosClient>();
    // A client whose component is missing or not ready stays not ready. Readiness is never asked
    // again.
    if (FClient) FReady = FClient->IsReady();
}

TCommonNetPos::~TCommonNetPos() = default;

bool TCommonNetPos::Trans(int32_t ACommand, std::string& AText) {
    if (!FClient) return false;
    return TransText([&](BSTR* AData) { return FClient->Trans(ACommand, AData); }, AText) > 0;
}

TCommonNetPos* GetNetPos(int32_t APayKind) {
    // Kinds outside the four slots return nil without logging anything.
    if (APayKind < 0 || APayKind >= static_cast<int32_t>(NetPosSlots.size())) return nullptr;
    std::unique_ptr<TCommonNetPos>& slot = NetPosSlots[static_cast<size_t>(APayKind)];
    if (!slot) {
        try {
            slot = std::make_unique<TCommonNetPos>(APayKind);
        } catch (const std::exception& e) {
            // The slot stays empty after a failure, so the next call tries to create the client
            // again.
            if (QvApp) QvApp->WriteLog(0, "QVNetPay", "Create", e.what());
            return nullptr;
        }
    }
    // A client that was created but is not ready stays cached. Every later call returns nil for
    // that kind until DropNetPosClients clears the slot.
    return slot->Ready() ? slot.get() : nullptr;
}

void DropNetPosClients() {
    // Destroys each client and empties every slot, so the next GetNetPos creates fresh clients.
    for (auto& slot : NetPosSlots)
        slot.reset();
}
