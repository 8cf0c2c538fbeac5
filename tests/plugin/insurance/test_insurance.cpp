// The insurance units: the adapter against the stand-in host's "Qv.Insurance" (results, its
// two host log entries, ErrorText, the component obtained per call), the log writer's
// folder, and the self-pay method chooser as the patient's clerk uses it.
#include "ConnectedQvApp.h"
#include "QvHostInsurance.h"
#include "QvHostSim.h"
#include "QvScriptedUser.h"
#include "RateVAK_YB.h"
#include "uIApplication.h"
#include "uQVSI_Adapter.h"
#include "uQVSI_Utils.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using Step = TScriptStep;

// Two items, 1023 with VAI23 30 and 1024 with VAI23 50. The answer test configures shares only for
// 1023. Item 1024 then comes back with IAS45 equal to its VAI23 (50) and IAS46 0.
const std::string Request = "<Root><CheckoutInfo><Ie RecordID=\"1\"/><VAIList>"
                            "<VAI01 VAI23=\"30\">1023</VAI01><VAI01 VAI23=\"50\">1024</VAI01>"
                            "</VAIList></CheckoutInfo></Root>";
// The first host log entry's detail for every call.
const std::string Entered = "进入医保处方审核命令接口调用过程中[TQVSIAdapter.Execute]";
// The second entry's detail is this text with ErrorText appended.
const std::string Returned = "进入医保处方审核命令接口返回信息";

// The journal and the record are shared with the component, so the test can read the requests it
// received after the adapter has let it go.
class AdapterTest : public TQvAppHostTest {
protected:
    // Replaces any earlier component under the same name, which gives each looped case its own
    // settings.
    void AddInsurance(TQvInsuranceSettings ASettings) {
        Host.State().LibraryComponents["Qv.Insurance"] =
            NewInsuranceComponent(std::move(ASettings), Journal, Record);
    }
    // Keeps only the adapter's entries from the host log.
    std::vector<THostLogEntry> InsuranceLog() {
        std::vector<THostLogEntry> r;
        for (const THostLogEntry& e : Host.State().Log)
            if (e.Source == InsuranceLogSource) r.push_back(e);
        return r;
    }

    std::shared_ptr<TQvComponentJournal> Journal = std::make_shared<TQvComponentJournal>();
    std::shared_ptr<TQvInsuranceRecord> Record = std::make_shared<TQvInsuranceRecord>();
    TQVSIAdapter Adapter;
};

struct TAdapterCase {
    const char* Name;
    // An unset Reply adds no entry to Replies, so the component's computed answer is used.
    std::optional<TInsuranceReply> Reply; // unset: the component's computed answer
    int32_t Result;
    std::string ErrorText;
    bool AnswerHasPayInfo;
};

// One command per case: result, ErrorText, and the second log entry repeating ErrorText.
const TAdapterCase AdapterCases[] = {
    {.Name = "Done", .Reply = {}, .Result = 1, .ErrorText = "", .AnswerHasPayInfo = true},
    {.Name = "FailedWithText",
     .Reply = TInsuranceReply{.Result = 3, .Message = "医保卡已挂失"},
     .Result = 3,
     .ErrorText = "医保卡已挂失",
     .AnswerHasPayInfo = false},
    // Result 3 with an empty text leaves ErrorText as the component gave it.
    {.Name = "FailedWithoutText",
     .Reply = TInsuranceReply{.Result = 3},
     .Result = 3,
     .ErrorText = "",
     .AnswerHasPayInfo = false},
    // Any other result: ErrorText keeps only the host's message given with the component.
    {.Name = "OtherResult",
     .Reply = TInsuranceReply{.Result = 2, .Message = "不会读取"},
     .Result = 2,
     .ErrorText = "",
     .AnswerHasPayInfo = false},
};

// The log is cleared and the component replaced for each case. ErrorText is preset so that each
// expected value proves the call overwrote it. The settle command logs under title "100110" twice.
TEST_F(AdapterTest, ResultsErrorTextAndBothLogEntries) {
    for (const TAdapterCase& c : AdapterCases) {
        SCOPED_TRACE(c.Name);
        Host.State().Log.clear();
        TQvInsuranceSettings settings;
        if (c.Reply) settings.Replies.push_back(*c.Reply);
        AddInsurance(settings);
        // A stale text that every case must replace.
        Adapter.ErrorText = "上一次的错误";
        std::string xml = Request;
        EXPECT_EQ(Adapter.Execute(QvInsuranceSettleClinic, 3, xml), c.Result);
        EXPECT_EQ(Adapter.ErrorText, c.ErrorText);
        EXPECT_EQ(xml.find("<PayInfo>") != std::string::npos, c.AnswerHasPayInfo) << xml;
        const auto log = InsuranceLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].Level, 0);
        EXPECT_EQ(log[0].Title, "100110");
        EXPECT_EQ(log[0].Detail, Entered);
        EXPECT_EQ(log[1].Title, "100110");
        EXPECT_EQ(log[1].Detail, Returned + c.ErrorText);
        // The insurer went to the component as the command's parameter.
        ASSERT_FALSE(Journal->Requests.empty());
        // The insurer number passed to Execute reaches the component as its parameter.
        EXPECT_EQ(Journal->Requests.back().Param, 3);
    }
}

