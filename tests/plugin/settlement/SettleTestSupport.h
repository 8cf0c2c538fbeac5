// Test ground for the local settlement: the stand-in host connected to QvApp with a
// working folder of its own, a scripted database connection that answers statements by
// rules and records what it ran, and a settlement context that records messages.
#pragma once

#include "ConnectedQvApp.h"
#include "QvHostSim.h"
#include "ScriptedConnection.h"
#include "uIApplication.h"
#include "SettleContext.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// One call to a message box, recorded by TTestSettleContext instead of being shown.
struct TShownMessage {
    std::string Text, Caption;
    int Flags;
};

// Settlement context whose database is a scripted connection. Every statement run through it is
// matched against Db's rules and logged there, and messages and rollbacks are counted instead of
// shown.
class TTestSettleContext : public TSettleContext {
public:
    TTestSettleContext() {
        Db = MakeCom<TScriptedConnection>();
        // The ADO connection wraps the same scripted object, so queries built on Connection reach
        // Db's rules and statement log.
        Connection.SetConnectionObject(ComPtr<_Connection>(Db.get()));
        Connection.Open();
    }

    ComPtr<TScriptedConnection> Db;
    TADOConnection Connection;
    std::vector<TShownMessage> Messages;
    // Counts only failures of ExecuteQuery; failures in OpenRows are not counted.
    int Rollbacks = 0;
    std::optional<TDateTime> ServerTime; // unset: the clock cannot be read
    int ServerTimeCalls = 0;
    std::map<int32_t, std::string> Params; // ParamExists answers ("0" when missing)
    std::string ParamError;                // non-empty: ParamExists raises this
    // Returned by RateMode. The charge head shows it as IsHyType, for example 2 gives IsHyType=2.
    int32_t Rate = 0;

    // Parameter checking is on here so statements can carry "?" parameters. OpenRows turns it off
    // and runs the text exactly as given.
    std::unique_ptr<TADOQuery> NewQuery() override {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(&Connection);
        q->SetParamCheck(true);
        return q;
    }
    // A failing open or execute counts one rollback and rethrows, so the caller still sees the
    // original error. A failing procedure in FailuresShownAndZero is therefore expected to count
    // 1.
    void ExecuteQuery(TADOQuery& AQuery, bool AOpen) override {
        try {
            if (AOpen)
                AQuery.Open();
            else
                AQuery.ExecSQL();
        } catch (...) {
            ++Rollbacks;
            throw;
        }
    }
    // Reads keep the open transaction: no rollback is counted.
    std::unique_ptr<TADOQuery> OpenRows(const std::string& ASQL) override {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(&Connection);
        q->SetParamCheck(false);
        q->SQL().SetText(ASQL);
        q->Open();
        return q;
    }
    // The call is counted before the check, so calls that fail are counted too.
    TDateTime GetServerTime() override {
        ++ServerTimeCalls;
        if (!ServerTime) throw Exception("[DBNETLIB]一般性网络错误。");
        return *ServerTime;
    }
    // A set ParamError wins over any entry in Params.
    std::string ParamExists(int32_t AParamNo) override {
        if (!ParamError.empty()) throw Exception(ParamError);
        auto it = Params.find(AParamNo);
        return it == Params.end() ? "0" : it->second;
    }
    int32_t RateMode() override { return Rate; }
    // ForceNode creates /Root/OperInfo if it is missing. OleCheck raises when a call fails. The
    // attributes are written in a fixed order, and that order is the "OperInfo:" line the charge
    // tests expect.
    void WriteOperInfo(TQVXMLDocument& ADoc) override {
        ComPtr<TQVXMLNode> node;
        OleCheck(ADoc.ForceNode(WideString("/Root/OperInfo").c_bstr(), node.out()));
        const std::pair<const char*, const char*> attrs[] = {
            {"UserId", "1"}, {"EmpId", "3"}, {"EmpNo", "0003"}, {"EmpName", "张医生"}};
        for (auto [name, value] : attrs)
            OleCheck(node->SetAttribute(WideString(name).c_bstr(), WideString(value).c_bstr()));
    }
    int32_t UserID() override { return 7; }
    std::string User = "李收费";
    std::string UserName() override { return User; }
    std::string HostName() override { return "QV-CLINIC-01"; }
    // Always answers 1 and records text, caption and flags. Refusals in the charge tests are
    // expected with caption "提示" and flags 16.
    int ShowMsgBox(const std::string& AText, const std::string& ACaption, int AFlags) override {
        Messages.push_back({AText, ACaption, AFlags});
        return 1;
    }
    // Records the caption "<app>" so application-level messages can be told apart from captioned
    // ones.
    int ShowAppMsgBox(const std::string& AText, int AFlags) override {
        Messages.push_back({AText, "<app>", AFlags});
        return 1;
    }
};

