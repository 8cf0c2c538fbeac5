/*
 * Builds the plug-in test host around one scripted connection. The constructor makes that
 * connection fail any statement it has no rule for, opens it, wraps it in an ADO connection for
 * OpenSQLToTable, points the host's recyclable query at it and only then connects QvApp; the
 * destructor undoes this in reverse. Answer turns value rows into whole-text rules, and
 * ServeScript adds substring rules for the script-id lookup. The registered components all record
 * into the shared Journal.
 */
#include "TestHost.h"

#include "ConnectedQvApp.h"
#include "QvADO.h"
#include "QvHostDb.h"
#include "kbmMemTable.h"
#include "uIApplication.h"

namespace {

int32_t AdoTypeOf(const TCell& ACell) {
    if (std::holds_alternative<int>(ACell)) return adInteger;
    if (std::holds_alternative<double>(ACell)) return adDouble;
    return adVarWChar;
}

Variant VariantOf(const TCell& ACell) {
    if (const int* i = std::get_if<int>(&ACell)) return Variant(*i);
    if (const double* d = std::get_if<double>(&ACell)) return Variant(*d);
    if (const std::string* s = std::get_if<std::string>(&ACell)) return Variant(*s);
    return Variant::Null();
}

// Each row must have at least as many cells as there are columns. For example, a column whose
// cells are null then 5 becomes adInteger with size 0, and a column that is all null or has no
// rows stays text with size 100.
TScriptedAnswer AnswerOf(const TRows& ARows) {
    TScriptedAnswer answer;
    for (size_t c = 0; c < ARows.Columns.size(); ++c) {
        int32_t type = adVarWChar;
        for (const auto& row : ARows.Rows)
            if (!std::holds_alternative<std::monostate>(row[c])) {
                type = AdoTypeOf(row[c]);
                break;
            }
        answer.Columns.push_back({ARows.Columns[c], type, type == adVarWChar ? 100 : 0});
    }
    for (const auto& row : ARows.Rows) {
        std::vector<Variant> values;
        for (const TCell& cell : row)
            values.push_back(VariantOf(cell));
        answer.Rows.push_back(std::move(values));
    }
    return answer;
}

} // namespace

TQvHostConfig TestHostConfig() {
    TQvHostConfig config;
    config.Title.clear();
    config.FontName.clear();
    config.FontSize = 0;
    config.SkinIndex = 0;
    return config;
}

TTestHost::TTestHost(TQvHostConfig AConfig) : FHost(std::move(AConfig)) {
    // Any statement without a rule becomes a database error carrying its trimmed text. The lambda
    // never returns, because FailWith does not return.
    Db->Unmatched = [](TScriptedConnection& self, const std::string& text) -> TAdoExecuteResult {
        self.FailWith(DB_E_ERRORSINCOMMAND, "无效的SQL语句: " + TrimRight(text));
    };
    Db->Open(nullptr);
    FConnection = std::make_unique<TADOConnection>("TestHost");
    FConnection->SetConnectionObject(ComPtr<_Connection>(Db.get()));
    FConnection->Open();
    // The host's query runs on the scripted connection; the host hands that connection out
    // only when a test sets Config().Connection.
    Config().RecycledQuery = [db = Db] { return NewHostRecycledQuery(ComPtr<_Connection>(db.get())); };

    ConnectQvApp(FHost);
}

TTestHost::~TTestHost() {
    // QvApp is disconnected before the ADO wrapper is dropped, so the plug-in facade never
    // outlives the connection it reaches through the host.
    DisconnectQvApp();
    FConnection.reset();
}

std::vector<TLogEntry> TTestHost::LogOf(const std::string& ASource) const {
    std::vector<TLogEntry> result;
    // Keeps the host's order and copies only level, source, title and detail.
    for (const THostLogEntry& e : State().Log)
        if (e.Source == ASource) result.push_back({e.Level, e.Source, e.Title, e.Detail});
    return result;
}

std::vector<std::string> TTestHost::HostMessages() const {
    std::vector<std::string> result;
    for (const THostMessageBox& m : State().MessageBoxes)
        result.push_back(m.Text);
    return result;
}

void TTestHost::Answer(const std::string& ASQL, const TRows& ARows) {
    // Rules are matched first-wins, so an appended rule would be shadowed by an older one with the
    // same text. Replacing the old answer makes the latest call count.
    for (TScriptedRule& rule : Db->Rules)
        if (rule.Whole && rule.Match == ASQL) {
            rule.Answer = AnswerOf(ARows);
            return;
        }
    Db->Rules.push_back({ASQL, AnswerOf(ARows), true});
}

void TTestHost::OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                               bool ARollbackOnError) {
    Statements.push_back(ASQL);
    StatementsLogged.push_back(ALogged);
    StatementsRolledBack.push_back(ARollbackOnError);
    TADOQuery query("TestHostQuery");
    query.SetConnection(FConnection.get());
    // Parameter checking is off so the statement text is sent as written, without being scanned
    // for parameters.
    query.SetParamCheck(false);
    query.SQL().SetText(ASQL);
    query.Open();
    ATable.LoadFromDataSet(query, {.Structure = true, .IgnoreErrors = true});
    query.Close();
}

std::function<void(const std::string&, TkbmMemTable&, bool, bool)> TTestHost::Opener() {
    return [this](const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) {
        OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
    };
}

void TTestHost::AddPrint(TQvPrintSettings ASettings) {
    State().LibraryComponents["Qv.Print"] = NewPrintComponent(std::move(ASettings), Journal, Printed);
}

void TTestHost::AddSystem(TQvSystemSettings ASettings) {
    if (!ASettings.ScriptSql) {
        TQvHostState* state = &State();
        // The default answer looks the id up in the host's own scripts and gives nullopt when
        // there is none. The captured pointer is valid only while this host lives.
        ASettings.ScriptSql = [state](int32_t AID) -> std::optional<std::string> {
            const TQvHostScript* script = state->Sql.FindScriptByID(AID);
            if (!script) return std::nullopt;
            return script->Text;
        };
    }
    State().LibraryComponents["QV.System"] = NewSystemComponent(std::move(ASettings), Journal);
}

void TTestHost::ServeScript(int32_t AID, const std::string& ACode, const std::string& ASQL) {
    State().Sql.SetScript({AID, ACode, ASQL});
    AddSystem();
    TScriptedAnswer programID;
    programID.Columns = {IntCol("ID")};
    programID.Rows = {{Variant(AID)}};
    // Order matters, because the first matching rule wins. With AID 7 and code "ABC", a statement
    // containing Code='ABC' gets one row holding 7, while a lookup of any other code reaches the
    // second rule.
    Db->Rules.push_back({"Code='" + ACode + "'", programID, false});
    // The ID column stays and only the rows go, so other codes get an empty result rather than no
    // result.
    programID.Rows.clear();
    Db->Rules.push_back({"FROM Programs WHERE Code=", programID, false});
}

std::vector<TComponentRequest> RequestsOf(const TQvComponentJournal& AJournal, const std::string& AComponent,
                                          const std::string& AOperation) {
    std::vector<TComponentRequest> result;
    // An empty operation selects every request of the component.
    for (const TComponentRequest& r : AJournal.Requests)
        if (r.Component == AComponent && (AOperation.empty() || r.Operation == AOperation)) result.push_back(r);
    return result;
}
