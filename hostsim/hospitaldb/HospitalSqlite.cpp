// The hospital database stand-in's SQLite side: the database's messages as a hospital user
// reads them, prepared statements, and result sets with typed columns.
//
// Money columns hold 1/10000 yuan as integers; date-time columns hold "yyyy-mm-dd hh:nn:ss".
#include "HospitalDb.h"

#include <climits>
#include <cmath>

// Every caller gets the same number, DB_E_ERRORSINCOMMAND, and the same source, so only the
// message tells one failure from another.
void HospitalFail(const std::string& message) {
    throw EAdoError(DB_E_ERRORSINCOMMAND, kHospitalSource, message);
}

namespace {

// substr clamps its count to the string's length, so a message shorter than the prefix just
// compares unequal and nothing is thrown.
bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The text between two markers of a SQLite message ("no such table: X" -> X).
std::string After(const std::string& s, std::string_view prefix) {
    // Only called after StartsWith has matched the same prefix, so the offset is always inside the
    // string; the result is the rest of the message, e.g. "no such table: Patient" gives
    // "Patient".
    return s.substr(prefix.size());
}


} // namespace

void ThrowSqlite(sqlite3* db, int rc) {
    // The database file itself failing is a broken connection (E_FAIL: the plug-in closes
    // the connection and opens it again on the next statement); anything else is the
    // statement's own error.
    const int primary = rc & 0xFF;
    // Masking with 0xFF turns an extended result code into its primary one, so
    // SQLITE_CONSTRAINT_UNIQUE (2067) becomes SQLITE_CONSTRAINT (19) and is reported as an
    // integrity violation.
    const HRESULT number = primary == SQLITE_CONSTRAINT ? DB_E_INTEGRITYVIOLATION
                           : (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT ||
                              primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN)
                               ? E_FAIL
                               : DB_E_ERRORSINCOMMAND;
    // The raw SQLite code rides along as the last argument, so the original result can still be
    // read next to the translated text.
    throw EAdoError(number, kHospitalSource, TranslateSqliteError(db, rc), {}, rc);
}

std::string TranslateSqliteError(sqlite3* db, int rc) {
    // Without a connection handle, sqlite3_errstr gives only the generic text for the code, so
    // none of the specific patterns below can match and the generic branch at the end is taken.
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (StartsWith(msg, "no such table: ")) return "对象名 '" + After(msg, "no such table: ") + "' 无效。";
    if (StartsWith(msg, "no such column: ")) return "列名 '" + After(msg, "no such column: ") + "' 无效。";
    if (StartsWith(msg, "no such function: "))
        return "'" + After(msg, "no such function: ") + "' 不是可以识别的内置函数名称。";
    // The fixed offset 6 is the length of `near "`, so `near "FORM": syntax error` yields the
    // token FORM between the quotes.
    if (StartsWith(msg, "near \"")) {
        const size_t end = msg.find("\": syntax error");
        if (end != std::string::npos) return "'" + msg.substr(6, end - 6) + "' 附近有语法错误。";
    }
    if (msg == "incomplete input") return "SQL语句不完整。";
    if (StartsWith(msg, "unrecognized token: "))
        return "无法识别的符号 " + After(msg, "unrecognized token: ") + "。";
    if (StartsWith(msg, "UNIQUE constraint failed: "))
        return "违反了唯一约束(" + After(msg, "UNIQUE constraint failed: ") + ")，不能插入重复的值。";
    if (StartsWith(msg, "NOT NULL constraint failed: "))
        return "不能将值 NULL 插入列 " + After(msg, "NOT NULL constraint failed: ") + "，该列不允许空值。";
    if (StartsWith(msg, "FOREIGN KEY constraint failed")) return "语句与外键约束冲突。";
    if (StartsWith(msg, "CHECK constraint failed: "))
        return "语句与 CHECK 约束 \"" + After(msg, "CHECK constraint failed: ") + "\" 冲突。";
    if (msg == "file is not a database") return "文件不是有效的数据库。";
    // Busy and locked are matched on the primary code and keep SQLite's own text in parentheses,
    // so the caller can still see which lock was hit.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "数据库正被其他连接使用，请稍后重试。(" + msg + ")";
    return "数据库执行错误：" + msg;
}

// ---------------------------------------------------------------------------------------
// Statements

TSqliteStmt::TSqliteStmt(sqlite3* db, const std::string& sql) : FDb(db) {
    // The length is passed explicitly, so SQLite need not scan for a terminator, and text after
    // the first statement is ignored because the tail pointer is not asked for.
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_finalize on a null handle does nothing, so this is harmless when prepare failed
        // before creating a statement; the member is then cleared so the destructor does not
        // finalize it a second time.
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
        ThrowSqlite(db, rc);
    }
    // Prepare succeeds with a null statement when the text holds only whitespace or comments; that
    // case is reported as an empty statement rather than left to fail later.
    if (!FStmt) HospitalFail("SQL语句为空。");
}