// The numbered texts the settlement uses, as the host's SQL library holds them here.
inline const std::map<int32_t, std::string> kTestSqlTexts = {
    {7522, "select BBP02, AAO01 from BBP1 where PayKind = %d"},
    {16663, "select * from VAI1 where VAI01 in (%s)"},
    {16664, "select * from VAJ1 where VAA07 = %d and VAI01 in (%s)"},
    {16666, "select BCK01A from VAA1 where VAA01 = %d and VAA07 = %d"},
    {7427, "exec QVStock_Deduct %d, %d, %d, %d, %d, '%s', '%s', '%s'"},
};

// The fee records 1023 and 1024 (15.25 each), their items, the visit department and both
// settlement procedures (VAK01 1001 and 1002) as the database answers them.
inline void AddSettleRules(TScriptedConnection& ADb, const std::vector<int>& AFeeIds = {1023, 1024}) {
    // One fee row per id, with VAI04 "MZ" followed by the id and BCK01B 3. Both amounts are
    // Currency{152500}; Currency keeps four decimals, so 152500 is 15.25.
    TScriptedAnswer fees{{IntCol("VAI01"), TextCol("VAI04"), IntCol("BCK01B"), TextCol("BCE02A"),
                      TextCol("BCE03A"), TextCol("VAI05"), CurrCol("VAI22"), CurrCol("VAI23"),
                      CurrCol("YbMoney")},
                     {}};
    for (int id : AFeeIds)
        fees.Rows.push_back({Variant(id), Variant("MZ" + std::to_string(id)), Variant(3), Variant("0003"),
                             Variant("张医生"), Variant("2024-03-05"), Variant(Currency{152500}),
                             Variant(Currency{152500}), Variant(Currency{})});
    // Rules are keyed by a piece of statement text. A test that needs a different answer inserts
    // its rule at the front so it is matched before these.
    ADb.Rules.push_back({"from VAI1", fees});

    TScriptedAnswer items;
    items.Columns = {
        TextCol("VAI04"),  IntCol("VAJ01"),   IntCol("ROWNR"),   IntCol("VAI01"),   TextCol("BDN01"),
        IntCol("BBY01"),   IntCol("VAJ22"),   IntCol("VAJ23"),   CurrCol("VAJ24"),  CurrCol("VAJ25"),
        IntCol("VAJ26"),   IntCol("VAJ27"),   IntCol("VAJ01A"),  TextCol("VAJ57"),  IntCol("VAF01"),
        IntCol("BCK01D"),  IntCol("BCK01E"),  FloatCol("VAJ30"), FloatCol("VAJ31"), FloatCol("VAJ59"),
        FloatCol("VAJ32"), FloatCol("VAJ33"), FloatCol("VAJ67"), FloatCol("VAJ34"), TextCol("VAJ35"),
        IntCol("VAJ53"),   CurrCol("VAJ36"),  CurrCol("VAJ37"),  CurrCol("VAJ38"),  CurrCol("VAJ61"),
        IntCol("BCK01C"),  TextCol("BCE02B"), TextCol("BCE03B"), IntCol("DSK01"),   TextCol("VAJ54")};
    // Each item row is typed by column. VAI01 gets the fee id, and VAJ01 gets ten times the id
    // (1023 gives 10230). Integers are 1, currency is 15.25, doubles are 1.5 and text is "t".
    for (int id : AFeeIds) {
        std::vector<Variant> row;
        for (const auto& col : items.Columns) {
            if (col.Name == "VAI01")
                row.emplace_back(id);
            else if (col.Name == "VAJ01")
                row.emplace_back(id * 10);
            else if (col.Type == adInteger)
                row.emplace_back(1);
            else if (col.Type == adCurrency)
                row.emplace_back(Currency{152500});
            else if (col.Type == adDouble)
                row.emplace_back(1.5);
            else
                row.emplace_back("t");
        }
        items.Rows.push_back(row);
    }
    ADb.Rules.push_back({"from VAJ1", items});
    // The visit's BCK01A is 5, which the charge head shows as BCK01A=5.
    ADb.Rules.push_back({"from VAA1 where", {{IntCol("BCK01A")}, {{Variant(5)}}}});
    // No columns and no rows, only output values. The mode 0 procedure hands back 1001 and "MZ1",
    // and Execute returns 1001.
    ADb.Rules.push_back({"QVRate_VAK1_Update", {{}, {}, {Variant(1001), Variant("MZ1")}}});
    // Mode 1 reads VAK01 from the first returned row, so Execute returns 1002.
    ADb.Rules.push_back({"QVRate_DVAK01_Update", {{IntCol("VAK01")}, {{Variant(1002)}}}});
}

