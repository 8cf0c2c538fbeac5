// Provider for SQL Server ("SQLOLEDB.1" and the other SQL Server provider names) through
// an ODBC driver (unixODBC).
//
// A procedure call "EXEC proc ?, ? OUT" is sent as "{call proc(?,?)}" with positional
// binding; output values are read after every result has been consumed. Texts are bound
// as wide text; long texts (and texts of a long type) are sent with data-at-execution.
// Diagnostics become the error's description, SQLSTATE and native error; a connection
// failure (SQLSTATE class 08) is reported as E_FAIL, every other statement error as
// DB_E_ERRORSINCOMMAND.
#include "AdoProvider.h"
#include "OdbcText.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Texts longer than this many characters are not put in a bound buffer; they go either in pieces
// at execution or bound whole, as Bind decides.
constexpr size_t kLongText = 4000;   // characters above which a text goes at execution
constexpr size_t kOutputText = 4000; // room for a text output parameter
// Example: a 10000-character text is sent as pieces of 4096, 4096 and 1808 characters, and fetched
// in the same sizes.
constexpr size_t kChunk = 4096;      // characters per piece sent or fetched

// SQL_SUCCESS_WITH_INFO counts as success here, so warnings such as truncation never raise on
// their own.
bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

struct TDiag {
    std::string State;
    int32_t Native = 0;
    std::string Message;
};

// Reads diagnostic records from number 1 upwards until SQLGetDiagRec stops returning success; the
// records must be read before the handle is freed or reused, because that discards them.
std::vector<TDiag> Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<TDiag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR msg[2048];
        SQLSMALLINT len = 0;
        if (!Ok(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        // len is the full message length, which can exceed the buffer; taking at most sizeof msg -
        // 1 keeps the text inside what was actually written.
        std::string text(reinterpret_cast<char*>(msg), std::min<size_t>(len, sizeof msg - 1));
        // The server's own message, as the user reads it from any provider: without the
        // "[driver][SQL Server]" tags the drivers put in front.
        while (text.size() > 1 && text[0] == '[') {
            const size_t close = text.find(']');
            // Stops when no ']' follows or ']' is the last character, so the message never becomes
            // empty. Example: "[A][B]Invalid column" becomes "[B]Invalid column", then "Invalid
            // column".
            if (close == std::string::npos || close + 1 >= text.size()) break;
            text.erase(0, close + 1);
        }
        out.push_back({reinterpret_cast<char*>(state), native, text});
    }
    return out;
}

Variant IntValue(int64_t v) {
    // Values that fit in 32 bits become an int Variant, larger ones stay 64-bit; 3000000000 stays
    // 64-bit, 42 becomes int.
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int>(v));
    return Variant(v);
}

SQL_TIMESTAMP_STRUCT ToTimestamp(TDateTime dt) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(y);
    ts.month = static_cast<SQLUSMALLINT>(m);
    ts.day = static_cast<SQLUSMALLINT>(d);
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(n);
    ts.second = static_cast<SQLUSMALLINT>(s);
    // ODBC fractions are nanoseconds: 250 ms becomes 250000000.
    ts.fraction = static_cast<SQLUINTEGER>(ms) * 1000000u;
    return ts;
}

TDateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    TDateTime d = 0;
    // All-zero date fields mean a time-only value, so the day part stays 0.
    if (ts.year || ts.month || ts.day) d = EncodeDate(ts.year, ts.month, ts.day);
    // Dividing by 1000000 keeps whole milliseconds and drops anything finer.
    TDateTime t = EncodeTime(ts.hour, ts.minute, ts.second, ts.fraction / 1000000u);
    // For a negative day number the time is subtracted, following the TDateTime rule that the
    // fraction counts away from zero before the base date.
    return d >= 0 ? d + t : d - t;
}

enum class TKind { Int, Bool, Float, Money, Date, Text };

