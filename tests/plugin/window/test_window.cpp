// The settlement window: layout, set-up on first show, results, and the payment path
// frame the payment paths share.
#include "ClinicRateVAK.h"
#include "QvDateTime.h"
#include "QvScriptedUser.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

using Step = TScriptStep;

const std::string PaySetSQL = "SELECT fid, enabled FROM PaySet WHERE CommandNo=%d";
const std::string InsurerSQL = "SELECT IAA01, IAA03, ROWNR FROM IAA";
const std::string FeeSQL = "SELECT * FROM VAI WHERE ACF01=%d AND VAI01 IN (%s)";
const std::string CategorySQL = "SELECT IAI03, IAI04, IsDef FROM IAI WHERE ACF01=%d AND IAA01=%d";
const std::string MemberCardSQL = "SELECT VBU01 FROM VBU WHERE VAA01=%d AND VBU03=%s";
const std::string MissingScriptError = "请先进行诊间支付场合支付方式设置(QV.Clinical.PaymentSet.01).";

TRows PaySetRows(std::vector<std::pair<int, int>> ARows) {
    TRows rows{{"fid", "enabled"}, {}};
    for (auto [fid, enabled] : ARows)
        rows.Rows.push_back({fid, enabled});
    return rows;
}

TRows FeeRows(double ATotal, int AIAA01) {
    return {{"VAI01", "sumVAJ38", "VAA01", "VAC01", "VAA03", "VAA05", "IAA01", "VBU01"},
            {{101, ATotal, 7001, 8001, std::string("M0001"), std::string("张三"), AIAA01, 66},
             {102, ATotal, 7001, 8001, std::string("M0001"), std::string("张三"), AIAA01, 66}}};
}

TRows InsurerRows(std::vector<std::tuple<int, std::string, int>> ARows) {
    TRows rows{{"IAA01", "IAA03", "ROWNR"}, {}};
    for (auto& [id, name, order] : ARows)
        rows.Rows.push_back({id, name, order});
    return rows;
}

TRows CategoryRows(std::vector<std::tuple<std::string, std::string, int>> ARows) {
    TRows rows{{"IAI03", "IAI04", "IsDef"}, {}};
    for (auto& [code, name, def] : ARows)
        rows.Rows.push_back({code, name, def});
    return rows;
}

std::string Hex(const std::string& AText) {
    return StrToHex(Utf8ToAnsi(AText));
}

// The host's query finds the payment-set script by its code (numbered SQL 86).
const std::string ProgramIdMatch = "Code='QV.Clinical.PaymentSet.01'";
void ForgetProgramID(TTestHost& AHost) {
    std::erase_if(AHost.Db->Rules, [](const TScriptedRule& r) { return r.Match == ProgramIdMatch; });
}

// The window's context in these tests: statements answered by the test host; the payment
// method, the local settlement, the receipts, the clinic log and the device step recorded
// and answered as the test sets them.
class TTestRateContext : public TQvClinicRateContext {
public:
    explicit TTestRateContext(TTestHost& AHost) : FHost(AHost) {}

    // What the local settlement was handed (the fee rows counted while they were there).
    struct TSettled {
        int32_t PayKind;
        TSettleWindowData Data;
        int FeeRows;
    };

    std::string PayMethod = "微信支付";
    bool DeviceOk = true;
    int32_t VAK01 = 15;
    std::string OrderNo = "WX2016";

    std::vector<int> PayKindsAsked;
    std::vector<int> DeviceCalls;
    std::vector<TSettled> Settled;
    std::vector<std::pair<int, int>> Receipts;
    std::vector<std::string> ClinicLog;

    void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) override {
        FHost.OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
    }
    std::string GetPayMethod(int32_t APayKind) override {
        PayKindsAsked.push_back(APayKind);
        return PayMethod;
    }
    int32_t SettleLocal(TSettleWindowData& AData, int32_t APayKind, int32_t, const std::string&) override {
        if (!SettleError.empty()) throw Exception(SettleError);
        TSettled settled{APayKind, AData, AData.kbmVAI ? AData.kbmVAI->RecordCount() : -1};
        settled.Data.kbmVAI = nullptr; // the window's table goes with the window
        Settled.push_back(std::move(settled));
        return VAK01;
    }
    void PrintSettlementReceipt(QWidget&, const TSettleWindowData&, int32_t APayKind, int32_t AVAK01) override {
        Receipts.push_back({APayKind, AVAK01});
        if (!ReceiptError.empty()) throw Exception(ReceiptError);
    }
    void WriteClinicLog(const std::string& AText) override { ClinicLog.push_back(AText); }
    TDeviceOutcome TakePayment(QWidget&, int32_t APayKind, const std::string& APatientNo,
                               TSettleWindowData& AData) override {
        DeviceCalls.push_back(APayKind);
        PatientNos.push_back(APatientNo);
        if (DeviceOk) AData.FPayOrderNo = OrderNo;
        TDeviceOutcome outcome;
        outcome.Result = DeviceOk ? TDeviceOutcome::TResult::Paid : TDeviceOutcome::TResult::Failed;
        if (DeviceUnusable) outcome.Result = TDeviceOutcome::TResult::FailedSilently;
        return outcome;
    }
    int32_t CheckCardBalance(const TSettleWindowData&) override {
        ++BalanceChecks;
        if (!BalanceError.empty()) throw Exception(BalanceError);
        return Balance;
    }
    void EndWait() override { ++WaitsEnded; }

    // Member card and errors after payment.
    bool DeviceUnusable = false;
    int32_t Balance = 0;
    std::string BalanceError, SettleError, ReceiptError;
    int BalanceChecks = 0, WaitsEnded = 0;
    std::vector<std::string> PatientNos;

