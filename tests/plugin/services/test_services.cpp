// The print package, the report query through the host's system component and the
// drop-down filling, against the stand-in host's components.
#include "TestHost.h"
#include "uCoreDlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

namespace {

// Registered as SQL number 1485 in SetUp; the report-list test answers the statement made by
// putting the quoted report code into %s, so the package's statement must match this text exactly.
const std::string ReportSQL = "SELECT Name, id, xDefault FROM Reports WHERE Code=%s";

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The SQL text is registered before the components are added, so it is already there when
        // any component is used.
        Host.State().Sql.SetSql(1485, ReportSQL);
        Host.AddPrint();
        Host.AddSystem();
    }

    // The requests "Qv.Print" received of one operation, and their texts.
    std::vector<TComponentRequest> PrintRequests(const std::string& AOperation) const {
        // Keeps only the journal entries addressed to "Qv.Print" with this operation, in the order
        // they were received.
        return RequestsOf(*Host.Journal, "Qv.Print", AOperation);
    }
    // Collects the Request text of every "Command" sent to the print component, in journal order.
    // The tests compare this list with ".CheckUser" and "SetVars ..." texts.
    std::vector<std::string> PrintCommands() const {
        std::vector<std::string> texts;
        for (const TComponentRequest& r : PrintRequests("Command"))
            texts.push_back(r.Request);
        return texts;
    }

    // Host is declared before Package, so Package is destroyed first and never outlives the host
    // it talks to.
    TTestHost Host;
    TPrintPackage Package;
};

// ---------------------------------------------------------------------------------------
// Connecting

TEST_F(ServicesTest, PrepareConnectsOnceThenResets) {
    // Preparing twice must give one CreateObject, sent with flags 1, and one Reset per Prepare
    // call. The second call reuses the object the first one made.
    EXPECT_TRUE(Package.Prepare(false));
    EXPECT_TRUE(Package.Prepare(false));
    const auto created = PrintRequests("CreateObject");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].Command, 1); // the flags
    EXPECT_EQ(PrintRequests("Reset").size(), 2u);
    EXPECT_NE(Package.PrintIntf2(), nullptr);
    EXPECT_TRUE(Host.State().MessageBoxes.empty());
}

TEST_F(ServicesTest, PrepareChecksTheUserWhenAsked) {
    // Only an answer of 1 passes the user check; both 0 and 2 make Prepare(true) return false.
    // Each round adds the print component again with new settings and uses a fresh package.
    for (int answer : {1, 0, 2}) {
        TQvPrintSettings print;
        print.CheckUser = answer;
        Host.AddPrint(print);
        TPrintPackage package;
        EXPECT_EQ(package.Prepare(true), answer == 1) << answer;
    }
    // One ".CheckUser" command per Prepare(true), three rounds in all, whatever the answer was.
    EXPECT_EQ(PrintCommands(), (std::vector<std::string>{".CheckUser", ".CheckUser", ".CheckUser"}));
}

