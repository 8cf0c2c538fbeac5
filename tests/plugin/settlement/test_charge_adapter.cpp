// The charge adapter: request keys, validation order and messages, the charge document,
// the procedure modes, the operator override, and failures shown as "提示".
#include "SettleRequestRender.h"
#include "UQVChargeAdapter.h"
#include "SettleXml.h"
#include "kbmMemTable.h"

#include <gmock/gmock.h>

#include <memory>
#include <span>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// A request for patient 11, visit 22, outpatient clinic, fee records 1023 and 1024, paid
// 30.5 by WeChat; the head and extra lists can be replaced.
std::string
Request(const std::string& AHead = "<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"30.5\" "
                                   "VAK08=\"30.5\"/></VAA1>",
        const std::string& AFees = "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"1024\"/></VAI1>",
        const std::string& AExtra = "<VBL1><Ie VBU01=\"0\" VBL13=\"30.5\" VBL14=\"微信\" VBL15=\"09\" "
                                    "FAF01=\"0\" BAQ03=\"\" VBL11=\"WX001\"/></VBL1>") {
    // The default head pays 30.5 in both VAK07 and VAK08, and the default extra part holds one
    // WeChat payment row.
    return "<Root>" + AHead + AFees + AExtra + "</Root>";
}

// Every column the charge document reads from the fee records and from their items.
const char* const kFeeColumns[] = {"VAI04", "VAI01", "BCK01B", "BCE02A", "BCE03A",
                                   "VAI05", "VAI22", "VAI23",  "YbMoney"};
// These are the same names, in the same order, as the item columns AddSettleRules answers; VAJ
// rows in the document follow this order.
const char* const kItemColumns[] = {"VAI04", "VAJ01", "ROWNR", "VAI01", "BDN01", "BBY01", "VAJ22",
                                    "VAJ23", "VAJ24", "VAJ25", "VAJ26", "VAJ27", "VAJ01A", "VAJ57",
                                    "VAF01", "BCK01D", "BCK01E", "VAJ30", "VAJ31", "VAJ59", "VAJ32",
                                    "VAJ33", "VAJ67", "VAJ34", "VAJ35", "VAJ53", "VAJ36", "VAJ37",
                                    "VAJ38", "VAJ61", "BCK01C", "BCE02B", "BCE03B", "DSK01", "VAJ54"};

// ACount rows of AColumns, every value "1".
std::unique_ptr<TkbmMemTable> ChargeRows(std::span<const char* const> AColumns, int ACount) {
    // Every field is a variant holding the string "1". ACount 0 gives a table with its columns but
    // no rows, which the empty-list cases use.
    auto rows = std::make_unique<TkbmMemTable>();
    for (const char* column : AColumns)
        rows->AddField(column, ftVariant);
    rows->CreateTable();
    for (int i = 0; i < ACount; ++i) {
        rows->Append();
        for (const char* column : AColumns)
            rows->FieldByName(column).SetValue(Variant(std::string("1")));
        rows->Post();
    }
    return rows;
}

// Run builds a new TQVCharge on the shared context for each call. It keeps the charge text and the
// fee key list after Execute so tests can check them.
class ChargeAdapter : public TSettleFixture {
protected:
    void AddFeeRules(std::vector<int> AFeeIds = {1023, 1024}) { AddSettleRules(*Ctx.Db, AFeeIds); }

    int32_t Run(const std::string& ARequest) {
        TQVCharge charge(Ctx);
        charge.SetRequest(ARequest);
        const int32_t result = charge.Execute();
        LastCharge = charge.ChargeXML();
        LastSVAI01 = charge.SVAI01();
        return result;
    }

    std::string LastCharge;
    std::string LastSVAI01;
};

} // namespace

// Amounts become four-decimal Currency: 12.345 gives 123450 and 0.3 gives 3000. Each fee key is
// followed by a comma, so 7 and 9 give "7,9,".
TEST_F(ChargeAdapter, RequestKeysAndFeeList) {
    StartHost();
    TQVCharge charge(Ctx);
    charge.SetRequest(
        Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"12.345\" VAK08=\"0.3\"/></VAA1>",
                "<VAI1><Ie VAI01=\"7\"/><Ie VAI01=\"9\"/></VAI1>"));
    EXPECT_EQ(charge.VAA01(), 11);
    EXPECT_EQ(charge.VAA07(), 22);
    EXPECT_EQ(charge.ACF01(), 1);
    EXPECT_EQ(charge.VAK07(), Currency{123450});
    EXPECT_EQ(charge.VAK08(), Currency{3000});
    EXPECT_EQ(charge.SVAI01(), "7,9,");
}