private:
    TTestHost& FHost;
};

// What a person sees of the settlement window at one moment.
struct TWindowView {
    std::vector<std::string> Enabled; // enabled payment buttons, top to bottom
    std::string Insurer, Category;    // selected values; empty: none
    std::string CategoryText;
    int Insurers = 0, Categories = 0;
};

class WindowTest : public ::testing::Test {
protected:
    static constexpr int CommandNo = 10000029;
    const std::string Keys = "101,102";

    void SetUp() override {
        for (const auto& [no, text] : std::initializer_list<std::pair<int32_t, std::string>>{
                 {86, "SELECT ID FROM Programs WHERE Code=%s"},
                 {7307, MemberCardSQL},
                 {2251, InsurerSQL},
                 {7521, FeeSQL},
                 {7400, CategorySQL}})
            Host.State().Sql.SetSql(no, text);
        Host.ServeScript(501, "QV.Clinical.PaymentSet.01", PaySetSQL);
        SetPaySet({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
        SetFees(25.5, 0);
        SetMemberCard(true);
        SetInsurers(InsurerRows({{30, "城镇职工", 3}, {10, "新农合", 1}, {20, "城乡居民", 2}}));
        for (int insurer : {10, 20, 30})
            SetCategories(insurer, CategoryRows({{"11", "普通门诊", 0}, {"14", "门诊慢病", 1}}));
        // Before every action on the settlement window: what it shows now.
        User.OnBeforeAction = [this](QWidget* AWindow, const TScriptedWindow&) {
            if (auto* form = qobject_cast<TFrmClinicRateVAK*>(AWindow)) Views.push_back(View(*form));
        };
    }

    void SetPaySet(std::vector<std::pair<int, int>> ARows) {
        Host.Answer(Format(PaySetSQL, {CommandNo}), PaySetRows(std::move(ARows)));
    }
    void SetFees(double ATotal, int AIAA01) {
        Host.Answer(Format(FeeSQL, {1, Keys}), FeeRows(ATotal, AIAA01));
    }
    // Patient 7001 may pay by member card (or not).
    void SetMemberCard(bool AEligible) {
        TRows rows{{"VBU01"}, {}};
        if (AEligible) rows.Rows.push_back({66});
        Host.Answer(Format(MemberCardSQL, {7001, QuotedStr("2")}), rows);
    }
    void SetInsurers(TRows ARows) { Host.Answer(InsurerSQL, ARows); }
    void SetCategories(int AInsurer, TRows ARows) {
        Host.Answer(Format(CategorySQL, {1, AInsurer}), ARows);
    }

    // Opens the window as the command does; the scripted user takes the steps. The modal
    // result lands in Result.
    void Run(std::vector<Step> ASteps = {Step::Close()}, const std::string& ASVAI01 = "101,102") {
        User.AddSteps(ASteps);
        Result = TFrmClinicRateVAK::Execute(Context, 1, CommandNo, ASVAI01);
    }

    static TWindowView View(const TFrmClinicRateVAK& AForm) {
        TWindowView view;
        for (const char* name : {"btn_VBUPay", "btn_ybkard", "btn_posKard", "btn_WeChat", "btn_alipay"})
            if (AForm.findChild<QPushButton*>(name)->isEnabled()) view.Enabled.push_back(name);
        const auto* iaa = AForm.findChild<QComboBox*>("imgbox_iaa");
        const auto* iai = AForm.findChild<QComboBox*>("imgbox_iai");
        view.Insurer = iaa->currentData().toString().toStdString();
        view.Category = iai->currentData().toString().toStdString();
        view.CategoryText = iai->currentText().toStdString();
        view.Insurers = iaa->count();
        view.Categories = iai->count();
        return view;
    }
    // The window as the first action found it (its set-up done).
    const TWindowView& FirstView() const {
        EXPECT_FALSE(Views.empty());
        return Views.front();
    }

    // What "QV.System" was asked, in order.
    std::vector<TComponentRequest> SystemRequests() const { return RequestsOf(*Host.Journal, "QV.System"); }

    TTestHost Host;
    TScriptedUser User;
    TTestRateContext Context{Host};
    std::vector<TWindowView> Views;
    int Result = -1;
};

// ---------------------------------------------------------------------------------------
// Layout

struct TPlace {
    const char* Name;
    QRect Rect; // width/height 0: not fixed by the layout
    const char* Text;
};

const TPlace Places[] = {
    {"btn_VBUPay", {12, 22, 248, 55}, "会员卡支付结算"},
    {"btn_ybkard", {12, 95, 248, 55}, "刷医保卡结算"},
    {"btn_posKard", {12, 168, 248, 55}, "刷银行POS结算"},
    {"btn_WeChat", {12, 241, 248, 55}, "微信支付结算"},
    {"btn_alipay", {12, 313, 248, 55}, "支付宝支付结算"},
    {"cxLabel1", {274, 101, 0, 0}, "选择保险机构"},
    {"imgbox_iaa", {276, 123, 299, 0}, nullptr},
    {"cxLabel2", {274, 150, 0, 0}, "选择医疗类别"},
    {"imgbox_iai", {276, 175, 299, 0}, nullptr},
    {"cxLabel3",
     {276, 206, 310, 56},
     "说明：1、若是刷医保卡结算，则先选择保险机构和医疗类别,然后点“刷医保卡结算”按钮。"},
    {"cxLabel4", {276, 267, 310, 48}, "    2、若是用银行POS结算，则直接点击“刷银行POS结算”即可。"},
    {"ReportList", {389, 348, 52, 0}, nullptr},
};

// Checked on the window as the command shows it; the screenshot is saved there too.
TEST_F(WindowTest, LayoutFollowsTheFormTable) {
    SetFees(25.5, 20);
    const QString file = QDir(QV_WINDOW_SHOT_DIR).filePath("ClinicRateVAK.png");
    QFile::remove(file);
    int checked = 0;
    User.OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow&) {
        auto* form = qobject_cast<TFrmClinicRateVAK*>(AWindow);
        if (!form) return;
        ++checked;
        EXPECT_TRUE(form->grab().save(file));
        EXPECT_EQ(form->Caption(), "诊间结算");
        EXPECT_EQ(form->size(), QSize(609, 389));
        for (const TPlace& p : Places) {
            SCOPED_TRACE(p.Name);
            auto* w = form->findChild<QWidget*>(p.Name);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->pos(), p.Rect.topLeft());
            if (p.Rect.width()) { EXPECT_EQ(w->width(), p.Rect.width()); }
            if (p.Rect.height()) { EXPECT_EQ(w->height(), p.Rect.height()); }
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                EXPECT_EQ(b->text().toStdString(), p.Text);
                EXPECT_EQ(b->font().pixelSize(), 27);
                EXPECT_TRUE(b->font().bold());
            }
            if (auto* l = qobject_cast<QLabel*>(w)) {
                EXPECT_EQ(l->text().toStdString(), p.Text);
                EXPECT_EQ(l->font().pixelSize(), 15);
                EXPECT_TRUE(l->font().bold());
            }
        }
        EXPECT_TRUE(form->findChild<QLabel*>("cxLabel3")->wordWrap());
        EXPECT_TRUE(form->findChild<QComboBox*>("ReportList")->isHidden());
        // Tab order by the tab order numbers: 0 insurance card ... 11 member card.
        std::vector<std::string> chain;
        QWidget* w = form->findChild<QWidget*>("btn_ybkard");
        for (int i = 0; i < 8; ++i) {
            chain.push_back(w->objectName().toStdString());
            do
                w = w->nextInFocusChain();
            while (w->objectName().isEmpty() || w->focusPolicy() == Qt::NoFocus);
        }
        EXPECT_EQ(chain, (std::vector<std::string>{"btn_ybkard", "btn_posKard", "imgbox_iaa", "imgbox_iai",
                                                   "btn_WeChat", "btn_alipay", "ReportList", "btn_VBUPay"}));
    };
    Run();
    EXPECT_EQ(Result, mrCancel);
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(QFile::exists(file));
}

