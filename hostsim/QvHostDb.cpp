// The host's database connection, its recyclable query, and table snapshots.
#include "QvHostDb.h"

#include "AdoInt.h"
#include "QvADO.h"
#include "QvHostMeter.h"

#include <map>

namespace {

// Turns a null output pointer into an Exception, so that the SafeCall around the caller reports a
// failure instead of writing through null; on success it answers the pointee for assignment.
template <class T> T& Out(T* p) {
    if (!p) throw Exception("缺少输出参数。");
    return *p;
}

// Runs a text on the connection and answers its recordset (nil for none).
ComPtr<_Recordset> Run(_Connection* AConnection, const std::string& ASql, int32_t AOptions) {
    // Execute writes the recordset through rs.out(); a statement without rows leaves it nil, which
    // Open and Query test for. The affected-row count is fetched but not used.
    ComPtr<_Recordset> rs;
    int32_t affected = 0;
    CheckConnectionResult(AConnection, AConnection->Execute(WideString(ASql).c_bstr(), nullptr, 0, AOptions,
                                                            -1, &affected, rs.out()));
    return rs;
}

// Names are kept by position, so index i here is the field index that GetValue takes, which
// GetFieldValue and Query rely on; each field's type, size and attributes are read but dropped.
std::vector<std::string> FieldNames(_Recordset* ARs) {
    int32_t count = 0;
    OleCheck(ARs->GetFieldCount(&count));
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        WideString name;
        int32_t type = 0, size = 0, attrs = 0;
        OleCheck(ARs->GetFieldInfo(i, name.out(), &type, &size, &attrs));
        names.push_back(name.str());
    }
    return names;
}

bool AtEnd(_Recordset* ARs) {
    // Any nonzero WordBool counts as end, so -1 and 1 both stop a reader's loop.
    WordBool eof = -1;
    OleCheck(ARs->GetEOF(&eof));
    return eof != 0;
}

// The host's recyclable query: host SQL on the host's own connection.
class TQvRecycledQuery : public TInterfacedObject<IQVRecycledQuery> {
public:
    // FSql outlives every Reset so Open can run it again; FRs and FNames are only set between a
    // successful Open and the next SetSQL, Open or Close.
    explicit TQvRecycledQuery(ComPtr<_Connection> AConnection) : FConnection(std::move(AConnection)) {}

    HRESULT QV_STDCALL SetSQL(BSTR ASql) override {
        return SafeCall([&] {
            // Closing first means a new text never leaves the previous rows readable; a nil BSTR
            // gives an empty text.
            Reset();
            FSql = ASql ? BstrToUtf8(ASql) : std::string();
        });
    }
    HRESULT QV_STDCALL Open() override {
        return SafeCall([&] {
            // Reopening runs the text again and starts from its first row; a text that returns no
            // recordset raises with the SQL in the message, and the query is then left closed.
            Reset();
            FRs = Run(FConnection.get(), FSql, adOptionUnspecified);
            if (!FRs) throw Exception("查询没有返回记录集：" + FSql);
            FNames = FieldNames(FRs.get());
        });
    }
    HRESULT QV_STDCALL GetEof(WordBool* AEof) override {
        // An unopened or closed query answers end (-1) rather than failing, so a reader's loop
        // simply does not run.
        return SafeCall([&] { Out(AEof) = (!FRs || AtEnd(FRs.get())) ? -1 : 0; });
    }
    HRESULT QV_STDCALL Next() override {
        return SafeCall([&] {
            if (!FRs) throw Exception("查询未打开。");
            OleCheck(FRs->MoveNext());
        });
    }
    HRESULT QV_STDCALL GetFieldValue(BSTR AName, VARIANT* AValue) override {
        return SafeCall([&] {
            VARIANT& out = Out(AValue);
            out = {};
            if (!FRs) throw Exception("查询未打开。");
            const std::string name = AName ? BstrToUtf8(AName) : std::string();
            // The match ignores case and the first field with the name wins; a name that matches
            // no field raises. The output was cleared to a zeroed VARIANT (VT_EMPTY) above, so it
            // is empty whenever this raises.
            for (size_t i = 0; i < FNames.size(); ++i) {
                if (SameText(FNames[i], name)) {
                    OleCheck(FRs->GetValue(static_cast<int32_t>(i), &out));
                    return;
                }
            }
            throw Exception("字段" + name + "不存在。");
        });
    }
    HRESULT QV_STDCALL Close() override {
        return SafeCall([&] { Reset(); });
    }

private:
    // The recordset is closed before its reference is dropped; the SQL text stays so a later Open
    // can reuse it.
    void Reset() {
        if (FRs) FRs->Close();
        FRs.reset();
        FNames.clear();
    }