TSqliteStmt::~TSqliteStmt() {
    sqlite3_finalize(FStmt);
}

// Variant types not listed in the switch leave rc at SQLITE_OK and bind nothing, so that position
// keeps whatever it held before, which for a fresh statement is NULL.
TSqliteStmt& TSqliteStmt::Bind(int pos, const Variant& v) {
    int rc = SQLITE_OK;
    switch (v.VarType()) {
    case varEmpty:
    case varNull:
        rc = sqlite3_bind_null(FStmt, pos);
        break;
    case varSmallint:
    case varInteger:
    case varInt64:
        rc = sqlite3_bind_int64(FStmt, pos, v.AsInt64());
        break;
    case varBoolean:
        rc = sqlite3_bind_int(FStmt, pos, v.AsBoolean() ? 1 : 0);
        break;
    case varDouble:
        rc = sqlite3_bind_double(FStmt, pos, v.AsFloat());
        break;
    case varCurrency:
        rc = sqlite3_bind_int64(FStmt, pos, v.AsCurrency().Value);
        break;
    // Dates go in as text in the same "yyyy-mm-dd hh:nn:ss" shape the date-time columns store, so
    // comparisons between them are plain string comparisons in SQLite.
    case varDate: {
        const std::string s = FormatDateTime("yyyy-mm-dd hh:nn:ss", v.AsDateTime());
        // SQLITE_TRANSIENT makes SQLite copy the text at once; that is required because s is
        // destroyed at the end of this case.
        rc = sqlite3_bind_text(FStmt, pos, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case varUString: {
        const std::string s = v.AsString();
        rc = sqlite3_bind_text(FStmt, pos, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK) ThrowSqlite(FDb, rc);
    return *this;
}

// Any result other than ROW or DONE goes to ThrowSqlite, which never returns, so there is no path
// that falls off the end of the function.
bool TSqliteStmt::Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowSqlite(FDb, rc);
}

void TSqliteStmt::Run() {
    while (Step()) {
    }
}

std::string TSqliteStmt::Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
    // The byte count is read after sqlite3_column_text so it measures the UTF-8 form; passing it
    // as the length keeps embedded zero bytes, and a NULL column gives an empty string.
    return p ? std::string(p, sqlite3_column_bytes(FStmt, col)) : std::string();
}

namespace {

// ---------------------------------------------------------------------------------------
// Result sets: SQLite values to typed columns.

enum class TColKind { Auto, Int, Float, Money, Date, Bool, Text };

// The order of the checks decides overlapping names: "SMALLMONEY" is money before INT is tried,
// "DATETIME" matches DATE, "BIGINT" matches INT because it does not contain BIT, and
// "NVARCHAR(20)" falls through to text. A null declaration, as for an expression column, is Auto.
TColKind KindOfDecl(const char* decl) {
    if (!decl) return TColKind::Auto;
    const std::string d = UpperCase(decl);
    auto has = [&d](const char* s) { return d.find(s) != std::string::npos; };
    if (has("MONEY")) return TColKind::Money;
    if (has("DATE") || has("TIME")) return TColKind::Date;
    if (has("BIT") || has("BOOL")) return TColKind::Bool;
    if (has("INT")) return TColKind::Int;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return TColKind::Text;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL")) return TColKind::Float;
    return TColKind::Auto;
}

// A cell copied out of the statement, because column values stop being valid once the statement is
// stepped again; only the member that matches Type is meaningful.
struct TCell {
    int Type = SQLITE_NULL;
    int64_t I = 0;
    double D = 0;
    std::string S;
};

TCell ReadCell(sqlite3_stmt* st, int col) {
    TCell c;
    c.Type = sqlite3_column_type(st, col);
    switch (c.Type) {
    case SQLITE_INTEGER:
        c.I = sqlite3_column_int64(st, col);
        break;
    case SQLITE_FLOAT:
        c.D = sqlite3_column_double(st, col);
        break;
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        c.S.assign(p ? p : "", sqlite3_column_bytes(st, col));
        break;
    }
    // A blob is stored as upper-case hex text with two characters per byte, so the bytes 0x1F 0xA0
    // become "1FA0", and from here on the cell counts as text.
    case SQLITE_BLOB: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
        const int n = sqlite3_column_bytes(st, col);
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < n; ++i) {
            c.S.push_back(hex[p[i] >> 4]);
            c.S.push_back(hex[p[i] & 15]);
        }
        c.Type = SQLITE_TEXT;
        break;
    }
    default:
        break;
    }
    return c;
}

std::string CellText(const TCell& c) {
    switch (c.Type) {
    case SQLITE_INTEGER:
        return IntToStr(c.I);
    case SQLITE_FLOAT:
        return FloatToStr(c.D);
    default:
        return c.S;
    }
}

