// The scripted database connection of the tests: a connection object that records every
// statement it runs and answers it by rules (a statement containing a rule's text gets its
// rows, output values or error), by a handler a test sets, or with a default answer.
// Several of them can share one trace to show which connection ran what, in order.
#pragma once

#include "AdoProvider.h"
#include "QvText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The answer to one statement.
struct TScriptedAnswer {
    std::vector<TAdoStaticRecordset::TColumn> Columns; // none: the statement returns no rows
    std::vector<std::vector<Variant>> Rows;
    std::vector<Variant> Outputs; // values of the output parameters, in order
    std::string Error;            // non-empty: the statement fails with this text
};

// A statement containing Match (with Whole: being Match, line breaks at its end aside) gets
// Answer; the first matching rule wins.
struct TScriptedRule {
    std::string Match;
    TScriptedAnswer Answer;
    bool Whole = false;
};

// One statement of a shared trace: the connection's name and the text.
struct TRecorded {
    std::string Connection;
    std::string Text;
};

class TScriptedConnection : public TAdoConnectionBase {
public:
    using THandler = std::function<TAdoExecuteResult(TScriptedConnection& Self, const std::string& AText)>;

    explicit TScriptedConnection(std::string AName = "Scripted",
                                 std::shared_ptr<std::vector<TRecorded>> ATrace = nullptr)
        : FName(std::move(AName)), FTrace(std::move(ATrace)) {}

    std::vector<TScriptedRule> Rules;
    // Answers every statement instead of the rules, when set.
    THandler Handler;
    // Answers a statement no rule matches, when set; otherwise such a statement returns
    // nothing.
    THandler Unmatched;
    // Every statement run, in order, and the first input parameter's text of each one that
    // has parameters.
    std::vector<std::string> Statements;
    std::vector<std::string> Inputs;
    // The message an Open fails with (E_FAIL), when not empty.
    std::string OpenError;
    int OpenCount = 0;
    int CloseCount = 0;

    const std::string& Name() const { return FName; }
    bool IsOpenNow() const { return IsOpen(); }
    size_t CountContaining(const std::string& APart) const {
        size_t n = 0;
        for (const std::string& s : Statements)
            n += s.find(APart) != std::string::npos;
        return n;
    }

    // A result of one text column with one row per value.
    static ComPtr<TAdoStaticRecordset> Rows(const std::string& AColumn, std::vector<std::string> AValues) {
        auto rs = MakeCom<TAdoStaticRecordset>(std::vector<TAdoStaticRecordset::TColumn>{{AColumn}});
        for (auto& v : AValues)
            rs->AddRow({Variant(v)});
        return rs;
    }
    // The result of an answer.
    static TAdoExecuteResult Result(const TScriptedAnswer& AAnswer) {
        TAdoExecuteResult result;
        if (!AAnswer.Columns.empty()) {
            auto rs = MakeCom<TAdoStaticRecordset>(AAnswer.Columns);
            for (const auto& row : AAnswer.Rows)
                rs->AddRow(row);
            result.Recordset = rs;
        }
        return result;
    }
    // The statement fails as a database error (source "Scripted").
    [[noreturn]] void FailWith(HRESULT ANumber, const std::string& AText) { Fail(ANumber, AText); }

protected:
    std::string SourceName() const override { return "Scripted"; }
    void DoOpen(const TConnectionString&) override {
        ++OpenCount;
        if (!OpenError.empty()) Fail(E_FAIL, OpenError);
    }
    void DoClose() override { ++CloseCount; }
    TAdoExecuteResult DoExecute(const std::string& text, std::span<TAdoParameter> params, int, int) override {
        Statements.push_back(text);
        if (FTrace) FTrace->push_back({FName, text});
        for (TAdoParameter& p : params)
            if (!AdoParamIsOutput(p)) {
                Inputs.push_back(AdoParamInput(p, "Scripted").AsString());
                break;
            }
        if (Handler) return Handler(*this, text);
        const TScriptedRule* rule = nullptr;
        for (const TScriptedRule& r : Rules)
            if (r.Whole ? TrimRight(text) == r.Match : text.find(r.Match) != std::string::npos) {
                rule = &r;
                break;
            }
        if (!rule) return Unmatched ? Unmatched(*this, text) : TAdoExecuteResult{};
        if (!rule->Answer.Error.empty()) Fail(DB_E_ERRORSINCOMMAND, rule->Answer.Error);
        size_t out = 0;
        for (TAdoParameter& p : params)
            if (AdoParamIsOutput(p) && out < rule->Answer.Outputs.size())
                AdoParamSetOutput(p, rule->Answer.Outputs[out++]);
        return Result(rule->Answer);
    }
    int DoBeginTrans() override { return 1; }
    void DoCommitTrans() override {}
    void DoRollbackTrans() override {}

private:
    std::string FName;
    std::shared_ptr<std::vector<TRecorded>> FTrace;
};

// A new scripted connection, opened, that answers a statement without a rule with one
// row, column "Who", holding its name: a trace then shows which connection ran what.
inline ComPtr<TScriptedConnection> NewRecording(const std::string& AName,
                                                const std::shared_ptr<std::vector<TRecorded>>& ATrace) {
    auto c = MakeCom<TScriptedConnection>(AName, ATrace);
    c->Unmatched = [](TScriptedConnection& self, const std::string&) {
        TAdoExecuteResult r;
        r.Recordset = TScriptedConnection::Rows("Who", {self.Name()});
        return r;
    };
    c->Open(nullptr);
    return c;
}

// A host factory handing out one more reference to the object.
template <class T> std::function<_Connection*()> Share(const ComPtr<T>& AObject) {
    return [AObject]() -> _Connection* {
        AObject->AddRef();
        return AObject.get();
    };
}

// Column helpers for answers.
inline TAdoStaticRecordset::TColumn IntCol(const char* AName) {
    return {AName, adInteger};
}
inline TAdoStaticRecordset::TColumn TextCol(const char* AName) {
    return {AName, adVarWChar, 100};
}
inline TAdoStaticRecordset::TColumn CurrCol(const char* AName) {
    return {AName, adCurrency};
}
inline TAdoStaticRecordset::TColumn FloatCol(const char* AName) {
    return {AName, adDouble};
}
