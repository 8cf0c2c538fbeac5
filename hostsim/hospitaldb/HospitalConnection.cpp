// The connection object of the hospital database stand-in: opening (database file or
// memory, seed script, fixed clock), transactions, the database functions, and the
// provider's export. Statements go to the T-SQL front end (HospitalTsql.cpp).
#include "HospitalDb.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Database functions

namespace {

// The user data is the connection passed in RegisterFunctions; it stays valid because the
// destructor closes FDb before the connection goes away.
THospitalConnection* ConnOf(sqlite3_context* ctx) {
    return static_cast<THospitalConnection*>(sqlite3_user_data(ctx));
}

// SQLITE_TRANSIENT makes SQLite copy the text, since the string may be a temporary that dies when
// this returns.
void ResultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// getdate(): the server clock with milliseconds.
void FnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
    // No exception may cross into SQLite's C code; each one becomes an SQL error carrying its
    // message.
    try {
        ResultText(ctx, ConnOf(ctx)->Now());
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// GetSysParamValue(system, parameter, kind): the configured value, null when none.
void FnGetSysParamValue(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        // The query runs on the calling statement's own handle, so it sees rows written earlier in
        // the open transaction.
        TSqliteStmt st(sqlite3_context_db_handle(ctx),
                       "SELECT Value FROM SysParamValue WHERE SysNo = ? AND ParamNo = ? AND Kind = ?");
        for (int i = 0; i < 3; ++i)
            st.Bind(i + 1, Variant(static_cast<int64_t>(sqlite3_value_int64(argv[i]))));
        // A missing row and a NULL Value both give NULL.
        if (st.Step() && !st.IsNull(0))
            ResultText(ctx, st.Text(0));
        else
            sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// The amount in a value as currency: text is decimal yuan, numbers are yuan.
bool ValueToCurrency(sqlite3_value* v, Currency& out) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        // Integers are whole yuan: 3 becomes 30000.
        out = Currency{10000} * sqlite3_value_int64(v);
        return true;
    case SQLITE_FLOAT:
        out = DoubleToCurr(sqlite3_value_double(v));
        return true;
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        // A null text pointer is passed on as empty text.
        return TryStrToCurr(p ? p : "", out);
    }
    default:
        // BLOB values are not amounts.
        return false;
    }
}

// cy(amount): the money column value (1/10000 yuan) of an amount in yuan.
void FnCy(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL is passed through before conversion, so it is never reported as an invalid amount.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    try {
        Currency c;
        // For example cy('12.5') gives 125000, while cy('abc') fails with 'abc' quoted in the
        // message.
        if (!ValueToCurrency(argv[0], c)) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            return sqlite3_result_error(ctx, ("'" + std::string(p ? p : "") + "' 不是有效的金额。").c_str(),
                                        -1);
        }
        sqlite3_result_int64(ctx, c.Value);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// yuan(money): a money column value as a REAL amount in yuan.
void FnYuan(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // The reverse of cy: 125000 gives 12.5.
    sqlite3_result_double(ctx, CurrToDouble(Currency{sqlite3_value_int64(argv[0])}));
}

// cytext(money[, decimals]): a money column value as text with fixed decimals (2 by default).
void FnCyText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // Negative decimals are clamped to 0, so cytext(125000, -1) gives the amount with no decimals.
    const int decimals = argc > 1 ? sqlite3_value_int(argv[1]) : 2;
    ResultText(ctx, CurrToStrF(Currency{sqlite3_value_int64(argv[0])}, decimals < 0 ? 0 : decimals));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Connection

THospitalConnection::THospitalConnection() = default;

THospitalConnection::~THospitalConnection() {
    if (FDb) sqlite3_close_v2(FDb);
}

std::string THospitalConnection::Now() const {
    // A fixed clock returns the same time on every call, so runs give the same dates.
    if (FClock) return *FClock;
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", ::Now());
}

void THospitalConnection::Exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &err);
    // The message is freed unread; ThrowSqlite builds its error from FDb and rc.
    sqlite3_free(err);
    if (rc != SQLITE_OK) ThrowSqlite(FDb, rc);
}

void THospitalConnection::RegisterFunctions() {
    const int flags = SQLITE_UTF8;
    // getdate and GetSysParamValue are not deterministic, because their results change with the
    // clock or the table's contents.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(FDb, "getdate", 0, flags, this, FnGetDate, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(FDb, "GetSysParamValue", 3, flags, this, FnGetSysParamValue, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(FDb, "cy", 1, det, this, FnCy, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(FDb, "yuan", 1, det, this, FnYuan, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(FDb, "cytext", 1, det, this, FnCyText, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(FDb, "cytext", 2, det, this, FnCyText, nullptr, nullptr, nullptr);
}

void THospitalConnection::ApplySeed(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail(E_FAIL, "无法读取数据库初始化脚本“" + file + "”。");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // A UTF-8 byte order mark is removed, or SQLite would read those bytes as SQL.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    char* err = nullptr;
    // The whole script runs in one transaction, so a failing statement leaves no partial seed
    // behind.
    int rc = sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(FDb, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before err is freed.
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        Fail(E_FAIL, "初始化数据库失败(" + file + ")：" + msg);
    }
    rc = sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(E_FAIL, "初始化数据库失败(" + file + ")：" + sqlite3_errmsg(FDb));
}