// A host that asks for its font gets it in the whole window, the drop-downs included; only
// the buttons and labels keep the faces their layout gives them.
TEST_F(WindowTest, HostFontReachesTheDropDowns) {
    Host.Config().UseFont = true;
    Host.Config().FontName = "WenQuanYi Micro Hei";
    Host.Config().FontSize = 16;
    std::vector<std::pair<std::string, int>> fonts;
    User.OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow&) {
        auto* form = qobject_cast<TFrmClinicRateVAK*>(AWindow);
        if (!form) return;
        fonts.push_back({form->font().family().toStdString(), form->font().pointSize()});
        for (const char* name : {"imgbox_iaa", "imgbox_iai", "ReportList"}) {
            const QFont f = form->findChild<QComboBox*>(name)->font();
            fonts.push_back({f.family().toStdString(), f.pointSize()});
        }
        EXPECT_EQ(form->findChild<QPushButton*>("btn_WeChat")->font().pixelSize(), 27);
        EXPECT_EQ(form->findChild<QLabel*>("cxLabel1")->font().pixelSize(), 15);
    };
    Run();
    const std::pair<std::string, int> host{"WenQuanYi Micro Hei", 16};
    EXPECT_EQ(fonts, (std::vector<std::pair<std::string, int>>(4, host)));
}

// ---------------------------------------------------------------------------------------
// Set-up

struct TPaySetCase;
void PrintTo(const TPaySetCase& ACase, std::ostream* AOut);
struct TPaySetCase {
    const char* Name;
    std::vector<std::pair<int, int>> Rows;
    std::vector<std::string> Enabled;
};

const TPaySetCase PaySetCases[] = {
    {"MemberOnOffPosOff", {{1, 1}, {3, 0}}, {"btn_VBUPay"}},
    {"UnknownFidIgnored", {{6, 1}}, {}},
    {"LaterRowWins", {{4, 1}, {4, 0}}, {}},
    {"LaterRowEnables", {{5, 0}, {5, 1}}, {"btn_alipay"}},
    {"EnabledOnlyWhenOne", {{2, 2}, {3, 1}}, {"btn_posKard"}},
    {"AllFive",
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}},
     {"btn_VBUPay", "btn_ybkard", "btn_posKard", "btn_WeChat", "btn_alipay"}},
};

class PaySetTest : public WindowTest, public ::testing::WithParamInterface<TPaySetCase> {};

