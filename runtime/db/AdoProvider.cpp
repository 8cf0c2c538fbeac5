// Provider building blocks: error objects, static recordsets, the base connection.
#include "AdoProvider.h"

#include <algorithm>

namespace {

const char* const kNoCurrentRecord =
    "BOF 或 EOF 中有一个是“真”，或者当前的记录已被删除，所需的操作要求一个当前的记录。";

// Out-parameter checks shared by the operations.
template <class T> void CheckOut(T* p) {
    // Used for every required out-parameter: a null pointer raises E_POINTER, which the
    // surrounding wrapper turns into a failing HRESULT instead of a crash.
    if (!p) throw EAdoError(E_POINTER, "ADO", "无效指针");
}

} // namespace

// ---------------------------------------------------------------------------------------
// Error object

HRESULT TAdoErrorObject::GetNumber(int32_t* ANumber) {
    return SafeCall([&] {
        CheckOut(ANumber);
        *ANumber = FError.Number;
    });
}

HRESULT TAdoErrorObject::GetSource(BSTR* ASource) {
    return SafeCall([&] {
        CheckOut(ASource);
        *ASource = Utf8ToBstr(FError.Source);
    });
}

HRESULT TAdoErrorObject::GetDescription(BSTR* ADescription) {
    return SafeCall([&] {
        CheckOut(ADescription);
        *ADescription = Utf8ToBstr(FError.Description);
    });
}

HRESULT TAdoErrorObject::GetSQLState(BSTR* AState) {
    return SafeCall([&] {
        CheckOut(AState);
        *AState = Utf8ToBstr(FError.SQLState);
    });
}

HRESULT TAdoErrorObject::GetNativeError(int32_t* AError) {
    return SafeCall([&] {
        CheckOut(AError);
        *AError = FError.NativeError;
    });
}

// ---------------------------------------------------------------------------------------
// Static recordset

template <class F> HRESULT TAdoStaticRecordset::Call(F&& body) noexcept {
    // Only the per-thread error info is touched here; a recordset has no error list of its own, so
    // its failures never reach the connection's list.
    try {
        ClearErrorInfo();
        body();
        return S_OK;
    } catch (const EAdoError& e) {
        SetErrorInfoText(e.what());
        return e.Number();
    } catch (const std::exception& e) {
        SetErrorInfoText(e.what());
        return E_UNEXPECTED;
    }
}

// resize both pads and truncates. With 3 columns, a row of 2 values gets a null third, and a row
// of 4 loses its last value. This keeps every row exactly as wide as FColumns, which GetRows
// relies on when it sizes its buffer.
void TAdoStaticRecordset::AddRow(std::vector<Variant> row) {
    row.resize(FColumns.size(), Variant::Null());
    FRows.push_back(std::move(row));
}

void TAdoStaticRecordset::CheckOpen() const {
    // Close clears the rows but keeps the columns, so every call that reads data checks this
    // first. That includes a second Close.
    if (!FOpen) throw EAdoError(adErrObjectClosed, "ADODB.Recordset", "对象关闭时，不允许操作。");
}

HRESULT TAdoStaticRecordset::GetState(int32_t* AState) {
    return Call([&] {
        CheckOut(AState);
        *AState = FOpen ? adStateOpen : adStateClosed;
    });
}

HRESULT TAdoStaticRecordset::GetFieldCount(int32_t* ACount) {
    return Call([&] {
        CheckOut(ACount);
        CheckOpen();
        *ACount = static_cast<int32_t>(FColumns.size());
    });
}

HRESULT TAdoStaticRecordset::GetFieldInfo(int32_t AIndex, BSTR* AName, int32_t* AType, int32_t* ASize,
                                          int32_t* AAttributes) {
    return Call([&] {
        // Unlike the other getters, every out-pointer here is optional; a null one is simply not
        // written.
        CheckOpen();
        if (AIndex < 0 || AIndex >= static_cast<int32_t>(FColumns.size()))
            throw EAdoError(adErrItemNotFound, "ADODB.Fields", "在对应所需名称或序数的集合中，未找到项目。");
        const TColumn& c = FColumns[AIndex];
        if (AName) *AName = Utf8ToBstr(c.Name);
        if (AType) *AType = c.Type;
        if (ASize) *ASize = c.Size;
        if (AAttributes) *AAttributes = c.Attributes;
    });
}

