// Scripted payment devices of the stand-in host: the POS terminal, the ID-card device with
// member consumption and the scan-pay clients. Each records every request in the host's
// component journal.
#include "QvHostComponents.h"

#include "QvDeviceIntf.h"
#include "QvText.h"

namespace {

// A nil text becomes an empty string, so a missing BSTR is journaled and parsed as an empty
// request.
std::string TextOf(const OLECHAR* AText) {
    return AText ? BstrToUtf8(AText) : std::string();
}

// The text is converted to ANSI bytes first, then each byte becomes two uppercase digits, high
// nibble first. Example: "POS1001" becomes "504F5331303031".
std::string Hex(const std::string& AUtf8) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : Utf8ToAnsi(AUtf8)) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

// What every device shares: settings, the journal, the scripted Trans answers.
class TDeviceCore {
public:
    // The component, the device object and the member-consumption object share one core, so they
    // share the same settings queues, balance and transaction counter. Settings is public because
    // Ask and IsReady change it.
    TDeviceCore(std::string AName, TQvDeviceSettings ASettings, std::shared_ptr<TQvComponentJournal> AJournal)
        : Name(std::move(AName)), Settings(std::move(ASettings)), FJournal(std::move(AJournal)) {}

    void Record(std::string AOperation, int32_t ACommand, std::string ARequest, int32_t AResult,
                std::string AReply = {}, std::string AError = {}) {
        // Without a journal, requests are answered but nothing is recorded.
        if (!FJournal) return;
        TComponentRequest r;
        r.Component = Name;
        r.Operation = std::move(AOperation);
        r.Command = ACommand;
        r.Request = std::move(ARequest);
        r.Result = AResult;
        r.Reply = std::move(AReply);
        r.Error = std::move(AError);
        FJournal->Requests.push_back(std::move(r));
    }

    // One transaction: picks the scripted answer, or the device's own.
    int32_t Trans(const std::string& AOperation, int32_t ACommand, BSTR* AText) {
        // The answer is chosen in this order: Ask (sales only), then the first matching scripted
        // reply, then Default, then the device's own reply.
        const std::string request = AText ? TextOf(*AText) : std::string();
        std::optional<TScriptedReply> scripted;
        // Ask receives Settings by reference, so a change it makes, such as lowering Balance, is
        // seen by OwnReply for this same sale when it answers none.
        if (ACommand == 1 && Settings.Ask) scripted = Settings.Ask(Name, request, Settings);
        // The !scripted test skips the search once Ask has answered. A reply with no Command
        // matches any command; erase invalidates the iterator, so the loop must break right after
        // it.
        for (auto it = Settings.Replies.begin(); !scripted && it != Settings.Replies.end(); ++it)
            if (!it->Command || *it->Command == ACommand) {
                scripted = *it;
                Settings.Replies.erase(it);
                break;
            }
        // Default is copied, not consumed, so it answers every later unmatched request.
        if (!scripted) scripted = Settings.Default;
        int32_t result = 1;
        std::string reply;
        std::string error;
        if (scripted && !scripted->Fail.empty()) {
            // A scripted failure is not raised: the device answers result 0 and hands back the
            // message as its reply, and the journal also records it as the error.
            result = 0;
            reply = scripted->Fail;
            error = scripted->Fail;
        } else if (scripted) {
            result = scripted->Result;
            // With no reply text, a success gets the device's own reply (which can still refuse
            // and set result to 0) and a failure echoes the request. Example: a POS reply with
            // Result 2 and no text answers 2 and hands back the request unchanged.
            reply = scripted->Reply ? *scripted->Reply
                                    : (Success(result) ? OwnReply(ACommand, request, result) : request);
        } else {
            // With no script at all, result starts at 1, so the device's own reply decides; it may
            // lower the result to 0.
            reply = OwnReply(ACommand, request, result);
        }
        // The caller's string is freed and replaced by the reply; with a nil AText nothing is
        // handed back and the request was taken as empty.
        if (AText) {
            SysFreeString(*AText);
            *AText = Utf8ToBstr(reply);
        }
        // The journal is written last, so it holds the final result after any refusal by OwnReply.
        Record(AOperation, ACommand, request, result, reply, error);
        return result;
    }

    std::string Name;
    TQvDeviceSettings Settings;

private:
    bool Success(int32_t AResult) const {
        // Scan-pay clients count any positive result as success; the POS and the ID card count
        // only 1.
        return Settings.Kind == TQvDeviceKind::NetPos ? AResult > 0 : AResult == 1;
    }

