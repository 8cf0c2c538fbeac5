// Connection strings, provider loading and the connection and query components.
#include "QvADO.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

// A character that may continue a ":name" reference: ASCII letters and digits, "_", and any byte
// of 0x80 or above, so every byte of a UTF-8 encoded non-ASCII name counts as part of the name.
bool IsNameChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

// Strips one layer of quoting from a connection-string value: for 'it''s' the outer quotes go and
// each doubled quote inside becomes one, giving it's; a braced {a;b} loses only its braces, with
// nothing inside unescaped; any other text comes back unchanged.
std::string Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char q = v.front();
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            out.push_back(v[i]);
            // The first quote of a doubled pair has just been kept, so skipping the second leaves
            // one; the i + 2 bound keeps the closing quote from being taken as the second half of
            // a pair.
            if (v[i] == q && i + 2 < v.size() && v[i + 1] == q) ++i;
        }
        return out;
    }
    if (v.size() >= 2 && v.front() == '{' && v.back() == '}') return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Connection strings

TConnectionString::TConnectionString(std::string_view text) {
    // i is shared by every item: the inner loop leaves it on the ";" (or the end) that closed the
    // item, and the step after the loop moves past that ";".
    size_t i = 0;
    while (i < text.size()) {
        // One item runs to the next ";" outside quotes and braces.
        const size_t start = i;
        // quote holds the character that ends the current quoted or braced run ('"', '\'' or '}'),
        // or 0 outside one; afterEq makes any later "=" part of the value, and valueStart means
        // the value's first non-blank character is still awaited.
        char quote = 0;
        bool afterEq = false, valueStart = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                // Inside quotes a doubled quote is an escaped quote and does not end the run;
                // braces have no escape, so the first "}" ends a braced value.
                if ((quote == '}' && c == '}') || (quote != '}' && c == quote)) {
                    if (quote != '}' && i + 1 < text.size() && text[i + 1] == quote) {
                        ++i;
                        continue;
                    }
                    quote = 0;
                }
                continue;
            }
            if (c == ';') break;
            if (c == '=' && !afterEq) {
                afterEq = true;
                valueStart = true;
                continue;
            }
            // Only the first non-blank character of a value can open a quote or brace, so in a=b"c
            // the quote is plain text and a ";" after it still ends the item.
            if (valueStart && c != ' ' && c != '\t') {
                valueStart = false;
                if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '{')
                    quote = '}';
            }
        }
        // Example: for " Provider = SQLOLEDB ;Data Source={a;b}" the first pass stops at the first
        // ";" and gives "Provider = SQLOLEDB"; the second takes "Data Source={a;b}" whole, because
        // the ";" inside the braces was skipped.
        const std::string raw = Trim(text.substr(start, i - start));
        if (i < text.size()) ++i; // the ";"
        // Empty items, as from ";;" or a trailing ";", go into neither FItems nor FRaw, so the two
        // lists keep matching indexes.
        if (raw.empty()) continue;
        const size_t eq = raw.find('=');
        // An item without "=" keeps its whole text as the key (substr up to npos) and gets an
        // empty value.
        std::string key = Trim(std::string_view(raw).substr(0, eq));
        std::string value =
            eq == std::string::npos ? std::string() : Unquote(Trim(std::string_view(raw).substr(eq + 1)));
        FItems.emplace_back(std::move(key), std::move(value));
        // FRaw keeps the trimmed item with its quoting intact, so Without can rebuild items
        // exactly as they were written.
        FRaw.push_back(raw);
    }
}

// Linear search with SameText, so "provider" finds "Provider"; any duplicate counts.
bool TConnectionString::Has(std::string_view key) const {
    for (const auto& [k, v] : FItems)
        if (SameText(k, key)) return true;
    return false;
}

// With duplicate keys the first item wins; later ones are reachable only through Items().
std::string TConnectionString::Value(std::string_view key) const {
    for (const auto& [k, v] : FItems)
        if (SameText(k, key)) return v;
    return {};
}