HRESULT TAdoStaticRecordset::GetRecordCount(int32_t* ACount) {
    return Call([&] {
        CheckOut(ACount);
        CheckOpen();
        *ACount = static_cast<int32_t>(FRows.size());
    });
}

HRESULT TAdoStaticRecordset::GetBOF(WordBool* ABof) {
    return Call([&] {
        CheckOut(ABof);
        CheckOpen();
        *ABof = FRows.empty() ? -1 : 0;
    });
}

HRESULT TAdoStaticRecordset::GetEOF(WordBool* AEof) {
    return Call([&] {
        CheckOut(AEof);
        CheckOpen();
        *AEof = FPos >= FRows.size() ? -1 : 0;
    });
}

HRESULT TAdoStaticRecordset::MoveFirst() {
    return Call([&] {
        CheckOpen();
        // On an empty recordset this leaves EOF true, and no error is raised.
        FPos = 0;
    });
}

HRESULT TAdoStaticRecordset::MoveNext() {
    return Call([&] {
        CheckOpen();
        // From the last row one MoveNext reaches EOF; a further MoveNext fails rather than leaving
        // FPos past the end.
        if (FPos >= FRows.size()) throw EAdoError(adErrNoCurrentRecord, "ADODB.Recordset", kNoCurrentRecord);
        ++FPos;
    });
}

HRESULT TAdoStaticRecordset::GetValue(int32_t AIndex, VARIANT* AValue) {
    return Call([&] {
        CheckOut(AValue);
        CheckOpen();
        if (FPos >= FRows.size()) throw EAdoError(adErrNoCurrentRecord, "ADODB.Recordset", kNoCurrentRecord);
        if (AIndex < 0 || AIndex >= static_cast<int32_t>(FColumns.size()))
            throw EAdoError(adErrItemNotFound, "ADODB.Fields", "在对应所需名称或序数的集合中，未找到项目。");
        // ToVARIANT writes a new value that the caller must clear, unlike the values GetRows hands
        // out.
        FRows[FPos][AIndex].ToVARIANT(*AValue);
    });
}

HRESULT TAdoStaticRecordset::GetRows(int32_t ARows, VARIANT* AValues, int32_t* ARead) {
    return Call([&] {
        CheckOut(ARead);
        *ARead = 0;
        CheckOpen();
        if (ARows < 0) throw EAdoError(E_INVALIDARG, "ADODB.Recordset", "读取的行数不能为负数。");
        // The rows left from the current one cap the batch. For example, 10 rows, FPos 7 and ARows
        // 5 give min(5, 3) = 3. The inner min keeps the unsigned subtraction from wrapping if FPos
        // ever exceeded the row count.
        const size_t count = std::min(static_cast<size_t>(ARows), FRows.size() - std::min(FPos, FRows.size()));
        // AValues may be nil only when nothing is handed, as at the end or with ARows 0.
        if (count > 0) CheckOut(AValues);
        // The last batch's values are given up first; this one's are kept until the next.
        ClearHanded();
        FHanded.resize(count * FColumns.size());
        VARIANT* out = FHanded.data();
        for (size_t r = 0; r < count; ++r)
            for (const Variant& value : FRows[FPos + r])
                value.ToVARIANT(*out++);
        // These are shallow copies. The caller's VARIANTs share their text with FHanded, which
        // stays the single owner and frees them in ClearHanded.
        std::copy(FHanded.begin(), FHanded.end(), AValues);
        FPos += count;
        *ARead = static_cast<int32_t>(count);
    });
}

TAdoStaticRecordset::~TAdoStaticRecordset() {
    // The last batch's values are freed here if the recordset is released without Close.
    ClearHanded();
}