// Every refusal returns 0, shows one "提示" message with flags 16 and runs no QVRate statement. The
// head is checked before the fee keys. Only plain decimal keys pass, so "0x3FF" and "" are
// refused. The message repeats the whole key list with its trailing commas. Only a fee record
// missing from the database is refused after reading.
TEST_F(ChargeAdapter, ValidationOrderAndMessages) {
    struct TCase {
        const char* Name;
        std::string Request;
        const char* Message;
        bool QueriesRun; // the refusal comes after the fee records were read
    };
    const std::string fees = "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"1024\"/></VAI1>";
    const TCase cases[] = {
        {"NoHead", "<Root>" + fees + "</Root>", "病人ID不能为空。", false},
        {"PatientZero", Request("<VAA1><Ie VAA01=\"0\" VAA07=\"22\" ACF01=\"1\"/></VAA1>"),
         "病人ID不能为空。", false},
        {"PatientNotNumber", Request("<VAA1><Ie VAA01=\"x1\" VAA07=\"22\" ACF01=\"1\"/></VAA1>"),
         "病人ID不能为空。", false},
        {"VisitMissing", Request("<VAA1><Ie VAA01=\"11\" ACF01=\"1\"/></VAA1>"), "就诊ID不能为空。", false},
        {"ServiceObjectMissing", Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\"/></VAA1>"),
         "服务对象不能为空。", false},
        // The keys go into the database's texts: the one key rule decides.
        {"NoFeeRecords", Request(std::string("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\"/></VAA1>"), ""),
         "没有需要结账的费用，请返回。", false},
        {"FeeKeyNotNumber",
         Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\"/></VAA1>",
                 "<VAI1><Ie VAI01=\"1023) or (1=1\"/></VAI1>"),
         "费用单据号无效：1023) or (1=1,", false},
        {"FeeKeyEmpty",
         Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\"/></VAA1>",
                 "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"\"/></VAI1>"),
         "费用单据号无效：1023,,", false},
        {"FeeKeyHex",
         Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\"/></VAA1>",
                 "<VAI1><Ie VAI01=\"0x3FF\"/></VAI1>"),
         "费用单据号无效：0x3FF,", false},
        {"AmountNotNumber",
         Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"三十\" VAK08=\"30.5\"/></VAA1>"),
         "结算金额不是有效的数值。", false},
        {"FeeRecordGone",
         Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"30.5\"/></VAA1>",
                 "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"999\"/></VAI1>"),
         "收费记录不存在或已结算，不能结算：999", true},
    };
    StartHost();
    AddFeeRules();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The host stays up across cases, so messages and statements are cleared for each case.
        Ctx.Messages.clear();
        Ctx.Db->Statements.clear();
        EXPECT_EQ(Run(c.Request), 0);
        ASSERT_EQ(Ctx.Messages.size(), 1u);
        EXPECT_EQ(Ctx.Messages[0].Text, c.Message);
        EXPECT_EQ(Ctx.Messages[0].Caption, "提示");
        EXPECT_EQ(Ctx.Messages[0].Flags, 16);
        EXPECT_EQ(Ctx.Db->CountContaining("QVRate"), 0u);
        EXPECT_EQ(Ctx.Db->Statements.empty(), !c.QueriesRun);
    }
}

// ACF01=2 only writes ClinicRate.xml, whose content matches the charge text. It reads the fee
// records once, runs no procedure, shows no message and returns 0.
TEST_F(ChargeAdapter, OtherServiceObjectWritesDocumentOnly) {
    StartHost();
    AddFeeRules();
    EXPECT_EQ(Run(Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"2\" VAK07=\"30.5\"/></VAA1>")), 0);
    EXPECT_TRUE(FileExists("ClinicRate.xml"));
    EXPECT_THAT(RenderDocument(ReadFile("ClinicRate.xml")), ElementsAreArray(RenderDocument(LastCharge)));
    EXPECT_EQ(Ctx.Db->CountContaining("from VAI1"), 1u);
    EXPECT_EQ(Ctx.Db->CountContaining("QVRate"), 0u);
    EXPECT_TRUE(Ctx.Messages.empty());
}

