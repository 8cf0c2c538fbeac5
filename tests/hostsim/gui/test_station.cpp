// The doctor station's person at the display: the devices and the insurance component ask
// before their scripted answers, and the station's dialogs turn the person's answers into
// the devices' replies.
#include "QvDoctorStation.h"

#include "QvDeviceIntf.h"
#include "QvInsuranceIntf.h"
#include "QvText.h"

#include <gtest/gtest.h>

namespace {

using TAsk =
    std::function<std::optional<TScriptedReply>(const std::string&, const std::string&, TQvDeviceSettings&)>;

// One Trans on a scan-pay client, as the plug-in calls it.
std::pair<int32_t, std::string> ScanPay(IQVNetPosClient& AClient, int32_t ACommand,
                                        const std::string& ARequest) {
    // Trans takes the string by pointer and may replace it; Attach takes ownership of whatever
    // string is left, so it is freed after conversion.
    BSTR text = Utf8ToBstr(ARequest);
    const int32_t result = AClient.Trans(ACommand, &text);
    return {result, WideString::Attach(text).str()};
}

// The person is asked only for sale commands: an answer with Result 0 refuses and echoes the
// request, while nullopt leaves the call to the scripted replies.
TEST(StationDevices, ThePersonAnswersEverySaleBeforeTheScriptedReplies) {
    std::vector<std::string> asked;
    // There is one queued answer for each of the two sales the test makes, consumed in call order.
    std::deque<std::optional<TScriptedReply>> answers = {TScriptedReply{.Result = 0}, std::nullopt};
    TQvDeviceSettings settings{.Kind = TQvDeviceKind::NetPos};
    settings.Replies.push_back({.Command = 1, .Result = 9, .Reply = std::string("scripted")});
    settings.Ask = [&](const std::string& ADevice, const std::string& ARequest, TQvDeviceSettings&) {
        asked.push_back(ADevice + ":" + ARequest);
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    };
    // CreateObject is called with a null name and still creates the scan-pay client for this
    // device.
    const ComPtr<IQVExtention> component = NewDeviceComponent("IQVNetPOSWeChat", settings, nullptr);
    ComPtr<IInterface> object;
    int32_t created = 0;
    ASSERT_EQ(component->CreateObject(object.out(), 0, nullptr, &created), S_OK);
    // As queries the created object for the client interface; the ASSERT stops the test if the
    // query fails.
    const ComPtr<IQVNetPosClient> client = object.As<IQVNetPosClient>();
    ASSERT_TRUE(client);

    // Refused by the person: nothing scripted is used.
    EXPECT_EQ(ScanPay(*client, 1, "BillNo=B1"), std::make_pair(0, std::string("BillNo=B1")));
    // Left to the device: the first scripted reply for the command still answers.
    EXPECT_EQ(ScanPay(*client, 1, "BillNo=B2"), std::make_pair(9, std::string("scripted")));
    // Not a sale: the person is not asked.
    EXPECT_EQ(ScanPay(*client, 7, "BillNo=B3").first, 1);
    // Command 7 is missing from this list, which shows that only the two sales reached Ask.
    EXPECT_EQ(asked, (std::vector<std::string>{"IQVNetPOSWeChat:BillNo=B1", "IQVNetPOSWeChat:BillNo=B2"}));
}

// Each case drives AskDevicePerson through a scripted dialog. An unset Result means the dialog
// returned nullopt, which leaves the device to answer; closing the window by its title bar counts
// as a refusal.
TEST(StationDevices, EachDialogTurnsTheAnswerIntoTheDevicesReply) {
    struct TCase {
        const char* Name;
        TQvDeviceKind Kind;
        const char* Device;
        const char* Request;
        std::vector<TScriptStep> Steps;
        std::optional<int32_t> Result = {}; // unset: the device answers itself
        const char* Reply = "";             // part of the reply
        std::optional<double> Balance = {}; // the card balance the device is left with
    };
    using S = TScriptStep;
    // The dialogs show amounts with two decimals, so the request "105.5" appears as 105.50 and
    // "35.000000" as 35.00.
    const TCase cases[] = {
        {.Name = "scanned",
         .Kind = TQvDeviceKind::NetPos,
         .Device = "IQVNetPOSWeChat",
         .Request = "BillNo=No1\r\nAmount=105.5",
         .Steps = {S::ExpectCaption("微信扫码支付"), S::ExpectText("金额：105.50 元"), S::Press("btnYes")}},
        {.Name = "scan cancelled",
         .Kind = TQvDeviceKind::NetPos,
         .Device = "IQVNetPOSAliPay",
         .Request = "BillNo=No2\r\nAmount=12.5",
         .Steps = {S::ExpectCaption("支付宝扫码支付"), S::Press("btnNo")},
         .Result = 0},
        {.Name = "card refused",
         .Kind = TQvDeviceKind::POS,
         .Device = "IQVPOSClient",
         .Request = "TransAmount=35.000000",
         .Steps = {S::ExpectText("金额：35.00 元"), S::Press("btnNo")},
         .Result = 0,
         .Reply = "ResultCode=55"},
        {.Name = "title bar closes the terminal",
         .Kind = TQvDeviceKind::POS,
         .Device = "IQVPOSClient",
         .Request = "TransAmount=35",
         .Steps = {S::Close()},
         .Result = 0,
         .Reply = "ResultCode=55"},
        {.Name = "member card with its balance",
         .Kind = TQvDeviceKind::IDCard,
         .Device = "IQVIDCard",
         .Request = "TransAmount=105.5",
         .Steps = {S::ExpectText("消费金额：105.50 元"), S::Type("spnBalance", "20"), S::Press("btnYes")},
         .Balance = 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The scripted user is created before the call so that its steps answer the dialog the
        // call opens.
        TScriptedUser user(c.Steps);
        TQvDeviceSettings settings{.Kind = c.Kind};
        const std::optional<TScriptedReply> answer = AskDevicePerson(c.Device, c.Request, settings);
        // The streamed message is evaluated only when the check fails, so front() is reached only
        // when there is a failure.
        EXPECT_TRUE(user.Failures().empty()) << user.Failures().front();
        // Every scripted step must have been used, not just the failing ones.
        EXPECT_EQ(user.StepsLeft(), 0u);
        ASSERT_EQ(answer.has_value(), c.Result.has_value());
        if (answer) {
            EXPECT_EQ(answer->Result, *c.Result);
            // The default Reply "" is found in any string, so cases without a Reply check only the
            // result.
            EXPECT_NE(answer->Reply.value_or("").find(c.Reply), std::string::npos);
        }
        // Only the member-card case types a balance; every other case must leave Balance unset.
        EXPECT_EQ(settings.Balance, c.Balance);
    }
}

// A settle request of two fee records.
const char* const SettleRequest = R"(<Root><CheckoutInfo><VAIList><VAI01 VAI23="25.50">1023</VAI01>)"
                                  R"(<VAI01 VAI23="80.00">1024</VAI01></VAIList></CheckoutInfo></Root>)";

// Execute is always called with AParam 1. Its HRESULT must be S_OK, while the component's own
// result code is returned alongside the replaced data.
std::pair<int32_t, std::string> Insurance(IQVExtention& AComponent, int32_t ACommand,
                                          const std::string& AText) {
    BSTR data = Utf8ToBstr(AText);
    int32_t result = 0;
    EXPECT_EQ(AComponent.Execute(ACommand, 1, &data, &result), S_OK);
    return {result, WideString::Attach(data).str()};
}

TEST(StationInsurance, ThePersonsAmountsSettleAndARefusalIsTheComponentsOwn) {
    auto record = std::make_shared<TQvInsuranceRecord>();
    TQvInsuranceSettings settings;
    settings.Ask = AskInsurancePerson;
    const ComPtr<IQVExtention> insurance = NewInsuranceComponent(settings, nullptr, record);

    // Insurance pays 20 of the first record and, as the dialog proposes, all of the second.
    {
        // The dialog's fields are named after the record number, so only record 1023 is edited;
        // 1024 keeps the proposal of its full 80.00 paid by insurance and 0.00 otherwise.
        TScriptedUser user({TScriptStep::ExpectClass("QvInsuranceDialog"),
                            TScriptStep::Type("edtIAS45_1023", "20"),
                            TScriptStep::Type("edtIAS46_1023", "1.5"), TScriptStep::Press("btnYes")});
        const auto [result, reply] = Insurance(*insurance, QvInsuranceSettleClinic, SettleRequest);
        EXPECT_TRUE(user.Failures().empty());
        EXPECT_EQ(result, 1);
        // The typed "20" and "1.5" come back formatted as 20.00 and 1.50.
        EXPECT_NE(reply.find(R"(VAI01="1023" IAS45="20.00" IAS46="1.50")"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"(VAI01="1024" IAS45="80.00" IAS46="0.00")"), std::string::npos) << reply;
        // The cancellation of that settlement is not asked.
        const std::string cancel = "<Root><RefundInfo/>" + reply.substr(reply.find("<PayInfo>"));
        // The cancel request is the settle reply from its PayInfo onward, behind a RefundInfo
        // element.
        EXPECT_EQ(Insurance(*insurance, QvInsuranceCancelClinic, cancel).first, 1);
        // Exactly one window shows that the cancel opened no dialog.
        EXPECT_EQ(user.Windows().size(), 1u);
    }
    // Refused: result 3 and the component's message, nothing settled.
    {
        TScriptedUser user({TScriptStep::Press("btnNo")});
        // Result 3 is the refusal code here.
        EXPECT_EQ(Insurance(*insurance, QvInsuranceSettleClinic, SettleRequest).first, 3);
        BSTR message = nullptr;
        ASSERT_EQ(insurance->GetMessage(&message), S_OK);
        EXPECT_EQ(WideString::Attach(message).str(), "医保中心拒绝结算。");
        // The shared record still holds only the settlement from the first block, so the refusal
        // added none.
        EXPECT_EQ(record->Settlements.size(), 1u);
    }
}

} // namespace
