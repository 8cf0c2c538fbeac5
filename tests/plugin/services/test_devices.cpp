// The payment device clients against the stand-in host's scripted devices: the request
// texts byte for byte, the reading of replies (good and bad), readiness, and the scan-pay
// client cache.
#include "ConnectedQvApp.h"
#include "QvHostComponents.h"
#include "QvHostSim.h"
#include "TestUtil.h"
#include "uCoreDlg.h"
#include "uIApplication.h"

#include <gtest/gtest.h>

namespace {

// Converts through DoubleToCurr, so the expected amounts use the same Currency form that the
// clients write back.
Currency Money(double AValue) {
    return DoubleToCurr(AValue);
}

// The scan-pay client cache is emptied before and after each test, so GetNetPos never returns a
// client created against another test's devices.
class DevicesTest : public TQvAppHostTest {
protected:
    void SetUp() override {
        TQvAppHostTest::SetUp();
        DropNetPosClients();
    }
    void TearDown() override {
        DropNetPosClients();
        TQvAppHostTest::TearDown();
    }

    // Registers the component under the interface name that the clients look up. A second call
    // with the same name replaces the earlier component, which lets the loop tests reconfigure the
    // device for each case. Every component added here writes to the one Journal, in call order.
    void AddDevice(const std::string& AName, TQvDeviceSettings ASettings) {
        Host.State().InterfaceComponents[AName] = NewDeviceComponent(AName, std::move(ASettings), Journal);
    }
    // The requests of one operation, in order.
    std::vector<TComponentRequest> Requests(const std::string& AOperation) const {
        std::vector<TComponentRequest> r;
        for (const TComponentRequest& q : Journal->Requests)
            if (q.Operation == AOperation) r.push_back(q);
        return r;
    }
    // Keeps the host's log entries from one source in their recorded order, so a test can count
    // what a single client wrote.
    std::vector<THostLogEntry> LogOf(const std::string& ASource) const {
        std::vector<THostLogEntry> r;
        for (const THostLogEntry& e : const_cast<TQvHost&>(Host).State().Log)
            if (e.Source == ASource) r.push_back(e);
        return r;
    }