TEST_F(ServicesTest, MissingPrintComponentIsAHostMessageNotAnError) {
    // There are two ways to fail. An unregistered component gives a host message with a second
    // line naming the missing component. A registered component that hands out no object gives
    // only the first line.
    struct {
        const char* Name;
        bool Registered;
        bool GivesObject;
        std::string Message;
    } const cases[] = {
        {"NoComponent", false, true, "打印接口Qv.Print访问失败.\r\n组件Qv.Print不存在"},
        {"NoObject", true, false, "打印接口Qv.Print访问失败."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The host stays up across cases, so the message boxes of the previous case are cleared
        // first.
        Host.State().MessageBoxes.clear();
        TQvPrintSettings print;
        print.NoObject = !c.GivesObject;
        if (c.Registered)
            Host.AddPrint(print);
        else
            Host.State().LibraryComponents.erase("Qv.Print");
        TPrintPackage package;
        bool prepared = true;
        // Prepare must report the failure through the return value and a host message box, not by
        // throwing.
        EXPECT_NO_THROW(prepared = package.Prepare(true));
        EXPECT_FALSE(prepared);
        EXPECT_EQ(Host.HostMessages(), std::vector<std::string>{c.Message});
        // Printing without a component says so instead of failing silently.
        EXPECT_THROW(package.Print(1, false, false), Exception);
        // Registers the default print component again so the next case starts from a registered
        // one.
        Host.AddPrint();
    }
}

// ---------------------------------------------------------------------------------------
// Report list

TEST_F(ServicesTest, ReportListDefaults) {
    // Each row is (name, id, xDefault). When several rows are flagged as default, the later one
    // wins: 11 and 13 are both flagged, so 13 is chosen. No rows, or no flagged row, leaves the id
    // at 0.
    struct {
        const char* Name;
        std::vector<std::tuple<std::string, int, int>> Rows;
        int Default;
    } const cases[] = {
        {"NoDefault", {{"收费单", 11, 0}, {"发票", 12, 0}}, 0},
        {"LaterDefaultWins", {{"收费单", 11, 1}, {"发票", 12, 0}, {"清单", 13, 1}}, 13},
        {"Empty", {}, 0},
    };
    // The apostrophe in the code checks the quoting: QuotedStr doubles it, giving
    // 'QV.Clinical.YS''01'.
    const std::string code = "QV.Clinical.YS'01";
    const std::string sql = Format(ReportSQL, {QuotedStr(code)});
    EXPECT_EQ(sql, "SELECT Name, id, xDefault FROM Reports WHERE Code='QV.Clinical.YS''01'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRows rows{{"Name", "id", "xDefault"}, {}};
        for (const auto& [name, id, def] : c.Rows)
            rows.Rows.push_back({name, id, def});
        Host.Answer(sql, rows);
        QComboBox box;
        // The old item must be cleared, since the count must equal the number of rows exactly.
        box.addItem("old");
        // Starting at -1 shows that LoadReportList always writes the id, even when it writes 0.
        int32_t id = -1;
        Package.LoadReportList(&box, code, id, Host.Opener());
        EXPECT_EQ(id, c.Default);
        ASSERT_EQ(box.count(), static_cast<int>(c.Rows.size()));
        for (int i = 0; i < box.count(); ++i) {
            EXPECT_EQ(box.itemText(i).toStdString(), std::get<0>(c.Rows[i]));
            EXPECT_EQ(box.itemData(i).toInt(), std::get<1>(c.Rows[i]));
        }
    }
    // Opened directly, not through the logged statement runner.
    EXPECT_EQ(Host.StatementsLogged, std::vector<bool>(3, false));
}

// A control that is not a combo box is skipped before any statement runs, yet the id is still
// reset to 0.
TEST_F(ServicesTest, ReportListIgnoresOtherControls) {
    QLabel label;
    int32_t id = -1;
    EXPECT_NO_THROW(Package.LoadReportList(&label, "X", id, Host.Opener()));
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(Host.Statements.empty());
}

// ---------------------------------------------------------------------------------------
// Variables, opening and printing

TEST_F(ServicesTest, VariablesGoToTheComponentWithSetVars) {
    // SetReportVars names the values ReportVar.0, ReportVar.1 and so on. SetVar appends further
    // names. The variable text is "name=value" lines ending in CRLF, in insertion order.
    ASSERT_TRUE(Package.Prepare(false));
    Package.SetReportVars({"V"});
    Package.SetVar("svai01", "V");
    EXPECT_EQ(Package.Variables().Text(), "ReportVar.0=V\r\nsvai01=V\r\n");
    // Print first sends "SetVars " followed by the whole variable text, then prints report 12 with
    // the first flag set and the second flag clear.
    EXPECT_TRUE(Package.Print(12, true, false));
    EXPECT_EQ(PrintCommands().back(), "SetVars ReportVar.0=V\r\nsvai01=V\r\n");
    const auto& printed = Host.Printed->Printed;
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].ReportID, 12);
    EXPECT_TRUE(printed[0].Flag1);
    EXPECT_FALSE(printed[0].Flag2);

    // OpenReport hands the same variable text to the component, with empty data.
    Package.OpenReport("QV.Clinical.YS.ZJJSDY.01");
    const auto& opened = Host.Printed->Opened;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].ReportCode, "QV.Clinical.YS.ZJJSDY.01");
    EXPECT_EQ(opened[0].Variables, "ReportVar.0=V\r\nsvai01=V\r\n");
    EXPECT_EQ(opened[0].Data, "");
}

TEST_F(ServicesTest, SetReportVarsReplacesAndEmptyValueRemoves) {
    // SetReportVars replaces every variable, including ones set earlier by SetVar. Setting a value
    // to "" removes that name rather than storing an empty value.
    Package.SetVar("old", "1");
    Package.SetReportVars({"a", "b", "c"});
    EXPECT_EQ(Package.Variables().Text(), "ReportVar.0=a\r\nReportVar.1=b\r\nReportVar.2=c\r\n");
    Package.SetVar("ReportVar.1", "");
    EXPECT_EQ(Package.Variables().Text(), "ReportVar.0=a\r\nReportVar.2=c\r\n");
    // Prepare starts the next report with no variables.
    Package.Prepare(false);
    EXPECT_EQ(Package.Variables().Count(), 0);
}

