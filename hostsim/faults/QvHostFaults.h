// Fault injection in the stand-in host: a plan of faults that the host's database
// connection and its devices and components consult before each statement or call.
//
// The database: a statement fails, the connection drops before or after the statement's
// commit, or the statement answers slowly (a recorded delay, never a real wait; a delay
// beyond the command time-out is a time-out). A statement is chosen by its position in
// the run, or by the procedure it calls or the host SQL text it was made from (and the
// how-many-th such statement).
//
// Devices and components: the chosen call (its position among the component's calls,
// optionally counting one operation only) fails, refuses or raises.
//
// The plan also records what it saw, so that a fault-free run tells how many statements
// and calls there are to fail in turn.
#pragma once

#include "AdoInt.h"
#include "QvADO.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TQvFaultAction {
    Fail,             // the statement or call fails with the message
    Refuse,           // a device or component answers a refusal (result 0 / 3 with the message)
    Raise,            // the call raises (operations that can raise across the boundary)
    DropBeforeCommit, // the connection drops before the statement's transaction commits
    DropAfterCommit,  // the statement commits, then the connection drops before the answer
    Slow              // the statement answers after DelayMs
};

struct TQvFault {
    // "db" for the database, otherwise a component's name (without regard to case).
    std::string Target = "db";
    // The call counted among the matching ones (1 = the first); 0 counts every statement or
    // call of the target and never matches by itself.
    int32_t Call = 0;
    // Database: only statements that call this procedure (EXEC name) count.
    std::string Procedure = {};
    // Database: only statements made from this host SQL text count.
    int32_t Sql = 0;
    // Component: only this operation counts ("Trans", "Execute", "CreateObject", ...).
    std::string Operation = {};
    TQvFaultAction Action = TQvFaultAction::Fail;
    std::string Message = {};
    int32_t DelayMs = 0; // Slow
};

// A statement the database received, as the plan saw it.
struct TQvFaultStatement {
    int32_t Index = 0; // 1-based position in the run
    std::string Text;
    std::string Procedure; // the procedure it calls, empty when none
    int32_t Sql = 0;       // the host SQL text it was made from, 0 when none is recognised
    bool Writes = false;   // it calls a procedure or changes rows
    std::string Fault;     // the fault injected into it ("fail", "drop-before-commit", ...)
};

// A fault that was injected.
struct TQvInjectedFault {
    std::string Target;
    std::string Operation; // database: the statement's first words; component: the operation
    int32_t Position = 0;  // the statement's or the component call's position in the run
    TQvFaultAction Action = TQvFaultAction::Fail;
    std::string Message;
    int32_t DelayMs = 0;
};

class TQvFaultPlan {
public:
    explicit TQvFaultPlan(std::vector<TQvFault> AFaults = {});

    // The numbered host SQL texts, to tell which one a statement was made from.
    void SetSqlTexts(const std::map<int32_t, std::string>& ATexts);

    // Called for every statement: records it and answers the fault to inject, if any.
    std::optional<TQvFault> Statement(const std::string& AText);
    // Called for every call of a component: counts it and answers the fault to inject.
    std::optional<TQvFault> ComponentCall(const std::string& AComponent, const std::string& AOperation);

    // Told of every statement as it is recorded, with the fault injected into it (or nil).
    std::function<void(const TQvFaultStatement&, const TQvInjectedFault*)> OnStatement;

    const std::vector<TQvFaultStatement>& Statements() const { return FStatements; }
    // Calls by component (the name as the component gives it).
    const std::map<std::string, int32_t>& ComponentCalls() const { return FComponentCalls; }
    const std::vector<TQvInjectedFault>& Injected() const { return FInjected; }
    const std::vector<TQvFault>& Faults() const { return FFaults; }

    // The fault's action as written in scenario files ("fail", "drop-after-commit", ...).
    static std::string ActionName(TQvFaultAction AAction);
    static std::optional<TQvFaultAction> ActionByName(const std::string& AName);

private:
    struct TCounter {
        int32_t Seen = 0;
        bool Used = false;
    };
    std::vector<TQvFault> FFaults;
    std::vector<TCounter> FCounters;                           // one per fault
    std::vector<std::pair<int32_t, std::string>> FSqlPrefixes; // text before its first placeholder
    std::vector<TQvFaultStatement> FStatements;
    std::map<std::string, int32_t> FComponentCalls;
    std::vector<TQvInjectedFault> FInjected;
};

// The procedure a statement calls ("Exec QVRate_VAK1_Update :XML,..." -> QVRate_VAK1_Update;
// also inside a "declare ... Exec ..." batch); empty when it calls none.
std::string StatementProcedure(const std::string& AText);

// A connection object that hands every call to AInner and injects the plan's database
// faults. It is open when AInner is; a dropped connection is closed (the inner one too)
// and opens again with its connection string, as a client reconnects.
ComPtr<_Connection> NewFaultConnection(ComPtr<_Connection> AInner, std::shared_ptr<TQvFaultPlan> APlan);

// The same as a provider's connection object, closed at first: opening it makes the inner
// connection object and the plan from its connection string (AOpen). A provider module
// serves the plug-in's own connection this way (connection mode 0).
struct TQvFaultInner {
    ComPtr<_Connection> Connection; // closed, with its connection string set
    std::shared_ptr<TQvFaultPlan> Plan;
};
ComPtr<_Connection> NewFaultProviderConnection(std::function<TQvFaultInner(const TConnectionString&)> AOpen);
