// The settlement window: layout, set-up on first show, results, and the payment path
// frame the payment paths share.
#include "ClinicRateVAK.h"
#include "ClinicTestHost.h"
#include "QvDateTime.h"
#include "QvScriptedUser.h"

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

// The SQL templates, which are filled by Format. The filled texts are the keys of
// Host.State.Answers, so they must match the window's statements byte for byte.
const std::string PaySetSQL = "SELECT fid, enabled FROM PaySet WHERE CommandNo=%d";
const std::string InsurerSQL = "SELECT IAA01, IAA03, ROWNR FROM IAA";
const std::string FeeSQL = "SELECT * FROM VAI WHERE ACF01=%d AND VAI01 IN (%s)";
const std::string CategorySQL = "SELECT IAI03, IAI04, IsDef FROM IAI WHERE ACF01=%d AND IAA01=%d";
// The message shown when the payment set script cannot be obtained.
const std::string MissingScriptError = "请先进行诊间支付场合支付方式设置(QV.Clinical.PaymentSet.01).";

// Builds the payment set rows from fid and enabled pairs, kept in the given order.
TRows PaySetRows(std::vector<std::pair<int, int>> ARows) {
    TRows rows{{"fid", "enabled"}, {}};
    for (auto [fid, enabled] : ARows)
        rows.Rows.push_back({fid, enabled});
    return rows;
}

// Two fee rows, 101 and 102, that both carry ATotal in sumVAJ38. FeesFillTheWindowState expects
// FTotalMoney to equal ATotal (25.5), not twice it.
TRows FeeRows(double ATotal, int AIAA01) {
    return {{"VAI01", "sumVAJ38", "VAA01", "VAC01", "VAA03", "VAA05", "IAA01", "VBU01"},
            {{101, ATotal, 7001, 8001, std::string("M0001"), std::string("张三"), AIAA01, 66},
             {102, ATotal, 7001, 8001, std::string("M0001"), std::string("张三"), AIAA01, 66}}};
}

// Builds insurer rows of id, name and ROWNR, in the given order.
TRows InsurerRows(std::vector<std::tuple<int, std::string, int>> ARows) {
    TRows rows{{"IAA01", "IAA03", "ROWNR"}, {}};
    for (auto& [id, name, order] : ARows)
        rows.Rows.push_back({id, name, order});
    return rows;
}

// Builds category rows of code, name and IsDef. IsDef 1 marks the default category.
TRows CategoryRows(std::vector<std::tuple<std::string, std::string, int>> ARows) {
    TRows rows{{"IAI03", "IAI04", "IsDef"}, {}};
    for (auto& [code, name, def] : ARows)
        rows.Rows.push_back({code, name, def});
    return rows;
}

// Encodes the text as ANSI and then as hex, the form the System component returns after "$SQL=".
std::string Hex(const std::string& AText) {
    return StrToHex(Utf8ToAnsi(AText));
}

class WindowTest : public ::testing::Test {
protected:
    // The command number that the payment set statement is filtered by.
    static constexpr int CommandNo = 10000029;
    const std::string Keys = "101,102";

