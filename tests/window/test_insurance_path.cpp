// The insurance card path's pieces: the request text the insurance component receives (byte
// for byte, with the bill mode and escaped patient data), the cancellation request, and the
// reading of the insurance answer into the insurance part and the self-paid remainder.
#include "ClinicRateVAK.h"
#include "QvHostInsurance.h"
#include "QvHostSim.h"
#include "QvScriptedUser.h"
#include "uQVSI_Adapter.h"
#include "uIApplication.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalBlocker>
#include <QPushButton>

namespace {

using Step = TScriptStep;

// One fee record of the test: its VAI01 id and the amount stored in fVAJ38. FillFees gives every
// row the same patient, department and doctor values, so these two are the only values that differ
// between rows.
struct TFee {
    int VAI01;
    double Amount;
};

// The fee table as the window loads it (the columns the request reads).
void FillFees(TkbmMemTable& ATable, const std::string& AName, const std::vector<TFee>& AFees) {
    // Closing the table and dropping its fields first lets FillFees rebuild a table that already
    // has a structure, such as the window's own kbmVAI in Press below.
    ATable.Close();
    ATable.DeleteFields();
    // The integer columns. The request reads BCK01 and BCE01 from here and writes them as the
    // BCK01B and BCE01A attributes (see Ie below).
    for (const char* f : {"VAA01", "VAC01", "BCK01", "BCE01", "VAI01"})
        ATable.AddField(f, ftInteger);
    // String columns, each 50 characters wide.
    for (const char* f : {"VAA03", "VAC02", "VAA05", "BDP02", "BCK02", "BCK03", "BCE02", "BCE03"})
        ATable.AddField(f, ftString, 50);
    ATable.AddField("fVAJ38", ftFloat);
    // CreateTable must follow the last AddField and come before the first Append.
    ATable.CreateTable();
    // One row per fee. Every field except VAI01 and fVAJ38 gets a constant, so the Ie element
    // built from the rows equals Ie() for any list of fees.
    for (const TFee& fee : AFees) {
        ATable.Append();
        ATable.FieldByName("VAA01").SetAsInteger(7001);
        ATable.FieldByName("VAA03").SetAsString("M0001");
        ATable.FieldByName("VAC01").SetAsInteger(8001);
        ATable.FieldByName("VAC02").SetAsString("V0801");
        ATable.FieldByName("VAA05").SetAsString(AName);
        ATable.FieldByName("BDP02").SetAsString("职工医保");
        ATable.FieldByName("BCK01").SetAsInteger(12);
        ATable.FieldByName("BCK02").SetAsString("NK");
        ATable.FieldByName("BCK03").SetAsString("内科");
        ATable.FieldByName("BCE01").SetAsInteger(5);
        ATable.FieldByName("BCE02").SetAsString("D05");
        ATable.FieldByName("BCE03").SetAsString("李医生");
        ATable.FieldByName("VAI01").SetAsInteger(fee.VAI01);
        ATable.FieldByName("fVAJ38").SetAsFloat(fee.Amount);
        ATable.Post();
    }
}

// The expected Ie element for rows written by FillFees. Only the patient name and the bill mode
// vary. RecordID, the empty StartBillNo and IAI03="14" are fixed, so callers must pass "14" as the
// category.
std::string Ie(const std::string& AName, const std::string& ABillMode) {
    return "<Ie RecordID=\"1\" VAA01=\"7001\" VAA03=\"M0001\" VAC01=\"8001\" VAC02=\"V0801\" VAA05=\"" +
           AName +
           "\" BDP02=\"职工医保\" BCK01B=\"12\" BCK02B=\"NK\" BCK03B=\"内科\" BCE01A=\"5\" BCE02A=\"D05\" "
           "BCE03A=\"李医生\" BillMode=\"" +
           ABillMode + "\" StartBillNo=\"\" IAI03=\"14\"/>";
}

// Two fee rows give one Ie element and a VAIList with one VAI01 element per row, in row order,
// each carrying its amount in VAI23. The amounts print without trailing zeros: 30 gives "30" and
// 50.5 gives "50.5".
TEST(InsuranceRequest, TwoFeeRecordsByteForByte) {
    TkbmMemTable fees("kbmVAI");
    FillFees(fees, "张三", {{101, 30}, {102, 50.5}});
    // The cursor is left on the last row, yet the expected text still lists 101 before 102.
    fees.Last(); // the request starts from the first row wherever the table stands
    const TInsuranceRequest request = InsuranceRequest(fees, "1", "14");
    EXPECT_EQ(request.Ie, Ie("张三", "1"));
    EXPECT_EQ(request.Text, "<Root><CheckoutInfo>" + Ie("张三", "1") +
                                "<VAIList><VAI01 VAI23=\"30\">101</VAI01><VAI01 VAI23=\"50.5\">102</VAI01>"
                                "</VAIList></CheckoutInfo></Root>");
}

// InsuranceBillMode inverts the parameter: "1" gives bill mode "0", and "0" or an empty text gives
// "1". The Missing case passes the same "0" as Zero, because that is the value the data module
// supplies.
TEST(InsuranceRequest, BillModeFromTheParameter) {
    const struct {
        const char* Name;
        std::string Param;
        std::string BillMode;
    } cases[] = {
        {.Name = "One", .Param = "1", .BillMode = "0"},
        {.Name = "Zero", .Param = "0", .BillMode = "1"},
        // The data module answers "0" for a parameter without a row.
        {.Name = "Missing", .Param = "0", .BillMode = "1"},
        {.Name = "Empty", .Param = "", .BillMode = "1"},
    };
    // A single fee is enough here, because only the Ie element is compared.
    TkbmMemTable fees("kbmVAI");
    FillFees(fees, "张三", {{101, 30}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The mapping is checked on its own and again as it appears inside the built request.
        EXPECT_EQ(InsuranceBillMode(c.Param), c.BillMode);
        EXPECT_EQ(InsuranceRequest(fees, InsuranceBillMode(c.Param), "14").Ie, Ie("张三", c.BillMode));
    }
}

// A name with a quotation mark, an angle bracket and an ampersand would otherwise end the
// attribute early and break the document the component parses.
TEST(InsuranceRequest, PatientDataIsEscaped) {
    TkbmMemTable fees("kbmVAI");
    // The name holds a quotation mark, both angle brackets and an ampersand. The expectation below
    // shows that ", < and & are escaped, while > is left as it is, which XML allows inside an
    // attribute value.
    FillFees(fees, "王\"小<二>&", {{101, 30}});
    // The category passes through the same escaping as the patient data.
    const TInsuranceRequest request = InsuranceRequest(fees, "1", "1\"4");
    EXPECT_NE(request.Ie.find("VAA05=\"王&quot;小&lt;二>&amp;\""), std::string::npos) << request.Ie;
    EXPECT_NE(request.Ie.find("IAI03=\"1&quot;4\""), std::string::npos) << request.Ie;
    // The host's library parses the request text, and the attribute is read back. The round trip
    // must return the original name, which shows the escaping is exactly what a parser undoes.
    TQvHost host; // its documents parse what the component would
    ComPtr<TQVXMLDocument> doc;
    ComPtr<IQVLibrary> lib;
    WideString message;
    ASSERT_EQ(host.Application()->GetLibrary(lib.out(), 0, message.out()), S_OK);
    ASSERT_EQ(lib->CreateXMLDocument(doc.out()), S_OK);
    // LoadXML failing here would mean an unescaped character ended the attribute early.
    EXPECT_EQ(doc->LoadXML(WideString(request.Text).c_bstr()), S_OK);
    ComPtr<TQVXMLNode> ie;
    ASSERT_EQ(doc->SelectNode(WideString("/Root/CheckoutInfo/Ie").c_bstr(), ie.out()), S_OK);
    WideString name;
    ASSERT_EQ(ie->GetAttribute(WideString("VAA05").c_bstr(), name.out()), S_OK);
    EXPECT_EQ(name.str(), "王\"小<二>&");
}

// InsuranceCancelRequest inserts <RefundInfo>, the Ie element and </RefundInfo> directly after the
// first literal "<Root>" and keeps the rest of the answer byte for byte. An escaped &lt;Root&gt;,
// a later <Root/>, a lowercase <root> or a Root tag with attributes do not match. Without a match,
// the answer comes back unchanged.
TEST(InsuranceCancelRequest, RefundInfoRightAfterTheRootTag) {
    const std::string ie = Ie("张三", "1");
    const struct {
        const char* Name;
        std::string Answer;
        std::string Request;
    } cases[] = {
        {.Name = "PayInfoFirst",
         .Answer = "<Root><PayInfo><Ie IAS01=\"9\" VAI01=\"101\"/></PayInfo></Root>",
         .Request = "<Root><RefundInfo>" + ie +
                    "</RefundInfo><PayInfo><Ie IAS01=\"9\" VAI01=\"101\"/></PayInfo></Root>"},
        // Only the first "<Root>" counts, and only in that spelling.
        {.Name = "FirstRootOnly",
         .Answer = "<?xml version=\"1.0\"?><Root><A>&lt;Root&gt;</A><Root/></Root>",
         .Request = "<?xml version=\"1.0\"?><Root><RefundInfo>" + ie +
                    "</RefundInfo><A>&lt;Root&gt;</A><Root/></Root>"},
        {.Name = "NoRootTag", .Answer = "<root><PayInfo/></root>", .Request = "<root><PayInfo/></root>"},
        {.Name = "RootWithAttributes", .Answer = "<Root a=\"1\"/>", .Request = "<Root a=\"1\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(InsuranceCancelRequest(c.Answer, ie), c.Request);
    }
}

// ---------------------------------------------------------------------------------------

class CalcSelfPaidPartTest : public ::testing::Test {
protected:
    // QvApp is a process-wide object, so it is created only on the first SetUp. Each test attaches
    // its own host and connects. The clinic log hook collects lines into Log so that cases can
    // compare them.
    void SetUp() override {
        if (!QvApp) CreateQvApp();
        QvApp->SetApplication(Host.Application().get());
        QvApp->Connect();
        ClinicPayServices.WriteClinicLog = [this](const std::string& AText) { Log.push_back(AText); };
    }
    // The service hooks are cleared first because WriteClinicLog captures this fixture. The
    // disconnect then runs in the reverse order of SetUp.
    void TearDown() override {
        ClinicPayServices = {};
        QvApp->Disconnect();
        QvApp->SetApplication(nullptr);
    }
    TQvHost Host;
    std::vector<std::string> Log;
};

// Wraps the PayInfo items in the Root element, followed by an empty CheckoutInfo.
std::string Answer(const std::string& AItems) {
    return "<Root><PayInfo>" + AItems + "</PayInfo><CheckoutInfo/></Root>";
}

// FYbMoney is the sum of IAS45 and IAS46 over every Ie element, and FSelfMoney is the total minus
// that sum. For example, 80 with 30 and 20 gives 50 and 30, flag 1. SeveralRecords gives
// 10+0+25.5+4.5 = 40 and 80-40 = 40. The flag is 1 only when the remainder is above a small
// threshold.
TEST_F(CalcSelfPaidPartTest, InsurancePartRemainderAndFlag) {
    const struct {
        const char* Name;
        double Total;
        std::string Answer;
        double YbMoney, SelfMoney;
        int32_t Flag;
        std::string LogLine;
    } cases[] = {
        {.Name = "RemainderLeft",
         .Total = 80,
         .Answer = Answer("<Ie IAS01=\"1\" VAI01=\"101\" IAS45=\"30\" IAS46=\"20\"/>"),
         .YbMoney = 50,
         .SelfMoney = 30,
         .Flag = 1,
         .LogLine = "诊间医保结算自费部分返回值==30"},
        // A remainder of 0.000005 is below the threshold.
        {.Name = "TinyRemainder",
         .Total = 50.000005,
         .Answer = Answer("<Ie IAS01=\"1\" VAI01=\"101\" IAS45=\"30\" IAS46=\"20\"/>"),
         .YbMoney = 50,
         .SelfMoney = 50.000005 - 50,
         .Flag = 0,
         .LogLine = "诊间医保结算自费部分返回值==" + FloatToStr(50.000005 - 50)},
        {.Name = "SeveralRecords",
         .Total = 80,
         .Answer = Answer("<Ie IAS01=\"1\" VAI01=\"101\" IAS45=\"10\" IAS46=\"0\"/>"
                          "<Ie IAS01=\"2\" VAI01=\"102\" IAS45=\"25.5\" IAS46=\"4.5\"/>"),
         .YbMoney = 40,
         .SelfMoney = 40,
         .Flag = 1,
         .LogLine = "诊间医保结算自费部分返回值==40"},
        {.Name = "AllPaid",
         .Total = 80,
         .Answer = Answer("<Ie IAS01=\"1\" VAI01=\"101\" IAS45=\"80\" IAS46=\"0\"/>"),
         .YbMoney = 80,
         .SelfMoney = 0,
         .Flag = 0,
         .LogLine = "诊间医保结算自费部分返回值==0"},
        // No PayInfo: insurance paid nothing, everything is left to the patient.
        {.Name = "NoPayInfo",
         .Total = 80,
         .Answer = "<Root><CheckoutInfo/></Root>",
         .YbMoney = 0,
         .SelfMoney = 80,
         .Flag = 1,
         .LogLine = "诊间医保结算自费部分返回值==80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        TFrmClinicRateVAK form;
        // Each case starts with a fresh form, so values from an earlier case cannot carry over.
        form.FTotalMoney = c.Total;
        // The flag starts at 7 so that every case, including those expecting 0, shows
        // CalcSelfPaidPart assigns it.
        form.FSelfPayFlag = 7;
        // The log line prints FSelfMoney through FloatToStr, which is why TinyRemainder builds its
        // expected line the same way.
        form.CalcSelfPaidPart(c.Answer);
        EXPECT_DOUBLE_EQ(form.FYbMoney, c.YbMoney);
        EXPECT_DOUBLE_EQ(form.FSelfMoney, c.SelfMoney);
        EXPECT_EQ(form.FSelfPayFlag, c.Flag);
        // Exactly one clinic log line is written per successful call.
        EXPECT_EQ(Log, std::vector<std::string>{c.LogLine});
    }
}

// Answers that cannot be the settlement of these fees raise, leave the fields at 0 and log
// nothing: the path then cancels the insurance settlement.
TEST_F(CalcSelfPaidPartTest, AnswersThatCannotBeReadRaise) {
    // Each case breaks one rule: an amount that is not a number, a missing IAS46 (reported with an
    // empty value), a negative amount, 1e999 (which overflows to infinity), 79+2 = 81 over the
    // total of 80, and text that is not XML.
    const struct {
        const char* Name;
        std::string Answer;
        std::string Message; // the start of the error's message
    } cases[] = {
        {.Name = "NotNumeric",
         .Answer = Answer("<Ie IAS45=\"三十\" IAS46=\"0\"/>"),
         .Message = "医保结算返回的金额无效：IAS45=\"三十\""},
        {.Name = "Missing",
         .Answer = Answer("<Ie IAS45=\"30\"/>"),
         .Message = "医保结算返回的金额无效：IAS46=\"\""},
        {.Name = "Negative",
         .Answer = Answer("<Ie IAS45=\"-30\" IAS46=\"0\"/>"),
         .Message = "医保结算返回的金额无效：IAS45=\"-30\""},
        {.Name = "NotFinite",
         .Answer = Answer("<Ie IAS45=\"1e999\" IAS46=\"0\"/>"),
         .Message = "医保结算返回的金额无效：IAS45=\"1e999\""},
        {.Name = "MoreThanTheTotal",
         .Answer = Answer("<Ie IAS45=\"79\" IAS46=\"2\"/>"),
         .Message = "医保结算返回的医保支付金额81超过本次应收金额80。"},
        {.Name = "NotXml", .Answer = "医保中心返回：成功", .Message = "XML格式错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        TFrmClinicRateVAK form;
        // A total of 80 is what the MoreThanTheTotal message quotes.
        form.FTotalMoney = 80;
        try {
            form.CalcSelfPaidPart(c.Answer);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // rfind with position 0 returns 0 only when the message starts with the expected text.
            // Any further text after that prefix is not checked.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        // The form is new in each case, so these zeros show that no field was written before the
        // error was raised.
        EXPECT_EQ(form.FYbMoney, 0);
        EXPECT_EQ(form.FSelfMoney, 0);
        EXPECT_EQ(form.FSelfPayFlag, 0);
        EXPECT_TRUE(Log.empty());
    }
}

// ---------------------------------------------------------------------------------------
// After a local settlement that reported no settlement id, the database decides: insurance
// is cancelled only for fee records that are still pending.

struct TStateCase {
    // One outcome of the local-settlement check that follows a settlement without an id.
    const char* Name;
    // Returns the state the database reports, or throws to simulate a failed check.
    std::function<TLocalSettlementState()> State;
    bool Cancelled;
    // The modal result the form holds after the click.
    int Result;
    std::string Message; // the last message shown
    std::string LogLine; // the clinic log line of the check
};

// Builds on the self-paid fixture, so the host, the QvApp connection and the log capture are
// shared. It adds the QVSI adapter and a "Qv.Insurance" library component that records its
// requests in Journal and its cancellations in Record.
class InsuranceClickTest : public CalcSelfPaidPartTest {
protected:
    void SetUp() override {
        CalcSelfPaidPartTest::SetUp();
        // The adapter is created after the base SetUp and freed before the base TearDown,
        // mirroring the order.
        CreateQVSIAdapter();
        Host.State().LibraryComponents["Qv.Insurance"] = NewInsuranceComponent({}, Journal, Record);
        // A non-empty pay method, so the insurance path goes past its configuration check.
        ClinicPayServices.GetPayMethod = [](TFrmClinicRateVAK&, int32_t) { return std::string("医保结算"); };
        ClinicPayServices.InsuranceBillModeParam = [] { return std::string("0"); };
        // With the self-paid part disabled, the click does not go on to take a remainder.
        ClinicPayServices.SelfPaidPartEnabled = [] { return false; };
        // Receipt printing does nothing, since these cases do not check it.
        ClinicPayServices.PrintSettlementReceipt = [](TFrmClinicRateVAK&, int32_t, int32_t) {};
    }
    void TearDown() override {
        FreeQVSIAdapter();
        CalcSelfPaidPartTest::TearDown();
    }
    // A window with one insurer, one category and two fee records, its button pressed.
    int Press(TFrmClinicRateVAK& AForm) {
        // Two fees of 30 and 50 sum to the 80 set as the total just below.
        FillFees(AForm.kbmVAI, "张三", {{101, 30}, {102, 50}});
        AForm.FTotalMoney = 80;
        // The blocker lasts until Press returns. It covers adding the insurer item and also the
        // click itself, so no category statement is sent to the host.
        const QSignalBlocker blocker(AForm.imgbox_iaa); // no category load from the host
        AForm.imgbox_iaa->addItem(QStringLiteral("城镇职工"), QStringLiteral("1"));
        AForm.imgbox_iai->addItem(QStringLiteral("普通门诊"), QStringLiteral("11"));
        // A disabled button does nothing (see DisabledButtonRunsNothing), so it is enabled before
        // the click.
        AForm.btn_ybkard->setEnabled(true);
        AForm.btn_ybkardClick();
        return AForm.result();
    }
    // Counts the recorded component requests that carry the given command number.
    int Commands(int32_t ACommand) const {
        int n = 0;
        for (const TComponentRequest& r : Journal->Requests)
            n += r.Command == ACommand;
        return n;
    }
    // Shared with the fake component, so the test reads what the component recorded.
    std::shared_ptr<TQvComponentJournal> Journal = std::make_shared<TQvComponentJournal>();
    std::shared_ptr<TQvInsuranceRecord> Record = std::make_shared<TQvInsuranceRecord>();
    TScriptedUser User;
};

// SettleLocal returns 0, meaning no settlement id, in every case. The insurance settle command is
// always sent exactly once. A cancel follows only when the database still reports Pending, and
// only Settled ends with result 1.
TEST_F(InsuranceClickTest, TheDatabaseDecidesBeforeCancelling) {
    const TStateCase cases[] = {
        {.Name = "StillPending",
         .State = [] { return TLocalSettlementState::Pending; },
         .Cancelled = true,
         .Result = 7,
         .Message = "结算失败，请到收费处进行刷医保卡结账.",
         .LogLine = "诊间医保结算本地结账核对==未结算"},
        // The procedure committed but the id was lost: both settlements stand.
        {.Name = "Settled",
         .State = [] { return TLocalSettlementState::Settled; },
         .Cancelled = false,
         .Result = 1,
         .Message = "本地结账已完成，但未能取得结算号，医保结算保留，请到收费处核对并补打收据.",
         .LogLine = "诊间医保结算本地结账核对==已结算"},
        {.Name = "Partly",
         .State = [] { return TLocalSettlementState::Partly; },
         .Cancelled = false,
         .Result = 7,
         .Message = "本地结账状态不完整（部分费用已结算），医保结算未取消，请到收费处核对.",
         .LogLine = "诊间医保结算本地结账核对==部分结算"},
        {.Name = "CheckFails",
         .State = []() -> TLocalSettlementState { throw Exception("数据库连接已断开"); },
         .Cancelled = false,
         .Result = 7,
         .Message = "无法确认本地结账状态：数据库连接已断开\r\n医保结算未取消，请到收费处核对.",
         .LogLine = "诊间医保结算本地结账核对==无法确认：数据库连接已断开"},
    };
    for (const TStateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture lives across the loop, so the journal, the log and the scripted user are
        // reset for each case.
        Journal->Requests.clear();
        Log.clear();
        User.ClearRecord();
        ClinicPayServices.SettleLocal = [](TFrmClinicRateVAK&, int32_t, int32_t, const std::string&) {
            return 0;
        };
        // Capturing c by reference holds because the form is created and pressed within this same
        // iteration.
        ClinicPayServices.LocalSettlementState = [&](TFrmClinicRateVAK&) { return c.State(); };
        // The user expects the last message and confirms it. StepsLeft then proves the message was
        // actually shown.
        User.AddSteps({Step::ExpectText(c.Message), Step::Enter()});
        TFrmClinicRateVAK form;
        EXPECT_EQ(Press(form), c.Result);
        EXPECT_EQ(Commands(QvInsuranceSettleClinic), 1);
        EXPECT_EQ(Commands(QvInsuranceCancelClinic), c.Cancelled ? 1 : 0);
        EXPECT_NE(std::find(Log.begin(), Log.end(), c.LogLine), Log.end()) << ::testing::PrintToString(Log);
        EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
        EXPECT_EQ(User.StepsLeft(), 0u);
    }
}

// A settlement that raises counts as not settled; the database is asked all the same.
TEST_F(InsuranceClickTest, ASettlementErrorIsShownThenTheDatabaseIsAsked) {
    // A throwing settlement shows its own message first and then the usual failure message. The
    // database is still asked once, and the cancellation is sent with RefundFirst set.
    ClinicPayServices.SettleLocal = [](TFrmClinicRateVAK&, int32_t, int32_t, const std::string&) -> int32_t {
        throw Exception("结算过程没有返回结算ID。");
    };
    int asked = 0;
    ClinicPayServices.LocalSettlementState = [&](TFrmClinicRateVAK&) {
        ++asked;
        return TLocalSettlementState::Pending;
    };
    User.AddSteps({Step::ExpectText("结算过程没有返回结算ID。"), Step::Enter(),
                   Step::ExpectText("结算失败，请到收费处进行刷医保卡结账."), Step::Enter()});
    TFrmClinicRateVAK form;
    EXPECT_EQ(Press(form), 7);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Commands(QvInsuranceCancelClinic), 1);
    ASSERT_EQ(Record->Cancellations.size(), 1u);
    EXPECT_TRUE(Record->Cancellations[0].RefundFirst);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

} // namespace