    // Shared by every component from AddDevice. The fixture never clears it, so tests that need a
    // fresh count clear it themselves.
    std::shared_ptr<TQvComponentJournal> Journal = std::make_shared<TQvComponentJournal>();
};

// Only the kind is set; every other setting keeps its default until a case overrides it with
// designated initialisers.
TQvDeviceSettings POS() {
    return {.Kind = TQvDeviceKind::POS};
}
TQvDeviceSettings Card() {
    return {.Kind = TQvDeviceKind::IDCard};
}
TQvDeviceSettings NetPos() {
    return {.Kind = TQvDeviceKind::NetPos};
}
// A scripted reply: the result code the device returns, and the reply text it hands back.
TScriptedReply Answer(int32_t AResult, std::string AReply) {
    return {.Result = AResult, .Reply = std::move(AReply)};
}

// ---------------------------------------------------------------------------------------
// Request texts

TEST_F(DevicesTest, SaleRequestIsTheTenLinesByteForByte) {
    TQvDeviceSettings pos = POS();
    // Result 1 with these three keys is the reply whose values the checks after the call expect to
    // be read back.
    pos.Default = Answer(1, "TransAmountOk=12.5\r\nTransId=778\r\nTransHISNo=3132");
    AddDevice("IQVPOSClient", pos);
    TCommonPOS client;
    // Readiness is asserted first, so a broken setup fails here rather than as a wrong request
    // text.
    ASSERT_TRUE(client.Ready());
    Currency amount = Money(12.5);
    int32_t transId = 0;
    std::string text;
    // Traced into the expected text: "AB" goes out as 4142, the hex of its bytes. The amount and
    // MaxMoney, both 12.5, are written with two decimals, YJK 0 becomes 0.00, the zero transId
    // becomes TransId=0, and TransList is sent empty.
    EXPECT_TRUE(client.Trans(123, 45, 1, amount, "AB", "B01", transId, text, Money(12.5), Money(0)));
    ASSERT_EQ(Requests("Trans").size(), 1u);
    EXPECT_EQ(Requests("Trans")[0].Command, 1);
    EXPECT_EQ(Requests("Trans")[0].Request,
              "VAA01=123\r\nVAA07=45\r\nACF01=1\r\nTransAmount=12.50\r\nMemo=4142\r\n"
              "BillNo=B01\r\nTransId=0\r\nMaxMoney=12.50\r\nYJK=0.00\r\nTransList=");
    // The reply: amount, the device's transaction id and the decoded hospital text.
    EXPECT_EQ(amount, Money(12.5));
    EXPECT_EQ(transId, 778);
    // TransHISNo is read as hex pairs: 31 and 32 become the bytes '1' and '2', giving "12".
    EXPECT_EQ(text, "12");
    // Selected and opened before the sale.
    EXPECT_EQ(Requests("SetDeviceName")[0].Request, "UnionPayPOS");
    EXPECT_EQ(Requests("Open").size(), 1u);
}

TEST_F(DevicesTest, ConsumptionRequestIsTheEightLinesWithTheChineseMemoInGBK) {
    AddDevice("IQVIDCard", Card());
    Currency amount = Money(30);
    int32_t transId = 0;
    std::string text;
    EXPECT_TRUE(CommonCardPOS::Consume(nullptr, 9, 0, 1, amount, "门诊医师站发送医嘱诊间支付", "", transId,
                                       text, Money(30), 5));
    EXPECT_EQ(Requests("MemberTrans")[0].Request,
              "VAA01=9\r\nVAA07=0\r\nACF01=1\r\nTransAmount=30.00\r\n"
              "Memo=C3C5D5EFD2BDCAA6D5BEB7A2CBCDD2BDD6F6D5EFBCE4D6A7B8B6\r\nBillNo=\r\nTransId=0\r\nMaxMoney="
              "30.00");
    EXPECT_EQ(Requests("SetDeviceName")[0].Request, "CustomerCard");
    EXPECT_EQ(Requests("SetParams")[0].Request, ".AppMode=5");
    EXPECT_EQ(Requests("Initialize").size(), 1u);
    // The device's own reply: the amount, its id, its hospital text.
    EXPECT_EQ(amount, Money(30));
    // No reply was scripted, so the id and text come from the card device's own default answer.
    EXPECT_EQ(transId, 1001);
    EXPECT_EQ(text, "CARD1001");
}

TEST_F(DevicesTest, PrintRequestsByTransactionType) {
    AddDevice("IQVIDCard", Card());
    // Types 7 and 8 become the request's command. Type 7 prints by VAI01 and sends VCA01. Type 8
    // prints by VBL01 and leaves VCA01 out, even though 99 is passed.
    EXPECT_TRUE(CommonCardPOS::Print(nullptr, 7, 12, "1023,1024", 5, 0, 0));
    EXPECT_TRUE(CommonCardPOS::Print(nullptr, 8, 12, "77", 5, 1, 99));
    const auto prints = Requests("MemberTrans");
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].Command, 7);
    EXPECT_EQ(prints[0].Request, "Print=VAI01\r\nVAI01=1023,1024\r\nVAA01=12\r\nPrintType=0\r\nVCA01=0");
    EXPECT_EQ(prints[1].Command, 8);
    EXPECT_EQ(prints[1].Request, "Print=VBL01\r\nVBL01=77\r\nVAA01=12\r\nPrintType=1");
    // Any other type is refused before the device is touched.
    const size_t before = Journal->Requests.size();
    // RaisedMessage returns the text of the error the call raises, so the refusal is matched
    // exactly.
    EXPECT_EQ(RaisedMessage([] { CommonCardPOS::Print(nullptr, 9, 12, "1", 5, 0, 0); }),
              "交易类型不正确，请传递打印交易类型(7=清单, 8=充值)。");
    EXPECT_EQ(Journal->Requests.size(), before);
}

// ---------------------------------------------------------------------------------------
// Replies