// One bound parameter; its buffer stays where it is until the statement is done.
struct TBound {
    TKind Kind = TKind::Text;
    SQLSMALLINT Io = SQL_PARAM_INPUT;
    std::vector<char> Buf;
    // The length or indicator the driver reads at execution and, for outputs, overwrites with the
    // returned length or SQL_NULL_DATA.
    SQLLEN Ind = 0;
    std::u16string Long; // sent at execution
};

// The statement handle of one execution.
struct TStmt {
    SQLHSTMT H = SQL_NULL_HSTMT;
    // Frees the handle on every way out of DoExecute, including when Check throws.
    ~TStmt() {
        if (H) SQLFreeHandle(SQL_HANDLE_STMT, H);
    }
};

class TOdbcConnection : public TAdoConnectionBase {
public:
    ~TOdbcConnection() override { Disconnect(); }

protected:
    std::string SourceName() const override { return FSource; }

    void DoOpen(const TConnectionString& cs) override {
        const std::string provider = Trim(cs.Value("Provider"));
        // The provider name becomes the source reported in every error this connection raises.
        FSource = provider.empty() ? "ODBC" : provider;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv))) Fail(E_FAIL, "无法初始化ODBC环境。");
        // ODBC 3 behaviour must be declared on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc))) {
            Disconnect();
            Fail(E_FAIL, "无法初始化ODBC连接。");
        }
        // Set before SQLDriverConnect, since the login timeout only applies to the connect that
        // follows; a value that is not a number falls back to 15 seconds.
        if (const std::string t = Trim(cs.Value("Connect Timeout")); !t.empty())
            SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(StrToIntDef(t, 15))), 0);
        const std::string text = OdbcConnectionString(cs);
        const SQLRETURN rc = SQLDriverConnect(FDbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT);
        if (!Ok(rc)) {
            // Diagnostics are taken before Disconnect frees the handle that holds them.
            const auto diag = Diagnostics(SQL_HANDLE_DBC, FDbc);
            Disconnect();
            throw EAdoError(E_FAIL, FSource,
                            "无法连接数据库：" +
                                (diag.empty() ? std::string("ODBC驱动程序没有说明原因。") : diag[0].Message),
                            diag.empty() ? "" : diag[0].State, diag.empty() ? 0 : diag[0].Native);
        }
        FConnected = true;
        SQLCHAR driver[256] = {};
        SQLSMALLINT driverLen = 0;
        // FreeTDS is recognised by its driver library name; if the name cannot be read the driver
        // is taken not to be FreeTDS.
        FFreeTds = Ok(SQLGetInfo(FDbc, SQL_DRIVER_NAME, driver, sizeof driver, &driverLen)) &&
                   std::string(reinterpret_cast<char*>(driver)).find("tdsodbc") != std::string::npos;
        FTranCount = 0;
    }

    void DoClose() override { Disconnect(); }

    TAdoExecuteResult DoExecute(const std::string& text, std::span<TAdoParameter> params, int options,
                                int timeout) override {
        TStmt st;
        // Passing SQL_ERROR makes Check raise whatever the connection handle reports about the
        // failed allocation.
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st.H))) Check(SQL_HANDLE_DBC, FDbc, SQL_ERROR);
        // A timeout of 0 means no limit in ODBC.
        SQLSetStmtAttr(st.H, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeout)), 0);
        const std::string sql = OdbcCallText(text);
        // FreeTDS hands back output parameters only from a procedure call of its own; from
        // any other statement (named arguments, a batch) it keeps them to itself, and the
        // outputs would silently stay empty.
        if (FFreeTds && sql.rfind("{call ", 0) != 0 &&
            std::any_of(params.begin(), params.end(), [](const TAdoParameter& p) { return AdoParamIsOutput(p); }))
            Fail(DB_E_ERRORSINCOMMAND, "通过FreeTDS驱动程序只能从单个存储过程调用(EXEC 过程 ?, ? OUT)取回输出参数，"
                                       "此语句的输出参数无法取回：" + text);
        // Preparing before binding lets the driver know the statement's parameter markers when
        // SQLBindParameter is called.
        Check(SQL_HANDLE_STMT, st.H, SQLPrepare(st.H, (SQLCHAR*)sql.c_str(), SQL_NTS));

        std::vector<TBound> bound(params.size());
        // FreeTDS cannot resume a call that has output parameters after data at execution
        // (SQLParamData fails without a diagnostic): there, long texts are bound whole.
        FLongAtExecution = std::none_of(params.begin(), params.end(),
                                        [](const TAdoParameter& p) { return AdoParamIsOutput(p); });
        for (size_t i = 0; i < params.size(); ++i)
            Bind(st.H, i, params[i], bound[i]);

        SQLRETURN rc = SQLExecute(st.H);
        // SQLParamData returns the value pointer Bind gave a data-at-execution parameter, which is
        // its index plus one; each such text is then sent in pieces measured in bytes. The loop
        // ends when SQLParamData returns the execution's own result.
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(st.H, &token);
            if (rc != SQL_NEED_DATA) break;
            const TBound& b = bound.at(reinterpret_cast<intptr_t>(token) - 1);
            for (size_t off = 0; off < b.Long.size(); off += kChunk) {
                const size_t n = std::min(kChunk, b.Long.size() - off);
                Check(SQL_HANDLE_STMT, st.H,
                      SQLPutData(st.H, (SQLPOINTER)(b.Long.data() + off),
                                 static_cast<SQLLEN>(n * sizeof(char16_t))));
            }
        }
        // SQL_NO_DATA from execution, as for a statement that touched no rows, is not an error.
        if (rc != SQL_NO_DATA) Check(SQL_HANDLE_STMT, st.H, rc);

        // Every result, then the output values (the server sends them last).
        TAdoExecuteResult result;
        // With adExecuteNoRecords rows are still read, only to be discarded, so the statement can
        // advance to later results.
        const bool want = !(options & adExecuteNoRecords);
        do {
            SQLSMALLINT cols = 0;
            Check(SQL_HANDLE_STMT, st.H, SQLNumResultCols(st.H, &cols));
            if (cols > 0) {
                // Only the first result that has columns becomes the recordset; later ones are
                // drained so SQLMoreResults can move on and output values can arrive.
                if (want && !result.Recordset)
                    result.Recordset = Fetch(st.H, cols);
                else
                    while (Ok(SQLFetch(st.H))) {
                    }
            } else {
                SQLLEN n = -1;
                // Counts from all row-count results are summed, with a negative running value
                // taken as none yet: counts 2 then 3 give 5.
                if (Ok(SQLRowCount(st.H, &n)) && n >= 0)
                    result.RecordsAffected = (result.RecordsAffected < 0 ? 0 : result.RecordsAffected) + n;
            }
            rc = SQLMoreResults(st.H);
        } while (Ok(rc));
        if (rc != SQL_NO_DATA) Check(SQL_HANDLE_STMT, st.H, rc);

        // Output values are read only here, after SQLMoreResults has reported that every result
        // was consumed.
        for (size_t i = 0; i < params.size(); ++i)
            if (AdoParamIsOutput(params[i])) AdoParamSetOutput(params[i], OutputValue(bound[i]));
        return result;
    }

    int DoBeginTrans() override {
        // Transactions nest by count: only the outermost begin switches autocommit off, and the
        // new depth is returned.
        if (FTranCount == 0)
            Check(SQL_HANDLE_DBC, FDbc,
                  SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        return ++FTranCount;
    }

    void DoCommitTrans() override {
        if (FTranCount == 0) Fail(DB_E_ERRORSINCOMMAND, "没有要提交的事务。");
        // Only the commit that brings the depth to 0 reaches the server: begin, begin, commit
        // leaves depth 1 and nothing committed.
        if (--FTranCount == 0) EndTransaction(SQL_COMMIT);
    }

    void DoRollbackTrans() override {
        if (FTranCount == 0) Fail(DB_E_ERRORSINCOMMAND, "没有要回滚的事务。");
        // A rollback at any depth undoes the whole transaction and resets the depth to 0.
        FTranCount = 0;
        EndTransaction(SQL_ROLLBACK);
    }

private:
    void EndTransaction(SQLSMALLINT how) {
        Check(SQL_HANDLE_DBC, FDbc, SQLEndTran(SQL_HANDLE_DBC, FDbc, how));
        // Autocommit is switched back on after every end of transaction, so statements outside a
        // transaction commit on their own again.
        Check(
            SQL_HANDLE_DBC, FDbc,
            SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    }

    // Called by the destructor, DoClose and a failing DoOpen; resetting the handles afterwards
    // makes a second call do nothing.
    void Disconnect() {
        if (FDbc) {
            if (FConnected) {
                // An open transaction is rolled back before disconnecting.
                if (FTranCount > 0) SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
                SQLDisconnect(FDbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
        }
        if (FEnv) SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
        FDbc = SQL_NULL_HDBC;
        FEnv = SQL_NULL_HENV;
        FConnected = false;
        FTranCount = 0;
    }

    // Raises the driver's diagnostics for a failed call.
    void Check(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc) const {
        // SQL_NEED_DATA passes, since it is a step of sending data at execution.
        if (Ok(rc) || rc == SQL_NEED_DATA) return;
        const auto diag = Diagnostics(type, h);
        // A lost connection is a connection error, whatever state the driver gave it.
        SQLUINTEGER dead = SQL_CD_FALSE;
        // The connection-dead attribute is asked directly, so a dropped connection is reported as
        // E_FAIL even when the driver's state says otherwise.
        const bool lost = FDbc && Ok(SQLGetConnectAttr(FDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
                          dead == SQL_CD_TRUE;
        if (diag.empty())
            Fail(lost ? E_FAIL : DB_E_ERRORSINCOMMAND,
                 lost ? std::string("与数据库的连接已断开。") : "ODBC调用失败(返回值" + IntToStr(rc) + ")。");
        const TDiag& d = diag[0];
        // SQLSTATE class 08 marks a connection failure: "08S01" gives E_FAIL, "42S02" gives
        // DB_E_ERRORSINCOMMAND.
        const HRESULT number = lost || d.State.rfind("08", 0) == 0 ? E_FAIL : DB_E_ERRORSINCOMMAND;
        throw EAdoError(number, FSource, lost ? "与数据库的连接已断开：" + d.Message : d.Message, d.State, d.Native);
    }

    void Bind(SQLHSTMT h, size_t i, const TAdoParameter& p, TBound& b) {
        const Variant in = AdoParamInput(p, FSource);
        const bool out = AdoParamIsOutput(p);
        b.Io = p.Direction == adParamInputOutput ? SQL_PARAM_INPUT_OUTPUT
               : out                             ? SQL_PARAM_OUTPUT
                                                 : SQL_PARAM_INPUT;
        // A declared ADO type decides the kind; adEmpty and adVariant take it from the value's own
        // Variant type; every other type is sent as text.
        switch (p.Type) {
        case adTinyInt:
        case adSmallInt:
        case adInteger:
        case adBigInt:
            b.Kind = TKind::Int;
            break;
        case adBoolean:
            b.Kind = TKind::Bool;
            break;
        case adSingle:
        case adDouble:
            b.Kind = TKind::Float;
            break;
        case adCurrency:
        case adDecimal:
        case adNumeric:
            b.Kind = TKind::Money;
            break;
        case adDate:
        case adDBDate:
        case adDBTime:
        case adDBTimeStamp:
            b.Kind = TKind::Date;
            break;
        case adEmpty:
        case adVariant:
            switch (in.VarType()) {
            case varSmallint:
            case varInteger:
            case varInt64:
                b.Kind = TKind::Int;
                break;
            case varBoolean:
                b.Kind = TKind::Bool;
                break;
            case varDouble:
                b.Kind = TKind::Float;
                break;
            case varCurrency:
                b.Kind = TKind::Money;
                break;
            case varDate:
                b.Kind = TKind::Date;
                break;
            default:
                b.Kind = TKind::Text;
                break;
            }
            break;
        default:
            b.Kind = TKind::Text;
            break;
        }
        const bool null = in.IsNullOrEmpty();
        // A null still gets a sized buffer, so an output parameter has room for the value the
        // server returns.
        b.Ind = null ? SQL_NULL_DATA : 0;
        SQLSMALLINT ctype = SQL_C_WCHAR, sqltype = SQL_WVARCHAR, digits = 0;
        SQLULEN size = 0;
        SQLPOINTER ptr = nullptr;
        SQLLEN length = 0;
        auto raw = [&b](const void* v, size_t n) {
            b.Buf.assign(static_cast<const char*>(v), static_cast<const char*>(v) + n);
        };
        switch (b.Kind) {
        case TKind::Int: {
            // Integers always travel as a 64-bit C value; only adBigInt declares a BIGINT on the
            // server side.
            const int64_t v = null ? 0 : in.AsInt64();
            raw(&v, sizeof v);
            ctype = SQL_C_SBIGINT;
            sqltype = p.Type == adBigInt ? SQL_BIGINT : SQL_INTEGER;
            break;
        }
        case TKind::Bool: {
            const unsigned char v = !null && in.AsBoolean();
            raw(&v, sizeof v);
            ctype = SQL_C_BIT;
            sqltype = SQL_BIT;
            break;
        }
        case TKind::Float: {
            const double v = null ? 0 : in.AsFloat();
            raw(&v, sizeof v);
            ctype = SQL_C_DOUBLE;
            sqltype = SQL_DOUBLE;
            break;
        }
        case TKind::Money: { // as exact decimal text
            // Sent as text with four decimals so no binary rounding occurs: 12.5 becomes
            // "12.5000"; the 48 zeroed bytes keep it terminated, with precision 19 and scale 4.
            const std::string v = null ? "" : CurrToStrF(in.AsCurrency(), 4);
            b.Buf.assign(48, 0);
            std::copy(v.begin(), v.end(), b.Buf.begin());
            if (!null) b.Ind = SQL_NTS;
            ctype = SQL_C_CHAR;
            sqltype = SQL_DECIMAL;
            size = 19;
            digits = 4;
            break;
        }
        case TKind::Date: {
            const SQL_TIMESTAMP_STRUCT v = null ? SQL_TIMESTAMP_STRUCT{} : ToTimestamp(in.AsDateTime());
            raw(&v, sizeof v);
            ctype = SQL_C_TYPE_TIMESTAMP;
            sqltype = SQL_TYPE_TIMESTAMP;
            // Precision 23 with scale 3 matches a timestamp carrying milliseconds.
            size = 23;
            digits = 3;
            break;
        }
        case TKind::Text: {
            const std::u16string v = null ? std::u16string() : Utf8ToUtf16(in.AsString());
            const bool longType = p.Type == adLongVarWChar || p.Type == adLongVarChar;
            // Taken only when an output parameter is present; the driver then gets the whole text
            // at once, its byte length in the indicator.
            if (!out && !null && (longType || v.size() > kLongText) && !FLongAtExecution) {
                b.Long = v; // bound whole
                b.Ind = static_cast<SQLLEN>(v.size() * sizeof(char16_t));
                Check(SQL_HANDLE_STMT, h,
                      SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), b.Io, SQL_C_WCHAR,
                                       SQL_WLONGVARCHAR, std::max<SQLULEN>(v.size(), 1), 0,
                                       b.Long.data(), b.Ind, &b.Ind));
                return;
            }
            if (!out && !null && (longType || v.size() > kLongText)) { // data at execution
                b.Long = v;
                // The value pointer carries the index plus one as a token for DoExecute, and the
                // indicator announces the total byte length ahead of the pieces.
                b.Ind = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(v.size() * sizeof(char16_t)));
                Check(SQL_HANDLE_STMT, h,
                      SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), b.Io, SQL_C_WCHAR,
                                       SQL_WLONGVARCHAR, std::max<SQLULEN>(v.size(), 1), 0,
                                       reinterpret_cast<SQLPOINTER>(i + 1), 0, &b.Ind));
                return;
            }
            // Outputs get the largest of 4000 characters, the declared Size and the input length:
            // Size 50 with a 10-character input gives 4000; inputs get exactly their length. One
            // more character is kept for the terminator.
            const size_t room =
                out ? std::max<size_t>({kOutputText, static_cast<size_t>(std::max(p.Size, 0)), v.size()})
                    : v.size();
            b.Buf.assign((room + 1) * sizeof(char16_t), 0);
            std::copy(reinterpret_cast<const char*>(v.data()),
                      reinterpret_cast<const char*>(v.data() + v.size()), b.Buf.begin());
            if (!null) b.Ind = static_cast<SQLLEN>(v.size() * sizeof(char16_t));
            // The declared column size is at least 1, so an empty text still declares a size.
            size = std::max<SQLULEN>(room, 1);
            break;
        }
        }
        ptr = b.Buf.data();
        // The buffer's byte size tells the driver how much it may write back into an output.
        length = static_cast<SQLLEN>(b.Buf.size());
        Check(SQL_HANDLE_STMT, h,
              SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), b.Io, ctype, sqltype, size, digits, ptr,
                               length, &b.Ind));
    }

    static Variant OutputValue(const TBound& b) {
        // Reads what the driver wrote into the bound buffer during execution.
        if (b.Ind == SQL_NULL_DATA) return Variant::Null();
        const char* p = b.Buf.data();
        switch (b.Kind) {
        case TKind::Int: {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            return IntValue(v);
        }
        case TKind::Bool:
            return Variant(*p != 0);
        case TKind::Float: {
            double v;
            std::memcpy(&v, p, sizeof v);
            return Variant(v);
        }
        case TKind::Money:
            return Variant(StrToCurr(std::string(p)));
        case TKind::Date: {
            SQL_TIMESTAMP_STRUCT v;
            std::memcpy(&v, p, sizeof v);
            return Variant::DateTime(FromTimestamp(v));
        }
        case TKind::Text: {
            // The indicator can report more than the buffer held; the text is cut to the buffer's
            // capacity without its terminator, so an indicator of 10000 bytes with room for 4000
            // characters yields 4000.
            const size_t chars = std::min<size_t>(b.Ind < 0 ? 0 : b.Ind / sizeof(char16_t),
                                                  b.Buf.size() / sizeof(char16_t) - 1);
            return Variant(Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), chars)));
        }
        }
        return Variant::Null();
    }

    // Every row of the current result.
    ComPtr<_Recordset> Fetch(SQLHSTMT h, SQLSMALLINT cols) {
        // Every column is described before the first fetch, so each row is read with kinds fixed
        // in advance.
        std::vector<TAdoStaticRecordset::TColumn> columns(cols);
        std::vector<TKind> kinds(cols);
        for (SQLSMALLINT c = 0; c < cols; ++c) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            Check(SQL_HANDLE_STMT, h,
                  SQLDescribeCol(h, c + 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable));
            TKind k = TKind::Text;
            int32_t ado = adVarWChar;
            switch (type) {
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
                k = TKind::Int, ado = adInteger;
                break;
            case SQL_BIGINT:
                k = TKind::Int, ado = adBigInt;
                break;
            case SQL_BIT:
                k = TKind::Bool, ado = adBoolean;
                break;
            case SQL_DECIMAL:
            case SQL_NUMERIC:
                // Scales up to 4 fit Currency: numeric(18,4) becomes Currency, numeric(18,6)
                // becomes double.
                if (digits <= 4)
                    k = TKind::Money, ado = adCurrency;
                else
                    k = TKind::Float, ado = adDouble;
                break;
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
                k = TKind::Float, ado = adDouble;
                break;
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIME:
            case SQL_TYPE_TIMESTAMP:
                k = TKind::Date, ado = adDBTimeStamp;
                break;
            case SQL_LONGVARCHAR:
            case SQL_WLONGVARCHAR:
                // Long texts are read like any text, only reported with the long ADO type.
                ado = adLongVarWChar;
                break;
            default:
                break;
            }
            kinds[c] = k;
            columns[c].Name = reinterpret_cast<char*>(name);
            columns[c].Type = ado;
            // Only ordinary text columns report a size, capped at INT32_MAX for drivers that
            // report an unbounded length.
            columns[c].Size =
                ado == adVarWChar ? static_cast<int32_t>(std::min<SQLULEN>(size, INT32_MAX)) : 0;
            columns[c].Attributes =
                adFldUnknownUpdatable | (nullable == SQL_NO_NULLS ? 0 : adFldIsNullable | adFldMayBeNull);
        }
        auto rs = MakeCom<TAdoStaticRecordset>(std::move(columns));
        SQLRETURN rc;
        while (Ok(rc = SQLFetch(h))) {
            std::vector<Variant> row;
            row.reserve(cols);
            for (SQLSMALLINT c = 0; c < cols; ++c)
                row.push_back(Column(h, c + 1, kinds[c]));
            rs->AddRow(std::move(row));
        }
        // The loop must end with SQL_NO_DATA; any other end raises the driver's diagnostics.
        if (rc != SQL_NO_DATA) Check(SQL_HANDLE_STMT, h, rc);
        return rs;
    }

    // Columns are read with SQLGetData one by one in ascending order, as Fetch calls it, after the
    // row was fetched.
    Variant Column(SQLHSTMT h, SQLUSMALLINT c, TKind k) const {
        SQLLEN ind = 0;
        switch (k) {
        case TKind::Int: {
            int64_t v = 0;
            Check(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_SBIGINT, &v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? Variant::Null() : IntValue(v);
        }
        case TKind::Bool: {
            unsigned char v = 0;
            Check(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_BIT, &v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? Variant::Null() : Variant(v != 0);
        }
        case TKind::Float: {
            double v = 0;
            Check(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_DOUBLE, &v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? Variant::Null() : Variant(v);
        }
        case TKind::Money: {
            char v[64] = {};
            Check(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_CHAR, v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? Variant::Null() : Variant(StrToCurr(v));
        }
        case TKind::Date: {
            SQL_TIMESTAMP_STRUCT v{};
            Check(SQL_HANDLE_STMT, h, SQLGetData(h, c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? Variant::Null() : Variant::DateTime(FromTimestamp(v));
        }
        case TKind::Text: {
            std::u16string text;
            // One extra character leaves room for the terminator the driver writes, so each call
            // yields at most kChunk characters.
            char16_t buf[kChunk + 1];
            while (true) {
                const SQLRETURN rc = SQLGetData(h, c, SQL_C_WCHAR, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA) break;
                Check(SQL_HANDLE_STMT, h, rc);
                if (ind == SQL_NULL_DATA) return Variant::Null();
                // An unknown or too-large remainder means the buffer was filled: a 10000-character
                // text arrives as 4096, 4096, then 1808 characters, the last with SQL_SUCCESS.
                const size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                                       ? kChunk
                                       : static_cast<size_t>(ind) / sizeof(char16_t);
                text.append(buf, got);
                if (rc == SQL_SUCCESS) break; // the rest did fit
            }
            return Variant(Utf16ToUtf8(text));
        }
        }
        return Variant::Null();
    }

    std::string FSource = "ODBC";
    SQLHENV FEnv = SQL_NULL_HENV;
    SQLHDBC FDbc = SQL_NULL_HDBC;
    bool FConnected = false;
    // Nesting depth of BeginTrans calls not yet committed or rolled back.
    int FTranCount = 0;
    bool FFreeTds = false;         // the driver is FreeTDS's
    // True by default; DoExecute sets it before each execution.
    bool FLongAtExecution = true; // long texts go at execution (see DoExecute)
};

} // namespace

extern "C" QV_EXPORT HRESULT QV_STDCALL QvCreateConnection(_Connection** AConnection) {
    // The out pointer is cleared first, so on failure the caller is left with null; on success
    // Detach hands the new object's reference to the caller.
    if (!AConnection) return E_POINTER;
    *AConnection = nullptr;
    return SafeCall([&] { *AConnection = MakeCom<TOdbcConnection>().Detach(); });
}
