// The fault plan and the connection object that injects its database faults.
#include "QvHostFaults.h"

#include "AdoProvider.h"
#include "QvText.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The words of a statement's text (letters, digits, "_", "@", "."), lower case.
std::vector<std::string> Words(const std::string& AText, size_t AMax) {
    std::vector<std::string> words;
    std::string w;
    for (char ch : AText) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_' || c == '@' || c == '.' || c >= 0x80) {
            w += static_cast<char>(std::tolower(c));
        } else if (!w.empty()) {
            words.push_back(std::move(w));
            w.clear();
            if (words.size() >= AMax) return words;
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return words;
}

// Lower case with every run of blanks and line breaks as one blank: a numbered text and
// the statement made from it compare alike whatever line breaks each carries.
std::string Folded(const std::string& AText) {
    std::string out;
    bool blank = false;
    for (char ch : AText) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isspace(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string FirstWords(const std::string& AText) {
    std::string s = Trim(AText.substr(0, 60));
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    return s;
}

} // namespace

std::string StatementProcedure(const std::string& AText) {
    // Procedure names keep their original spelling; words are looked at in lower case.
    const std::vector<std::string> words = Words(AText, 64);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "exec" && words[i] != "execute") continue;
        std::string name = words[i + 1];
        if (name.rfind("dbo.", 0) == 0) name.erase(0, 4);
        if (name.empty() || name[0] == '@') continue;
        // The name as written.
        const std::string lower = Lower(AText);
        const size_t at = lower.find(name, lower.find(words[i]));
        return at == std::string::npos ? name : AText.substr(at, name.size());
    }
    return {};
}

std::string TQvFaultPlan::ActionName(TQvFaultAction AAction) {
    switch (AAction) {
    case TQvFaultAction::Fail:
        return "fail";
    case TQvFaultAction::Refuse:
        return "refuse";
    case TQvFaultAction::Raise:
        return "raise";
    case TQvFaultAction::DropBeforeCommit:
        return "drop-before-commit";
    case TQvFaultAction::DropAfterCommit:
        return "drop-after-commit";
    case TQvFaultAction::Slow:
        return "slow";
    }
    return "fail";
}

std::optional<TQvFaultAction> TQvFaultPlan::ActionByName(const std::string& AName) {
    for (TQvFaultAction a :
         {TQvFaultAction::Fail, TQvFaultAction::Refuse, TQvFaultAction::Raise,
          TQvFaultAction::DropBeforeCommit, TQvFaultAction::DropAfterCommit, TQvFaultAction::Slow})
        if (ActionName(a) == AName) return a;
    return std::nullopt;
}

TQvFaultPlan::TQvFaultPlan(std::vector<TQvFault> AFaults)
    : FFaults(std::move(AFaults)), FCounters(FFaults.size()) {}