// When the component is set to fail, both OpenReport and Print raise an Exception whose text is
// exactly the component's failure text.
TEST_F(ServicesTest, ComponentFailuresRaiseItsLastError) {
    TQvPrintSettings print;
    print.FailText = "打印机未就绪";
    Host.AddPrint(print);
    ASSERT_TRUE(Package.Prepare(false));
    // The unary plus turns each captureless lambda into a plain function pointer, so both elements
    // have the same type and the braced list can deduce one.
    for (auto call : {+[](TPrintPackage& p) { p.OpenReport("R"); },
                      +[](TPrintPackage& p) { p.Print(1, false, false); }}) {
        try {
            call(Package);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "打印机未就绪");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Report query

TEST_F(ServicesTest, ReportQueryRun) {
    // A result of 0 leaves the output untouched. Otherwise the hex after the $SQL key is turned
    // back into text, and the key is matched in either case; the GBK case shows that ANSI bytes
    // come back as UTF-8. A missing key gives "". Raw returns the whole reply. NoDialog puts
    // "##NoDialog=1" and CRLF in front of the parameters.
    struct {
        const char* Name;
        int32_t Result;
        std::string Reply;
        bool Raw;
        bool NoDialog;
        std::string Params;
        std::string Expected;
        std::string Request;
    } const cases[] = {
        {"ResultZeroLeavesTextUnchanged", 0, "$SQL=73656C656374", false, false, "", "unchanged", ""},
        {"HexSQL", 1, "RET=1\r\n$SQL=73656C656374", false, false, "", "select", ""},
        {"LowerCaseHex", 1, "$sql=73656c656374", false, false, "", "select", ""},
        {"ChineseSQLInGBK", 1, "$SQL=" + StrToHex(Utf8ToAnsi("select '门诊'")), false, false, "",
         "select '门诊'", ""},
        {"MissingKey", 1, "RET=1", false, false, "", "", ""},
        {"Raw", 1, "RET=1\r\n$SQL=41", true, false, "", "RET=1\r\n$SQL=41", ""},
        {"NoDialog", 1, "$SQL=41", false, true, "A=1", "A", "##NoDialog=1\r\nA=1"},
        {"ParamsOnly", 1, "$SQL=41", false, false, "A=1", "A", "A=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears the journal so that each case sees exactly its own single QV.System request.
        Host.Journal->Requests.clear();
        Host.AddSystem(TQvSystemSettings{.ScriptSql = {}, .Result = c.Result, .Reply = c.Reply});
        std::string result = "unchanged";
        // The first argument travels as the request's Param; the operation is always "Execute"
        // with command 23.
        Report_Query::Run(77, c.Raw, c.NoDialog, c.Params, result);
        EXPECT_EQ(result, c.Expected);
        const auto requests = RequestsOf(*Host.Journal, "QV.System");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Operation, "Execute");
        EXPECT_EQ(requests[0].Command, 23);
        EXPECT_EQ(requests[0].Param, 77);
        EXPECT_EQ(requests[0].Request, c.Request);
    }
}

// Without the QV.System component, Run raises the host's message text and leaves the output string
// untouched.
TEST_F(ServicesTest, ReportQueryWithoutSystemComponentRaisesTheHostMessage) {
    Host.State().LibraryComponents.erase("QV.System");
    std::string result = "unchanged";
    try {
        Report_Query::Run(1, false, false, "", result);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "组件QV.System不存在");
    }
    EXPECT_EQ(result, "unchanged");
}

// ---------------------------------------------------------------------------------------
// Drop-down lists

TEST_F(ServicesTest, LoadDropDownFillsValuesAndDescriptions) {
    // Each row's IAA03 becomes the item text and its IAA01 becomes the item data as a string. The
    // old item is removed and nothing is selected afterwards. Unlike the report list, the
    // statement goes through the logged runner.
    Host.Answer("SELECT IAA01, IAA03 FROM IAA",
                TRows{{"IAA01", "IAA03"}, {{10, std::string("新农合")}, {20, std::string("城乡居民")}}});
    QComboBox box;
    box.addItem("old");
    LoadDropDown(&box, "SELECT IAA01, IAA03 FROM IAA", "IAA01", "IAA03", Host.Opener());
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(1).toStdString(), "城乡居民");
    EXPECT_EQ(box.itemData(1).toString().toStdString(), "20");
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(Host.StatementsLogged, std::vector<bool>{true});
}

// The control type is checked only after the statement has run, so a wrong control still costs one
// query and then raises "无效的下拉列表.".
TEST_F(ServicesTest, LoadDropDownRefusesOtherControlsAfterRunning) {
    Host.Answer("SELECT 1 AS A", TRows{{"A"}, {{1}}});
    QLabel label;
    try {
        LoadDropDown(&label, "SELECT 1 AS A", "A", "A", Host.Opener());
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "无效的下拉列表.");
    }
    EXPECT_EQ(Host.Statements, std::vector<std::string>{"SELECT 1 AS A"});
}

// This test uses no fixture and works on global state. A connect creates the print package,
// DataPicker and Privileges. A repeated connect and a cache release keep the same package
// instance. A disconnect frees all three.
TEST(PrintPackageListener, CreatesOnConnectFreesOnDisconnect) {
    PrintPackageListener(QvPhaseConnected);
    TPrintPackage* first = PrintPackage.get();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(DataPicker, nullptr);
    EXPECT_NE(Privileges, nullptr);
    PrintPackageListener(QvPhaseConnected);
    EXPECT_EQ(PrintPackage.get(), first);
    PrintPackageListener(QvPhaseReleaseCaches);
    EXPECT_EQ(PrintPackage.get(), first);
    PrintPackageListener(QvPhaseDisconnecting);
    EXPECT_EQ(PrintPackage, nullptr);
    EXPECT_EQ(DataPicker, nullptr);
    EXPECT_EQ(Privileges, nullptr);
}

} // namespace
