// The insurance card path's pieces: the request text the insurance component receives (byte
// for byte, with the bill mode and escaped patient data), the cancellation request, and the
// reading of the insurance answer into the insurance part and the self-paid remainder.
#include "ClinicRateVAK.h"
#include "ConnectedQvApp.h"
#include "QvInsuranceIntf.h"
#include "QvHostSim.h"
#include "QvScriptedUser.h"
#include "TestHost.h"
#include "uIApplication.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalBlocker>
#include <QPushButton>

namespace {

using Step = TScriptStep;

// Tests the pieces of the insurance card path. InsuranceRequest builds the checkout request XML
// from the fee table, and InsuranceBillMode turns the parameter into BillMode.
// InsuranceCancelRequest puts a RefundInfo element into the component's answer, and
// CalcSelfPaidPart splits the total into insurance and self-paid parts. FillFees and Ie supply a
// fee table and the Ie element expected from it. The last tests drive TFrmClinicRateVAK::Execute:
// TTestHost serves canned SQL answers, TInsuranceContext plays the insurance component, local
// settlement and database check while recording commands, requests and log lines, and a scripted
// user clicks and answers the messages.
struct TFee {
    int VAI01;
    double Amount;
};

// The fee table as the window loads it (the columns the request reads).
void FillFees(TkbmMemTable& ATable, const std::string& AName, const std::vector<TFee>& AFees) {
    // Closing and deleting the fields first lets the same table be refilled once per case, as the
    // escaping loop does.
    ATable.Close();
    ATable.DeleteFields();
    for (const char* f : {"VAA01", "VAC01", "BCK01", "BCE01", "VAI01"})
        ATable.AddField(f, ftInteger);
    for (const char* f : {"VAA03", "VAC02", "VAA05", "BDP02", "BCK02", "BCK03", "BCE02", "BCE03"})
        ATable.AddField(f, ftString, 50);
    ATable.AddField("fVAJ38", ftFloat);
    ATable.CreateTable();
    for (const TFee& fee : AFees) {
        ATable.Append();
        // Every row carries the same patient, visit, department and doctor; only VAI01 and fVAJ38
        // differ, so any row yields the same Ie.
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

// Built by plain concatenation with no escaping, so it is used only with names that need none. It
// places the department fields under the B-suffixed names and the doctor fields under the
// A-suffixed names. StartBillNo is always empty, and IAI03 is fixed at "14" to match the calls'
// third argument.
std::string Ie(const std::string& AName, const std::string& ABillMode) {
    return "<Ie RecordID=\"1\" VAA01=\"7001\" VAA03=\"M0001\" VAC01=\"8001\" VAC02=\"V0801\" VAA05=\"" +
           AName +
           "\" BDP02=\"职工医保\" BCK01B=\"12\" BCK02B=\"NK\" BCK03B=\"内科\" BCE01A=\"5\" BCE02A=\"D05\" "
           "BCE03A=\"李医生\" BillMode=\"" +
           ABillMode + "\" StartBillNo=\"\" IAI03=\"14\"/>";
}

TEST(InsuranceRequest, TwoFeeRecordsByteForByte) {
    TkbmMemTable fees("kbmVAI");
    FillFees(fees, "张三", {{101, 30}, {102, 50.5}});
    fees.Last(); // the request starts from the first row wherever the table stands
    const TInsuranceRequest request = InsuranceRequest(fees, "1", "14");
    EXPECT_EQ(request.Ie, Ie("张三", "1"));
    // After the Ie comes one VAI01 element per row. fVAJ38 goes into VAI23 without trailing zeros
    // (30 gives "30", 50.5 gives "50.5"), and VAI01 is the element text.
    EXPECT_EQ(request.Text, "<Root><CheckoutInfo>" + Ie("张三", "1") +
                                "<VAIList><VAI01 VAI23=\"30\">101</VAI01><VAI01 VAI23=\"50.5\">102</VAI01>"
                                "</VAIList></CheckoutInfo></Root>");
}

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
    TkbmMemTable fees("kbmVAI");
    FillFees(fees, "张三", {{101, 30}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(InsuranceBillMode(c.Param), c.BillMode);
        // The chosen bill mode reaches the Ie unchanged.
        EXPECT_EQ(InsuranceRequest(fees, InsuranceBillMode(c.Param), "14").Ie, Ie("张三", c.BillMode));
    }
}

// A name with a quotation mark, an angle bracket and an ampersand would otherwise end the
// attribute early and break the document the component parses; line breaks and tabs would
// reach it as blanks.
TEST(InsuranceRequest, PatientDataIsEscaped) {
    TkbmMemTable fees("kbmVAI");
    FillFees(fees, "王\"小<二>&", {{101, 30}});
    // The third argument, IAI03, is escaped like the patient data.
    const TInsuranceRequest request = InsuranceRequest(fees, "1", "1\"4");
    EXPECT_NE(request.Ie.find("VAA05=\"王&quot;小&lt;二&gt;&amp;\""), std::string::npos) << request.Ie;
    EXPECT_NE(request.Ie.find("IAI03=\"1&quot;4\""), std::string::npos) << request.Ie;

    // Each name is built into a request, parsed by the host's XML documents and read back from
    // VAA05, and must come back exactly. The round trip requires that CR, LF and tab survive, and
    // that a text already shaped like "&amp;" or "<Ie/>" is itself escaped.
    TQvHost host; // its documents parse what the component would
    ComPtr<IQVLibrary> lib;
    WideString message;
    ASSERT_EQ(host.Application()->GetLibrary(lib.out(), 0, message.out()), S_OK);
    const std::string names[] = {"王\"小<二>&", "一\r\n二\n三\t四", "O'Brien %s%d%% &amp; <Ie/>"};
    for (const std::string& patient : names) {
        FillFees(fees, patient, {{101, 30}});
        ComPtr<TQVXMLDocument> doc;
        ASSERT_EQ(lib->CreateXMLDocument(doc.out()), S_OK);
        EXPECT_EQ(doc->LoadXML(WideString(InsuranceRequest(fees, "1", "14").Text).c_bstr()), S_OK);
        ComPtr<TQVXMLNode> ie;
        ASSERT_EQ(doc->SelectNode(WideString("/Root/CheckoutInfo/Ie").c_bstr(), ie.out()), S_OK);
        WideString name;
        ASSERT_EQ(ie->GetAttribute(WideString("VAA05").c_bstr(), name.out()), S_OK);
        EXPECT_EQ(name.str(), patient) << patient.substr(0, 40);
    }
}

TEST(InsuranceCancelRequest, RefundInfoRightAfterTheRootTag) {
    // The "<RefundInfo>" element with the Ie is inserted right after the first exact "<Root>". An
    // XML declaration before it is kept. The escaped "&lt;Root&gt;" and a later "<Root/>" are not
    // touched. An answer with a lowercase root, or with a Root tag carrying attributes, is
    // returned unchanged.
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
// Reading the insurance answer

// The context's clinic log, recorded.
class TLogContext : public TQvClinicRateContext {
public:
    // Collects each clinic log line so the tests can compare them in order.
    void WriteClinicLog(const std::string& AText) override { Log.push_back(AText); }
    std::vector<std::string> Log;
};

// The host's XML documents read the answer.
class CalcSelfPaidPartTest : public TQvAppHostTest {
protected:
    TLogContext Context;
};

// Wraps the given items in PayInfo, followed by an empty CheckoutInfo.
std::string Answer(const std::string& AItems) {
    return "<Root><PayInfo>" + AItems + "</PayInfo><CheckoutInfo/></Root>";
}

TEST_F(CalcSelfPaidPartTest, InsurancePartRemainderAndFlag) {
    // YbMoney is the sum of IAS45 and IAS46 over every item, and SelfMoney is the total minus that
    // sum. The flag is 1 only when the remainder is above a small threshold. For example,
    // RemainderLeft gives 30 + 20 = 50 and 80 − 50 = 30 with flag 1, and SeveralRecords gives 10 +
    // 0 + 25.5 + 4.5 = 40. Each case writes exactly one log line holding the remainder formatted
    // by FloatToStr.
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
        Context.Log.clear();
        TSettleWindowData data;
        data.FTotalMoney = c.Total;
        // A marker value, so that the test shows the flag is written in every case, including 0.
        data.FSelfPayFlag = 7;
        CalcSelfPaidPart(data, Context, c.Answer);
        EXPECT_DOUBLE_EQ(data.FYbMoney, c.YbMoney);
        EXPECT_DOUBLE_EQ(data.FSelfMoney, c.SelfMoney);
        EXPECT_EQ(data.FSelfPayFlag, c.Flag);
        EXPECT_EQ(Context.Log, std::vector<std::string>{c.LogLine});
    }
}

// Answers that cannot be the settlement of these fees raise, leave the fields at 0 and log
// nothing: the path then cancels the insurance settlement.
TEST_F(CalcSelfPaidPartTest, AnswersThatCannotBeReadRaise) {
    // A missing IAS46 is reported as an empty value. Negative amounts are rejected, and so are
    // non-finite ones (1e999 overflows a double). So is a sum above the total: 79 + 2 = 81 against
    // 80. A text that does not parse as XML fails with the parser's error.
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
        Context.Log.clear();
        TSettleWindowData data;
        data.FTotalMoney = 80;
        try {
            CalcSelfPaidPart(data, Context, c.Answer);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // rfind with start 0 equal to 0 is a starts-with test.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        // Even when both amounts were read, as in MoreThanTheTotal, nothing is written to the data
        // before the error.
        EXPECT_EQ(data.FYbMoney, 0);
        EXPECT_EQ(data.FSelfMoney, 0);
        EXPECT_EQ(data.FSelfPayFlag, 0);
        EXPECT_TRUE(Context.Log.empty());
    }
}

// ---------------------------------------------------------------------------------------
// After a local settlement that reported no settlement id, the database decides: insurance
// is cancelled only for fee records that are still pending.

const std::string PaySetSQL = "SELECT fid, enabled FROM PaySet WHERE CommandNo=%d";
// SQL texts the test host answers by exact text. Format fills the %d and %s placeholders to build
// each lookup key.
const std::string InsurerSQL = "SELECT IAA01, IAA03, ROWNR FROM IAA";
const std::string FeeSQL = "SELECT * FROM VAI WHERE ACF01=%d AND VAI01 IN (%s)";
const std::string CategorySQL = "SELECT IAI03, IAI04, IsDef FROM IAI WHERE ACF01=%d AND IAA01=%d";
// The command the window is executed with, and also the PaySet row it looks up.
constexpr int CommandNo = 10000029;

// The window's context: statements from the test host; the insurance component, the local
// settlement and the database check as each case sets them.
class TInsuranceContext : public TQvClinicRateContext {
public:
    // Keeps a reference to the host, so the host must outlive the context.
    explicit TInsuranceContext(TTestHost& AHost) : FHost(AHost) {}
    void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                        bool ARollbackOnError) override {
        FHost.OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
    }
    std::string GetPayMethod(int32_t) override { return "医保结算"; }
    // Reports no settlement id (0), or throws SettleError when it is set; both outcomes lead the
    // window to ask LocalSettlementState.
    int32_t SettleLocal(TSettleWindowData&, int32_t, int32_t, const std::string&) override {
        if (!SettleError.empty()) throw Exception(SettleError);
        return 0;
    }
    void PrintSettlementReceipt(QWidget&, const TSettleWindowData&, int32_t, int32_t) override {}
    void WriteClinicLog(const std::string& AText) override { Log.push_back(AText); }
    // Records every command and the request text before answering. Only the settle command gets an
    // answer, a PayInfo with 25.5 paid by insurance. Other commands, such as the cancellation,
    // leave the text as sent.
    int32_t InsuranceExecute(int32_t ACommand, int32_t, std::string& AXML, std::string& AErrorText) override {
        Commands.push_back(ACommand);
        Requests.push_back(AXML);
        AErrorText.clear();
        if (ACommand == QvInsuranceSettleClinic)
            AXML =
                "<Root><PayInfo><Ie IAS01=\"9\" VAI01=\"101\" IAS45=\"25.5\" IAS46=\"0\"/></PayInfo></Root>";
        return 1;
    }
    // "0" selects BillMode "1" through InsuranceBillMode.
    std::string InsuranceBillModeParam() override { return "0"; }
    bool SelfPaidPartEnabled() override { return false; }
    // Each case must set State before Execute, because an empty std::function throws when called.
    TLocalSettlementState LocalSettlementState(const TSettleWindowData&) override { return State(); }

    std::function<TLocalSettlementState()> State;
    std::string SettleError;
    std::vector<int32_t> Commands;
    std::vector<std::string> Requests, Log;

private:
    TTestHost& FHost;
};

class InsuranceClickTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the numbered SQL texts: 86 for the program lookup, 2251 for insurers, 7521 for
        // the fees and 7400 for insurance categories.
        for (const auto& [no, text] : std::initializer_list<std::pair<int32_t, std::string>>{
                 {86, "SELECT ID FROM Programs WHERE Code=%s"},
                 {2251, InsurerSQL},
                 {7521, FeeSQL},
                 {7400, CategorySQL}})
            Host.State().Sql.SetSql(no, text);
        // Script 501 serves the PaySet query under its script name.
        Host.ServeScript(501, "QV.Clinical.PaymentSet.01", PaySetSQL);
        // The command's PaySet row has fid 2 and enabled 1.
        Host.Answer(Format(PaySetSQL, {CommandNo}), {{"fid", "enabled"}, {{2, 1}}});
        // A single insurer, 10, which the fee rows reference through IAA01.
        Host.Answer(InsurerSQL, {{"IAA01", "IAA03", "ROWNR"}, {{10, std::string("新农合"), 1}}});
        // Department 1 with insurer 10 has one default category, "11".
        Host.Answer(Format(CategorySQL, {1, 10}),
                    {{"IAI03", "IAI04", "IsDef"}, {{std::string("11"), std::string("普通门诊"), 1}}});
        // Two fee rows, 101 and 102, each carrying sumVAJ38 25.5, while their fVAJ38 values are
        // 20.5 and 5.0, which also sum to 25.5.
        TRows fees{{"VAI01", "sumVAJ38", "fVAJ38", "VAA01", "VAC01", "VAA03", "VAA05", "VAC02", "BDP02",
                    "BCK01", "BCK02", "BCK03", "BCE01", "BCE02", "BCE03", "IAA01", "VBU01"},
                   {}};
        for (int id : {101, 102})
            fees.Rows.push_back({id, 25.5, id == 101 ? 20.5 : 5.0, 7001, 8001, std::string("M0001"),
                                 std::string("张三"), std::string("V1"), std::string("职工医保"), 12,
                                 std::string("NK"), std::string("内科"), 5, std::string("D05"),
                                 std::string("李医生"), 10, 0});
        // The key matches department 1 and the list "101,102" that Run passes to Execute.
        Host.Answer(Format(FeeSQL, {1, std::string("101,102")}), fees);
    }
    // Queues the click on the insurance card button ahead of the case's own steps, then runs the
    // window modally and returns its result.
    int Run(std::vector<Step> ASteps) {
        User.AddSteps({Step::Press("btn_ybkard")});
        User.AddSteps(ASteps);
        return TFrmClinicRateVAK::Execute(Context, 1, CommandNo, "101,102");
    }
    // Counts only the cancellation commands among those recorded.
    int Cancels() const {
        return static_cast<int>(
            std::count(Context.Commands.begin(), Context.Commands.end(), QvInsuranceCancelClinic));
    }