    ComPtr<_Connection> FConnection;
    std::string FSql;
    ComPtr<_Recordset> FRs;
    std::vector<std::string> FNames;
};

// The meter scope covers the whole forwarded call, so time spent inside the provider is counted as
// database time; the provider's HRESULT is passed back unchanged.
template <class F> HRESULT Db(F&& ACall) {
    const THostMeterScope meter(THostMeterKind::Database);
    return ACall();
}

// A recordset the metered connection hands out: reading it, and freeing its rows, is the
// database layer's work and counted as the database's.
class TMeteredRecordset : public TInterfacedObject<_Recordset, _RecordsetRows> {
public:
    // FRows is nil when the provider's recordset does not offer _RecordsetRows; GetRows then
    // answers E_NOTIMPL without entering the meter.
    explicit TMeteredRecordset(ComPtr<_Recordset> AInner)
        : FInner(std::move(AInner)), FRows(FInner.As<_RecordsetRows>()) {}
    ~TMeteredRecordset() override {
        // Both references are dropped inside the scope; left to member destruction, they would be
        // freed only after this body ends, outside the meter, and that time would go uncounted.
        const THostMeterScope meter(THostMeterKind::Database);
        FRows.reset();
        FInner.reset();
    }

    HRESULT QV_STDCALL GetState(int32_t* AState) override {
        return Db([&] { return FInner->GetState(AState); });
    }
    HRESULT QV_STDCALL GetFieldCount(int32_t* ACount) override {
        return Db([&] { return FInner->GetFieldCount(ACount); });
    }
    HRESULT QV_STDCALL GetFieldInfo(int32_t AIndex, BSTR* AName, int32_t* AType, int32_t* ASize,
                                    int32_t* AAttributes) override {
        return Db([&] { return FInner->GetFieldInfo(AIndex, AName, AType, ASize, AAttributes); });
    }
    HRESULT QV_STDCALL GetRecordCount(int32_t* ACount) override {
        return Db([&] { return FInner->GetRecordCount(ACount); });
    }
    HRESULT QV_STDCALL GetBOF(WordBool* ABof) override {
        return Db([&] { return FInner->GetBOF(ABof); });
    }
    HRESULT QV_STDCALL GetEOF(WordBool* AEof) override {
        return Db([&] { return FInner->GetEOF(AEof); });
    }
    HRESULT QV_STDCALL MoveFirst() override {
        return Db([&] { return FInner->MoveFirst(); });
    }
    HRESULT QV_STDCALL MoveNext() override {
        return Db([&] { return FInner->MoveNext(); });
    }
    HRESULT QV_STDCALL GetValue(int32_t AIndex, VARIANT* AValue) override {
        return Db([&] { return FInner->GetValue(AIndex, AValue); });
    }
    HRESULT QV_STDCALL Close() override {
        return Db([&] { return FInner->Close(); });
    }
    HRESULT QV_STDCALL GetRows(int32_t ARows, VARIANT* AValues, int32_t* ARead) override {
        if (!FRows) return E_NOTIMPL; // the reader goes on value by value
        return Db([&] { return FRows->GetRows(ARows, AValues, ARead); });
    }

private:
    ComPtr<_Recordset> FInner;
    ComPtr<_RecordsetRows> FRows;
};

// The host's connection object as the plug-in gets it: every operation goes to the
// provider's object unchanged, its time counted as the database's by the host meter.
class TMeteredConnection : public TInterfacedObject<_Connection> {
public:
    explicit TMeteredConnection(ComPtr<_Connection> AInner) : FInner(std::move(AInner)) {}