    void SetUp() override {
        // Registers the numbered SQL texts with the host. The payment set program code resolves to
        // id 501, and the System component answers only script 501, returning the hex of the
        // payment set SQL.
        Host.State.Scripts = {{86, "SELECT ID FROM Programs WHERE Code=%s"},
                              {2251, InsurerSQL},
                              {7521, FeeSQL},
                              {7400, CategorySQL}};
        Host.State.ProgramIDs = {{"QV.Clinical.PaymentSet.01", 501}};
        System = MakeCom<TFakeSystemComponent>();
        System->Reply = "$SQL=" + Hex(PaySetSQL);
        System->ScriptID = 501;
        Host.State.Components["QV.System"] = System;
        // All five fids are enabled by default, so every button starts enabled.
        SetPaySet({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
        // The patient has insurer 0, meaning none.
        SetFees(25.5, 0);
        // The insurers are listed out of ROWNR order, so the preselection has to sort them.
        SetInsurers(InsurerRows({{30, "城镇职工", 3}, {10, "新农合", 1}, {20, "城乡居民", 2}}));
        // Every insurer has the same two categories, with "14" as the default.
        for (int insurer : {10, 20, 30})
            SetCategories(insurer, CategoryRows({{"11", "普通门诊", 0}, {"14", "门诊慢病", 1}}));
    }

    void SetPaySet(std::vector<std::pair<int, int>> ARows) {
        // Keyed with the fixture's command number, exactly as the window formats the statement.
        Host.State.Answers[Format(PaySetSQL, {CommandNo})] = PaySetRows(std::move(ARows));
    }
    void SetFees(double ATotal, int AIAA01) {
        // The fee answer is keyed with ACF01 1 and the default key list.
        Host.State.Answers[Format(FeeSQL, {1, Keys})] = FeeRows(ATotal, AIAA01);
    }
    void SetInsurers(TRows ARows) { Host.State.Answers[InsurerSQL] = std::move(ARows); }
    void SetCategories(int AInsurer, TRows ARows) {
        Host.State.Answers[Format(CategorySQL, {1, AInsurer})] = std::move(ARows);
    }

    // Shows the window modally as the command does; the scripted user closes it.
    std::unique_ptr<TFrmClinicRateVAK> ShowAndClose(std::vector<Step> ASteps = {Step::Close()},
                                                    const std::string& ASVAI01 = "101,102") {
        // FACF01 is 1 because every registered answer was formatted with ACF01=1.
        auto form = std::make_unique<TFrmClinicRateVAK>();
        form->FACF01 = 1;
        form->FCommandNo = CommandNo;
        form->FSVAI01 = ASVAI01;
        User.AddSteps(ASteps);
        // ShowModal returns only when the scripted user closes the window. Its result is kept in
        // Result.
        Result = form->ShowModal();
        return form;
    }

    // Returns the names of the enabled payment buttons in a fixed order: member card, insurance,
    // POS, WeChat, Alipay. PaySetCases list their expectations in this same order.
    static std::vector<std::string> Enabled(const TFrmClinicRateVAK& AForm) {
        std::vector<std::string> names;
        for (QPushButton* b :
             {AForm.btn_VBUPay, AForm.btn_ybkard, AForm.btn_posKard, AForm.btn_WeChat, AForm.btn_alipay})
            if (b->isEnabled()) names.push_back(b->objectName().toStdString());
        return names;
    }
    // Returns the item data of the current entry, which is the id, not the displayed text.
    static std::string Selected(const QComboBox* ABox) {
        return ABox->currentData().toString().toStdString();
    }

    TClinicTestHost Host;
    ComPtr<TFakeSystemComponent> System;
    TScriptedUser User;
    int Result = -1;
};

// ---------------------------------------------------------------------------------------
// Layout

struct TPlace {
    const char* Name;
    // A zero width or height is skipped by the layout check.
    QRect Rect; // width/height 0: not fixed by the layout
    const char* Text;
};

// The expected position, size and text of each named child widget.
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

TEST_F(WindowTest, LayoutFollowsTheFormTable) {
    TFrmClinicRateVAK form;
    EXPECT_EQ(form.Caption(), "诊间结算");
    EXPECT_EQ(form.size(), QSize(609, 389));
    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.font().pointSize(), 8);
    for (const TPlace& p : Places) {
        SCOPED_TRACE(p.Name);
        auto* w = form.findChild<QWidget*>(p.Name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), p.Rect.topLeft());
        // Only the dimensions fixed by the table are compared.
        if (p.Rect.width()) { EXPECT_EQ(w->width(), p.Rect.width()); }
        if (p.Rect.height()) { EXPECT_EQ(w->height(), p.Rect.height()); }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text().toStdString(), p.Text);
            // Buttons use a 27-pixel bold font; labels use a 15-pixel bold font.
            EXPECT_EQ(b->font().pixelSize(), 27);
            EXPECT_TRUE(b->font().bold());
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text().toStdString(), p.Text);
            EXPECT_EQ(l->font().pixelSize(), 15);
            EXPECT_TRUE(l->font().bold());
        }
    }
    EXPECT_TRUE(form.cxLabel3->wordWrap());
    EXPECT_TRUE(form.ReportList->isHidden());
    // Tab order by the tab order numbers: 0 insurance card ... 11 member card.
    std::vector<std::string> chain;
    QWidget* w = form.btn_ybkard;
    // Walks the focus chain from btn_ybkard, skipping unnamed widgets and widgets with NoFocus
    // (which drops the labels). This collects the eight focusable named widgets in tab order.
    for (int i = 0; i < 8; ++i) {
        chain.push_back(w->objectName().toStdString());
        do
            w = w->nextInFocusChain();
        while (w->objectName().isEmpty() || w->focusPolicy() == Qt::NoFocus);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"btn_ybkard", "btn_posKard", "imgbox_iaa", "imgbox_iai",
                                               "btn_WeChat", "btn_alipay", "ReportList", "btn_VBUPay"}));
}