// The answer is the request with a PayInfo element put first under Root. Item 1023 takes the
// configured 20/5, and 1024 falls back to 50/0.
TEST_F(AdapterTest, TheComponentsAnswerReplacesTheRequest) {
    TQvInsuranceSettings settings;
    settings.Shares[1023] = {.IAS45 = "20", .IAS46 = "5"};
    AddInsurance(settings);
    std::string xml = Request;
    ASSERT_EQ(Adapter.Execute(QvInsuranceSettle2, 1, xml), 1);
    EXPECT_EQ(xml, "<Root><PayInfo><Ie IAS01=\"90001\" VAI01=\"1023\" IAS45=\"20\" IAS46=\"5\"/>"
                   "<Ie IAS01=\"90002\" VAI01=\"1024\" IAS45=\"50\" IAS46=\"0\"/></PayInfo>"
                   "<CheckoutInfo><Ie RecordID=\"1\"/><VAIList><VAI01 VAI23=\"30\">1023</VAI01>"
                   "<VAI01 VAI23=\"50\">1024</VAI01></VAIList></CheckoutInfo></Root>");
}

// The component's failure escapes Execute as an Exception carrying its text. Only the first log
// entry was written.
TEST_F(AdapterTest, ARaisingComponentLeavesAfterTheFirstLogEntry) {
    TQvInsuranceSettings settings;
    settings.Replies.push_back({.Fail = "医保中心连接超时"});
    AddInsurance(settings);
    std::string xml = Request;
    try {
        Adapter.Execute(QvInsuranceSettleClinic, 1, xml);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "医保中心连接超时");
    }
    const auto log = InsuranceLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Detail, Entered);
}

// Without the component, Execute throws after the first entry, which carries the cancel command's
// title. No request is sent and the XML is left as given.
TEST_F(AdapterTest, NoComponentRaisesAfterTheFirstLogEntryOnly) {
    std::string xml = Request;
    try {
        Adapter.Execute(QvInsuranceCancelClinic, 1, xml);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "启动组件Qv.Insurance失败！");
    }
    const auto log = InsuranceLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Title, "100111");
    EXPECT_EQ(log[0].Detail, Entered);
    EXPECT_TRUE(Journal->Requests.empty());
    EXPECT_EQ(xml, Request);
    // The host's message for the missing component is what ErrorText holds.
    EXPECT_EQ(Adapter.ErrorText, "组件Qv.Insurance不存在");
}

// The component is obtained for each command and let go at its end: the host's object is
// held by nobody but the host afterwards.
TEST_F(AdapterTest, TheComponentIsReleasedAfterEachCall) {
    AddInsurance({});
    const ComPtr<IQVExtention>& held = Host.State().LibraryComponents["Qv.Insurance"];
    held->AddRef();
    const uint32_t before = held->Release();
    std::string xml = Request;
    Adapter.Execute(QvInsuranceSettleClinic, 1, xml);
    held->AddRef();
    EXPECT_EQ(held->Release(), before);
    std::string bad = "not xml";
    EXPECT_EQ(Adapter.Execute(QvInsuranceSettleClinic, 1, bad), 3);
    held->AddRef();
    EXPECT_EQ(held->Release(), before);
}

// ---------------------------------------------------------------------------------------

TEST(LogWriter, MakesTheFolderBesideTheExecutableWithItsParents) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "qv-silog-test";
    std::filesystem::remove_all(base);
    const TLogWriter writer(base / "a" / "b", "/opt/qv/Plugin.QVClinicalPaymentCmd.so");
    EXPECT_TRUE(writer.FolderReady());
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b" / "SIlog"));
    EXPECT_EQ(writer.ModuleFileName(), "/opt/qv/Plugin.QVClinicalPaymentCmd.so");
    // A second load finds the folder there and changes nothing.
    const TLogWriter again(base / "a" / "b", "m.so");
    EXPECT_TRUE(again.FolderReady());
    std::filesystem::remove_all(base);
}

// A regular file where the folder should be makes creation fail. The writer reports it through
// FolderReady instead of throwing.
TEST(LogWriter, AFolderThatCannotBeMadeDoesNotStopTheLoad) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "qv-silog-file";
    std::filesystem::remove_all(base);
    { std::ofstream(base) << "a file where the folder would go"; }
    const TLogWriter writer(base, "m.so");
    EXPECT_FALSE(writer.FolderReady());
    std::filesystem::remove_all(base);
}

// With no arguments, the folder is SIlog beside the running executable and is created. A module
// file name is still found.
TEST(LogWriter, DefaultsToTheRunningProgramsFolder) {
    const TLogWriter writer;
    EXPECT_EQ(writer.LogFolder(), HostExecutableFolder() / "SIlog");
    EXPECT_TRUE(std::filesystem::is_directory(writer.LogFolder()));
    EXPECT_FALSE(writer.ModuleFileName().empty());
}