// Example: for "Provider=X;User ID=u;Password=p", Without({"password"}) gives "Provider=X;User
// ID=u". The index i is used for both FItems and FRaw, which the constructor keeps parallel.
std::string TConnectionString::Without(std::initializer_list<std::string_view> keys) const {
    std::string out;
    for (size_t i = 0; i < FItems.size(); ++i) {
        bool skip = false;
        for (auto k : keys)
            skip = skip || SameText(FItems[i].first, k);
        if (skip) continue;
        if (!out.empty()) out += ';';
        out += FRaw[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Providers

std::string ProviderModuleName(std::string_view provider) {
    // The SQL Server names match without regard to case, but the fallback keeps the caller's case,
    // so "Foo.Bar" maps to "qvprov_Foo_Bar.so".
    const std::string p = Trim(provider);
    // Every SQL Server provider name is served through ODBC.
    static const char* const sqlServer[] = {"SQLOLEDB",  "SQLOLEDB.1", "SQLNCLI",     "SQLNCLI10",
                                            "SQLNCLI11", "MSOLEDBSQL", "MSOLEDBSQL19"};
    for (const char* n : sqlServer)
        if (SameText(p, n)) return "qvprov_odbc.so";
    std::string name;
    for (unsigned char c : p)
        name.push_back(std::isalnum(c) || c == '_' || c == '-' ? char(c) : '_');
    return "qvprov_" + name + ".so";
}

std::vector<std::string> ProviderSearchFolders() {
    std::vector<std::string> out;
    // add ignores empty entries, strips trailing slashes (keeping a lone "/") and skips a folder
    // already listed, so a folder keeps the first position it appeared in.
    auto add = [&out](const std::string& d) {
        if (d.empty()) return;
        std::string n = d;
        while (n.size() > 1 && n.back() == '/')
            n.pop_back();
        for (const auto& e : out)
            if (e == n) return;
        out.push_back(n);
    };
    // Folders from QV_PROVIDER_PATH come first, so a module found there is loaded before one of
    // the same name in the program's own folders.
    if (const char* p = std::getenv("QV_PROVIDER_PATH"))
        for (const std::string& d : SplitString(p, ":"))
            add(Trim(d));
    Dl_info info{};
    // dladdr on the address of this very function gives the file of the program or shared object
    // that contains it; when canonicalizing that path fails, the path is used as reported.
    if (dladdr(reinterpret_cast<void*>(&ProviderSearchFolders), &info) && info.dli_fname) {
        std::error_code ec;
        auto self = std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname), ec);
        if (ec) self = info.dli_fname;
        const std::string dir = self.parent_path().string();
        add(dir);
        add(dir + "/modules");
        // Example: for /opt/app/bin/prog this adds /opt/app/bin, /opt/app/bin/modules and
        // /opt/app/modules.
        add(self.parent_path().parent_path().string() + "/modules"); // a program beside the modules folder
    }
    if (const char* m = std::getenv("QV_MODULE_DIR")) add(m);
    return out;
}

namespace {

// Provider modules stay loaded for the life of the process: their objects may be held
// by any module.
TQvCreateConnectionProc LoadProvider(const std::string& provider) {
    // Both statics are shared by every thread; the lock is held across the search and dlopen, so
    // concurrent requests for the same provider load its module once.
    static std::mutex lock;
    static std::map<std::string, TQvCreateConnectionProc> loaded;
    const std::string file = ProviderModuleName(provider);
    std::lock_guard guard(lock);
    // The cache is keyed by module file, so all SQL Server provider names share the single entry
    // for qvprov_odbc.so.
    if (auto it = loaded.find(file); it != loaded.end()) return it->second;

    const auto folders = ProviderSearchFolders();
    // searched collects every folder tried, joined by "; ", for the not-found message.
    std::string searched;
    for (const std::string& dir : folders) {
        const std::string path = dir + "/" + file;
        if (!searched.empty()) searched += "; ";
        searched += dir;
        std::error_code ec;
        // A folder without the file is skipped, but a file that exists and fails to load or lacks
        // the factory ends the search with an error instead of trying the later folders.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // RTLD_NOW resolves every symbol at once, so a module with missing dependencies fails here
        // rather than on a later call.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* err = dlerror();
            throw EOleException("数据库提供程序“" + provider + "”无法加载(" + path + ")：" + (err ? err : ""),
                                adErrProviderNotFound);
        }
        auto proc = reinterpret_cast<TQvCreateConnectionProc>(dlsym(h, QV_PROVIDER_FACTORY));
        if (!proc)
            throw EOleException("模块" + path + "不是数据库提供程序(缺少导出函数" QV_PROVIDER_FACTORY ")。",
                                adErrProviderNotFound);
        // Only a successful load is cached; after a failure the next call searches all folders
        // again.
        loaded.emplace(file, proc);
        return proc;
    }
    throw EOleException("未找到数据库提供程序“" + provider + "”(模块" + file + ")，已查找的目录：" +
                            (searched.empty() ? std::string("无") : searched) + "。",
                        adErrProviderNotFound);
}

} // namespace