void TAdoStaticRecordset::ClearHanded() noexcept {
    for (VARIANT& v : FHanded)
        VariantClear(v);
    FHanded.clear();
}

HRESULT TAdoStaticRecordset::Close() {
    return Call([&] {
        CheckOpen();
        FOpen = false;
        ClearHanded();
        FRows.clear();
    });
}

// ---------------------------------------------------------------------------------------
// Base connection

template <class F> HRESULT TAdoConnectionBase::Call(F&& body) noexcept {
    // Clearing both at the start is what limits the error list and error info to the latest
    // operation.
    FErrors.clear();
    ClearErrorInfo();
    auto keep = [this](TADOError e) {
        SetErrorInfoText(e.Description);
        FErrors.push_back(std::move(e));
    };
    try {
        body();
        return S_OK;
    } catch (const EAdoError& e) {
        // The provider's own number, SQL state and native error pass through unchanged. The
        // returned HRESULT is that same number, so it matches the first and only entry of the
        // list.
        keep({e.Number(), e.Source(), e.what(), e.SQLState(), e.NativeError()});
        return e.Number();
    } catch (const std::exception& e) {
        keep({DB_E_ERRORSINCOMMAND, SourceName(), e.what(), {}, 0});
        return DB_E_ERRORSINCOMMAND;
    } catch (...) {
        keep({DB_E_ERRORSINCOMMAND, SourceName(), "未知错误。", {}, 0});
        return DB_E_ERRORSINCOMMAND;
    }
}

void TAdoConnectionBase::CheckOpen() const {
    // The message differs from the one given in the header comment, but the number is
    // adErrObjectClosed either way.
    if (!FOpen) Fail(adErrObjectClosed, "数据库连接未打开。");
}

void TAdoConnectionBase::Fail(HRESULT number, const std::string& description) const {
    throw EAdoError(number, SourceName(), description);
}

HRESULT TAdoConnectionBase::GetConnectionString(BSTR* AText) {
    return Call([&] {
        CheckOut(AText);
        *AText = Utf8ToBstr(FConnectionString);
    });
}

HRESULT TAdoConnectionBase::SetConnectionString(BSTR AText) {
    return Call([&] {
        // Reported as E_FAIL, the code the header reserves for connection-level failures.
        if (FOpen) Fail(E_FAIL, "对象打开时，不允许操作。");
        FConnectionString = BstrToUtf8(AText);
    });
}

HRESULT TAdoConnectionBase::GetCommandTimeout(int32_t* ASeconds) {
    return Call([&] {
        CheckOut(ASeconds);
        *ASeconds = FTimeout;
    });
}

HRESULT TAdoConnectionBase::SetCommandTimeout(int32_t ASeconds) {
    return Call([&] {
        // 0 is accepted and means no limit. While closed, only the stored value changes and the
        // provider is not told.
        if (ASeconds < 0) Fail(E_INVALIDARG, "命令超时不能为负数。");
        FTimeout = ASeconds;
        if (FOpen) TimeoutChanged();
    });
}

HRESULT TAdoConnectionBase::GetState(int32_t* AState) {
    return Call([&] {
        CheckOut(AState);
        *AState = FOpen ? adStateOpen : adStateClosed;
    });
}

HRESULT TAdoConnectionBase::GetProvider(BSTR* AName) {
    return Call([&] {
        CheckOut(AName);
        *AName = Utf8ToBstr(TConnectionString(FConnectionString).Value("Provider"));
    });
}

HRESULT TAdoConnectionBase::Open(BSTR AText) {
    return Call([&] {
        if (FOpen) Fail(E_FAIL, "对象打开时，不允许操作。");
        // The new string is kept even if DoOpen then fails.
        if (AText) FConnectionString = BstrToUtf8(AText);
        DoOpen(TConnectionString(FConnectionString));
        // The connection is marked open only after DoOpen returns. A throwing DoOpen therefore
        // leaves the object closed and ready for another Open.
        FOpen = true;
    });
}