// ---------------------------------------------------------------------------------------

// The next widget of the focus chain that Tab stops at.
QWidget* NextTabStop(QWidget* AWidget) {
    // Walks the focus chain and stops back at the start, so a widget with no other tab stop
    // returns itself.
    QWidget* w = AWidget->nextInFocusChain();
    while (w != AWidget && !(w->focusPolicy() & Qt::TabFocus))
        w = w->nextInFocusChain();
    return w;
}

class ChooserTest : public ::testing::Test {
protected:
    TScriptedUser User;
};

struct TChooserCase {
    const char* Name;
    TScriptStep Action;
    int Result;
    int32_t PayKind;
};

// Each button sets its own pay kind and gives 1. Closing or Escape gives 2 and sets the kind to 0,
// overwriting the -1 the test presets.
const TChooserCase ChooserCases[] = {
    // The top button is the member card's.
    {.Name = "TopButtonMemberCard", .Action = Step::Press("btn_ybkard"), .Result = 1, .PayKind = 5},
    {.Name = "BankPOS", .Action = Step::Press("btn_posKard"), .Result = 1, .PayKind = 2},
    {.Name = "WeChat", .Action = Step::Press("btn_WeChat"), .Result = 1, .PayKind = 3},
    {.Name = "Alipay", .Action = Step::Press("btn_alipay"), .Result = 1, .PayKind = 4},
    {.Name = "ClosedFromTitleBar", .Action = Step::Close(), .Result = 2, .PayKind = 0},
    {.Name = "Escape", .Action = Step::Escape(), .Result = 2, .PayKind = 0},
};

TEST_F(ChooserTest, EachButtonGivesItsPayKindClosingGivesNone) {
    for (const TChooserCase& c : ChooserCases) {
        SCOPED_TRACE(c.Name);
        // Clears the scripted user's record so Windows and Failures describe only this case.
        User.ClearRecord();
        // The caption is built from the amount text passed to ChooseSelfPayMethod.
        User.AddSteps({Step::ExpectClass("TFrmRateVak_YB"), Step::ExpectCaption("自付金额:12.5"), c.Action});
        int32_t kind = -1;
        EXPECT_EQ(ChooseSelfPayMethod("12.5", kind), c.Result);
        EXPECT_EQ(kind, c.PayKind);
        EXPECT_TRUE(User.Failures().empty()) << ::testing::PrintToString(User.Failures());
        ASSERT_EQ(User.Windows().size(), 1u);
        EXPECT_TRUE(User.Windows()[0].Closed);
    }
}

// The layout as the form resource gives it, saved as a picture while the dialog runs.
TEST_F(ChooserTest, LayoutCaptionsAndScreenshot) {
    // The old picture is removed first, so the final exists check proves this run saved it.
    const QString file = QDir(QV_INSURANCE_SHOT_DIR).filePath("RateVAK_YB.png");
    QFile::remove(file);
    struct TButton {
        const char* Name;
        int Top;
        const char* Caption;
    };
    const TButton buttons[] = {{"btn_ybkard", 19, "会员卡支付结算"},
                               {"btn_posKard", 92, "刷银行POS结算"},
                               {"btn_WeChat", 165, "微信支付结算"},
                               {"btn_alipay", 236, "支付宝支付结算"}};
    // Runs while the dialog is shown and before the scripted press, so the geometry, fonts and tab
    // order are those of the live window.
    User.OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow&) {
        auto* form = qobject_cast<TFrmRateVak_YB*>(AWindow);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle().toStdString(), "自付金额:30");
        EXPECT_EQ(form->size(), QSize(319, 320));
        EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(form->font().pixelSize(), 11);
        for (const TButton& b : buttons) {
            auto* button = form->findChild<QPushButton*>(QString::fromLatin1(b.Name));
            ASSERT_NE(button, nullptr) << b.Name;
            EXPECT_EQ(button->geometry(), QRect(28, b.Top, 248, 55)) << b.Name;
            EXPECT_EQ(button->text().toStdString(), b.Caption);
            EXPECT_TRUE(button->font().bold());
            EXPECT_EQ(button->font().pixelSize(), 27);
            EXPECT_FALSE(button->icon().isNull());
        }
        // Tab order: POS, WeChat, Alipay, member card.
        EXPECT_EQ(NextTabStop(form->btn_posKard), form->btn_WeChat);
        EXPECT_EQ(NextTabStop(form->btn_WeChat), form->btn_alipay);
        EXPECT_EQ(NextTabStop(form->btn_alipay), form->btn_ybkard);
        EXPECT_TRUE(form->grab().save(file));
    };
    User.AddSteps({Step::Press("btn_WeChat")});
    int32_t kind = 0;
    // Pressing the WeChat button gives 1 and kind 3.
    EXPECT_EQ(ChooseSelfPayMethod("30", kind), 1);
    EXPECT_EQ(kind, 3);
    EXPECT_TRUE(QFile::exists(file));
}

} // namespace