// The string is parsed only to find Provider; the whole original text, Provider item included, is
// then given to the new object.
ComPtr<_Connection> CreateConnectionObject(const std::string& connStr) {
    const TConnectionString cs(connStr);
    const std::string provider = Trim(cs.Value("Provider"));
    if (provider.empty())
        throw EOleException("连接字符串中没有指定数据库提供程序(Provider)。", adErrProviderNotFound);
    TQvCreateConnectionProc create = LoadProvider(provider);
    ComPtr<_Connection> conn;
    // A success code with no object is handled as a failure too, raised with E_FAIL since hr
    // itself did not fail.
    const HRESULT hr = create(conn.out());
    if (Failed(hr) || !conn) {
        std::string msg = GetErrorInfoText();
        if (msg.empty()) msg = "数据库提供程序“" + provider + "”无法创建连接对象。";
        throw EOleException(msg, Failed(hr) ? hr : E_FAIL);
    }
    // Passing conn lets a refused connection string be reported with the object's own first error.
    CheckConnectionResult(conn.get(), conn->SetConnectionString(WideString(connStr).c_bstr()));
    return conn;
}

namespace {

// The description comes, in order of preference, from the first entry of the connection's error
// list, then the thread's error info, then the system message for hr; Number starts as hr and is
// replaced by that entry's number when there is one.
TADOError ReadError(_Connection* conn, HRESULT hr) {
    TADOError e;
    e.Number = hr;
    e.Description = GetErrorInfoText();
    int32_t count = 0;
    if (conn && Succeeded(conn->GetErrorCount(&count)) && count > 0) {
        ComPtr<ADOError> err;
        // Only the first error of the list is read; any others are ignored.
        if (Succeeded(conn->GetError(0, err.out())) && err) {
            WideString s, d, st;
            err->GetNumber(&e.Number);
            err->GetSource(s.out());
            err->GetDescription(d.out());
            err->GetSQLState(st.out());
            err->GetNativeError(&e.NativeError);
            e.Source = s.str();
            // An empty description from the provider keeps the error-info text read above.
            if (!d.empty()) e.Description = d.str();
            e.SQLState = st.str();
        }
    }
    if (e.Description.empty()) e.Description = SysErrorMessage(hr);
    return e;
}

} // namespace

void CheckConnectionResult(_Connection* conn, HRESULT hr) {
    if (Succeeded(hr)) return;
    const TADOError e = ReadError(conn, hr);
    // The exception carries hr, even when the error list gave e.Number a different value.
    throw EOleException(e.Description, hr);
}

// ---------------------------------------------------------------------------------------
// Type codes

TFieldType AdoToFieldType(int32_t t) {
    // Unlisted codes, adEmpty included, give ftUnknown; adTinyInt widens to ftSmallint and both
    // adDate and adDBTimeStamp give ftDateTime.
    switch (t) {
    case adSmallInt:
    case adTinyInt:
        return ftSmallint;
    case adInteger:
        return ftInteger;
    case adBigInt:
        return ftLargeint;
    case adSingle:
    case adDouble:
        return ftFloat;
    case adCurrency:
        return ftCurrency;
    case adDecimal:
    case adNumeric:
        return ftBCD;
    case adDate:
    case adDBTimeStamp:
        return ftDateTime;
    case adDBDate:
        return ftDate;
    case adDBTime:
        return ftTime;
    case adBoolean:
        return ftBoolean;
    case adChar:
    case adVarChar:
        return ftString;
    case adLongVarChar:
        return ftMemo;
    case adBSTR:
    case adWChar:
    case adVarWChar:
        return ftWideString;
    case adLongVarWChar:
        return ftWideMemo;
    case adBinary:
    case adVarBinary:
        return ftVarBytes;
    case adLongVarBinary:
        return ftBlob;
    case adVariant:
        return ftVariant;
    default:
        return ftUnknown;
    }
}

