// The host of the plug-in tests: the stand-in host's own TQvHost, connected to the
// plug-in's facade QvApp while it lives, with one scripted database connection behind it.
// The connection answers the host's recyclable query (the script-id lookup) and the
// statements the plug-in opens into memory tables (Opener); components are the stand-in
// host's own ("Qv.Print", "QV.System"), recording their requests in Journal.
#pragma once

#include "QvHostComponents.h"
#include "QvHostSim.h"
#include "ScriptedConnection.h"
#include "uIApplication.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TkbmMemTable;

// A host log entry without the application name.
struct TLogEntry {
    int Level;
    std::string Source, Title, Detail;
    friend bool operator==(const TLogEntry&, const TLogEntry&) = default;
};

// Rows answered for a statement, written as values: a column's type follows its first
// value that is not null (int, double or text).
using TCell = std::variant<std::monostate, int, double, std::string>;
struct TRows {
    std::vector<std::string> Columns;
    std::vector<std::vector<TCell>> Rows;
};

// The host the tests configure: blank font, configuration and system records (the
// plug-in's own defaults then apply), one scripted database connection.
TQvHostConfig TestHostConfig();

class TTestHost {
public:
    explicit TTestHost(TQvHostConfig AConfig = TestHostConfig());
    ~TTestHost();
    TTestHost(const TTestHost&) = delete;
    TTestHost& operator=(const TTestHost&) = delete;

    TQvHostState& State() { return FHost.State(); }
    const TQvHostState& State() const { return const_cast<TQvHost&>(FHost).State(); }
    TQvHostConfig& Config() { return State().Config; }

    // Entries of one source, in order.
    std::vector<TLogEntry> LogOf(const std::string& ASource) const;
    // The texts of the host message boxes shown, in order.
    std::vector<std::string> HostMessages() const;

    // The statement (its whole text) answers these rows; a statement without an answer
    // fails with "无效的SQL语句: " and its text.
    void Answer(const std::string& ASQL, const TRows& ARows);
    // The plug-in's statement runner for memory tables: opens the statement on the scripted
    // connection and records whether the caller asked for the logged runner and for a
    // rollback on error.
    void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError);
    std::function<void(const std::string&, TkbmMemTable&, bool, bool)> Opener();

    // Registers the stand-in host's "Qv.Print" (its reports in Printed) and "QV.System"
    // (answering command 23 from the host's scripts unless the settings fix an answer).
    void AddPrint(TQvPrintSettings ASettings = {});
    void AddSystem(TQvSystemSettings ASettings = {});
    // Serves a configured script the way a site has it: "QV.System" answers its SQL by id
    // and the host's query (numbered SQL 86, which the caller sets) finds the id by its code;
    // other codes find none.
    void ServeScript(int32_t AID, const std::string& ACode, const std::string& ASQL);

    ComPtr<TScriptedConnection> Db = MakeCom<TScriptedConnection>("Host");
    // The statements handed to the runner, in order, whether each asked for the logged
    // runner and whether for a rollback on error.
    std::vector<std::string> Statements;
    std::vector<bool> StatementsLogged;
    std::vector<bool> StatementsRolledBack;
    std::shared_ptr<TQvComponentJournal> Journal = std::make_shared<TQvComponentJournal>();
    std::shared_ptr<TQvPrintRecord> Printed = std::make_shared<TQvPrintRecord>();

private:
    TQvHost FHost;
    std::unique_ptr<class TADOConnection> FConnection;
};

// The requests one component received, in order.
std::vector<TComponentRequest> RequestsOf(const TQvComponentJournal& AJournal, const std::string& AComponent,
                                          const std::string& AOperation = {});