// Saved while the window runs modally, as the command opens it; compare with the layout.
TEST_F(WindowTest, ScreenshotShowsTheFiveButtonsAndLabels) {
    // The patient has insurer 20, so the screenshot shows a preselected insurer.
    SetFees(25.5, 20);
    // The file is removed first, so the exists check below proves this run saved it.
    const QString file = QDir(QV_WINDOW_SHOT_DIR).filePath("ClinicRateVAK.png");
    QFile::remove(file);
    std::vector<std::string> enabled;
    // The hook runs before each scripted action on any window. The cast keeps only the settlement
    // form, which has finished its set-up while it runs modally.
    User.OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow&) {
        auto* form = qobject_cast<TFrmClinicRateVAK*>(AWindow);
        if (!form) return;
        enabled = Enabled(*form);
        EXPECT_TRUE(form->grab().save(file));
    };
    User.AddSteps({Step::Close()});
    EXPECT_EQ(TFrmClinicRateVAK::Execute(1, CommandNo, Keys), mrCancel);
    EXPECT_TRUE(QFile::exists(file));
    // All five buttons are enabled under the fixture's default payment set.
    EXPECT_EQ(enabled.size(), 5u);
}

// ---------------------------------------------------------------------------------------
// Set-up

struct TPaySetCase;
// gtest finds this overload by argument lookup and prints the case name instead of raw bytes. It
// is declared before the struct and defined at the end of the file.
void PrintTo(const TPaySetCase& ACase, std::ostream* AOut);
struct TPaySetCase {
    const char* Name;
    std::vector<std::pair<int, int>> Rows;
    std::vector<std::string> Enabled;
};

// fids 1 to 5 map to the buttons in Enabled order. An unknown fid is ignored, and a later row for
// the same fid overrides an earlier one. Only an enabled value of exactly 1 enables a button (2
// does not), and fids without a row stay disabled.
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