// Not a round trip: ftFixedChar goes to adVarChar and comes back as ftString, ftWord and ftAutoInc
// come back as ftInteger, and any unlisted type gives adEmpty, which AdoToFieldType turns into
// ftUnknown.
int32_t FieldTypeToAdo(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
        return adVarChar;
    case ftMemo:
    case ftFmtMemo:
        return adLongVarChar;
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid:
        return adVarWChar;
    case ftWideMemo:
        return adLongVarWChar;
    case ftSmallint:
        return adSmallInt;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return adInteger;
    case ftLargeint:
        return adBigInt;
    case ftBoolean:
        return adBoolean;
    case ftFloat:
        return adDouble;
    case ftCurrency:
        return adCurrency;
    case ftBCD:
    case ftFMTBcd:
        return adNumeric;
    case ftDate:
        return adDBDate;
    case ftTime:
        return adDBTime;
    case ftDateTime:
    case ftTimeStamp:
        return adDBTimeStamp;
    case ftBytes:
    case ftVarBytes:
        return adVarBinary;
    case ftBlob:
    case ftGraphic:
        return adLongVarBinary;
    case ftVariant:
        return adVariant;
    default:
        return adEmpty;
    }
}

// ---------------------------------------------------------------------------------------
// Connection

TADOConnection::TADOConnection(std::string name) : FName(std::move(name)) {}
TADOConnection::~TADOConnection() = default;

// The object's own answer wins over the stored text; the stored text is used when there is no
// object or the call fails.
std::string TADOConnection::ConnectionString() const {
    if (FObject) {
        WideString s;
        if (Succeeded(FObject->GetConnectionString(s.out()))) return s.str();
    }
    return FConnectionString;
}

void TADOConnection::SetConnectionString(std::string text) {
    if (Connected()) throw Exception("连接已打开，不能修改连接字符串。");
    FConnectionString = std::move(text);
    // Dropping the object, including one taken over from the host, makes the next Open create a
    // new object from the new text.
    FObject = nullptr;
}

void TADOConnection::SetCommandTimeout(int seconds) {
    FCommandTimeout = seconds;
    // The value is always stored so that an object created later by Open receives it; when a live
    // object refuses it, the error is raised after FCommandTimeout has already changed.
    if (FObject) CheckConnectionResult(FObject.get(), FObject->SetCommandTimeout(seconds));
}

void TADOConnection::SetConnectionObject(ComPtr<_Connection> obj) {
    FObject = std::move(obj);
    if (FObject) {
        WideString s;
        // A getter that fails leaves the previous string or timeout in place.
        if (Succeeded(FObject->GetConnectionString(s.out()))) FConnectionString = s.str();
        int32_t t = 0;
        if (Succeeded(FObject->GetCommandTimeout(&t))) FCommandTimeout = t;
    }
}

bool TADOConnection::Connected() const {
    int32_t state = adStateClosed;
    // State is a bit mask: any state with the adStateOpen bit counts as connected, while no object
    // or a failing GetState counts as closed.
    return FObject && Succeeded(FObject->GetState(&state)) && (state & adStateOpen);
}

void TADOConnection::Open() {
    // Already open: returns without firing OnConnectComplete, so the event reports only real
    // attempts.
    if (Connected()) return;
    TADOError err;
    try {
        if (!FObject) {
            if (Trim(FConnectionString).empty()) throw Exception("连接字符串为空，无法打开数据库连接。");
            ComPtr<_Connection> obj = CreateConnectionObject(FConnectionString);
            // The timeout is set before FObject is assigned, so when creation or that call fails
            // FObject stays empty and the next Open starts over from the string.
            CheckConnectionResult(obj.get(), obj->SetCommandTimeout(FCommandTimeout));
            FObject = std::move(obj);
        }
        const HRESULT hr = FObject->Open(nullptr);
        if (Failed(hr)) {
            // Read the error (with its source) before the event handler makes further calls.
            err = ReadError(FObject.get(), hr);
            throw EOleException(err.Description, hr);
        }
    } catch (const std::exception& e) {
        // A failure before the connection object could answer (no provider for the
        // string, no string at all) has only the exception to tell.
        if (err.Description.empty()) {
            // Only an EOleException carries an error code; any other exception, such as the one
            // for an empty string, is reported with E_FAIL.
            const auto* ole = dynamic_cast<const EOleException*>(&e);
            err.Number = ole ? ole->ErrorCode() : E_FAIL;
            err.Description = e.what();
        }
        if (OnConnectComplete) OnConnectComplete(*this, &err);
        // The handler sees err first; the bare throw then raises the original exception, keeping
        // its type.
        throw;
    }
    if (OnConnectComplete) OnConnectComplete(*this, nullptr);
}