// Mode "0" and an empty mode both run QVRate_VAK1_Update and return its first output; a null
// output gives 0. Mode "1" runs QVRate_DVAK01_Update and returns 1002 from its first row. Mode "2"
// runs no procedure.
TEST_F(ChargeAdapter, ProcedureModes) {
    struct TCase {
        const char* Name;
        const char* Mode; // host parameter 100/103010/6/1
        std::vector<Variant> Outputs;
        int32_t Expected;
        const char* Statement; // the procedure statement sent, empty: none
    };
    const TCase cases[] = {
        {"Mode0Output", "0", {Variant(1001), Variant("MZ1")}, 1001, "Exec QVRate_VAK1_Update ?,? out,? out"},
        {"Mode0NullOutput",
         "0",
         {Variant::Null(), Variant::Null()},
         0,
         "Exec QVRate_VAK1_Update ?,? out,? out"},
        {"EmptyModeIsMode0",
         "",
         {Variant(1001), Variant("MZ1")},
         1001,
         "Exec QVRate_VAK1_Update ?,? out,? out"},
        {"Mode1FirstRow", "1", {}, 1002, "Exec QVRate_DVAK01_Update ? "},
        {"Mode2RunsNothing", "2", {}, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The parameter is set before StartHost and the host is stopped at the end of each case,
        // because the host takes its configuration when it starts.
        HostConfig.SysParams[{100, 103010, 6, 1}] = c.Mode;
        StartHost();
        Ctx.Db->Rules.clear();
        Ctx.Db->Statements.clear();
        Ctx.Db->Inputs.clear();
        AddFeeRules();
        // Inserted at the front so the case's outputs win over the QVRate_VAK1_Update rule that
        // AddFeeRules adds.
        Ctx.Db->Rules.insert(Ctx.Db->Rules.begin(), {"QVRate_VAK1_Update", {{}, {}, c.Outputs}});
        EXPECT_EQ(Run(Request()), c.Expected);
        EXPECT_TRUE(Ctx.Messages.empty());
        const std::string last = Ctx.Db->Statements.back();
        if (*c.Statement) {
            EXPECT_THAT(last, HasSubstr(c.Statement));
            // The procedure receives the charge document as it was saved.
            ASSERT_FALSE(Ctx.Db->Inputs.empty());
            EXPECT_EQ(Ctx.Db->Inputs.back(), LastCharge);
        } else {
            EXPECT_EQ(Ctx.Db->CountContaining("QVRate"), 0u);
        }
        StopHost();
    }
}

// RateMode 2 shows up as IsHyType=2 and the visit department as BCK01A=5. Each VAI00 repeats the
// record's VAI04. The amounts are the 15.25 of each fee row, and the procedure rule makes Execute
// return 1001.
TEST_F(ChargeAdapter, ChargeDocumentShape) {
    StartHost();
    AddFeeRules();
    Ctx.Rate = 2;
    const std::string extra =
        "<VBL1><Ie VBU01=\"0\" VBL13=\"20\" VBL14=\"医保\" VBL15=\"03\" FAF01=\"0\" BAQ03=\"\" VBL11=\"\"/>"
        "<Ie VBU01=\"900\" VBL13=\"10.5\" VBL14=\"会员卡\" VBL15=\"05\" FAF01=\"66\" BAQ03=\"\" "
        "VBL11=\"RM01\"/></VBL1>"
        "<VCA><Ie VBU01=\"900\" VCB04=\"\" VCA10=\"10.5\" VCA20=\"0\" BBP02=\"会员卡\" AAO01=\"05\" "
        "AMODE=\"1\" "
        "VBU07=\"1\"/></VCA>"
        "<RefundInfo><Ie IAS01=\"501\" VAI01=\"1023\"/><Ie IAS01=\"502\" VAI01=\"1024\"/></RefundInfo>";
    EXPECT_EQ(
        Run(Request("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"30.5\" VAK08=\"10.5\"/></VAA1>",
                    "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"1024\"/></VAI1>", extra)),
        1001);
    const std::vector<std::string> lines = RenderDocument(LastCharge);
    const std::vector<std::string> expectedHead = {
        "VAA: VAA01=11 VAA07=22 ACF01=1 VAK07=30.5 VAK08=10.5 VAK09=10.5 VAK10=0 WorkType=4 WorkFrom=1 "
        "WorkName= "
        "IsHyType=2 BCK01A=5",
        "VAI: VAI00=MZ1023 VAI01=1023 BCK01B=3 BCE02A=0003 BCE03A=张医生 VAI04=MZ1023 VAI05=2024-03-05 "
        "OldMoney=15.25 SumMoney=15.25 YbMoney=0 Enabled=0 VAI17=1",
        "VAI: VAI00=MZ1024 VAI01=1024 BCK01B=3 BCE02A=0003 BCE03A=张医生 VAI04=MZ1024 VAI05=2024-03-05 "
        "OldMoney=15.25 SumMoney=15.25 YbMoney=0 Enabled=0 VAI17=1",
    };
    // Three head lines, two VAJ lines and six closing lines make 11.
    ASSERT_GE(lines.size(), 11u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3), ElementsAreArray(expectedHead));
    // One VAJ row per item with every attribute in order.
    EXPECT_EQ(
        lines[3],
        "VAJ: VAI00=t VAJ01=10230 ROWNR=1 VAI01=1023 BDN01=t BBY01=1 VAJ22=1 VAJ23=1 VAJ24=15.25 VAJ25=15.25 "
        "VAJ26=1 VAJ27=1 VAJ01A=1 VAJ57=t VAF01=1 BCK01D=1 BCK01E=1 VAJ30=1.5 VAJ31=1.5 VAJ59=1.5 VAJ32=1.5 "
        "VAJ33=1.5 VAJ67=1.5 VAJ34=1.5 VAJ35=t VAJ53=1 VAJ36=15.25 VAJ37=15.25 VAJ38=15.25 VAJ61=15.25 "
        "IsBackFee=1 VAJ39=0 BCK01C=1 BCE02B=t BCE03B=t DSK01=1 VAJ54=t");
    // Index 5 skips the two VAJ lines. The request's VBL1 rows come out as VBL and RefundInfo rows
    // as IAS. The VCA attributes are written in the document's own order, not the request's.
    // OperInfo comes last.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.end()),
                ElementsAre("VBL: VBU01=0 VBL13=20 VBL14=医保 VBL15=03 FAF01=0 BAQ03= VBL11=",
                            "VBL: VBU01=900 VBL13=10.5 VBL14=会员卡 VBL15=05 FAF01=66 BAQ03= VBL11=RM01",
                            "VCA: VBU01=900 VBU07=1 AMODE=1 AAO01=05 BBP02=会员卡 VCA10=10.5 VCA20=0 VCB04=",
                            "IAS: IAS01=501 VAI01=1023", "IAS: IAS01=502 VAI01=1024",
                            "OperInfo: UserId=1 EmpId=3 EmpNo=0003 EmpName=张医生"));
}