    // The device's own answer to a request; may turn the result into a refusal.
    std::string OwnReply(int32_t ACommand, const std::string& ARequest, int32_t& AResult) {
        // The request is read as name=value lines; a missing name reads as empty.
        const TStringList request(ARequest);
        if (Settings.Kind == TQvDeviceKind::NetPos) {
            const std::string bill = request.Values("BillNo");
            // The device name is compared without regard to case; a missing BillNo leaves just the
            // prefix.
            return SameText(Name, "IQVNetPOSWeChat") ? "ResultCode=0\r\nWXPayID=WX" + bill
                                                     : "ResultCode=0\r\nBillNo=ZFB" + bill;
        }
        // Print commands 7 and 8 answer this for the POS as well as the ID card, and they use no
        // transaction number.
        if (ACommand == 7 || ACommand == 8) return "PrintResult=1";
        const std::string amountText = request.Values("TransAmount");
        // A TransAmount that is not a number counts as 0, so it always passes and leaves the
        // balance as it was. Example: with a balance of 100, 30 leaves 70; a following 80 is
        // refused with result 0 and ResultCode=51.
        if (Settings.Kind == TQvDeviceKind::IDCard && Settings.Balance) {
            const double amount = StrToFloatDef(amountText, 0);
            if (amount > *Settings.Balance + 0.000001) {
                AResult = 0;
                return "ResultCode=51\r\nMessage=" + Hex("卡上余额不足");
            }
            *Settings.Balance -= amount;
        }
        // Only sales that are accepted are counted, so a refusal uses no number; the first one is
        // 1001, counted per component.
        const int32_t id = ++FTransCount + 1000;
        // Any kind other than the POS reaches this line only as the ID card and gets "CARD".
        const std::string prefix = Settings.Kind == TQvDeviceKind::POS ? "POS" : "CARD";
        return "TransAmountOk=" + amountText + "\r\nTransId=" + std::to_string(id) +
               "\r\nTransHISNo=" + Hex(prefix + std::to_string(id));
    }

    std::shared_ptr<TQvComponentJournal> FJournal;
    int32_t FTransCount = 0;
};

// Fills an unused interface slot with a method that answers E_NOTIMPL.
#define QV_DEVICE_NOTIMPL(n)                                                                                 \
    HRESULT QV_STDCALL Reserved##n() override {                                                              \
        return E_NOTIMPL;                                                                                    \
    }