void TADOConnection::Close() {
    // Nothing happens without an object or when already closed; the object is kept, so a later
    // Open reopens the same one.
    if (FObject && Connected()) CheckConnectionResult(FObject.get(), FObject->Close());
}

_Connection& TADOConnection::Object() {
    // Every statement and transaction call comes through here, so each may open the connection
    // first and raise its connect error, firing OnConnectComplete.
    Open();
    return *FObject;
}

ComPtr<_Recordset> TADOConnection::Execute(const std::string& commandText, int options,
                                           int* recordsAffected) {
    std::vector<TAdoParameter> none;
    // The empty list reaches the provider as a null array with count 0; -1 is passed as the
    // timeout, where a query passes its own CommandTimeout.
    return ExecuteCommand(commandText, none, options, -1, recordsAffected);
}

ComPtr<_Recordset> TADOConnection::ExecuteCommand(const std::string& commandText,
                                                  std::vector<TAdoParameter>& params, int options,
                                                  int timeout, int* recordsAffected) {
    _Connection& conn = Object();
    std::string text = commandText;
    // The handler may rewrite the text; the rewritten copy is what runs, while commandText is left
    // unchanged.
    if (OnWillExecute) OnWillExecute(*this, text);
    int32_t affected = -1;
    ComPtr<_Recordset> rs;
    // The caller's vector is handed over through data(), so the provider can write output values
    // into it; Run reads them back from there after this returns.
    const HRESULT hr =
        conn.Execute(WideString(text).c_bstr(), params.empty() ? nullptr : params.data(),
                     static_cast<int32_t>(params.size()), options, timeout, &affected, rs.out());
    if (Failed(hr)) {
        // Read the error before the event handler makes further calls.
        const TADOError err = ReadError(&conn, hr);
        // On failure the event gets -1 rows and *recordsAffected is left untouched.
        if (OnExecuteComplete) OnExecuteComplete(*this, -1, &err);
        throw EOleException(err.Description, hr);
    }
    if (OnExecuteComplete) OnExecuteComplete(*this, affected, nullptr);
    if (recordsAffected) *recordsAffected = affected;
    return rs;
}

int TADOConnection::BeginTrans() {
    _Connection& conn = Object();
    int32_t level = 0;
    // The returned level is whatever the provider reports through BeginTrans.
    CheckConnectionResult(&conn, conn.BeginTrans(&level));
    return level;
}

void TADOConnection::CommitTrans() {
    _Connection& conn = Object();
    CheckConnectionResult(&conn, conn.CommitTrans());
}

void TADOConnection::RollbackTrans() {
    _Connection& conn = Object();
    CheckConnectionResult(&conn, conn.RollbackTrans());
}

// ---------------------------------------------------------------------------------------
// Parameters

void TParameter::SetValue(Variant v) {
    // Taken by value: a charge document of megabytes handed as a temporary is moved, not copied.
    if (FType == ftUnknown) FType = FieldTypeOfVarType(v.VarType());
    // Only an ftUnknown parameter took its type from this value above, so once it has a type,
    // later values of another kind leave that type in place.
    FValue = std::move(v);
}

// Out of line and [[noreturn]], keeping the throw out of the inline index operators.
void TParameters::OutOfRange(int i) {
    throw Exception("列表索引越界 (" + IntToStr(i) + ")");
}

// First match without regard to case; nullptr when no parameter has the name.
TParameter* TParameters::FindParam(std::string_view name) {
    for (auto& p : FItems)
        if (SameText(p->Name(), name)) return p.get();
    return nullptr;
}

TParameter& TParameters::ParamByName(std::string_view name) {
    TParameter* p = FindParam(name);
    if (!p) throw Exception("参数“" + std::string(name) + "”未找到。");
    return *p;
}

