// The fault plan as JSON: what the scenario runner writes for the provider module
// "QvFaultLite" (the faults) and what each side records of a statement.
#pragma once

#include "QvHostFaults.h"

#include <nlohmann/json.hpp>

#include <vector>

nlohmann::json FaultsToJson(const std::vector<TQvFault>& AFaults);
std::vector<TQvFault> FaultsFromJson(const nlohmann::json& AFaults);

// A statement as the transcript lists it: index, text (shortened to 200 characters),
// procedure, sql, writes, and the fault injected into it when there was one.
nlohmann::json FaultStatementJson(const TQvFaultStatement& AStatement, const TQvInjectedFault* AFault);