void THospitalConnection::DoOpen(const TConnectionString& cs) {
    std::string path = Trim(cs.Value("Data Source"));
    if (path.empty()) path = Trim(cs.Value("Database"));
    if (path.empty()) Fail(E_FAIL, "连接字符串中没有指定数据库(Data Source)。");
    const std::string seed = Trim(cs.Value("Seed"));
    const bool memory = path == ":memory:";
    const bool uri = StartsWith(path, "file:");
    std::error_code ec;
    // A missing file is an error only when nothing would create it: not for memory, a file: URI,
    // or when a seed is given.
    if (!memory && !uri && seed.empty() && !std::filesystem::exists(path, ec))
        Fail(E_FAIL, "无法打开数据库“" + path + "”：文件不存在。");

    // The clock is cleared on every open, so reopening without Clock goes back to the system time.
    FClock.reset();
    if (const std::string clock = Trim(cs.Value("Clock")); !clock.empty()) {
        TDateTime dt;
        if (!TryStrToDateTime(clock, dt))
            Fail(E_FAIL, "连接字符串中的时钟(Clock)“" + clock + "”不是有效的日期和时间。");
        FClock = FormatDateTime("yyyy-mm-dd hh:nn:ss", dt);
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                             nullptr);
    // Opening can succeed on a file that is not a database; this query makes SQLite read it, so
    // such files fail here.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = TranslateSqliteError(db, rc);
        // sqlite3_open_v2 may give a handle even when it fails, and that handle must be closed.
        sqlite3_close_v2(db);
        Fail(E_FAIL, "无法打开数据库“" + path + "”：" + msg);
    }
    FDb = db;
    FTranCount = 0;
    try {
        Exec("PRAGMA foreign_keys = ON");
        RegisterFunctions();
        TimeoutChanged();
        if (!seed.empty()) {
            TSqliteStmt st(FDb, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
            st.Step();
            // The seed runs only on a database with no tables, so a kept database file is not
            // seeded again.
            if (st.Int(0) == 0) ApplySeed(seed);
        }
    } catch (...) {
        // Any setup failure closes and clears FDb, so the connection is never left half open.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw;
    }
}

void THospitalConnection::TimeoutChanged() {
    // Timeout 0 waits without limit; otherwise seconds become milliseconds, 30 giving 30000.
    if (FDb) sqlite3_busy_timeout(FDb, Timeout() == 0 ? INT_MAX : Timeout() * 1000);
}

void THospitalConnection::DoClose() {
    // A transaction still open when the connection closes is rolled back, as the server does.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    FTranCount = 0;
}

TAdoExecuteResult THospitalConnection::DoExecute(const std::string& text, std::span<TAdoParameter> params,
                                                 int options, int timeout) {
    // The command's own timeout applies only for this batch; TRestore puts back the connection's
    // timeout on every exit, exceptions included.
    sqlite3_busy_timeout(FDb, timeout == 0 ? INT_MAX : timeout * 1000);
    struct TRestore {
        THospitalConnection* C;
        ~TRestore() { C->TimeoutChanged(); }
    } restore{this};
    // With adExecuteNoRecords the batch is told that no rows are wanted.
    return RunTsqlBatch(*this, text, params, !(options & adExecuteNoRecords));
}

int THospitalConnection::TranCount() {
    // SQLite can end a transaction itself, leaving autocommit on and the counter stale; it is set
    // back to 0 then.
    if (sqlite3_get_autocommit(FDb)) FTranCount = 0; // SQLite ended it (or none was begun)
    return FTranCount;
}

void THospitalConnection::BeginTran() {
    // BEGIN, BEGIN, COMMIT, COMMIT moves the counter 1, 2, 1, 0, and SQLite sees one BEGIN and one
    // COMMIT.
    if (TranCount() == 0) Exec("BEGIN");
    ++FTranCount;
}

void THospitalConnection::CommitTran() {
    const int n = TranCount();
    if (n == 0) HospitalFail("COMMIT TRANSACTION 请求没有对应的 BEGIN TRANSACTION。");
    // Inner commits only lower the counter.
    if (n == 1) Exec("COMMIT");
    --FTranCount;
}

void THospitalConnection::RollbackTran() {
    if (TranCount() == 0) HospitalFail("ROLLBACK TRANSACTION 请求没有对应的 BEGIN TRANSACTION。");
    // As on SQL Server, a rollback at any depth undoes all levels.
    Exec("ROLLBACK");
    FTranCount = 0;
}

int THospitalConnection::DoBeginTrans() {
    BeginTran();
    // The new nesting level is returned.
    return FTranCount;
}

void THospitalConnection::DoCommitTrans() {
    CommitTran();
}
void THospitalConnection::DoRollbackTrans() {
    RollbackTran();
}

// ---------------------------------------------------------------------------------------
// The provider's export

extern "C" QV_EXPORT HRESULT QV_STDCALL QvCreateConnection(_Connection** AConnection) {
    if (!AConnection) return E_POINTER;
    *AConnection = nullptr;
    // The out pointer was cleared first, so it stays null if creation fails; Detach hands the new
    // object's reference to the caller.
    return SafeCall([&] { *AConnection = MakeCom<THospitalConnection>().Detach(); });
}