TEST_F(DevicesTest, SaleRepliesGoodAndBad) {
    // A one-MiB run of nines: an amount too long to hold still gives success, and the amount comes
    // back as zero.
    const std::string huge(1 << 20, '9');
    struct {
        const char* Name;
        int32_t Result;
        std::string Reply;
        bool Success;
        Currency Amount;
        int32_t TransId; // passed in as 5
        std::string Text;
    } const cases[] = {
        {.Name = "Good",
         .Result = 1,
         .Reply = "TransAmountOk=12.5\r\nTransId=778\r\nTransHISNo=3132",
         .Success = true,
         .Amount = Money(12.5),
         .TransId = 778,
         .Text = "12"},
        {.Name = "Refused",
         .Result = 0,
         .Reply = "ResultCode=55",
         .Success = false,
         .Amount = {},
         .TransId = 5,
         .Text = "ResultCode=55"},
        {.Name = "CancelledWithResult2",
         .Result = 2,
         .Reply = "TransId=9",
         .Success = false,
         .Amount = {},
         .TransId = 5,
         .Text = "TransId=9"},
        {.Name = "Empty", .Result = 1, .Reply = "", .Success = true, .Amount = {}, .TransId = 0, .Text = ""},
        {.Name = "NotKeyValue",
         .Result = 1,
         .Reply = "OK",
         .Success = true,
         .Amount = {},
         .TransId = 0,
         .Text = ""},
        {.Name = "NonNumeric",
         .Result = 1,
         .Reply = "TransAmountOk=12,5元\r\nTransId=7x",
         .Success = true,
         .Amount = {},
         .TransId = 0,
         .Text = ""},
        // Decoding stops at the first pair that is not hexadecimal; the rest stays zero.
        {.Name = "BadHex",
         .Result = 1,
         .Reply = "TransHISNo=31ZZ32",
         .Success = true,
         .Amount = {},
         .TransId = 0,
         .Text = std::string("1\0\0", 3)},
        {.Name = "HugeAmount",
         .Result = 1,
         .Reply = "TransAmountOk=" + huge,
         .Success = true,
         .Amount = {},
         .TransId = 0,
         .Text = ""},
    };
    // Each case re-adds the device and starts from amount 12.5 and transId 5, so the expectations
    // show what the client writes. Results 0 and 2 fail: the amount is cleared, transId stays 5
    // and the raw reply becomes the text. Result 1 succeeds even when keys are missing or
    // unreadable, and then sets every missing or bad value to zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQvDeviceSettings pos = POS();
        pos.Default = Answer(c.Result, c.Reply);
        AddDevice("IQVPOSClient", pos);
        TCommonPOS client;
        Currency amount = Money(12.5);
        int32_t transId = 5;
        std::string text;
        EXPECT_EQ(client.Trans(1, 2, 1, amount, "", "B", transId, text, Money(12.5), Money(0)), c.Success);
        EXPECT_EQ(amount, c.Amount);
        EXPECT_EQ(transId, c.TransId);
        EXPECT_EQ(text, c.Text);
    }
}

