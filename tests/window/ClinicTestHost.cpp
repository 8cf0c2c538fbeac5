/*
 * Serves canned query results to tests: each SQL text is looked up in State.Answers and its rows
 * are copied into a TkbmMemTable, while every call's text and flags are recorded in order.
 * FillTable rebuilds the table's fields from the rows before filling them, Opener wraps
 * OpenSQLToTable as a callback, and LogOf and HostMessages give filtered views of what the host
 * recorded.
 */
#include "ClinicTestHost.h"

namespace {

// The variant's alternative picks the field type; anything other than int or double, an empty cell
// included, gives a string field.
TFieldType TypeOf(const TCell& ACell) {
    if (std::holds_alternative<int>(ACell)) return ftInteger;
    if (std::holds_alternative<double>(ACell)) return ftFloat;
    return ftString;
}

} // namespace

void FillTable(TkbmMemTable& ATable, const TRows& ARows) {
    ATable.Close();
    ATable.DeleteFields();
    // A column's type comes from its first non-empty cell, top to bottom; a column that is empty
    // in every row stays a 100-character string field.
    for (size_t c = 0; c < ARows.Columns.size(); ++c) {
        TFieldType type = ftString;
        for (const auto& row : ARows.Rows)
            if (!std::holds_alternative<std::monostate>(row[c])) {
                type = TypeOf(row[c]);
                break;
            }
        ATable.AddField(ARows.Columns[c], type, type == ftString ? 100 : 0);
    }
    ATable.Open();
    for (const auto& row : ARows.Rows) {
        ATable.Append();
        for (size_t c = 0; c < ARows.Columns.size(); ++c) {
            TField& field = ATable.FieldByName(ARows.Columns[c]);
            // An empty cell matches no branch of the visitor, so its field is left unset in that
            // record.
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, int>)
                        field.SetAsInteger(v);
                    else if constexpr (std::is_same_v<V, double>)
                        field.SetAsFloat(v);
                    else if constexpr (std::is_same_v<V, std::string>)
                        field.SetAsString(v);
                },
                row[c]);
        }
        ATable.Post();
    }
    // Leaves the cursor on the first record for the caller.
    ATable.First();
}

TClinicHostState::TClinicHostState() {
    FontName.clear();
    FontSize = 0;
    SkinIndex = 0;
    Title.clear();
    // Text for script ids with no entry, for example 12 gives "SQL语句12不存在".
    UnknownScript = [](int32_t AID) { return "SQL语句" + std::to_string(AID) + "不存在"; };
}

TClinicTestHost::TClinicTestHost() = default;
TClinicTestHost::~TClinicTestHost() = default;

void TClinicTestHost::OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                                     bool ARollbackOnError) {
    State.Statements.push_back(ASQL);
    State.StatementsLogged.push_back(ALogged);
    State.StatementsRolledBack.push_back(ARollbackOnError);
    // The call is recorded before the lookup, so even an unknown statement appears in Statements
    // before Exception is thrown with the SQL text.
    auto it = State.Answers.find(ASQL);
    if (it == State.Answers.end()) throw Exception("无效的SQL语句: " + ASQL);
    FillTable(ATable, it->second);
}

TQvOpenSQLProc TClinicTestHost::Opener() {
    // Captures this, so the callback must not outlive the host.
    return [this](const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) {
        OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
    };
}

std::vector<TLogEntry> TClinicTestHost::LogOf(const std::string& ASource) const {
    std::vector<TLogEntry> result;
    for (const TFakeLogEntry& e : State.Log)
        if (e.Source == ASource) result.push_back({e.Level, e.Source, e.Title, e.Detail});
    return result;
}

std::vector<std::string> TClinicTestHost::HostMessages() const {
    std::vector<std::string> result;
    for (const TFakeMessage& m : State.Messages)
        result.push_back(m.Text);
    return result;
}