// Even with no payment rows a VBL element is written. VCA and IAS appear only when the request has
// them.
TEST_F(ChargeAdapter, NoPaymentRowsStillGiveVblAndNoOptionalLists) {
    StartHost();
    AddFeeRules();
    Run(Request(std::string("<VAA1><Ie VAA01=\"11\" VAA07=\"22\" ACF01=\"1\" VAK07=\"30.5\"/></VAA1>"),
                "<VAI1><Ie VAI01=\"1023\"/><Ie VAI01=\"1024\"/></VAI1>", ""));
    auto doc = ParseXml(LastCharge);
    EXPECT_THAT(ChildNames(doc->child("Root")), ElementsAre("VAA", "VAI", "VAJ", "VBL", "OperInfo"));
}

// Host parameter 9999/9999/98/1 replaces the operator's EmpId only when it is a number. The
// employee lookup runs only then, and an unknown employee leaves EmpNo and EmpName empty.
TEST_F(ChargeAdapter, OperatorOverride) {
    struct TCase {
        const char* Name;
        const char* EmpParam; // host parameter 9999/9999/98/1
        bool EmployeeRow;
        const char* Expected;
    };
    const TCase cases[] = {
        {"NoOverride", "", true, "OperInfo: UserId=1 EmpId=3 EmpNo=0003 EmpName=张医生"},
        {"NotANumber", "abc", true, "OperInfo: UserId=1 EmpId=3 EmpNo=0003 EmpName=张医生"},
        {"Employee25", "25", true, "OperInfo: UserId=1 EmpId=25 EmpNo=0025 EmpName=赵护士"},
        {"Employee25Unknown", "25", false, "OperInfo: UserId=1 EmpId=25 EmpNo= EmpName="},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        HostConfig.SysParams[{9999, 9999, 98, 1}] = c.EmpParam;
        StartHost();
        Ctx.Db->Rules.clear();
        Ctx.Db->Statements.clear();
        AddFeeRules();
        TScriptedAnswer employee{{TextCol("BCE02"), TextCol("BCE03")}, {}};
        if (c.EmployeeRow) employee.Rows.push_back({Variant("0025"), Variant("赵护士")});
        Ctx.Db->Rules.push_back({"from BCE1 where BCE01 = 25", employee});
        EXPECT_EQ(Run(Request()), 1001);
        EXPECT_EQ(RenderDocument(LastCharge).back(), c.Expected);
        EXPECT_EQ(Ctx.Db->CountContaining("select BCE02 , BCE03 from BCE1 where BCE01 = 25"),
                  std::string(c.EmpParam) == "25" ? 1u : 0u);
        StopHost();
    }
}