    HRESULT QV_STDCALL GetConnectionString(BSTR* AText) override {
        return Db([&] { return FInner->GetConnectionString(AText); });
    }
    HRESULT QV_STDCALL SetConnectionString(BSTR AText) override {
        return Db([&] { return FInner->SetConnectionString(AText); });
    }
    HRESULT QV_STDCALL GetCommandTimeout(int32_t* ASeconds) override {
        return Db([&] { return FInner->GetCommandTimeout(ASeconds); });
    }
    HRESULT QV_STDCALL SetCommandTimeout(int32_t ASeconds) override {
        return Db([&] { return FInner->SetCommandTimeout(ASeconds); });
    }
    HRESULT QV_STDCALL GetState(int32_t* AState) override {
        return Db([&] { return FInner->GetState(AState); });
    }
    HRESULT QV_STDCALL GetProvider(BSTR* AName) override {
        return Db([&] { return FInner->GetProvider(AName); });
    }
    HRESULT QV_STDCALL Open(BSTR AText) override {
        return Db([&] { return FInner->Open(AText); });
    }
    HRESULT QV_STDCALL Close() override {
        return Db([&] { return FInner->Close(); });
    }
    HRESULT QV_STDCALL Execute(BSTR ACommandText, TAdoParameter* AParams, int32_t AParamCount,
                               int32_t AOptions, int32_t ACommandTimeout, int32_t* ARecordsAffected,
                               _Recordset** ARecordset) override {
        // A recordset the provider hands back is wrapped even when hr reports a failure: Attach
        // takes over the provider's reference and Detach passes the wrapper's reference out, so
        // the caller still owns exactly one reference and its reads are metered.
        return Db([&] {
            const HRESULT hr = FInner->Execute(ACommandText, AParams, AParamCount, AOptions, ACommandTimeout,
                                               ARecordsAffected, ARecordset);
            if (ARecordset && *ARecordset) {
                *ARecordset = MakeCom<TMeteredRecordset>(ComPtr<_Recordset>::Attach(*ARecordset)).Detach();
            }
            return hr;
        });
    }
    HRESULT QV_STDCALL BeginTrans(int32_t* ALevel) override {
        return Db([&] { return FInner->BeginTrans(ALevel); });
    }
    HRESULT QV_STDCALL CommitTrans() override {
        return Db([&] { return FInner->CommitTrans(); });
    }
    HRESULT QV_STDCALL RollbackTrans() override {
        return Db([&] { return FInner->RollbackTrans(); });
    }
    HRESULT QV_STDCALL GetErrorCount(int32_t* ACount) override {
        return Db([&] { return FInner->GetErrorCount(ACount); });
    }
    HRESULT QV_STDCALL GetError(int32_t AIndex, ADOError** AError) override {
        return Db([&] { return FInner->GetError(AIndex, AError); });
    }

private:
    ComPtr<_Connection> FInner;
};

} // namespace

ComPtr<IQVRecycledQuery> NewHostRecycledQuery(ComPtr<_Connection> AConnection) {
    return MakeCom<TQvRecycledQuery>(std::move(AConnection));
}

TQvHostDatabase::TQvHostDatabase(std::string AConnectionString)
    : FConnectionString(std::move(AConnectionString)) {
    // If opening raises, the destructor does not run, so Close is never called on a connection
    // that failed to open.
    FConnection = CreateConnectionObject(FConnectionString);
    CheckConnectionResult(FConnection.get(), FConnection->Open(nullptr));
}

TQvHostDatabase::~TQvHostDatabase() {
    // Only this object's own connection is closed; one passed to Attach as AHanded is not closed
    // here.
    if (FConnection) FConnection->Close();
}