HRESULT TAdoConnectionBase::Close() {
    return Call([&] {
        CheckOpen();
        // The connection is marked closed before DoClose, so the object reads as closed even when
        // DoClose throws.
        FOpen = false;
        DoClose();
    });
}

HRESULT TAdoConnectionBase::Execute(BSTR ACommandText, TAdoParameter* AParams, int32_t AParamCount,
                                    int32_t AOptions, int32_t ACommandTimeout, int32_t* ARecordsAffected,
                                    _Recordset** ARecordset) {
    // Both outputs are set before the wrapper runs, so they hold nil and -1 even when the
    // connection is closed or the arguments are rejected.
    if (ARecordset) *ARecordset = nullptr;
    if (ARecordsAffected) *ARecordsAffected = -1;
    return Call([&] {
        CheckOpen();
        if (AParamCount < 0 || (AParamCount > 0 && !AParams)) Fail(E_INVALIDARG, "参数数组无效。");
        // Any negative value, not only -1, selects the connection's timeout; with the default, -1
        // becomes 30.
        const int timeout = ACommandTimeout < 0 ? FTimeout : ACommandTimeout;
        TAdoExecuteResult r = DoExecute(BstrToUtf8(ACommandText),
                                        std::span<TAdoParameter>(AParams, AParamCount), AOptions, timeout);
        if (ARecordsAffected) *ARecordsAffected = r.RecordsAffected;
        // With adExecuteNoRecords, or with no recordset pointer, any recordset the provider built
        // is released when r goes out of scope.
        if (ARecordset && !(AOptions & adExecuteNoRecords)) *ARecordset = r.Recordset.Detach();
    });
}

HRESULT TAdoConnectionBase::BeginTrans(int32_t* ALevel) {
    return Call([&] {
        CheckOpen();
        const int level = DoBeginTrans();
        if (ALevel) *ALevel = level;
    });
}

HRESULT TAdoConnectionBase::CommitTrans() {
    return Call([&] {
        CheckOpen();
        DoCommitTrans();
    });
}

HRESULT TAdoConnectionBase::RollbackTrans() {
    return Call([&] {
        CheckOpen();
        DoRollbackTrans();
    });
}

// The error list is read after a failure, so these two leave it alone.
HRESULT TAdoConnectionBase::GetErrorCount(int32_t* ACount) {
    if (!ACount) return E_POINTER;
    *ACount = static_cast<int32_t>(FErrors.size());
    return S_OK;
}

HRESULT TAdoConnectionBase::GetError(int32_t AIndex, ADOError** AError) {
    if (!AError) return E_POINTER;
    *AError = nullptr;
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FErrors.size())) return E_INVALIDARG;
    *AError = MakeCom<TAdoErrorObject>(FErrors[AIndex]).Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Parameters

bool AdoParamIsOutput(const TAdoParameter& p) {
    return p.Direction == adParamOutput || p.Direction == adParamInputOutput ||
           p.Direction == adParamReturnValue;
}

Variant AdoParamInput(const TAdoParameter& p, const std::string& source) {
    // For output and return-value parameters, whatever Value holds is ignored, and the statement
    // sees null.
    if (p.Direction == adParamOutput || p.Direction == adParamReturnValue) return Variant::Null();
    // An empty input/output parameter binds as null. Only a plain input, or a direction outside
    // the enum, must carry a value.
    if (p.Value.vt == VT_EMPTY) {
        if (p.Direction == adParamInputOutput) return Variant::Null();
        throw EAdoError(DB_E_PARAMNOTOPTIONAL, source,
                        "没有为一个或多个必需的参数提供值。(参数" + BstrToUtf8(p.Name) + ")");
    }
    return Variant::FromVARIANT(p.Value);
}

void AdoParamSetOutput(TAdoParameter& p, const Variant& v) {
    // The old value is freed first, so a replaced text does not leak; Value must therefore be a
    // valid VARIANT on entry.
    VariantClear(p.Value);
    v.ToVARIANT(p.Value);
}