// Every failure inside Execute is shown as "提示" with flags 16 and gives 0.
TEST_F(ChargeAdapter, FailuresShownAndZero) {
    struct TCase {
        const char* Name;
        const char* FailingRule; // statement part that fails
        const char* Error;
        std::vector<Variant> Outputs; // procedure outputs when it does not fail
        const char* Message;
        int Rollbacks;
    };
    // The refused procedure counts one rollback through ExecuteQuery. A failing item read and an
    // output that is not a number count none.
    const TCase cases[] = {
        {"ProcedureRefuses",
         "QVRate_VAK1_Update",
         "费用记录1023已经结账(结算ID 7)，不能重复结账。",
         {},
         "费用记录1023已经结账(结算ID 7)，不能重复结账。",
         1},
        // A failing read rolls nothing back: the transaction may be the host's.
        {"FeeQueryFails", "from VAJ1", "对象名 'VAJ1' 无效。", {}, "对象名 'VAJ1' 无效。", 0},
        {"OutputNotANumber", "", "", {Variant("abc"), Variant::Null()}, "'abc' 不是有效的整数值", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartHost();
        Ctx.Db->Rules.clear();
        Ctx.Messages.clear();
        Ctx.Rollbacks = 0;
        // The failing rule is added before AddFeeRules, so it is matched first. Its fourth part is
        // the error the statement raises.
        if (*c.FailingRule)
            Ctx.Db->Rules.push_back({c.FailingRule, {{}, {}, {}, c.Error}});
        else
            Ctx.Db->Rules.push_back({"QVRate_VAK1_Update", {{}, {}, c.Outputs}});
        AddFeeRules();
        EXPECT_EQ(Run(Request()), 0);
        ASSERT_EQ(Ctx.Messages.size(), 1u);
        EXPECT_THAT(Ctx.Messages[0].Text, HasSubstr(c.Message));
        EXPECT_EQ(Ctx.Messages[0].Caption, "提示");
        EXPECT_EQ(Ctx.Messages[0].Flags, 16);
        EXPECT_EQ(Ctx.Rollbacks, c.Rollbacks);
        StopHost();
    }
}

// Saving ClinicRate.xml into a folder that does not exist fails, and the message names the file.
// This happens before any procedure runs.
TEST_F(ChargeAdapter, UnwritableFolderShownBeforeSettling) {
    HostConfig.WorkPath = Folder.string() + "/missing/";
    StartHost();
    AddFeeRules();
    EXPECT_EQ(Run(Request()), 0);
    ASSERT_EQ(Ctx.Messages.size(), 1u);
    EXPECT_THAT(Ctx.Messages[0].Text, HasSubstr("ClinicRate.xml”保存失败："));
    EXPECT_EQ(Ctx.Db->CountContaining("QVRate"), 0u);
}

// Text that is not XML raises from SetRequest itself, before Execute is called.
TEST_F(ChargeAdapter, RequestThatIsNotXmlRaises) {
    StartHost();
    TQVCharge charge(Ctx);
    EXPECT_THROW(charge.SetRequest("<Root><VAA1>"), Exception);
}

// The fee records and items go to the host document as one text: every value must arrive
// as the host's own attribute calls would have stored it, whatever it holds. The oracle
// is the host itself: each value is also set through the host's attribute interface on a
// scratch element and read back.
TEST(ChargeDocumentText, ValuesArriveAsTheHostsAttributeCallsStoreThem) {
    // The kind chooses which host setter acts as the oracle for a case's value.
    enum class TKind { Text, Int, Curr, Float };
    struct Case {
        const char* List; // "VAI" or "VAJ"
        const char* Column;
        const char* Attr;
        TKind Kind;
        Variant Value;
    };
    // Values that test escaping: quotes and markup characters, CR, LF and tab, an embedded NUL
    // (length 7), text that looks like markup, control bytes, malformed byte sequences, an empty
    // string, integer and currency extremes, nulls, and doubles that print awkwardly such as
    // 0.1+0.2, 1e-7 and -0.0.
    const Case cases[] = {
        {"VAI", "BCE03A", "BCE03A", TKind::Text, Variant(std::string("王\"小<二>&'\r\n\t末"))},
        {"VAI", "VAI05", "VAI05", TKind::Text, Variant(std::string("前\0后", 7))},
        {"VAI", "VAI04", "VAI04", TKind::Text, Variant(std::string("&amp; ]]> <!-- x -->"))},
        {"VAI", "BCE02A", "BCE02A", TKind::Text, Variant(std::string("\x01\x1f 控制"))},
        {"VAI", "VAI01", "VAI01", TKind::Int, Variant(2147483647)},
        {"VAI", "VAI22", "OldMoney", TKind::Curr, Variant(Currency{-123456})},
        {"VAI", "VAI23", "SumMoney", TKind::Curr, Variant(Currency{922337203685477580})},
        {"VAI", "YbMoney", "YbMoney", TKind::Curr, Variant::Null()},
        {"VAJ", "VAJ57", "VAJ57", TKind::Text, Variant(std::string("\xE4\xB8 半个字"))},
        {"VAJ", "VAJ35", "VAJ35", TKind::Text, Variant(std::string())},
        {"VAJ", "VAJ01", "VAJ01", TKind::Int, Variant(-5)},
        {"VAJ", "BBY01", "BBY01", TKind::Int, Variant::Null()},
        {"VAJ", "VAJ30", "VAJ30", TKind::Float, Variant(0.1 + 0.2)},
        {"VAJ", "VAJ31", "VAJ31", TKind::Float, Variant(1e-7)},
        {"VAJ", "VAJ59", "VAJ59", TKind::Float, Variant(1e20)},
        {"VAJ", "VAJ32", "VAJ32", TKind::Float, Variant(-0.0)},
        {"VAJ", "VAJ33", "VAJ33", TKind::Float, Variant(123456.789012345678)},
        {"VAJ", "VAJ24", "VAJ24", TKind::Curr, Variant(Currency{5})},
    };
    // One fee record and one item with every column the document reads; "1" where a case
    // does not set the value.
    auto table = [&](const char* AList, std::span<const char* const> AColumns) {
        // One row with every value "1". The columns named by this list's cases are then
        // overwritten with the case values.
        auto rows = ChargeRows(AColumns, 1);
        rows->First();
        rows->Edit();
        for (const Case& c : cases)
            if (std::string_view(c.List) == AList) rows->FieldByName(c.Column).SetValue(c.Value);
        rows->Post();
        return rows;
    };
    const auto fees = table("VAI", kFeeColumns);
    const auto items = table("VAJ", kItemColumns);

    // A payment row copied from the request after the rows, with a value as hostile.
    ComPtr<TQVXMLDocument> request = NewHostXMLDocument();
    // The request payment text carries an entity-encoded quote, newline and "<", so copied request
    // rows are tested too.
    XmlLoad(*request, "<Root><VBL1><Ie VBL14=\"微&quot;信&#10;&lt;\" VBL11=\"WX001\"/></VBL1></Root>");
    ComPtr<TQVXMLDocument> doc = NewHostXMLDocument();
    // VAK07 Currency{305000} must print as "30.5", VAK08 Currency{-1} as "-0.0001", and a BCK01A
    // without a value as an empty attribute.
    const std::string written =
        AssembleChargeDocument(*doc, TChargeHead{.VAA01 = 11, .VAA07 = 22, .ACF01 = 1, .VAK07 = Currency{305000},
                                                 .VAK08 = Currency{-1}, .RateMode = 0, .BCK01A = std::nullopt},
                               *fees, *items, *request);
    // The text the procedure is given holds the same document: read by the host, it prints
    // as the document itself. (Its bytes may differ where the host's printer escapes
    // otherwise, as ">" or a tab; the values cannot.)
    ComPtr<TQVXMLDocument> given = NewHostXMLDocument();
    XmlLoad(*given, ChargeDocumentText(*doc, written));
    EXPECT_EQ(XmlRootText(*given), XmlRootText(*doc));

    // Each value goes through the host setter under attribute "A", with the same null fallbacks of
    // 0, zero currency or 0.0, and is compared with what the document holds.
    ComPtr<TQVXMLDocument> scratch = NewHostXMLDocument();
    XmlNewDocument(*scratch, "Scratch");
    ComPtr<TQVXMLNode> node = XmlForceNode(*scratch, "/Scratch");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.List) + "." + c.Attr);
        const TField& field = (std::string_view(c.List) == "VAI" ? *fees : *items).FieldByName(c.Column);
        switch (c.Kind) {
        case TKind::Text:
            XmlSetText(*node, "A", field.AsString());
            break;
        case TKind::Int:
            XmlSetInt(*node, "A", field.IsNull() ? 0 : field.AsInteger());
            break;
        case TKind::Curr:
            XmlSetCurr(*node, "A", field.IsNull() ? Currency{} : field.AsCurrency());
            break;
        case TKind::Float:
            XmlSetFloat(*node, "A", field.IsNull() ? 0.0 : field.AsFloat());
            break;
        }
        const auto rows = XmlSelectNodes(*doc, "/Root/" + std::string(c.List) + "/Ie");
        // Each table has exactly one row, so each list must hold exactly one Ie.
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(XmlAttr(*rows->front(), c.Attr), XmlAttr(*node, "A"));
    }
    const auto head = XmlSelectNodes(*doc, "/Root/VAA/Ie");
    ASSERT_TRUE(head && head->size() == 1);
    EXPECT_EQ(XmlAttr(*head->front(), "VAK07"), "30.5");
    EXPECT_EQ(XmlAttr(*head->front(), "VAK08"), "-0.0001");
    EXPECT_EQ(XmlAttr(*head->front(), "BCK01A"), "");
}