// The operations of IQVDeviceBase for a device class implementing Intf.
template <class Intf, class... More> class TDeviceBase : public TInterfacedObject<Intf, More...> {
public:
    explicit TDeviceBase(std::shared_ptr<TDeviceCore> ACore) : FCore(std::move(ACore)) {}

    HRESULT QV_STDCALL GetVersion(double* AVersion) override {
        // The version is fixed at 1.0 whatever the settings say.
        return AVersion ? (*AVersion = 1.0, S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetName(BSTR* AName) override {
        return AName ? (*AName = Utf8ToBstr(FCore->Name), S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetMessage(BSTR* AMessage) override {
        // There is never a message: the string is nil.
        return AMessage ? (*AMessage = nullptr, S_OK) : E_POINTER;
    }
    WordBool QV_STDCALL Open() override {
        // The answer is -1 (true) or 0 as a WordBool, and the journal records 1 or 0.
        FCore->Record("Open", 0, {}, FCore->Settings.Open ? 1 : 0);
        return FCore->Settings.Open ? -1 : 0;
    }
    QV_DEVICE_NOTIMPL(D2)
    QV_DEVICE_NOTIMPL(D3)
    void QV_STDCALL SetDeviceName(BSTR AName) override {
        // The name is only journaled; GetName keeps answering the component's name.
        FCore->Record("SetDeviceName", 0, TextOf(AName), 0);
    }
    QV_DEVICE_NOTIMPL(D5)
    QV_DEVICE_NOTIMPL(D6)
    QV_DEVICE_NOTIMPL(D7)
    QV_DEVICE_NOTIMPL(D8)
    QV_DEVICE_NOTIMPL(D9)
    int32_t QV_STDCALL Initialize() override {
        FCore->Record("Initialize", 0, {}, FCore->Settings.Initialize);
        return FCore->Settings.Initialize;
    }
    QV_DEVICE_NOTIMPL(D11)
    QV_DEVICE_NOTIMPL(D12)
    int32_t QV_STDCALL SetParams(BSTR ASettings) override {
        // The settings text is only journaled and always accepted.
        FCore->Record("SetParams", 0, TextOf(ASettings), 1);
        return 1;
    }
    int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) override {
        return FCore->Trans("Trans", ACommand, AText);
    }

protected:
    std::shared_ptr<TDeviceCore> FCore;
};

class TPOSDevice : public TDeviceBase<IQVPOSClient> {
public:
    using TDeviceBase::TDeviceBase;
    QV_DEVICE_NOTIMPL(POS1)
};

// The member-consumption interface lives on a second object that the card answers for
// (a card may lack it).
class TMemberConsume : public TInterfacedObject<IQVMemberConsume> {
public:
    explicit TMemberConsume(std::shared_ptr<TDeviceCore> ACore) : FCore(std::move(ACore)) {}
    QV_DEVICE_NOTIMPL(M3)
    QV_DEVICE_NOTIMPL(M4)
    QV_DEVICE_NOTIMPL(M5)
    QV_DEVICE_NOTIMPL(M6)
    QV_DEVICE_NOTIMPL(M7)
    QV_DEVICE_NOTIMPL(M8)
    QV_DEVICE_NOTIMPL(M9)
    QV_DEVICE_NOTIMPL(M10)
    QV_DEVICE_NOTIMPL(M11)
    QV_DEVICE_NOTIMPL(M12)
    QV_DEVICE_NOTIMPL(M13)
    QV_DEVICE_NOTIMPL(M14)
    QV_DEVICE_NOTIMPL(M15)
    QV_DEVICE_NOTIMPL(M16)
    QV_DEVICE_NOTIMPL(M17)
    QV_DEVICE_NOTIMPL(M18)
    QV_DEVICE_NOTIMPL(M19)
    QV_DEVICE_NOTIMPL(M20)
    QV_DEVICE_NOTIMPL(M21)
    QV_DEVICE_NOTIMPL(M22)
    QV_DEVICE_NOTIMPL(M23)
    QV_DEVICE_NOTIMPL(M24)
    QV_DEVICE_NOTIMPL(M25)
    QV_DEVICE_NOTIMPL(M26)
    QV_DEVICE_NOTIMPL(M27)
    QV_DEVICE_NOTIMPL(M28)
    QV_DEVICE_NOTIMPL(M29)
    QV_DEVICE_NOTIMPL(M30)
    QV_DEVICE_NOTIMPL(M31)
    QV_DEVICE_NOTIMPL(M32)
    QV_DEVICE_NOTIMPL(M33)
    QV_DEVICE_NOTIMPL(M34)
    QV_DEVICE_NOTIMPL(M35)
    QV_DEVICE_NOTIMPL(M36)
    QV_DEVICE_NOTIMPL(M37)
    QV_DEVICE_NOTIMPL(M38)
    QV_DEVICE_NOTIMPL(M39)
    QV_DEVICE_NOTIMPL(M40)
    QV_DEVICE_NOTIMPL(M41)
    int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) override {
        // Journaled as "MemberTrans", but it shares the card's core, so it takes from the same
        // scripted queue and uses the same balance and counter.
        return FCore->Trans("MemberTrans", ACommand, AText);
    }

private:
    std::shared_ptr<TDeviceCore> FCore;
};

class TIDCardDevice : public TDeviceBase<IQVIDCard> {
public:
    using TDeviceBase::TDeviceBase;

protected:
    bool QueryExtra(const GUID& AIID, void** AObject) override {
        // The interface is offered only when MemberConsume is set. The object is made once and
        // kept, so each query answers the same object; the AddRef gives the caller its own
        // reference.
        if (!(AIID == IQVMemberConsume::IID) || !FCore->Settings.MemberConsume) return false;
        if (!FConsume) FConsume = MakeCom<TMemberConsume>(FCore);
        *AObject = static_cast<IQVMemberConsume*>(FConsume.get());
        FConsume->AddRef();
        return true;
    }

private:
    ComPtr<TMemberConsume> FConsume;
};

class TNetPosDevice : public TInterfacedObject<IQVNetPosClient> {
public:
    explicit TNetPosDevice(std::shared_ptr<TDeviceCore> ACore) : FCore(std::move(ACore)) {}
    bool QV_STDCALL IsReady() override {
        // Queued answers are used up first, one per call; after that, every call answers Ready.
        bool ready = FCore->Settings.Ready;
        if (!FCore->Settings.ReadyAnswers.empty()) {
            ready = FCore->Settings.ReadyAnswers.front();
            FCore->Settings.ReadyAnswers.pop_front();
        }
        FCore->Record("IsReady", 0, {}, ready ? 1 : 0);
        return ready;
    }
    QV_DEVICE_NOTIMPL(N4)
    int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) override {
        return FCore->Trans("Trans", ACommand, AText);
    }

private:
    std::shared_ptr<TDeviceCore> FCore;
};

// The component: CreateObject hands out its one device object.
class TDeviceComponent : public TInterfacedObject<IQVExtention> {
public:
    explicit TDeviceComponent(std::shared_ptr<TDeviceCore> ACore) : FCore(std::move(ACore)) {}

    HRESULT QV_STDCALL GetVersion(double* AVersion) override {
        return AVersion ? (*AVersion = 1.0, S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetName(BSTR* AName) override {
        return AName ? (*AName = Utf8ToBstr(FCore->Name), S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetMessage(BSTR* AMessage) override {
        // Answers the creation failure text, which is empty when creation does not fail.
        return AMessage ? (*AMessage = Utf8ToBstr(FCore->Settings.CreateFail), S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetModuleHandle(QvHandle* AHandle) override {
        return AHandle ? (*AHandle = 0, S_OK) : E_POINTER;
    }
    HRESULT QV_STDCALL GetInitialized(WordBool* AValue) override {
        // Always answers -1 (initialized), whatever the settings.
        return AValue ? (*AValue = -1, S_OK) : E_POINTER;
    }
    // Device components carry no Execute commands.
    HRESULT QV_STDCALL Execute(int32_t, int32_t, BSTR*, int32_t*) override { return E_NOTIMPL; }
    HRESULT QV_STDCALL CreateObject(IInterface** AObject, int32_t AFlags, BSTR AName,
                                    int32_t* AResult) override {
        const std::string name = TextOf(AName);
        return SafeCall([&] {
            if (!AObject) throw Exception("缺少输出参数。");
            *AObject = nullptr;
            // The failure is journaled with the flags as its command and then raised inside
            // SafeCall; *AObject has already been cleared.
            if (!FCore->Settings.CreateFail.empty()) {
                FCore->Record("CreateObject", AFlags, name, 0, {}, FCore->Settings.CreateFail);
                throw Exception(FCore->Settings.CreateFail);
            }
            // The device is made on the first call and handed out again on later calls, so its
            // state lasts the run; the AddRef is the caller's reference.
            if (!FDevice) FDevice = MakeDevice();
            FDevice->AddRef();
            *AObject = FDevice.get();
            if (AResult) *AResult = 1;
            FCore->Record("CreateObject", AFlags, name, 1);
        });
    }

private:
    ComPtr<IInterface> MakeDevice() {
        switch (FCore->Settings.Kind) {
        case TQvDeviceKind::POS:
            // Casting through the device's own interface first picks which IInterface base the
            // pointer refers to.
            return ComPtr<IInterface>(
                static_cast<IInterface*>(static_cast<IQVPOSClient*>(MakeCom<TPOSDevice>(FCore).get())));
        case TQvDeviceKind::IDCard:
            return ComPtr<IInterface>(
                static_cast<IInterface*>(static_cast<IQVIDCard*>(MakeCom<TIDCardDevice>(FCore).get())));
        case TQvDeviceKind::NetPos:
            // Scan pay leaves the switch and is made below, as is any kind the switch does not
            // list.
            break;
        }
        return ComPtr<IInterface>(static_cast<IInterface*>(MakeCom<TNetPosDevice>(FCore).get()));
    }

    std::shared_ptr<TDeviceCore> FCore;
    ComPtr<IInterface> FDevice;
};

} // namespace

ComPtr<IQVExtention> NewDeviceComponent(std::string AName, TQvDeviceSettings ASettings,
                                        std::shared_ptr<TQvComponentJournal> AJournal) {
    // One core is made per component and shared by everything it hands out.
    return MakeCom<TDeviceComponent>(
        std::make_shared<TDeviceCore>(std::move(AName), std::move(ASettings), std::move(AJournal)));
}