    // Declared before Context, so the host is built first and destroyed last, outliving the
    // reference Context keeps.
    TTestHost Host;
    TInsuranceContext Context{Host};
    TScriptedUser User;
};

TEST_F(InsuranceClickTest, TheDatabaseDecidesBeforeCancelling) {
    const struct {
        const char* Name;
        std::function<TLocalSettlementState()> State;
        bool Cancelled;
        int Result;
        std::string Message; // the last message shown
        std::string LogLine; // the clinic log line of the check
    } cases[] = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture lives across the loop, so every recorder is reset per case.
        Context.Commands.clear();
        Context.Log.clear();
        User.ClearRecord();
        Context.State = c.State;
        // ExpectText checks the shown message before Enter closes it.
        EXPECT_EQ(Run({Step::ExpectText(c.Message), Step::Enter()}), c.Result);
        EXPECT_EQ(Cancels(), c.Cancelled ? 1 : 0);
        EXPECT_NE(std::find(Context.Log.begin(), Context.Log.end(), c.LogLine), Context.Log.end())
            << ::testing::PrintToString(Context.Log);
        EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
        // Every scripted step was consumed; none were left over.
        EXPECT_EQ(User.StepsLeft(), 0u);
    }
}

// A settlement that raises counts as not settled: the error is shown, the database asked,
// and the cancellation carries the settlement request's Ie right after the Root tag.
TEST_F(InsuranceClickTest, ASettlementErrorIsShownThenTheDatabaseIsAsked) {
    // SettleLocal throws this text, which the window shows before asking the database.
    Context.SettleError = "结算过程没有返回结算ID。";
    int asked = 0;
    // Counts the calls, to show that the database is asked exactly once.
    Context.State = [&] {
        ++asked;
        return TLocalSettlementState::Pending;
    };
    EXPECT_EQ(Run({Step::ExpectText("结算过程没有返回结算ID。"), Step::Enter(),
                   Step::ExpectText("结算失败，请到收费处进行刷医保卡结账."), Step::Enter()}),
              7);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(Context.Requests.size(), 2u);
    // The first request starts with "<Root><CheckoutInfo>", which is 20 characters. Cutting from
    // there through the first "/>" gives the Ie element.
    const std::string ie = Context.Requests[0].substr(20, Context.Requests[0].find("/>") + 2 - 20);
    // The cancellation starts with that same Ie inside RefundInfo, followed by the PayInfo from
    // the settle answer.
    EXPECT_EQ(Context.Requests[1].rfind("<Root><RefundInfo>" + ie + "</RefundInfo><PayInfo>", 0), 0u)
        << Context.Requests[1];
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

} // namespace