// Each test gets its own temporary working folder. Host configuration is kept in HostConfig and
// takes effect only when StartHost is called, so tests change it first.
class TSettleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus a counter that only grows keeps folder names apart, both between
        // tests and between test processes.
        static int counter = 0;
        Folder = std::filesystem::temp_directory_path() /
                 ("qvsettle_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(Folder);
        // The trailing "/" matters because file names are appended to WorkPath directly;
        // UnwritableFolderShownBeforeSettling points it at a subfolder that does not exist.
        HostConfig.WorkPath = Folder.string() + "/";
        for (const auto& [no, text] : kTestSqlTexts)
            HostConfig.SqlTexts[no] = text;
        // Procedure mode "0" by default, which runs QVRate_VAK1_Update.
        HostConfig.SysParams[{100, 103010, 6, 1}] = "0";
    }
    // Starts the host with the configuration as it is now.
    void StartHost() {
        Host = std::make_unique<TQvHost>(HostConfig);
        ConnectQvApp(*Host);
    }
    // Disconnects QvApp and ends the host; a test that starts the host again calls it first.
    void StopHost() {
        // QvApp is disconnected before the host it is connected to is destroyed.
        DisconnectQvApp();
        Host.reset();
    }
    void TearDown() override {
        if (Host) StopHost();
        // The error_code form keeps a failed removal from throwing during TearDown.
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }

    // The payment method of each pay kind: name "方式<kind>", code "0<kind>".
    void AddPayMethods() {
        // Adds one rule per pay kind 1 to 5. Each matches the "PayKind = N" text that SQL 7522
        // produces for that kind.
        for (int kind = 1; kind <= 5; ++kind)
            Ctx.Db->Rules.push_back(
                {Format("PayKind = %d", {kind}),
                 {{TextCol("BBP02"), TextCol("AAO01")},
                  {{Variant("方式" + std::to_string(kind)), Variant("0" + std::to_string(kind))}}}});
    }

    std::string ReadFile(const std::string& AName) const {
        // The file is read in binary so that the bytes are compared exactly as written.
        std::ifstream in(Folder / AName, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool FileExists(const std::string& AName) const { return std::filesystem::exists(Folder / AName); }

    std::filesystem::path Folder;
    TQvHostConfig HostConfig;
    std::unique_ptr<TQvHost> Host;
    TTestSettleContext Ctx;
};

// Parses XML text for inspection.
inline std::unique_ptr<pugi::xml_document> ParseXml(const std::string& AText) {
    auto doc = std::make_unique<pugi::xml_document>();
    const auto result = doc->load_string(AText.c_str());
    // A parse failure is reported as a non-fatal test failure together with the text, and the
    // document is still returned.
    if (!result) ADD_FAILURE() << "not XML: " << result.description() << "\n" << AText;
    return doc;
}

// The names of the children of an element, in order.
inline std::vector<std::string> ChildNames(const pugi::xml_node& ANode) {
    std::vector<std::string> names;
    for (const pugi::xml_node& child : ANode.children())
        names.emplace_back(child.name());
    return names;
}

// The attributes of an element as name=value texts, in order.
inline std::vector<std::string> Attrs(const pugi::xml_node& ANode) {
    // An empty value gives "name=", as BAQ03 does in the rendered lines.
    std::vector<std::string> out;
    for (const pugi::xml_attribute& a : ANode.attributes())
        out.push_back(std::string(a.name()) + "=" + a.value());
    return out;
}