// The declared kind is used only when the stored value fits it; otherwise the switch breaks and
// the value keeps its SQLite storage type, so a non-date string in a DATETIME column comes back as
// text rather than failing.
Variant CellToVariant(const TCell& c, TColKind k) {
    if (c.Type == SQLITE_NULL) return Variant::Null();
    switch (k) {
    case TColKind::Money:
        if (c.Type == SQLITE_INTEGER) return Variant(Currency{c.I});
        // A REAL that ends up in a money column is rounded to the nearest whole 1/10000 unit, so
        // 125000.4 becomes 125000, which is 12.5 yuan.
        if (c.Type == SQLITE_FLOAT) return Variant(Currency{static_cast<int64_t>(std::llround(c.D))});
        break;
    case TColKind::Date:
        if (c.Type == SQLITE_TEXT) {
            std::string s = c.S;
            // An ISO-style "yyyy-mm-ddThh:nn:ss" has its T at offset 10 replaced by a space, so it
            // parses the same way as the stored form.
            if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
            TDateTime dt;
            if (TryStrToDateTime(s, dt)) return Variant::DateTime(dt);
        }
        break;
    case TColKind::Bool:
        if (c.Type == SQLITE_INTEGER) return Variant(c.I != 0);
        break;
    case TColKind::Int:
        if (c.Type == SQLITE_INTEGER) return IntVariant(c.I);
        break;
    case TColKind::Float:
        if (c.Type == SQLITE_INTEGER) return Variant(static_cast<double>(c.I));
        if (c.Type == SQLITE_FLOAT) return Variant(c.D);
        break;
    case TColKind::Text:
        return Variant(CellText(c));
    case TColKind::Auto:
        break;
    }
    switch (c.Type) {
    case SQLITE_INTEGER:
        return IntVariant(c.I);
    case SQLITE_FLOAT:
        return Variant(c.D);
    default:
        return Variant(c.S);
    }
}

// wide is true when at least one integer in the column falls outside the 32-bit range, and only
// then is the column reported as adBigInt.
int32_t AdoTypeOf(TColKind k, bool wide) {
    switch (k) {
    case TColKind::Int:
        return wide ? adBigInt : adInteger;
    case TColKind::Float:
        return adDouble;
    case TColKind::Money:
        return adCurrency;
    case TColKind::Date:
        return adDBTimeStamp;
    case TColKind::Bool:
        return adBoolean;
    default:
        return adVarWChar;
    }
}

} // namespace

// The value 5 becomes a 32-bit Variant while 3000000000 stays 64-bit, so callers see the narrower
// type whenever it can hold the value.
Variant IntVariant(int64_t i) {
    if (i >= INT32_MIN && i <= INT32_MAX) return Variant(static_cast<int>(i));
    return Variant(i);
}

ComPtr<TAdoStaticRecordset> Collect(TSqliteStmt& st, bool collect) {
    sqlite3_stmt* s = st.get();
    const int n = sqlite3_column_count(s);
    std::vector<std::vector<TCell>> rows;
    // The statement is always stepped to the end, even when no rows are kept, so writes and
    // triggers run to completion; without collect the rows are simply thrown away.
    while (st.Step())
        if (collect) {
            std::vector<TCell> row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row.push_back(ReadCell(s, i));
            rows.push_back(std::move(row));
        }
    // Column types are chosen only after all rows are read, because both the Auto kind and the
    // 64-bit width depend on the values themselves.
    if (!collect) return {};
    std::vector<TAdoStaticRecordset::TColumn> cols(n);
    std::vector<TColKind> kinds(n);
    for (int i = 0; i < n; ++i) {
        const char* decl = sqlite3_column_decltype(s, i);
        TColKind k = KindOfDecl(decl);
        // The first non-null value decides the type: INTEGER gives Int, FLOAT gives Float, text
        // gives Text; a column that holds only NULLs stays Text.
        if (k == TColKind::Auto) { // an expression: the type of its first value
            k = TColKind::Text;
            for (const auto& r : rows) {
                if (r[i].Type == SQLITE_INTEGER)
                    k = TColKind::Int;
                else if (r[i].Type == SQLITE_FLOAT)
                    k = TColKind::Float;
                if (r[i].Type != SQLITE_NULL) break;
            }
        }
        bool wide = false;
        for (const auto& r : rows)
            wide = wide || (r[i].Type == SQLITE_INTEGER && (r[i].I < INT32_MIN || r[i].I > INT32_MAX));
        kinds[i] = k;
        const char* name = sqlite3_column_name(s, i);
        cols[i].Name = name ? name : "";
        cols[i].Type = AdoTypeOf(k, wide);
        // Only columns with a declared type, which come straight from a table column, are marked
        // updatable; expression columns are not.
        cols[i].Attributes = adFldIsNullable | adFldMayBeNull | (decl ? adFldUpdatable : 0);
    }
    auto rs = MakeCom<TAdoStaticRecordset>(std::move(cols));
    for (const auto& r : rows) {
        std::vector<Variant> vals;
        vals.reserve(n);
        for (int i = 0; i < n; ++i)
            vals.push_back(CellToVariant(r[i], kinds[i]));
        rs->AddRow(std::move(vals));
    }
    return rs;
}