// The procedure's text beside the host's print of the same document, byte for byte for
// ordinary values: with a list that has no rows, with every kind of element the host adds
// after them, and for a document whose first elements are not the ones written (the host
// then prints it whole).
TEST(ChargeDocumentText, IsTheHostsPrintWhicheverListsAreEmpty) {
    // Covers lists left empty and elements added after the rows. The last check uses a document
    // whose first children are not the written ones, so the host's print of the whole document
    // comes back instead.
    struct Case {
        const char* Name;
        int Fees, Items;
        std::string Request;
    };
    const Case cases[] = {
        {"no items", 2, 0, "<Root/>"},
        {"no fee records nor items", 0, 0, "<Root/>"},
        {"payments, card movements and insurance links", 1, 3,
         "<Root><VBL1><Ie VBL13=\"1.5\"/><Ie VBL13=\"2\"/></VBL1><VCA><Ie VCA01=\"7\"/></VCA>"
         "<RefundInfo><Ie IAS01=\"9\" VAI01=\"1\"/></RefundInfo></Root>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto fees = ChargeRows(kFeeColumns, c.Fees);
        const auto items = ChargeRows(kItemColumns, c.Items);
        ComPtr<TQVXMLDocument> request = NewHostXMLDocument();
        XmlLoad(*request, c.Request);
        ComPtr<TQVXMLDocument> doc = NewHostXMLDocument();
        const std::string written =
            AssembleChargeDocument(*doc, TChargeHead{.VAA01 = 1, .VAA07 = 2, .ACF01 = 1}, *fees, *items, *request);
        // OperInfo is added after assembly, so the text must also carry elements written later,
        // escaped as the host escapes them.
        ComPtr<TQVXMLNode> oper = XmlForceNode(*doc, "/Root/OperInfo");
        XmlSetText(*oper, "EmpName", "张 & 李");
        EXPECT_EQ(ChargeDocumentText(*doc, written), XmlRootText(*doc));
    }
    ComPtr<TQVXMLDocument> other = NewHostXMLDocument();
    XmlLoad(*other, "<Root><VAA/><X A=\"1\"/></Root>");
    // The root starts with VAA and then X, not the written VAA, VAI and VAJ, so the written text
    // is ignored and the document's own print is returned.
    EXPECT_EQ(ChargeDocumentText(*other, "<Root><VAA/><VAI/><VAJ/></Root>"), "<Root><VAA/><X A=\"1\"/></Root>");
}