void TQvHostDatabase::Attach(TQvHostConfig& AConfig, bool ASlave, ComPtr<_Connection> AHanded) const {
    AConfig.ConnectionString = FConnectionString;
    // One metered wrapper is shared by all three callbacks, so GetConnection, GetSlaveConnection
    // and the recyclable query reach the same object. When AHanded is given it replaces only what
    // the plug-in sees; Execute and Query below still use FConnection directly, unmetered.
    const ComPtr<_Connection> conn = MakeCom<TMeteredConnection>(AHanded ? AHanded : FConnection);
    // Copying and then detaching hands out a new reference on every call, so each caller owns one
    // reference and must release it.
    AConfig.Connection = [conn]() -> _Connection* { return ComPtr<_Connection>(conn).Detach(); };
    if (ASlave)
        AConfig.SlaveConnection = [conn]() -> _Connection* { return ComPtr<_Connection>(conn).Detach(); };
    else
        AConfig.SlaveConnection = nullptr;
    // The recyclable query runs on the metered wrapper (or AHanded behind it), so its SQL is
    // counted as database time.
    AConfig.RecycledQuery = [conn] { return NewHostRecycledQuery(conn); };
}

void TQvHostDatabase::Execute(const std::string& ASql) const {
    // adExecuteNoRecords tells the provider not to build a recordset, so nothing has to be closed
    // afterwards.
    Run(FConnection.get(), ASql, adExecuteNoRecords);
}

// A text that yields no recordset answers an empty array and leaves AColumns untouched. Each row
// is a JSON object keyed by column name, so when two columns share a name, the later value
// overwrites the earlier one.
nlohmann::json TQvHostDatabase::Query(const std::string& ASql, std::vector<std::string>* AColumns) const {
    nlohmann::json rows = nlohmann::json::array();
    const ComPtr<_Recordset> rs = Run(FConnection.get(), ASql, adOptionUnspecified);
    if (!rs) return rows;
    const std::vector<std::string> names = FieldNames(rs.get());
    if (AColumns) *AColumns = names;
    // MoveNext sits in the loop's step, so the end test sees every move, including the first row
    // of an empty result.
    for (; !AtEnd(rs.get()); OleCheck(rs->MoveNext())) {
        nlohmann::json row = nlohmann::json::object();
        for (size_t i = 0; i < names.size(); ++i) {
            OleVariant v;
            OleCheck(rs->GetValue(static_cast<int32_t>(i), &v.get()));
            row[names[i]] = DbValueJson(v.get());
        }
        rows.push_back(std::move(row));
    }
    rs->Close();
    return rows;
}

nlohmann::json DbValueJson(const VARIANT& AValue) {
    // NULL and EMPTY become JSON null; every other value becomes the text HostVariantText gives.
    if (AValue.vt == VT_NULL || AValue.vt == VT_EMPTY) return nullptr;
    return HostVariantText(AValue);
}

nlohmann::json TableChanges(const nlohmann::json& ABefore, const nlohmann::json& AAfter,
                            const std::string& AKey) {
    auto keyOf = [&AKey](const nlohmann::json& row) {
        // The key is the value's JSON dump, so 1 and "1" are different keys; rows without the key
        // column all share the empty key and are matched against one another.
        return row.contains(AKey) ? row[AKey].dump() : std::string();
    };
    // A multimap keeps rows with duplicate keys; each after-row consumes one remaining before-row
    // with its key. Example: before keys 1, 2 and after keys 2 (edited), 3 give added [3], changed
    // [2] and removed [1].
    std::multimap<std::string, nlohmann::json> before;
    for (const auto& row : ABefore)
        before.emplace(keyOf(row), row);
    nlohmann::json added = nlohmann::json::array(), changed = nlohmann::json::array(),
                   removed = nlohmann::json::array();
    for (const auto& row : AAfter) {
        const auto it = before.find(keyOf(row));
        if (it == before.end()) {
            added.push_back(row);
            continue;
        }
        // Rows are compared as whole objects, so an unchanged row lands in no list, but it is
        // still consumed so that it does not show as removed.
        if (it->second != row) changed.push_back({{"before", it->second}, {"after", row}});
        before.erase(it);
    }
    for (const auto& [key, row] : before)
        removed.push_back(row);
    return {{"added", added}, {"changed", changed}, {"removed", removed}};
}