// Besides the buttons, this checks that set-up sends exactly one System request: command 23 for
// script 501 with an empty text.
TEST_P(PaySetTest, ConfigurationRowsEnableTheirButtons) {
    SetPaySet(GetParam().Rows);
    auto form = ShowAndClose();
    EXPECT_EQ(Enabled(*form), GetParam().Enabled);
    EXPECT_EQ(Result, mrCancel);
    ASSERT_EQ(System->Requests.size(), 1u);
    EXPECT_EQ(System->Requests[0].Command, 23);
    EXPECT_EQ(System->Requests[0].Param, 501);
    EXPECT_EQ(System->Requests[0].Text, "");
    EXPECT_TRUE(User.Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PaySetTest, ::testing::ValuesIn(PaySetCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Fee set-up copies the patient fields from the rows and keeps both rows in kbmVAI. It leaves the
// self-pay flag at 0 and the pay order number empty.
TEST_F(WindowTest, FeesFillTheWindowState) {
    SetFees(25.5, 0);
    auto form = ShowAndClose();
    EXPECT_DOUBLE_EQ(form->FTotalMoney, 25.5);
    EXPECT_EQ(form->FVAA01, 7001);
    EXPECT_EQ(form->FVAC01, 8001);
    EXPECT_EQ(form->FVAA03, "M0001");
    EXPECT_EQ(form->FVAA05, "张三");
    EXPECT_EQ(form->FVBU01, 66);
    EXPECT_EQ(form->kbmVAI.RecordCount(), 2);
    EXPECT_EQ(form->FSelfPayFlag, 0);
    EXPECT_TRUE(form->FPayOrderNo.empty());
}

TEST_F(WindowTest, NoFeeRowsMeansNothingDue) {
    // The answer has the columns but no rows: the total stays 0 and no message is shown.
    Host.State.Answers[Format(FeeSQL, {1, Keys})] = TRows{{"VAI01", "sumVAJ38"}, {}};
    auto form = ShowAndClose();
    EXPECT_EQ(form->FTotalMoney, 0);
    EXPECT_TRUE(User.Failures().empty());
}

// Errors of the set-up are shown; the set-up stops, every button stays disabled and
// closing gives 2.
struct TSetupErrorCase;
void PrintTo(const TSetupErrorCase& ACase, std::ostream* AOut);
struct TSetupErrorCase {
    const char* Name;
    // Changes the host or the System component before the window is shown.
    std::function<void(WindowTest&, TClinicHostState&, TFakeSystemComponent&)> Arrange;
    // The key list passed to the window.
    const char* SVAI01;
    std::string Message;
    bool AnyStatement; // whether any statement ran before the error
    // The payment-set step had already run (its buttons stay as it set them).
    bool ButtonsSet = false;
};

class SetupErrorTest : public WindowTest, public ::testing::WithParamInterface<TSetupErrorCase> {};

// The user must see the message, confirm it and then close the window. Two windows in total means
// the message box was the only other window.
TEST_P(SetupErrorTest, ErrorShownButtonsStayDisabledClosingGivesCancel) {
    const TSetupErrorCase& c = GetParam();
    c.Arrange(*this, Host.State, *System);
    auto form = ShowAndClose({Step::ExpectText(c.Message), Step::Press("OK"), Step::Close()}, c.SVAI01);
    EXPECT_EQ(Result, mrCancel);
    EXPECT_EQ(Enabled(*form).size(), c.ButtonsSet ? 5u : 0u);
    // Nothing is due, so no path can take money.
    EXPECT_EQ(form->FTotalMoney, 0);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
    ASSERT_EQ(User.Windows().size(), 2u);
    EXPECT_EQ(User.Windows()[1].ClassName, "TMessageForm");
    EXPECT_EQ(User.Windows()[1].Text, c.Message);
    EXPECT_EQ(!Host.State.Statements.empty(), c.AnyStatement);
    // The fee statement never ran.
    for (const std::string& s : Host.State.Statements)
        EXPECT_EQ(s.find("FROM VAI"), std::string::npos);
}

// A missing program id, a SQL text of only blanks or a failure answer from the System component
// all give the same script message. A missing System component gives the host's message. A missing
// fee SQL fails after the payment set step has run. Keys holding SQL or a tab are rejected before
// any statement runs.
const TSetupErrorCase SetupErrorCases[] = {
    {"NoPaymentSetScript",
     [](WindowTest&, TClinicHostState& h, TFakeSystemComponent&) { h.ProgramIDs.clear(); }, "101,102",
     MissingScriptError, false},
    {"EmptyPaymentSetScript",
     [](WindowTest&, TClinicHostState&, TFakeSystemComponent& s) { s.Reply = "$SQL=" + Hex("  \t "); },
     "101,102", MissingScriptError, false},
    {"SystemComponentAnswersFailure",
     [](WindowTest&, TClinicHostState&, TFakeSystemComponent& s) { s.Result = 0; }, "101,102",
     MissingScriptError, false},
    {"SystemComponentMissing",
     [](WindowTest&, TClinicHostState& h, TFakeSystemComponent&) { h.Components.clear(); }, "101,102",
     "未注册的组件", false},
    // The SQL library answers its message in place of a missing text.
    {"FeeSQLMissing", [](WindowTest&, TClinicHostState& h, TFakeSystemComponent&) { h.Scripts.erase(7521); },
     "101,102", "SQL语句7521不存在", true, true},
    {"InjectedKeys", [](WindowTest&, TClinicHostState&, TFakeSystemComponent&) {}, "101);DELETE FROM VAI;--",
     "费用单据号无效：101);DELETE FROM VAI;--", false},
    {"KeysWithTab", [](WindowTest&, TClinicHostState&, TFakeSystemComponent&) {}, "101,\t102",
     "费用单据号无效：101,\t102", false},
};

INSTANTIATE_TEST_SUITE_P(Errors, SetupErrorTest, ::testing::ValuesIn(SetupErrorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, InjectedKeysRunNothingAtAll) {
    // "1 or 1=1" is rejected before the script lookup. OK dismisses the key error message.
    auto form = ShowAndClose({Step::Press("OK"), Step::Close()}, "1 or 1=1");
    EXPECT_TRUE(Host.State.Statements.empty());
    EXPECT_TRUE(System->Requests.empty()); // not even the script lookup
}

// An empty key list opens the window with nothing to settle: no message, no fee
// statement, the payment set applied as usual. A list with blanks reaches the fee SQL as
// the plain list of ids.
TEST_F(WindowTest, KeyListsReachTheFeeSQLOnlyAsPlainIds) {
    // Blanks around ids and a trailing comma are removed before the keys reach the SQL. A list
    // that is empty or only blanks runs no fee statement.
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
        // Statements are cleared per case, while User.Windows keeps growing, so one window per
        // case (the form only) means no message box appeared.
        Host.State.Statements.clear();
        auto form = ShowAndClose({Step::Close()}, c.Keys);
        EXPECT_EQ(Result, mrCancel);
        EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
        EXPECT_EQ(Enabled(*form).size(), 5u);
        std::vector<std::string> fees;
        for (const std::string& s : Host.State.Statements)
            if (s.find("FROM VAI") != std::string::npos) fees.push_back(s);
        if (c.FeeStatement) {
            EXPECT_EQ(fees, (std::vector<std::string>{Format(FeeSQL, {1, std::string(c.FeeStatement)})}));
        } else {
            EXPECT_TRUE(fees.empty());
            EXPECT_EQ(form->FTotalMoney, 0);
        }
    }
    EXPECT_EQ(User.Windows().size(), std::size(cases)) << "a message box was shown";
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

// Insurers are ordered by ROWNR. A patient insurer overrides that order. The preselected insurer's
// default category "14" is selected with it.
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
    auto form = ShowAndClose();
    // The selected insurer is compared by its id.
    EXPECT_EQ(Selected(form->imgbox_iaa), c.SelectedInsurer);
    // FIAA01 keeps the patient's insurer from the fees, 0 when none, whatever is selected.
    EXPECT_EQ(form->FIAA01, c.PatientInsurer);
    EXPECT_EQ(form->imgbox_iaa->count(), static_cast<int>(c.Insurers.Rows.size()));
    EXPECT_EQ(Selected(form->imgbox_iai), c.SelectedCategory);
    const bool categoriesLoaded =
        std::any_of(Host.State.Statements.begin(), Host.State.Statements.end(),
                    [](const std::string& s) { return s.find("FROM IAI") != std::string::npos; });
    // Categories are loaded only when an insurer ends up selected. When they are, their statement
    // is the last one of the set-up.
    EXPECT_EQ(categoriesLoaded, !c.SelectedInsurer.empty());
    if (categoriesLoaded) {
        EXPECT_EQ(Host.State.Statements.back(), Format(CategorySQL, {1, std::stoi(c.SelectedInsurer)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Insurers, InsurerTest, ::testing::ValuesIn(InsurerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, CategoriesWithoutDefaultSelectTheFirst) {
    // Insurer 10 is preselected by ROWNR. Its categories are replaced with two that have no
    // default, so the first one, "21", is selected.
    SetCategories(10, CategoryRows({{"21", "门诊统筹", 0}, {"22", "门诊特殊病", 0}}));
    auto form = ShowAndClose();
    EXPECT_EQ(Selected(form->imgbox_iai), "21");
    EXPECT_EQ(form->imgbox_iai->currentText().toStdString(), "门诊统筹");
}

TEST_F(WindowTest, ChoosingAnotherInsurerLoadsItsCategories) {
    SetCategories(30, CategoryRows({{"31", "职工门诊", 0}, {"32", "职工慢病", 1}}));
    // Choosing insurer 30 by its text loads that insurer's categories, and its default "32" is
    // selected.
    auto form = ShowAndClose({Step::Choose("imgbox_iaa", "城镇职工"), Step::Close()});
    EXPECT_EQ(Selected(form->imgbox_iaa), "30");
    EXPECT_EQ(Selected(form->imgbox_iai), "32");
    EXPECT_EQ(form->imgbox_iai->count(), 2);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

// ---------------------------------------------------------------------------------------
// Results of Execute

TEST_F(WindowTest, ExecuteClosedByTheUserGivesCancel) {
    // The user first checks the window's class and caption, then closes it. Execute reports that
    // close as mrCancel.
    User.AddSteps({Step::ExpectClass("TFrmClinicRateVAK"), Step::ExpectCaption("诊间结算"), Step::Close()});
    EXPECT_EQ(TFrmClinicRateVAK::Execute(1, CommandNo, Keys), mrCancel);
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

TEST_F(WindowTest, DisabledButtonDoesNothing) {
    // Only fid 4 has a row, and it is disabled, so every button is disabled.
    SetPaySet({{4, 0}});
    User.AddSteps({Step::Press("btn_WeChat"), Step::Close()});
    EXPECT_EQ(TFrmClinicRateVAK::Execute(1, CommandNo, Keys), mrCancel);
    // The scripted user records pressing a disabled button as its single failure.
    ASSERT_EQ(User.Failures().size(), 1u);
    EXPECT_NE(User.Failures()[0].find("disabled"), std::string::npos);
    EXPECT_EQ(User.Windows().size(), 1u); // no message, no other window
}

// ---------------------------------------------------------------------------------------
// The payment path frame

struct TFrameRun {
    // What the hooks recorded during one run of a payment path.
    int DeviceCalls = 0;
    std::vector<int> PayKindsAsked;
    std::vector<std::pair<int, int>> Receipts;
    std::vector<std::string> ClinicLog;
};

class FrameTest : public WindowTest {
protected:
    // The form is never shown; RunPaymentPath is called on it directly. The hooks record the pay
    // kinds asked, return VAK01 as the settlement id, and record receipts and log lines. 0.01 is a
    // total that is still due. The WeChat path gets its messages replaced with short texts.
    void SetUp() override {
        WindowTest::SetUp();
        ClinicPayServices.GetPayMethod = [this](TFrmClinicRateVAK&, int32_t kind) {
            Run.PayKindsAsked.push_back(kind);
            return PayMethod;
        };
        ClinicPayServices.SettleLocal = [this](TFrmClinicRateVAK&, int32_t, int32_t, const std::string&) { return VAK01; };
        ClinicPayServices.PrintSettlementReceipt = [this](TFrmClinicRateVAK&, int32_t kind, int32_t vak01) {
            Run.Receipts.push_back({kind, vak01});
        };
        ClinicPayServices.WriteClinicLog = [this](const std::string& line) { Run.ClinicLog.push_back(line); };
        Form.FTotalMoney = 0.01;
        Path = WeChatPath();
        Path.NotSettled = "支付成功，结算失败";
        Path.Success = "结算成功";
        Path.Failure = "支付失败";
    }
    // The hooks capture this fixture, so they are cleared before it is destroyed.
    void TearDown() override { ClinicPayServices = {}; }

    // A fake device step that counts its calls and returns AOk.
    std::function<bool()> Device(bool AOk) {
        return [this, AOk] {
            ++Run.DeviceCalls;
            return AOk;
        };
    }

    TFrmClinicRateVAK Form;
    TPayPath Path;
    std::string PayMethod = "微信支付";
    // The settlement id SettleLocal returns. 0 stands for a settlement that produced no id.
    int32_t VAK01 = 15;
    TFrameRun Run;
};

struct TFrameCase;
void PrintTo(const TFrameCase& ACase, std::ostream* AOut);
struct TFrameCase {
    const char* Name;
    bool DeviceOk;
    int32_t VAK01;
    const char* Message;
    int Result;
    bool Receipt;
};

// Device ok with id 15 gives success, mrOk and a receipt. Device ok with id 0 gives the
// not-settled message and mrNo. A device failure gives the failure message and mrNo, with no
// settlement log line.
const TFrameCase FrameCases[] = {
    {"Settled", true, 15, "结算成功", mrOk, true},
    {"PaidNotSettled", true, 0, "支付成功，结算失败", mrNo, false},
    {"DeviceFailed", false, 15, "支付失败", mrNo, false},
};

class FrameCaseTest : public FrameTest, public ::testing::WithParamInterface<TFrameCase> {};

TEST_P(FrameCaseTest, EndsWithMessageAndResult) {
    const TFrameCase& c = GetParam();
    VAK01 = c.VAK01;
    User.AddSteps({Step::ExpectText(c.Message), Step::Press("OK")});
    Form.RunPaymentPath(Form.btn_WeChat, Path, Device(c.DeviceOk));
    EXPECT_EQ(Form.result(), c.Result);
    // The button is disabled after the path in every case.
    EXPECT_FALSE(Form.btn_WeChat->isEnabled());
    EXPECT_EQ(Form.FPayMethodName, "微信支付");
    EXPECT_EQ(Run.PayKindsAsked, std::vector<int>{PayKindWeChat});
    EXPECT_EQ(Run.DeviceCalls, 1);
    // The settlement log line is written only once the device has succeeded, and it carries the
    // returned id, even when that id is 0.
    EXPECT_EQ(Run.ClinicLog, c.DeviceOk
                                 ? std::vector<std::string>{"诊间微信扫码支付本地his结算返回vak01值==" +
                                                            std::to_string(c.VAK01)}
                                 : std::vector<std::string>{});
    EXPECT_EQ(Run.Receipts.size(), c.Receipt ? 1u : 0u);
    // The receipt is printed with the pay kind and the settlement id.
    if (c.Receipt) { EXPECT_EQ(Run.Receipts[0], std::make_pair(int(PayKindWeChat), int(c.VAK01))); }
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

INSTANTIATE_TEST_SUITE_P(Frame, FrameCaseTest, ::testing::ValuesIn(FrameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FrameTest, NothingDueAtOneMillionthOfAYuan) {
    // 0.000001 rounds to 0 in the currency scale (see the Money test), so nothing is due.
    Form.FTotalMoney = 0.000001;
    try {
        Form.RunPaymentPath(Form.btn_WeChat, Path, Device(true));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "没有需要结账的费用，请返回。");
    }
    // The button is disabled even though the path raised before asking for the pay kind or calling
    // the device.
    EXPECT_FALSE(Form.btn_WeChat->isEnabled());
    EXPECT_EQ(Run.DeviceCalls, 0);
    EXPECT_TRUE(Run.PayKindsAsked.empty());
    // Pressed again: the button is disabled now, nothing happens.
    Form.FTotalMoney = 10;
    // The second call returns quietly because the button is now disabled, even with 10 due.
    EXPECT_NO_THROW(Form.RunPaymentPath(Form.btn_WeChat, Path, Device(true)));
    EXPECT_EQ(Run.DeviceCalls, 0);
}

TEST_F(FrameTest, MissingPayMethodRaisesThePathsMessage) {
    const std::pair<TPayPath, QPushButton*> paths[] = {{MemberCardPath(), Form.btn_VBUPay},
                                                       {InsurancePath(), Form.btn_ybkard},
                                                       {BankPOSPath(), Form.btn_posKard},
                                                       {WeChatPath(), Form.btn_WeChat},
                                                       {AlipayPath(), Form.btn_alipay}};
    // A pay method of only blanks counts as missing.
    PayMethod = "  ";
    for (const auto& [path, button] : paths) {
        SCOPED_TRACE(path.ConfigMessage);
        try {
            Form.RunPaymentPath(button, path, Device(true));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), path.ConfigMessage);
        }
        EXPECT_FALSE(button->isEnabled());
    }
    // The pay kinds are asked in the order of the paths above, so the member card path asks kind
    // 5, insurance 1, POS 2, WeChat 3 and Alipay 4.
    EXPECT_EQ(Run.PayKindsAsked, (std::vector<int>{5, 1, 2, 3, 4}));
    EXPECT_EQ(Run.DeviceCalls, 0);
    // No path reached a result, so the form's result stays 0.
    EXPECT_EQ(Form.result(), 0);
}

// After the money was taken, an error never leaves the payment unaccounted for: an error
// of the settlement ends as paid but not settled (message, clinic log, 7); an error of the
// receipts leaves the recorded settlement standing (clinic log, success, 1).
TEST_F(FrameTest, ErrorsAfterPaymentEndWithAResult) {
    struct {
        const char* Name;
        bool SettleRaises;
        const char* Message;
        int Result;
        std::vector<std::string> ClinicLog;
    } const cases[] = {
        {"SettlementRaises", true, "支付成功，结算失败", mrNo,
         {"诊间微信扫码支付本地his结算返回vak01值==0", "支付成功，结算失败==数据库连接中断"}},
        {"ReceiptRaises", false, "结算成功", mrOk,
         {"诊间微信扫码支付本地his结算返回vak01值==15", "诊间结算打印小票错误==打印机缺纸"}},
    };
    // SettleRaises never reaches the receipt. ReceiptRaises settles with id 15, and the receipt
    // hook, which always throws, only adds a log line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts with an empty run record and a fresh form.
        Run = {};
        TFrmClinicRateVAK form;
        form.FTotalMoney = 0.01;
        // Captures c by reference, which holds because the form runs inside this iteration.
        ClinicPayServices.SettleLocal = [&](TFrmClinicRateVAK&, int32_t, int32_t, const std::string&) -> int32_t {
            if (c.SettleRaises) throw Exception("数据库连接中断");
            return VAK01;
        };
        ClinicPayServices.PrintSettlementReceipt = [](TFrmClinicRateVAK&, int32_t, int32_t) {
            throw Exception("打印机缺纸");
        };
        User.AddSteps({Step::ExpectText(c.Message), Step::Press("OK")});
        EXPECT_NO_THROW(form.RunPaymentPath(form.btn_WeChat, Path, Device(true)));
        EXPECT_EQ(form.result(), c.Result);
        EXPECT_EQ(Run.ClinicLog, c.ClinicLog);
    }
    EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
}

TEST_F(FrameTest, DisabledButtonRunsNothing) {
    Form.btn_alipay->setEnabled(false);
    Form.RunPaymentPath(Form.btn_alipay, AlipayPath(), Device(true));
    EXPECT_TRUE(Run.PayKindsAsked.empty());
    EXPECT_EQ(Run.DeviceCalls, 0);
    EXPECT_EQ(Form.result(), 0);
}

// ---------------------------------------------------------------------------------------
// Bill number, scan-pay replies, amounts

TEST(BillNo, VisitIdAndLocalTime) {
    // The bill number is "No", then the visit id, then the local time as yyyyMMddHHmmss.
    // Milliseconds are dropped, as the 999 case shows.
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(123456, EncodeDateTime(2016, 11, 9, 14, 30, 15, 0)),
              "No12345620161109143015");
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7, EncodeDateTime(2017, 3, 1, 8, 5, 9, 0)), "No720170301080509");
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7, EncodeDateTime(2017, 3, 1, 8, 5, 9, 999)),
              "No720170301080509");
    // Without a time the current time is used, so only the length can be checked: "No7" plus 14
    // digits.
    EXPECT_EQ(TFrmClinicRateVAK::MakeBillNo(7).size(), std::string("No7").size() + 14);
}

TEST(ReplyValue, FirstLineOfTheKeyInAnyCaseAndLogged) {
    // The host is created so that LogOf can collect the entries each read writes.
    TClinicTestHost host;
    // Lines are split on both CRLF and LF. Keys are compared ignoring case, and the first matching
    // line wins, so orderNo beats ORDERNO=second. The value is everything after the first '=', so
    // memo gives "a=b". A missing key gives an empty text.
    const WideString reply("RESULT=0\r\norderNo=WX2016\nORDERNO=second\r\nmemo=a=b");
    const struct {
        const char* Key;
        const char* Value;
    } cases[] = {{"ORDERNO", "WX2016"}, {"memo", "a=b"}, {"missing", ""}, {"result", "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(TFrmClinicRateVAK::ReadReplyValue(reply, c.Key), c.Value) << c.Key;
    const auto log = host.LogOf("诊间支付");
    // Each read writes one entry, whatever the key, with the same detail prefix followed by the
    // value. Entry 2 belongs to the missing key, so its value is empty.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (TLogEntry{0, "诊间支付", "0", "支付宝或微信返回支付单号：WX2016"}));
    EXPECT_EQ(log[2].Detail, "支付宝或微信返回支付单号：");
}

TEST(Money, CurrencyAndText) {
    // MoneyToCurrency scales by 10000 and rounds: 1.23456 gives 12346, 0.000001 gives 0, and
    // 0.1+0.2 gives exactly 3000. MoneyText prints that scaled value with at most four decimals
    // and no trailing zeros.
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

// Prints only the case name, which keeps gtest's output for a failing parameter readable.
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