TEST_P(PaySetTest, ConfigurationRowsEnableTheirButtons) {
    SetPaySet(GetParam().Rows);
    Run();
    EXPECT_EQ(FirstView().Enabled, GetParam().Enabled);
    EXPECT_EQ(Result, mrCancel);
    const auto requests = SystemRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Command, 23);
    EXPECT_EQ(requests[0].Param, 501);
    EXPECT_EQ(requests[0].Request, "");
    EXPECT_TRUE(User.Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PaySetTest, ::testing::ValuesIn(PaySetCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The fee rows read at set-up are what the local settlement gets after a payment.
TEST_F(WindowTest, FeesReachTheLocalSettlement) {
    SetFees(25.5, 0);
    Run({Step::Press("btn_WeChat"), Step::Press("OK")});
    EXPECT_EQ(Result, mrOk);
    ASSERT_EQ(Context.Settled.size(), 1u);
    const TTestRateContext::TSettled& s = Context.Settled[0];
    EXPECT_EQ(s.PayKind, PayKindWeChat);
    EXPECT_DOUBLE_EQ(s.Data.FTotalMoney, 25.5);
    EXPECT_EQ(s.Data.FACF01, 1);
    EXPECT_EQ(s.Data.FSVAI01, Keys);
    EXPECT_EQ(s.Data.FVAA01, 7001);
    EXPECT_EQ(s.Data.FVAC01, 8001);
    EXPECT_EQ(s.Data.FVAA05, "张三");
    EXPECT_EQ(s.Data.FVBU01, 66);
    EXPECT_EQ(s.FeeRows, 2);
    EXPECT_EQ(s.Data.FSelfPayFlag, 0);
    EXPECT_EQ(s.Data.FPayMethodName, "微信支付");
    EXPECT_EQ(s.Data.FPayOrderNo, "WX2016"); // left there by the device step
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// A site's numbered text of a megabyte (a long comment after the statement) runs whole.
TEST_F(WindowTest, HugeHostSQLTextRunsWhole) {
    const std::string big = FeeSQL + "\r\n-- " + std::string(1 << 20, 'x');
    Host.State().Sql.SetSql(7521, big);
    Host.Answer(Format(big, {1, Keys}), FeeRows(25.5, 0));
    Run({Step::Press("btn_WeChat"), Step::Press("OK")});
    EXPECT_EQ(Result, mrOk);
    ASSERT_EQ(Context.Settled.size(), 1u);
    EXPECT_DOUBLE_EQ(Context.Settled[0].Data.FTotalMoney, 25.5);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

TEST_F(WindowTest, NoFeeRowsMeansNothingDue) {
    Host.Answer(Format(FeeSQL, {1, Keys}), TRows{{"VAI01", "sumVAJ38"}, {}});
    Run({Step::Press("btn_WeChat"), Step::ExpectText("没有需要结账的费用，请返回。"), Step::Press("OK"), Step::Close()});
    EXPECT_EQ(Result, mrCancel);
    EXPECT_TRUE(Context.DeviceCalls.empty());
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// Errors of the set-up are shown; the set-up stops, every button stays disabled and
// closing gives 2.
struct TSetupErrorCase;
void PrintTo(const TSetupErrorCase& ACase, std::ostream* AOut);
struct TSetupErrorCase {
    const char* Name;
    std::function<void(TTestHost&)> Arrange;
    const char* SVAI01;
    std::string Message;
    bool AnyStatement; // whether any statement ran before the error
    // The payment-set step had already run (its buttons stay as it set them).
    bool ButtonsSet = false;
};

class SetupErrorTest : public WindowTest, public ::testing::WithParamInterface<TSetupErrorCase> {};

TEST_P(SetupErrorTest, ErrorShownButtonsStayDisabledClosingGivesCancel) {
    const TSetupErrorCase& c = GetParam();
    c.Arrange(Host);
    // With the buttons already set, a path is tried: nothing is due, so none takes money.
    std::vector<Step> steps = {Step::ExpectText(c.Message), Step::Press("OK")};
    if (c.ButtonsSet)
        steps.insert(steps.end(), {Step::Press("btn_WeChat"), Step::ExpectText("没有需要结账的费用，请返回。"),
                                   Step::Press("OK")});
    steps.push_back(Step::Close());
    Run(steps, c.SVAI01);
    EXPECT_EQ(Result, mrCancel);
    EXPECT_EQ(FirstView().Enabled.size(), c.ButtonsSet ? 5u : 0u);
    EXPECT_TRUE(Context.DeviceCalls.empty());
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
    ASSERT_EQ(User.Windows().size(), c.ButtonsSet ? 3u : 2u);
    EXPECT_EQ(User.Windows()[1].ClassName, "TMessageForm");
    EXPECT_EQ(User.Windows()[1].Text, c.Message);
    EXPECT_EQ(!Host.Statements.empty(), c.AnyStatement);
    // The fee statement never ran.
    for (const std::string& s : Host.Statements)
        EXPECT_EQ(s.find("FROM VAI"), std::string::npos);
}

const TSetupErrorCase SetupErrorCases[] = {
    {"NoPaymentSetScript",
     [](TTestHost& h) { ForgetProgramID(h); }, "101,102",
     MissingScriptError, false},
    {"EmptyPaymentSetScript",
     [](TTestHost& h) {
         TQvSystemSettings system;
         system.Reply = "$SQL=" + Hex("  \t ");
         h.AddSystem(system);
     },
     "101,102", MissingScriptError, false},
    {"SystemComponentAnswersFailure",
     [](TTestHost& h) {
         TQvSystemSettings system;
         system.Result = 0;
         h.AddSystem(system);
     },
     "101,102",
     MissingScriptError, false},
    {"SystemComponentMissing",
     [](TTestHost& h) { h.State().LibraryComponents.clear(); }, "101,102", "组件QV.System不存在", false},
    // The SQL library answers its message in place of a missing text.
    {"FeeSQLMissing", [](TTestHost& h) { h.State().Sql.RemoveSql(7521); }, "101,102", "SQL语句[7521]不存在",
     true, true},
    {"FeeSQLEmpty", [](TTestHost& h) { h.State().Sql.SetSql(7521, " \r\n "); }, "101,102", "SQL语句[7521]为空",
     true, true},
    // A site's text that carries the library's message as its SQL.
    {"FeeSQLIsTheLibraryMessage", [](TTestHost& h) { h.State().Sql.SetSql(7521, "SQL语句[7521]为空"); },
     "101,102", "SQL语句[7521]为空", true, true},
    {"InjectedKeys", [](TTestHost&) {}, "101);DELETE FROM VAI;--",
     "费用单据号无效：101);DELETE FROM VAI;--", false},
    {"KeysWithTab", [](TTestHost&) {}, "101,\t102",
     "费用单据号无效：101,\t102", false},
};

INSTANTIATE_TEST_SUITE_P(Errors, SetupErrorTest, ::testing::ValuesIn(SetupErrorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, InjectedKeysRunNothingAtAll) {
    Run({Step::Press("OK"), Step::Close()}, "1 or 1=1");
    EXPECT_TRUE(Host.Statements.empty());
    EXPECT_TRUE(SystemRequests().empty()); // not even the script lookup
}

// An empty key list opens the window with nothing to settle: no message, no fee
// statement, the payment set applied as usual. A list with blanks reaches the fee SQL as
// the plain list of ids.
TEST_F(WindowTest, KeyListsReachTheFeeSQLOnlyAsPlainIds) {
    const struct {
        const char* Name;
        const char* Keys;
        const char* FeeStatement; // nullptr: none runs
    } cases[] = {
        {"Empty", "", nullptr},
        {"BlanksOnly", "   ", nullptr},
        {"BlanksAndTrailingComma", " 101 , 102 ,", "101,102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Host.Statements.clear();
        Host.StatementsRolledBack.clear();
        Views.clear();
        User.ClearRecord();
        // With nothing loaded, a path finds nothing due.
        if (!c.FeeStatement)
            User.AddSteps({Step::Press("btn_WeChat"), Step::ExpectText("没有需要结账的费用，请返回。"), Step::Press("OK")});
        Run({Step::Close()}, c.Keys);
        EXPECT_EQ(Result, mrCancel);
        EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
        EXPECT_EQ(FirstView().Enabled.size(), 5u);
        // No message at set-up: the only one is the answer to the press.
        EXPECT_EQ(User.Windows().size(), c.FeeStatement ? 1u : 2u);
        std::vector<std::string> fees;
        for (size_t i = 0; i < Host.Statements.size(); ++i)
            if (Host.Statements[i].find("FROM VAI") != std::string::npos) {
                fees.push_back(Host.Statements[i]);
                EXPECT_FALSE(Host.StatementsRolledBack[i]); // a failing read rolls nothing back
            }
        if (c.FeeStatement) {
            EXPECT_EQ(fees, (std::vector<std::string>{Format(FeeSQL, {1, std::string(c.FeeStatement)})}));
        } else {
            EXPECT_TRUE(fees.empty());
        }
    }
    EXPECT_TRUE(Context.DeviceCalls.empty());
}

// ---------------------------------------------------------------------------------------
// Insurers and medical categories

struct TInsurerCase;
void PrintTo(const TInsurerCase& ACase, std::ostream* AOut);
struct TInsurerCase {
    const char* Name;
    int PatientInsurer;
    TRows Insurers;
    std::string SelectedInsurer; // empty: none selected
    std::string SelectedCategory;
};

const TInsurerCase InsurerCases[] = {
    // The first row by ROWNR (10, ROWNR 1) is preselected for a patient without insurer.
    {"NoPatientInsurerFirstByRowNr", 0,
     InsurerRows({{30, "城镇职工", 3}, {10, "新农合", 1}, {20, "城乡居民", 2}}), "10", "14"},
    {"PatientInsurerWins", 20, InsurerRows({{30, "城镇职工", 3}, {10, "新农合", 1}, {20, "城乡居民", 2}}),
     "20", "14"},
    // A first row with ROWNR 0 preselects nothing: no categories are loaded.
    {"RowNrZeroSelectsNothing", 0, InsurerRows({{30, "城镇职工", 0}, {10, "新农合", 1}}), "", ""},
    {"NoInsurers", 0, InsurerRows({}), "", ""},
};

class InsurerTest : public WindowTest, public ::testing::WithParamInterface<TInsurerCase> {};

TEST_P(InsurerTest, PreselectsTheInsurerAndItsDefaultCategory) {
    const TInsurerCase& c = GetParam();
    SetFees(25.5, c.PatientInsurer);
    SetInsurers(c.Insurers);
    Run();
    EXPECT_EQ(FirstView().Insurer, c.SelectedInsurer);
    EXPECT_EQ(FirstView().Insurers, static_cast<int>(c.Insurers.Rows.size()));
    EXPECT_EQ(FirstView().Category, c.SelectedCategory);
    const bool categoriesLoaded =
        std::any_of(Host.Statements.begin(), Host.Statements.end(),
                    [](const std::string& s) { return s.find("FROM IAI") != std::string::npos; });
    EXPECT_EQ(categoriesLoaded, !c.SelectedInsurer.empty());
    if (categoriesLoaded) {
        EXPECT_EQ(Host.Statements.back(), Format(CategorySQL, {1, std::stoi(c.SelectedInsurer)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Insurers, InsurerTest, ::testing::ValuesIn(InsurerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, CategoriesWithoutDefaultSelectTheFirst) {
    SetCategories(10, CategoryRows({{"21", "门诊统筹", 0}, {"22", "门诊特殊病", 0}}));
    Run();
    EXPECT_EQ(FirstView().Category, "21");
    EXPECT_EQ(FirstView().CategoryText, "门诊统筹");
}

TEST_F(WindowTest, ChoosingAnotherInsurerLoadsItsCategories) {
    SetCategories(30, CategoryRows({{"31", "职工门诊", 0}, {"32", "职工慢病", 1}}));
    Run({Step::Choose("imgbox_iaa", "城镇职工"), Step::Close()});
    ASSERT_EQ(Views.size(), 2u);
    EXPECT_EQ(Views[1].Insurer, "30");
    EXPECT_EQ(Views[1].Category, "32");
    EXPECT_EQ(Views[1].Categories, 2);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// ---------------------------------------------------------------------------------------
// Results of Execute

TEST_F(WindowTest, ExecuteClosedByTheUserGivesCancel) {
    Run({Step::ExpectClass("TFrmClinicRateVAK"), Step::ExpectCaption("诊间结算"), Step::Close()});
    EXPECT_EQ(Result, mrCancel);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

TEST_F(WindowTest, DisabledButtonDoesNothing) {
    SetPaySet({{4, 0}});
    Run({Step::Press("btn_WeChat"), Step::Close()});
    EXPECT_EQ(Result, mrCancel);
    EXPECT_TRUE(Context.PayKindsAsked.empty());
    EXPECT_TRUE(Context.DeviceCalls.empty());
    ASSERT_EQ(User.Failures().size(), 1u);
    EXPECT_NE(User.Failures()[0].find("disabled"), std::string::npos);
    EXPECT_EQ(User.Windows().size(), 1u); // no message, no other window
}

// ---------------------------------------------------------------------------------------
// The payment path frame

// A path pressed by the user: the frame's checks, the device step, the local settlement,
// the receipts, the message and the window's result.
// The clinic log's record of the money taken, as the paths of these tests write it (due
// 25.5 or the case's amount, the fixture's patient, visit, fee records and order number).
std::string PaymentRecord(int APayKind, int AVAK01, const std::string& AAmount = "25.5") {
    return "诊间支付收款记录==PayKind=" + std::to_string(APayKind) + ";Amount=" + AAmount +
           ";FAF01=0;VAA01=7001;VAA07=8001;sVAI01=101,102;VAK01=" + std::to_string(AVAK01) +
           ";Remainder=0;OrderNo=WX2016";
}

struct TFrameCase;
void PrintTo(const TFrameCase& ACase, std::ostream* AOut);
struct TFrameCase {
    const char* Name;
    double Due;
    bool DeviceOk;
    int32_t VAK01;
    std::string TPayPath::*Message;
    int Result;
    bool Receipt;
};

const TFrameCase FrameCases[] = {
    // One cent is due: the nothing-to-settle limit lies below.
    {"Settled", 0.01, true, 15, &TPayPath::Success, mrOk, true},
    {"PaidNotSettled", 25.5, true, 0, &TPayPath::NotSettled, mrNo, false},
    {"DeviceFailed", 25.5, false, 15, &TPayPath::Failure, mrNo, false},
};

class FrameCaseTest : public WindowTest, public ::testing::WithParamInterface<TFrameCase> {};

TEST_P(FrameCaseTest, EndsWithMessageAndResult) {
    const TFrameCase& c = GetParam();
    SetFees(c.Due, 0);
    Context.DeviceOk = c.DeviceOk;
    Context.VAK01 = c.VAK01;
    Run({Step::Press("btn_WeChat"), Step::Press("OK")});
    EXPECT_EQ(Result, c.Result);
    ASSERT_EQ(User.Windows().size(), 2u);
    EXPECT_EQ(User.Windows()[1].ClassName, "TMessageForm");
    EXPECT_EQ(User.Windows()[1].Text, WeChatPath().*c.Message);
    EXPECT_EQ(Context.PayKindsAsked, std::vector<int>{PayKindWeChat});
    EXPECT_EQ(Context.DeviceCalls, std::vector<int>{PayKindWeChat});
    EXPECT_EQ(Context.Settled.size(), c.DeviceOk ? 1u : 0u);
    const std::vector<std::string> log = {WeChatPath().LogLine + std::to_string(c.VAK01),
                                          PaymentRecord(PayKindWeChat, c.VAK01, FloatToStr(c.Due))};
    EXPECT_EQ(Context.ClinicLog, c.DeviceOk ? log : std::vector<std::string>{});
    using TReceipts = std::vector<std::pair<int, int>>;
    const TReceipts receipts = c.Receipt ? TReceipts{{PayKindWeChat, c.VAK01}} : TReceipts{};
    EXPECT_EQ(Context.Receipts, receipts);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

INSTANTIATE_TEST_SUITE_P(Frame, FrameCaseTest, ::testing::ValuesIn(FrameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The error ends the click and is shown; the window stays with the button disabled, so a
// second press does nothing.
TEST_F(WindowTest, NothingDueAtOneMillionthOfAYuan) {
    SetFees(0.000001, 0);
    Run({Step::Press("btn_WeChat"), Step::ExpectText("没有需要结账的费用，请返回。"), Step::Press("OK"),
         Step::Press("btn_WeChat"), Step::Close()});
    EXPECT_EQ(Result, mrCancel);
    EXPECT_TRUE(Context.PayKindsAsked.empty());
    EXPECT_TRUE(Context.DeviceCalls.empty());
    ASSERT_EQ(Views.size(), 3u);
    EXPECT_EQ(Views[2].Enabled, (std::vector<std::string>{"btn_VBUPay", "btn_ybkard", "btn_posKard", "btn_alipay"}));
    ASSERT_EQ(User.Failures().size(), 1u); // the second press found the button disabled
    EXPECT_NE(User.Failures()[0].find("disabled"), std::string::npos);
}

// The buttons top to bottom with their paths.
std::vector<std::pair<const char*, const TPayPath*>> PathButtons() {
    return {{"btn_VBUPay", &MemberCardPath()},
            {"btn_ybkard", &InsurancePath()},
            {"btn_posKard", &BankPOSPath()},
            {"btn_WeChat", &WeChatPath()},
            {"btn_alipay", &AlipayPath()}};
}

TEST_F(WindowTest, MissingPayMethodRaisesThePathsMessage) {
    Context.PayMethod = "  ";
    std::vector<Step> steps;
    for (const auto& [button, path] : PathButtons())
        steps.insert(steps.end(), {Step::Press(button), Step::ExpectText(path->ConfigMessage), Step::Press("OK")});
    steps.push_back(Step::Close());
    Run(steps);
    EXPECT_EQ(Result, mrCancel);
    EXPECT_EQ(Context.PayKindsAsked, (std::vector<int>{5, 1, 2, 3, 4}));
    EXPECT_TRUE(Context.DeviceCalls.empty());
    ASSERT_FALSE(Views.empty());
    EXPECT_TRUE(Views.back().Enabled.empty());
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// Each button runs its own path: its pay kind is asked, its device step runs, its log line
// is written.
TEST_F(WindowTest, EachButtonRunsItsPath) {
    for (const auto& [button, path] : PathButtons()) {
        // The insurance card path settles with the insurance component first
        // (test_insurance_path and the ins-*.json scenarios).
        if (path->PayKind == PayKindInsurance) continue;
        SCOPED_TRACE(button);
        Context.DeviceCalls.clear();
        Context.ClinicLog.clear();
        Run({Step::Press(button), Step::Press("OK")});
        EXPECT_EQ(Result, mrOk);
        EXPECT_EQ(Context.DeviceCalls, std::vector<int>{path->PayKind});
        EXPECT_EQ(Context.ClinicLog,
                  (std::vector<std::string>{path->LogLine + "15", PaymentRecord(path->PayKind, 15)}));
    }
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// After the money was taken, an error never leaves the payment unaccounted for: an error
// of the settlement ends as paid but not settled (message, clinic log, 7); an error of the
// receipts leaves the recorded settlement standing (clinic log, success, 1).
TEST_F(WindowTest, ErrorsAfterPaymentEndWithAResult) {
    struct {
        const char* Name;
        std::string SettleError, ReceiptError;
        std::string TPayPath::*Message;
        int Result;
        std::vector<std::string> ClinicLog;
    } const cases[] = {
        {.Name = "SettlementRaises",
         .SettleError = "数据库连接中断",
         .ReceiptError = "",
         .Message = &TPayPath::NotSettled,
         .Result = mrNo,
         .ClinicLog = {WeChatPath().LogLine + "0", WeChatPath().NotSettled + "==数据库连接中断",
                       PaymentRecord(PayKindWeChat, 0)}},
        {.Name = "ReceiptRaises",
         .SettleError = "",
         .ReceiptError = "打印机缺纸",
         .Message = &TPayPath::Success,
         .Result = mrOk,
         .ClinicLog = {WeChatPath().LogLine + "15", PaymentRecord(PayKindWeChat, 15),
                       "诊间结算打印小票错误==打印机缺纸"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Context.SettleError = c.SettleError;
        Context.ReceiptError = c.ReceiptError;
        Context.ClinicLog.clear();
        Run({Step::Press("btn_WeChat"), Step::ExpectText(WeChatPath().*c.Message), Step::Press("OK")});
        EXPECT_EQ(Result, c.Result);
        EXPECT_EQ(Context.ClinicLog, c.ClinicLog);
    }
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// The bank POS terminal gets the patient number; a terminal that cannot be used ends the
// window with 7 and no message.
TEST_F(WindowTest, BankPOSPatientNumberAndSilentTerminal) {
    Run({Step::Press("btn_posKard"), Step::Press("OK")});
    EXPECT_EQ(Context.PatientNos, std::vector<std::string>{"M0001"});
    EXPECT_EQ(Result, mrOk);
    Context.DeviceUnusable = true;
    const size_t windowsBefore = User.Windows().size();
    Run({Step::Press("btn_posKard")});
    EXPECT_EQ(Result, mrNo);
    EXPECT_EQ(User.Windows().size() - windowsBefore, 1u); // the window only, no message
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// The member card path: eligibility first (even with nothing due), the consumption, the
// balance check; every refusal leaves the window open with the button enabled again.
TEST_F(WindowTest, MemberCardRefusalsKeepTheWindowOpen) {
    const std::string low = "本次需要扣费金额：25.5\r\n卡上余额不够本次扣费，请先充费或用别的支付支付或到门诊收费处结账.";
    struct {
        const char* Name;
        bool Eligible;
        double Due;
        bool DeviceOk;
        int32_t Balance;
        std::string BalanceError;
        std::string Message; // empty: none
        int BalanceChecks, WaitsEnded;
    } const cases[] = {
        {.Name = "NotEligibleEvenWithNothingDue", .Eligible = false, .Due = 0, .DeviceOk = true, .Balance = 0,
         .BalanceError = "", .Message = "根据系统设定判断当前病人不具有会员卡支付方式.", .BalanceChecks = 0,
         .WaitsEnded = 0},
        {.Name = "ConsumptionRefused", .Eligible = true, .Due = 25.5, .DeviceOk = false, .Balance = 0,
         .BalanceError = "", .Message = "", .BalanceChecks = 0, .WaitsEnded = 0},
        {.Name = "BalanceTooLow", .Eligible = true, .Due = 25.5, .DeviceOk = true, .Balance = 3, .BalanceError = "",
         .Message = low, .BalanceChecks = 1, .WaitsEnded = 1},
        {.Name = "OtherBalanceResult", .Eligible = true, .Due = 25.5, .DeviceOk = true, .Balance = 1,
         .BalanceError = "", .Message = "会员支付失败，请用别的支付方式或到收费处结账.", .BalanceChecks = 1,
         .WaitsEnded = 0},
        {.Name = "BalanceCheckFails", .Eligible = true, .Due = 25.5, .DeviceOk = true, .Balance = 0,
         .BalanceError = "连接中断", .Message = "判断会员卡余额出现错误：连接中断", .BalanceChecks = 1,
         .WaitsEnded = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetMemberCard(c.Eligible);
        SetFees(c.Due, 0);
        Context.DeviceOk = c.DeviceOk;
        Context.Balance = c.Balance;
        Context.BalanceError = c.BalanceError;
        Context.BalanceChecks = Context.WaitsEnded = 0;
        Context.Settled.clear();
        Views.clear();
        const size_t windowsBefore = User.Windows().size();
        std::vector<Step> steps{Step::Press("btn_VBUPay")};
        if (!c.Message.empty()) steps.insert(steps.end(), {Step::ExpectText(c.Message), Step::Press("OK")});
        steps.push_back(Step::Close());
        Run(steps);
        EXPECT_EQ(Result, mrCancel);
        EXPECT_EQ(User.Windows().size() - windowsBefore, c.Message.empty() ? 1u : 2u);
        EXPECT_EQ(Context.BalanceChecks, c.BalanceChecks);
        EXPECT_EQ(Context.WaitsEnded, c.WaitsEnded);
        EXPECT_TRUE(Context.Settled.empty());
        ASSERT_FALSE(Views.empty());
        const auto& enabled = Views.back().Enabled;
        EXPECT_NE(std::find(enabled.begin(), enabled.end(), "btn_VBUPay"), enabled.end());
    }
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// ---------------------------------------------------------------------------------------
// Bill number, scan-pay replies, amounts

TEST(BillNo, VisitIdAndLocalTime) {
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(123456, EncodeDateTime(2016, 11, 9, 14, 30, 15, 0)),
              "No12345620161109143015");
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7, EncodeDateTime(2017, 3, 1, 8, 5, 9, 0)), "No720170301080509");
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7, EncodeDateTime(2017, 3, 1, 8, 5, 9, 999)),
              "No720170301080509");
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7).size(), std::string("No7").size() + 14);
}

TEST(ReplyValue, FirstLineOfTheKeyInAnyCaseAndLogged) {
    TTestHost host;
    const WideString reply("RESULT=0\r\norderNo=WX2016\nORDERNO=second\r\nmemo=a=b");
    const struct {
        const char* Key;
        const char* Value;
    } cases[] = {{"ORDERNO", "WX2016"}, {"memo", "a=b"}, {"missing", ""}, {"result", "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(TFrmClinicRateVAK::ReadReplyValue(reply, c.Key), c.Value) << c.Key;
    const auto log = host.LogOf("诊间支付");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (TLogEntry{0, "诊间支付", "0", "支付宝或微信返回支付单号：WX2016"}));
    EXPECT_EQ(log[2].Detail, "支付宝或微信返回支付单号：");
}

// A NUL inside the order number (found by fuzzing) would cut it in the settlement's XML
// but not in the log: the number ends at the NUL everywhere.
TEST(ReplyValue, OrderNumberEndsAtANul) {
    TTestHost host;
    const std::u16string text = std::u16string(u"WXPayID=4200") + u'\0' + u"junk\r\nBillNo=No1";
    EXPECT_EQ(TFrmClinicRateVAK::ReadReplyValue(WideString(std::u16string_view(text)), "WXPayID"), "4200");
    EXPECT_EQ(host.LogOf("诊间支付").at(0).Detail, "支付宝或微信返回支付单号：4200");
}

TEST(Money, CurrencyAndText) {
    const struct {
        double Money;
        int64_t Scaled;
        const char* Text;
    } cases[] = {{12.5, 125000, "12.5"},   {12.50, 125000, "12.5"},    {0.01, 100, "0.01"},
                 {100, 1000000, "100"},    {1.23456, 12346, "1.2346"}, {0.000001, 0, "0"},
                 {0.1 + 0.2, 3000, "0.3"}, {19.99, 199900, "19.99"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TFrmClinicRateVAK::MoneyToCurrency(c.Money).Value, c.Scaled) << c.Money;
        EXPECT_EQ(TFrmClinicRateVAK::MoneyText(c.Money), c.Text) << c.Money;
    }
}

void PrintTo(const TPaySetCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}
void PrintTo(const TSetupErrorCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}
void PrintTo(const TInsurerCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}
void PrintTo(const TFrameCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

} // namespace