TParameter& TParameters::AddParameter(std::string name, TFieldType type, TParameterDirection dir, int size,
                                      Variant value) {
    // Each parameter lives in its own heap object, so the returned reference and pointers from
    // FindParam stay valid as more are added, until Clear.
    FItems.push_back(std::make_unique<TParameter>(std::move(name), type, dir, size, std::move(value)));
    return *FItems.back();
}

std::string ParseSQLParams(std::string_view sql, std::vector<TSqlParamRef>& refs) {
    // refs is cleared first; the output can only be shorter than the input, because each reference
    // of at least two characters becomes one "?".
    refs.clear();
    std::string out;
    out.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        // Double-quoted text is skipped too, so ":x" inside a quoted identifier is not a
        // parameter; an unclosed quote runs to the end of the text.
        if (c == '\'' || c == '"') { // quoted text runs to the matching quote ('' inside)
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            if (j > n) j = n;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') { // line comment
            // The comment is copied up to, not including, the line break; the break is copied by
            // the last branch.
            size_t j = sql.find_first_of("\r\n", i);
            if (j == std::string_view::npos) j = n;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') { // block comment, nested as the server nests
            size_t j = i + 2;
            int depth = 1;
            while (j < n && depth > 0) {
                if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') { // "::" stays as it is
            out.append("::");
            i += 2;
        } else if (c == ':' && i + 1 < n && IsNameChar(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < n && IsNameChar(static_cast<unsigned char>(sql[j])))
                ++j;
            TSqlParamRef ref{std::string(sql.substr(i + 1, j - i - 1)), false};
            // OUT / OUTPUT after the reference marks an output parameter.
            size_t k = j;
            while (k < n && (sql[k] == ' ' || sql[k] == '\t' || sql[k] == '\r' || sql[k] == '\n'))
                ++k;
            size_t e = k;
            // The whole following word is compared, so ":a OUTER" does not mark a as output.
            while (e < n && IsNameChar(static_cast<unsigned char>(sql[e])))
                ++e;
            const std::string_view word = sql.substr(k, e - k);
            ref.Output = SameText(word, "OUT") || SameText(word, "OUTPUT");
            refs.push_back(std::move(ref));
            out.push_back('?');
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Query

int TExecuteOptions::ToAdo() const {
    // Each option included sets its ExecuteOptionEnum bit; with none included the result is 0.
    int r = 0;
    if (Contains(eoAsyncExecute)) r |= adAsyncExecute;
    if (Contains(eoAsyncFetch)) r |= adAsyncFetch;
    if (Contains(eoAsyncFetchNonBlocking)) r |= adAsyncFetchNonBlocking;
    if (Contains(eoExecuteNoRecords)) r |= adExecuteNoRecords;
    return r;
}

// Example: lines "a" and "b" give "a\r\nb\r\n"; an empty list gives "". The first loop sizes the
// reservation exactly.
std::string TADOQuery::TSQLStrings::Text() const {
    size_t size = 0;
    for (const auto& l : FLines)
        size += l.size() + 2;
    std::string s;
    s.reserve(size);
    for (const auto& l : FLines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

void TADOQuery::TSQLStrings::SetText(std::string_view text) {
    // Every change of the text goes through SQLChanged, so the query closes and its parameters
    // follow the new text.
    FLines = TStringList(text).Items();
    FQuery.SQLChanged();
}

void TADOQuery::TSQLStrings::Add(std::string_view line) {
    FLines.emplace_back(line);
    FQuery.SQLChanged();
}

void TADOQuery::TSQLStrings::Clear() {
    FLines.clear();
    FQuery.SQLChanged();
}

TADOQuery::TADOQuery(std::string name) : TDataSet(std::move(name)) {}
TADOQuery::~TADOQuery() = default;

void TADOQuery::SetParamCheck(bool v) {
    FParamCheck = v;
    // Switching checking on or off reparses the current text at once.
    SQLChanged();
}

void TADOQuery::SQLChanged() {
    // Closing first keeps an open result from outliving the text that produced it.
    Close();
    const std::string text = FSQL.Text();
    // refs are cleared even without checking, so Run then binds nothing and the text, ":name"
    // included, is sent as written; the parameter list is left as it was.
    FRefs.clear();
    if (FParamCheck) {
        FCommandText = ParseSQLParams(text, FRefs);
        // One new parameter per name, in the order of first reference, without a value:
        // a new statement never runs with a value meant for the previous one.
        FParameters.Clear();
        for (const TSqlParamRef& r : FRefs) {
            if (TParameter* p = FParameters.FindParam(r.Name)) {
                // A name used twice gets one parameter; an OUT on any of its references turns an
                // input parameter into an input-output one, so "… :a … :a OUT" leaves a single
                // pdInputOutput a.
                if (r.Output && p->Direction() == pdInput) p->SetDirection(pdInputOutput);
                continue;
            }
            FParameters.AddParameter(r.Name, ftUnknown, r.Output ? pdInputOutput : pdInput);
        }
    } else {
        FCommandText = text;
    }
}

TADOConnection& TADOQuery::CheckConnection() {
    if (!FConnection) Fail("缺少数据库连接。");
    return *FConnection;
}

namespace {

// The parameter array of one execution; frees its names and values in every case.
struct TBoundParams {
    std::vector<TAdoParameter> Items;
    // Runs whether Run returns or throws, freeing each name and value, so output values must be
    // copied out before Run leaves.
    ~TBoundParams() {
        for (auto& p : Items) {
            SysFreeString(p.Name);
            VariantClear(p.Value);
        }
    }
};

} // namespace

ComPtr<_Recordset> TADOQuery::Run(int options, int* affected) {
    TADOConnection& conn = CheckConnection();
    TBoundParams bound;
    bound.Items.reserve(FRefs.size());
    // One binding per reference, not per parameter, to match the "?" order: ":a, :b, :a" binds a,
    // b, a, with a's value twice; a parameter deleted after parsing makes ParamByName raise here.
    for (const TSqlParamRef& r : FRefs) {
        TParameter& p = FParameters.ParamByName(r.Name);
        TAdoParameter a{};
        a.Name = Utf8ToBstr(p.Name());
        // The declared type wins; a parameter still ftUnknown is sent with the type of its current
        // value.
        a.Type = FieldTypeToAdo(p.DataType() != ftUnknown ? p.DataType()
                                                          : FieldTypeOfVarType(p.Value().VarType()));
        // pdUnknown goes as input; other directions are passed as their enum values, pdInput 1
        // through pdReturnValue 4.
        a.Direction = p.Direction() == pdUnknown ? adParamInput : static_cast<int32_t>(p.Direction());
        a.Size = p.Size();
        p.Value().ToVARIANT(a.Value);
        bound.Items.push_back(a);
    }
    ComPtr<_Recordset> rs =
        conn.ExecuteCommand(FCommandText, bound.Items, options, FCommandTimeout, affected);
    // Output values: from the first reference of each parameter.
    for (int i = 0; i < FParameters.Count(); ++i) {
        TParameter& p = FParameters[i];
        if (p.Direction() != pdOutput && p.Direction() != pdInputOutput && p.Direction() != pdReturnValue)
            continue;
        // k indexes both FRefs and bound.Items, which were built in the same order; for a repeated
        // name only its first binding's value is read back.
        for (size_t k = 0; k < FRefs.size(); ++k)
            if (SameText(FRefs[k].Name, p.Name())) {
                p.SetOutputValue(Variant::FromVARIANT(bound.Items[k].Value));
                break;
            }
    }
    return rs;
}

int TADOQuery::ExecSQL() {
    int affected = -1;
    // The recordset is discarded; FRowsAffected changes only when the statement succeeded.
    Run(FExecuteOptions.ToAdo(), &affected);
    FRowsAffected = affected;
    return affected;
}

void TADOQuery::SetRecordset(ComPtr<_Recordset> rs) {
    // The current result is closed first; the attached recordset is then picked up by InternalOpen
    // through Open.
    Close();
    FAttached = std::move(rs);
    Open();
}

void TADOQuery::InternalOpen() {
    // exchange empties FAttached, so a later reopen runs the statement instead of reusing the
    // attached result.
    ComPtr<_Recordset> rs = std::exchange(FAttached, nullptr);
    if (!rs) {
        int affected = -1;
        TExecuteOptions o = FExecuteOptions;
        // eoExecuteNoRecords is dropped because opening needs a result; the other options are
        // kept.
        o.Exclude(eoExecuteNoRecords);
        rs = Run(o.ToAdo(), &affected);
        FRowsAffected = affected;
    }
    if (!rs) Fail("命令文本没有返回结果集。");
    LoadFrom(*rs);
    // FRecordset is set only after LoadFrom succeeds, so a failed load leaves none.
    FRecordset = rs;
}

// Reads the rows from the current one on a batch at a time when the recordset offers
// that (a result of thousands of rows is then a few calls instead of one per value);
// answers false, having read nothing, when it does not.
bool TADOQuery::LoadRowsInBatches(_Recordset& rs, int32_t AFieldCount) {
    const ComPtr<_RecordsetRows> batches = ComPtr<_Recordset>(&rs).As<_RecordsetRows>();
    if (!batches || AFieldCount <= 0) return false;
    // Example: 10 fields give 409 rows per batch (4090 values); with more than 4096 fields each
    // batch is one row.
    const int32_t rowsPerBatch = std::max<int32_t>(1, 4096 / AFieldCount);
    // The values stay the recordset's: copied here, never cleared.
    std::vector<VARIANT> batch(static_cast<size_t>(rowsPerBatch) * static_cast<size_t>(AFieldCount));
    for (bool first = true;; first = false) {
        int32_t read = 0;
        const HRESULT hr = batches->GetRows(rowsPerBatch, batch.data(), &read);
        // E_NOTIMPL falls back only on the first call; on a later batch it is raised like any
        // failure, with the rows already read kept.
        if (hr == E_NOTIMPL && first) return false;
        OleCheck(hr);
        if (read <= 0) return true;
        const VARIANT* v = batch.data();
        // Values arrive row by row, read times AFieldCount of them, so v walks the buffer in
        // order.
        for (int32_t r = 0; r < read; ++r) {
            TRow row;
            row.reserve(static_cast<size_t>(AFieldCount));
            for (int32_t i = 0; i < AFieldCount; ++i)
                row.push_back(Variant::FromVARIANT(*v++));
            Rows().push_back(std::move(row));
        }
    }
}

void TADOQuery::LoadFrom(_Recordset& rs) {
    // The fields are rebuilt from the recordset's own description on every load.
    ClearFields();
    int32_t count = 0;
    OleCheck(rs.GetFieldCount(&count));
    for (int32_t i = 0; i < count; ++i) {
        WideString name;
        int32_t type = 0, size = 0, attrs = 0;
        OleCheck(rs.GetFieldInfo(i, name.out(), &type, &size, &attrs));
        std::string n = name.str();
        // Unnamed and repeated columns get a name of their own, as the platform does.
        if (n.empty()) n = "COLUMN" + IntToStr(i + 1);
        std::string unique = n;
        for (int k = 1; FindField(unique); ++k)
            unique = n + "_" + IntToStr(k);
        TField& f = AddFieldInternal(unique, AdoToFieldType(type), size);
        // A column is writable only when its attributes mark it updatable or of unknown
        // updatability.
        f.SetReadOnly(!(attrs & (adFldUpdatable | adFldUnknownUpdatable)));
    }
    // Moving to the first row lets both the batch path and the row-by-row path read the whole
    // result.
    OleCheck(rs.MoveFirst());
    if (LoadRowsInBatches(rs, count)) return;
    // The starting value is replaced by GetEOF before the loop tests it.
    WordBool eof = -1;
    OleCheck(rs.GetEOF(&eof));
    while (!eof) {
        TRow row;
        row.reserve(count);
        for (int32_t i = 0; i < count; ++i) {
            VARIANT v{};
            OleCheck(rs.GetValue(i, &v));
            // Each value from GetValue is cleared here whether the conversion succeeds or throws.
            try {
                row.push_back(Variant::FromVARIANT(v));
            } catch (...) {
                VariantClear(v);
                throw;
            }
            VariantClear(v);
        }
        Rows().push_back(std::move(row));
        OleCheck(rs.MoveNext());
        OleCheck(rs.GetEOF(&eof));
    }
}

void TADOQuery::InternalClose() {
    // FAttached is left alone, so a recordset handed in but not yet opened stays pending.
    FRecordset = nullptr;
    ClearFields();
}