TEST_F(DevicesTest, POSReadiness) {
    struct {
        const char* Name;
        bool Registered;
        TQvDeviceSettings Settings;
    } const cases[] = {
        {"NoComponent", false, POS()},
        {"CreateFails", true, {.Kind = TQvDeviceKind::POS, .CreateFail = "设备驱动未安装"}},
        {"DoesNotOpen", true, {.Kind = TQvDeviceKind::POS, .Open = false}},
        {"DoesNotInitialise", true, {.Kind = TQvDeviceKind::POS, .Initialize = 0}},
        // An object that is not a POS terminal.
        {"NotAPOS", true, NetPos()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every component is removed first, so the NoComponent case really finds none and no
        // earlier case's device is reused.
        Host.State().InterfaceComponents.clear();
        if (c.Registered) AddDevice("IQVPOSClient", c.Settings);
        TCommonPOS client;
        EXPECT_FALSE(client.Ready());
        std::string text = "x";
        // Whatever step failed, Call raises this one message instead of reaching the device.
        EXPECT_EQ(RaisedMessage([&] { client.Call(1, text); }), "设备不可以，打开或初始化失败。");
    }
    // A device that does not open is never initialised.
    Host.State().InterfaceComponents.clear();
    Journal->Requests.clear();
    // Only the client is constructed here. That alone attempts Open, and because Open fails no
    // Initialize request follows.
    AddDevice("IQVPOSClient", {.Kind = TQvDeviceKind::POS, .Open = false});
    TCommonPOS closed;
    EXPECT_TRUE(Requests("Initialize").empty());
}

// Each failure, whether no device, no member consumption, a failed create, a balance of 10 against
// 12.5 or a raised error, comes back as false. The amount is cleared to zero and transId keeps its
// input 3.
TEST_F(DevicesTest, MemberCardFailuresAreFalseNeverErrors) {
    struct {
        const char* Name;
        bool Registered;
        TQvDeviceSettings Settings;
    } const cases[] = {
        {"NoCardDevice", false, Card()},
        {"NoMemberConsumption", true, {.Kind = TQvDeviceKind::IDCard, .MemberConsume = false}},
        {"CreateFails", true, {.Kind = TQvDeviceKind::IDCard, .CreateFail = "读卡器未连接"}},
        {"BalanceTooLow", true, {.Kind = TQvDeviceKind::IDCard, .Balance = 10.0}},
        {"DeviceRaises",
         true,
         {.Kind = TQvDeviceKind::IDCard, .Default = TScriptedReply{.Fail = "读卡超时"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Host.State().InterfaceComponents.clear();
        if (c.Registered) AddDevice("IQVIDCard", c.Settings);
        Currency amount = Money(12.5);
        int32_t transId = 3;
        std::string text;
        // Starts true, so a false result can only come from Consume.
        bool paid = true;
        EXPECT_NO_THROW(
            paid = CommonCardPOS::Consume(nullptr, 1, 0, 1, amount, "m", "", transId, text, Money(12.5), 5));
        EXPECT_FALSE(paid);
        EXPECT_EQ(amount, Currency{});
        EXPECT_EQ(transId, 3);
    }
}

// ---------------------------------------------------------------------------------------
// Scan pay

TEST_F(DevicesTest, NetPosKindsAndMissingComponents) {
    // Kinds 5 and -1 return null without creating anything, so the journal stays empty.
    EXPECT_EQ(GetNetPos(5), nullptr);
    EXPECT_EQ(GetNetPos(-1), nullptr);
    EXPECT_TRUE(Journal->Requests.empty());
    // No Alipay component: one log entry per call, none returned each time.
    EXPECT_EQ(GetNetPos(1), nullptr);
    EXPECT_EQ(GetNetPos(1), nullptr);
    const auto log = LogOf("QVNetPay");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Level, 0);
    EXPECT_EQ(log[0].Title, "Create");
    EXPECT_FALSE(log[0].Detail.empty());
    // Once the component is there, the next call finds it.
    AddDevice("IQVNetPOSAliPay", NetPos());
    ASSERT_NE(GetNetPos(1), nullptr);
    // Repeated calls return the same cached pointer, and IsReady was asked only when the client
    // was created.
    EXPECT_EQ(GetNetPos(1), GetNetPos(1));
    EXPECT_EQ(Requests("IsReady").size(), 1u); // asked once, at creation
    EXPECT_EQ(Requests("CreateObject")[0].Request, "IQVNetPOSAliPay");
}

TEST_F(DevicesTest, NotReadyClientIsKeptUntilTheHostIsIdle) {
    TQvDeviceSettings wechat = NetPos();
    // Only the first IsReady is answered not ready. The non-null result after the release shows
    // that the later check is answered ready.
    wechat.ReadyAnswers = {false};
    AddDevice("IQVNetPOSWeChat", wechat);
    EXPECT_EQ(GetNetPos(0), nullptr);
    EXPECT_EQ(GetNetPos(0), nullptr);
    EXPECT_EQ(Requests("IsReady").size(), 1u); // not asked again while cached
    // Phase 2 drops the cached clients: the component that became ready is used.
    NetPOSClientCacheListener(QvPhaseReleaseCaches);
    EXPECT_NE(GetNetPos(0), nullptr);
    EXPECT_EQ(Requests("IsReady").size(), 2u);
}

TEST_F(DevicesTest, NetPosTransSuccessIsAboveZero) {
    struct {
        const char* Name;
        int32_t Result;
        bool Success;
    } const cases[] = {{"Two", 2, true}, {"One", 1, true}, {"Zero", 0, false}, {"Negative", -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cache is dropped for each case, so the newly added component answers rather than the
        // client cached by the previous case.
        DropNetPosClients();
        TQvDeviceSettings wechat = NetPos();
        wechat.Default = Answer(c.Result, "WXPayID=W1");
        AddDevice("IQVNetPOSWeChat", wechat);
        TCommonNetPos* client = GetNetPos(0);
        ASSERT_NE(client, nullptr);
        // The text is in-out: the request keys go in, and the device's reply replaces them whether
        // the result counts as success or not.
        std::string text = "HWND=1\r\nBillNo=No1\r\nPayFlag=10\r\nAmount=12.5";
        EXPECT_EQ(client->Trans(1, text), c.Success);
        EXPECT_EQ(text, "WXPayID=W1"); // the reply comes back in both cases
    }
}

} // namespace