void TQvFaultPlan::SetSqlTexts(const std::map<int32_t, std::string>& ATexts) {
    FSqlPrefixes.clear();
    for (const auto& [number, text] : ATexts) {
        // The literal text before the first placeholder identifies the statement; too short
        // a beginning ("select ") would name half the library.
        std::string prefix = Folded(text.substr(0, text.find('%')));
        if (prefix.size() < 12) continue;
        FSqlPrefixes.emplace_back(number, std::move(prefix));
    }
    // The longest beginning wins where one text begins like another.
    std::stable_sort(FSqlPrefixes.begin(), FSqlPrefixes.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
}

std::optional<TQvFault> TQvFaultPlan::Statement(const std::string& AText) {
    TQvFaultStatement st;
    st.Index = static_cast<int32_t>(FStatements.size()) + 1;
    st.Text = AText;
    st.Procedure = StatementProcedure(AText);
    const std::string folded = Folded(AText);
    for (const auto& [number, prefix] : FSqlPrefixes)
        if (folded.rfind(prefix, 0) == 0) {
            st.Sql = number;
            break;
        }
    const std::vector<std::string> first = Words(AText, 1);
    st.Writes = !st.Procedure.empty() ||
                (!first.empty() && (first[0] == "insert" || first[0] == "update" || first[0] == "delete"));

    std::optional<TQvFault> hit;
    for (size_t i = 0; i < FFaults.size(); ++i) {
        const TQvFault& f = FFaults[i];
        if (!SameText(f.Target, "db")) continue;
        if (!f.Procedure.empty() && !SameText(f.Procedure, st.Procedure)) continue;
        if (f.Sql != 0 && f.Sql != st.Sql) continue;
        TCounter& c = FCounters[i];
        ++c.Seen;
        if (!hit && !c.Used && f.Call != 0 && c.Seen == f.Call) {
            c.Used = true;
            hit = f;
        }
    }
    if (hit) {
        st.Fault = ActionName(hit->Action);
        FInjected.push_back({"db", FirstWords(AText), st.Index, hit->Action, hit->Message, hit->DelayMs});
    }
    FStatements.push_back(std::move(st));
    if (OnStatement) OnStatement(FStatements.back(), hit ? &FInjected.back() : nullptr);
    return hit;
}

std::optional<TQvFault> TQvFaultPlan::ComponentCall(const std::string& AComponent,
                                                    const std::string& AOperation) {
    const int32_t position = ++FComponentCalls[AComponent];
    std::optional<TQvFault> hit;
    for (size_t i = 0; i < FFaults.size(); ++i) {
        const TQvFault& f = FFaults[i];
        if (!SameText(f.Target, AComponent)) continue;
        if (!f.Operation.empty() && !SameText(f.Operation, AOperation)) continue;
        TCounter& c = FCounters[i];
        ++c.Seen;
        if (!hit && !c.Used && f.Call != 0 && c.Seen == f.Call) {
            c.Used = true;
            hit = f;
        }
    }
    if (hit) FInjected.push_back({AComponent, AOperation, position, hit->Action, hit->Message, hit->DelayMs});
    return hit;
}

// ---------------------------------------------------------------------------------------
// The connection object

namespace {

const std::string kFaultSource = "QvHospitalLite";

class TFaultConnection : public TAdoConnectionBase {
public:
    TFaultConnection(ComPtr<_Connection> AInner, std::shared_ptr<TQvFaultPlan> APlan)
        : FInner(std::move(AInner)), FPlan(std::move(APlan)) {}
    explicit TFaultConnection(std::function<TQvFaultInner(const TConnectionString&)> AOpen)
        : FOpenInner(std::move(AOpen)) {}

    // Takes over the inner connection's string, time-out and state.
    void Start() {
        BSTR cs = nullptr;
        Check(FInner->GetConnectionString(&cs));
        const WideString text = WideString::Attach(cs);
        int32_t timeout = 30;
        Check(FInner->GetCommandTimeout(&timeout));
        int32_t state = 0;
        Check(FInner->GetState(&state));
        Check(SetConnectionString(text.c_bstr()));
        Check(SetCommandTimeout(timeout));
        if (state == adStateOpen) Check(Open(nullptr)); // DoOpen leaves the open inner one alone
    }

protected:
    std::string SourceName() const override { return kFaultSource; }

    void DoOpen(const TConnectionString& cs) override {
        if (!FInner) {
            TQvFaultInner inner = FOpenInner(cs);
            FInner = inner.Connection;
            FPlan = inner.Plan;
        }
        int32_t state = 0;
        Inner(FInner->GetState(&state));
        if (state == adStateOpen) return;
        (void)cs; // the inner connection keeps the same string
        Inner(FInner->Open(nullptr));
        Inner(FInner->SetCommandTimeout(Timeout()));
    }
    void DoClose() override {
        // A dropped link is already gone: closing it leaves the database's own object (the
        // host's, which it keeps using) open.
        if (FBroken) {
            FBroken = false;
            return;
        }
        int32_t state = 0;
        if (Succeeded(FInner->GetState(&state)) && state == adStateOpen) Inner(FInner->Close());
    }
    void TimeoutChanged() override {
        if (FInner) Inner(FInner->SetCommandTimeout(Timeout()));
    }

    TAdoExecuteResult DoExecute(const std::string& text, std::span<TAdoParameter> params, int options,
                                int timeout) override {
        const std::optional<TQvFault> fault = FPlan ? FPlan->Statement(text) : std::nullopt;
        // After a drop every statement fails alike until the client closes and opens again.
        if (FBroken) throw EAdoError(E_FAIL, kFaultSource, "与数据库的连接已断开。");
        if (fault) {
            const std::string message = fault->Message;
            switch (fault->Action) {
            case TQvFaultAction::Fail:
            case TQvFaultAction::Refuse:
            case TQvFaultAction::Raise:
                throw EAdoError(DB_E_ERRORSINCOMMAND, kFaultSource,
                                message.empty() ? "数据库执行语句失败（注入的故障）。" : message);
            case TQvFaultAction::DropBeforeCommit:
                // The statement's transaction never commits: nothing of it remains.
                Drop();
                throw EAdoError(E_FAIL, kFaultSource,
                                message.empty() ? "与数据库的连接已断开（提交之前）。" : message);
            case TQvFaultAction::DropAfterCommit:
                Run(text, params, options, timeout);
                Drop();
                throw EAdoError(E_FAIL, kFaultSource,
                                message.empty() ? "与数据库的连接已断开（提交之后，未收到应答）。" : message);
            case TQvFaultAction::Slow:
                // A recorded delay, no real wait: beyond the time-out the client gives up
                // and the statement is cancelled (rolled back).
                if (timeout > 0 && fault->DelayMs >= timeout * 1000)
                    throw EAdoError(DB_E_ERRORSINCOMMAND, kFaultSource,
                                    message.empty() ? "查询超时已过期。" : message);
                break;
            }
        }
        return Run(text, params, options, timeout);
    }
    int DoBeginTrans() override {
        int32_t level = 0;
        Inner(FInner->BeginTrans(&level));
        return level;
    }
    void DoCommitTrans() override { Inner(FInner->CommitTrans()); }
    void DoRollbackTrans() override { Inner(FInner->RollbackTrans()); }

private:
    TAdoExecuteResult Run(const std::string& text, std::span<TAdoParameter> params, int options,
                          int timeout) {
        TAdoExecuteResult r;
        ComPtr<_Recordset> rs;
        int32_t affected = -1;
        Inner(FInner->Execute(WideString(text).c_bstr(), params.data(), static_cast<int32_t>(params.size()),
                              options, timeout, &affected,
                              (options & adExecuteNoRecords) ? nullptr : rs.out()));
        r.Recordset = rs;
        r.RecordsAffected = affected;
        return r;
    }

    // The link is gone: the server rolls back what was not committed; this connection
    // still reads as open, as a client's does, and fails every statement until it is
    // closed and opened again. The database's own connection object stays open (the host
    // reads its tables through it).
    void Drop() {
        int32_t affected = 0;
        FInner->Execute(WideString("IF @@TRANCOUNT>0 ROLLBACK TRAN").c_bstr(), nullptr, 0, adExecuteNoRecords,
                        -1, &affected, nullptr);
        FBroken = true;
    }

    // A failed call of the inner connection raises its first error unchanged.
    void Inner(HRESULT hr) {
        if (Succeeded(hr)) return;
        int32_t count = 0;
        if (Succeeded(FInner->GetErrorCount(&count)) && count > 0) {
            ComPtr<ADOError> e;
            if (Succeeded(FInner->GetError(0, e.out())) && e) {
                int32_t number = hr;
                BSTR source = nullptr, description = nullptr, state = nullptr;
                int32_t native = 0;
                e->GetNumber(&number);
                e->GetSource(&source);
                e->GetDescription(&description);
                e->GetSQLState(&state);
                e->GetNativeError(&native);
                const WideString s = WideString::Attach(source), d = WideString::Attach(description),
                                 q = WideString::Attach(state);
                throw EAdoError(number, s.str(), d.str(), q.str(), native);
            }
        }
        const std::string info = GetErrorInfoText();
        throw EAdoError(hr, kFaultSource, info.empty() ? "数据库操作失败。" : info);
    }
    static void Check(HRESULT hr) {
        if (Failed(hr)) throw Exception("无法设置注入故障的数据库连接：" + GetErrorInfoText());
    }

    std::function<TQvFaultInner(const TConnectionString&)> FOpenInner;
    ComPtr<_Connection> FInner;
    std::shared_ptr<TQvFaultPlan> FPlan;
    bool FBroken = false;
};

} // namespace

ComPtr<_Connection> NewFaultConnection(ComPtr<_Connection> AInner, std::shared_ptr<TQvFaultPlan> APlan) {
    auto c = MakeCom<TFaultConnection>(std::move(AInner), std::move(APlan));
    c->Start();
    return ComPtr<_Connection>(c.get());
}

ComPtr<_Connection> NewFaultProviderConnection(std::function<TQvFaultInner(const TConnectionString&)> AOpen) {
    auto c = MakeCom<TFaultConnection>(std::move(AOpen));
    return ComPtr<_Connection>(c.get());
}
