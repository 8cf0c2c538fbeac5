// The T-SQL front end of the hospital database stand-in.
//
// The front end understands exactly what the plug-in and the host's SQL texts send and
// hands everything else to SQLite unchanged:
//   EXEC[UTE] [@rc =] [dbo.]proc arg, @name = arg, arg OUT ...   (procedures in C++)
//   DECLARE @v type [= value], ...         SET @v = expression     SET NOCOUNT ON|OFF
//   IF @@TRANCOUNT > 0 <statement>         BEGIN TRAN   COMMIT [TRAN]   ROLLBACK [TRAN]
// Statements run one after another (";" optional before EXEC and DECLARE); inside other
// statements "dbo." is dropped, ISNULL( becomes IFNULL(, @variables and "?" markers are
// bound, and getdate() and dbo.GetSysParamValue() are database functions.
//
// Money columns hold 1/10000 yuan as integers (cy('12.5') makes one, yuan(x) reads one
// as a REAL amount); currency values bound to a statement are bound as REAL yuan.
#include "HospitalDb.h"

namespace {

// ---------------------------------------------------------------------------------------
// Tokens

enum class TK { Space, Comment, Word, QIdent, String, Number, Var, SysVar, Param, Punct };

// A token keeps its raw byte range [B, E) into the batch text, so untouched tokens can be copied
// out exactly as written.
struct TToken {
    TK Kind;
    size_t B, E;     // raw text range
    std::string Val; // word as written, unquoted identifier or string, variable name
};

// Bytes from 0x80 up count as word characters, so UTF-8 names such as Chinese table or column
// names tokenize as a single word; '#' keeps temp-table names whole.
bool IsWordStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80;
}

// When byte 40 is a UTF-8 continuation byte the cut moves back to the lead byte, so the clipped
// text never ends in the middle of a character before "..." is added.
std::string Clip(std::string_view text) {
    // At most about 40 bytes of text for a message, never splitting a UTF-8 character.
    const std::string trimmed = TrimRight(text);
    const std::string_view s = trimmed;
    if (s.size() <= 40) return std::string(s);
    size_t n = 40;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return std::string(s.substr(0, n)) + "...";
}

std::vector<TToken> Tokenize(std::string_view t) {
    std::vector<TToken> out;
    const size_t n = t.size();
    size_t i = 0;
    // Inside quotes, a doubled closing character stands for one literal character, so 'O''Neil'
    // yields O'Neil and [a]]b] yields a]b; npos means the text ended before the closing quote.
    auto quoted = [&](size_t start, char close,
                      std::string& val) -> size_t { // index after the closing quote, or npos
        size_t j = start;
        while (j < n) {
            if (t[j] == close) {
                if (j + 1 < n && t[j + 1] == close) {
                    val.push_back(close);
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            val.push_back(t[j++]);
        }
        return std::string_view::npos;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        const size_t b = i;
        if (std::isspace(c)) {
            while (i < n && std::isspace(static_cast<unsigned char>(t[i])))
                ++i;
            out.push_back({TK::Space, b, i, {}});
        } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            while (i < n && t[i] != '\n' && t[i] != '\r')
                ++i;
            out.push_back({TK::Comment, b, i, {}});
        } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            int depth = 0;
            do {
                if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (i + 1 < n && t[i] == '*' && t[i + 1] == '/') {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < n);
            if (depth > 0) HospitalFail("批处理中缺少注释结束标记 '*/'。");
            out.push_back({TK::Comment, b, i, {}});
        } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && t[i + 1] == '\'')) {
            // For N'...' the quote is one byte further on, but the token's range still starts at
            // the N so Raw covers the whole literal.
            const size_t q = c == '\'' ? i : i + 1;
            std::string val;
            const size_t e = quoted(q + 1, '\'', val);
            if (e == std::string_view::npos) HospitalFail("字符串 '" + Clip(val) + "' 后的引号不完整。");
            i = e;
            out.push_back({TK::String, b, i, std::move(val)});
        } else if (c == '"' || c == '[') {
            std::string val;
            const size_t e = quoted(i + 1, c == '"' ? '"' : ']', val);
            if (e == std::string_view::npos)
                HospitalFail("以 " + std::string(1, char(c)) + Clip(val) + " 开头的标识符缺少结束符号。");
            i = e;
            out.push_back({TK::QIdent, b, i, std::move(val)});
        } else if (c == '@') {
            const bool sys = i + 1 < n && t[i + 1] == '@';
            size_t j = i + (sys ? 2 : 1);
            const size_t s = j;
            while (j < n && IsWordChar(static_cast<unsigned char>(t[j])))
                ++j;
            // An '@' with no word characters after it becomes a plain punctuation token instead of
            // an empty variable name.
            if (j == s) {
                ++i;
                out.push_back({TK::Punct, b, i, "@"});
                continue;
            }
            i = j;
            out.push_back({sys ? TK::SysVar : TK::Var, b, i, std::string(t.substr(s, j - s))});
        } else if (c == '?') {
            ++i;
            out.push_back({TK::Param, b, i, "?"});
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
            while (i < n && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
                ++i;
            // An exponent is taken only when a digit follows the e and its optional sign, so "1e"
            // stays the number 1 followed by the word e.
            if (i < n && (t[i] == 'e' || t[i] == 'E')) {
                size_t j = i + 1;
                if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
                if (j < n && std::isdigit(static_cast<unsigned char>(t[j]))) {
                    i = j;
                    while (i < n && std::isdigit(static_cast<unsigned char>(t[i])))
                        ++i;
                }
            }
            out.push_back({TK::Number, b, i, std::string(t.substr(b, i - b))});
        } else if (IsWordStart(c)) {
            while (i < n && IsWordChar(static_cast<unsigned char>(t[i])))
                ++i;
            out.push_back({TK::Word, b, i, std::string(t.substr(b, i - b))});
        } else {
            // Two-character operators are matched before single characters, so "<>" is one token
            // and the IF comparison can tell it apart from "<".
            static const char* const two[] = {"<=", ">=", "<>", "!=", "||", "==", "::", "!<", "!>"};
            size_t len = 1;
            for (const char* p : two)
                if (t.substr(i, 2) == p) len = 2;
            i += len;
            out.push_back({TK::Punct, b, i, std::string(t.substr(b, len))});
        }
    }
    return out;
}

// Words that start a statement: they end a procedure's argument list and a transaction name.
bool IsStatementWord(const TToken& t) {
    if (t.Kind != TK::Word) return false;
    static const char* const words[] = {"SELECT",  "INSERT", "UPDATE", "DELETE", "EXEC",     "EXECUTE",
                                        "DECLARE", "IF",     "BEGIN",  "COMMIT", "ROLLBACK", "SET",
                                        "WITH",    "CREATE", "DROP",   "ALTER",  "REPLACE",  "PRINT"};
    for (const char* w : words)
        if (SameText(t.Val, w)) return true;
    return false;
}

// The declared type is stored so that every later assignment, whether from SET, an EXEC output or
// a return value, is converted to it again.
struct TVariable {
    std::string Type; // declared type, upper case, without its length
    Variant Value;
};

// A value for a variable of a declared T-SQL type.
Variant ToDeclared(const std::string& type, const Variant& v) {
    // NULL and empty inputs stay NULL whatever the type. Types that are not listed, such as
    // VARCHAR or NVARCHAR, fall through to text, and a failed conversion, for example 'abc' into
    // INT, becomes a statement error naming the value and the type.
    if (v.IsNullOrEmpty()) return Variant::Null();
    auto is = [&type](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (type == n) return true;
        return false;
    };
    try {
        if (is({"INT", "INTEGER", "SMALLINT", "TINYINT"})) return Variant(static_cast<int>(v.AsInteger()));
        if (is({"BIGINT"})) return Variant(v.AsInt64());
        if (is({"NUMERIC", "DECIMAL", "MONEY", "SMALLMONEY"})) return Variant(v.AsCurrency());
        if (is({"FLOAT", "REAL"})) return Variant(v.AsFloat());
        if (is({"DATETIME", "DATE", "SMALLDATETIME", "DATETIME2"})) return Variant::DateTime(v.AsDateTime());
        if (is({"BIT"})) return Variant(v.AsBoolean());
    } catch (const Exception&) {
        HospitalFail("将值 '" + Clip(v.AsString()) + "' 转换为数据类型 " + type + " 时失败。");
    }
    return Variant(v.AsString());
}

// A value bound into a SQLite statement written by hand: amounts as REAL yuan.
Variant ForStatement(const Variant& v) {
    // An amount held as 125000 in 1/10000 units is bound as 12.5, so SQL written by hand compares
    // it with yuan values; other types pass through unchanged.
    if (v.VarType() == varCurrency) return Variant(CurrToDouble(v.AsCurrency()));
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------
// One batch of statements

class TTsqlBatch {
public:
    // FSig keeps the indexes of the tokens that are neither space nor comment; all parsing
    // positions (FPos) index into FSig, while Rewrite goes back to FToks to copy the spacing.
    TTsqlBatch(THospitalConnection& conn, std::string_view text, std::span<TAdoParameter> params,
               bool wantRecords)
        : FConn(conn), FText(text), FParams(params), FWantRecords(wantRecords), FToks(Tokenize(text)) {
        for (size_t i = 0; i < FToks.size(); ++i)
            if (FToks[i].Kind != TK::Space && FToks[i].Kind != TK::Comment) FSig.push_back(i);
    }

    // Empty statements made of stray semicolons are skipped. After the last statement, any
    // parameter that no marker used is an error, so callers must supply exactly as many parameters
    // as the batch reads.
    TAdoExecuteResult Run() {
        while (More()) {
            if (IsPunct(Peek(), ";")) {
                ++FPos;
                continue;
            }
            Statement(true);
        }
        if (FNextParam < FParams.size()) HospitalFail("提供的参数多于语句中的参数标记。");
        TAdoExecuteResult r;
        r.Recordset = FResult;
        r.RecordsAffected = FAffected;
        return r;
    }

private:
    // An argument remembers where its value comes from instead of the value itself, so a parameter
    // or variable is read only when the procedure is actually called and an output can be written
    // back to the same place.
    struct TArg {
        enum { Literal, Param, Var } Kind = Literal;
        Variant Value;
        size_t ParamIndex = 0;
        std::string VarName;
        std::string Name; // "@x" of a named argument
        bool Output = false;
    };

    bool More() const { return FPos < FSig.size(); }
    const TToken* Peek(size_t k = 0) const {
        return FPos + k < FSig.size() ? &FToks[FSig[FPos + k]] : nullptr;
    }
    // Running out of tokens in the middle of a statement is reported as an incomplete statement
    // instead of reading past the end.
    const TToken& Take() {
        if (!More()) HospitalFail("SQL语句不完整。");
        return FToks[FSig[FPos++]];
    }
    static bool IsWord(const TToken* t, const char* w) {
        return t && t->Kind == TK::Word && SameText(t->Val, w);
    }
    static bool IsPunct(const TToken* t, const char* p) { return t && t->Kind == TK::Punct && t->Val == p; }
    std::string Raw(const TToken& t) const { return std::string(FText.substr(t.B, t.E - t.B)); }
    [[noreturn]] void Unsupported(const TToken& t) const {
        HospitalFail("不支持的语句：" + Clip(FText.substr(t.B)) + "");
    }

    // With execute false the statement is parsed and its tokens consumed but nothing runs; IF uses
    // this to step over a branch whose condition is false.
    void Statement(bool execute) {
        const TToken* t = Peek();
        if (IsWord(t, "DECLARE"))
            Declare(execute);
        else if (IsWord(t, "EXEC") || IsWord(t, "EXECUTE"))
            Exec(execute);
        else if (IsWord(t, "IF"))
            If(execute);
        else if (IsWord(t, "BEGIN")) {
            const TToken& b = Take();
            // Only BEGIN TRAN or BEGIN TRANSACTION is a statement of its own here; a bare BEGIN
            // block at the outer level is rejected as unsupported.
            if (!IsWord(Peek(), "TRAN") && !IsWord(Peek(), "TRANSACTION")) Unsupported(b);
            ++FPos;
            TranName();
            if (execute) FConn.BeginTran();
        } else if (IsWord(t, "COMMIT") || IsWord(t, "ROLLBACK")) {
            const bool commit = IsWord(t, "COMMIT");
            ++FPos;
            if (IsWord(Peek(), "TRAN") || IsWord(Peek(), "TRANSACTION") || IsWord(Peek(), "WORK")) ++FPos;
            TranName();
            if (execute) commit ? FConn.CommitTran() : FConn.RollbackTran();
        } else if (IsWord(t, "SET"))
            Set(execute);
        else
            Plain(execute);
        if (IsPunct(Peek(), ";")) ++FPos;
    }

    // The optional transaction name is one word, quoted identifier or variable; it is skipped and
    // plays no part in which transaction is committed or rolled back.
    void TranName() {
        const TToken* t = Peek();
        if (t &&
            ((t->Kind == TK::Word && !IsStatementWord(*t)) || t->Kind == TK::QIdent || t->Kind == TK::Var))
            ++FPos;
    }

    // IF @@TRANCOUNT <op> <number> <statement>
    void If(bool execute) {
        const TToken& kw = Take();
        const TToken* v = Peek();
        if (!v || v->Kind != TK::SysVar || !SameText(v->Val, "TRANCOUNT")) Unsupported(kw);
        ++FPos;
        const TToken& op = Take();
        const TToken& num = Take();
        if (op.Kind != TK::Punct || num.Kind != TK::Number) Unsupported(kw);
        const int64_t rhs = StrToInt64(num.Val);
        // When the IF itself is being skipped the count is not read, because the nested statement
        // runs with execute false anyway. For example, IF @@TRANCOUNT > 0 COMMIT with two open
        // transactions gives cond true and the COMMIT runs.
        const int64_t lhs = execute ? FConn.TranCount() : 0;
        bool cond;
        if (op.Val == ">")
            cond = lhs > rhs;
        else if (op.Val == ">=")
            cond = lhs >= rhs;
        else if (op.Val == "<")
            cond = lhs < rhs;
        else if (op.Val == "<=")
            cond = lhs <= rhs;
        else if (op.Val == "=")
            cond = lhs == rhs;
        else if (op.Val == "<>" || op.Val == "!=")
            cond = lhs != rhs;
        else
            Unsupported(kw);
        if (!More()) HospitalFail("IF 语句后缺少要执行的语句。");
        Statement(execute && cond);
    }

    void Declare(bool execute) {
        ++FPos;
        do {
            const TToken& v = Take();
            if (v.Kind != TK::Var) HospitalFail("DECLARE 后应为变量名(@名称)。");
            // A length or precision is skipped, so VARCHAR(20) and DECIMAL(10,2) are stored as the
            // bare type words VARCHAR and DECIMAL that ToDeclared compares against.
            if (IsWord(Peek(), "AS")) ++FPos;
            const TToken& type = Take();
            if (type.Kind != TK::Word) HospitalFail("变量 @" + v.Val + " 缺少数据类型。");
            if (IsPunct(Peek(), "(")) { // length or precision
                while (More() && !IsPunct(Peek(), ")"))
                    ++FPos;
                Take();
            }
            Variant init = Variant::Null();
            // The initial value is one argument value (a literal, signed number, variable or "?"),
            // not an expression; anything more needs a separate SET.
            if (IsPunct(Peek(), "=")) {
                ++FPos;
                TArg a = Value();
                init = ArgInput(a);
            }
            if (execute) {
                // Names are stored in lower case, so @Id and @ID are the same variable, and
                // declaring it twice in one batch is an error.
                const std::string key = LowerCase(v.Val);
                if (FVars.count(key))
                    HospitalFail("变量名 '@" + v.Val + "' 已声明。变量名在查询批次或存储过程内部必须唯一。");
                const std::string t = UpperCase(type.Val);
                FVars[key] = {t, ToDeclared(t, init)};
            }
        } while (IsPunct(Peek(), ",") && (++FPos, true));
    }

    TVariable& Var(const std::string& name) {
        auto it = FVars.find(LowerCase(name));
        if (it == FVars.end()) HospitalFail("必须声明标量变量 \"@" + name + "\"。");
        return it->second;
    }

    // SET NOCOUNT ON and the like are accepted and change nothing; SET @v = expression.
    void Set(bool execute) {
        const TToken& kw = Take();
        const TToken* t = Peek();
        // An option such as NOCOUNT ON is consumed together with at most one value word, number or
        // string, and has no effect.
        if (t && t->Kind == TK::Word) {
            ++FPos;
            if (More() &&
                (Peek()->Kind == TK::Word || Peek()->Kind == TK::Number || Peek()->Kind == TK::String))
                ++FPos;
            return;
        }
        if (!t || t->Kind != TK::Var) Unsupported(kw);
        const std::string name = t->Val;
        ++FPos;
        if (!IsPunct(Peek(), "=")) Unsupported(kw);
        ++FPos;
        const size_t from = FPos;
        // The expression is skipped first so the position always moves past it, even when not
        // executing; it ends at ";" or at any statement word, so "SET @x = 1 SELECT @x" stops
        // before SELECT.
        SkipExpression(true);
        if (!execute) return;
        TVariable& var = Var(name);
        std::vector<Variant> binds;
        const std::string expr = Rewrite(from, FPos, binds);
        // The expression runs as its own SELECT with variables and markers bound, so SET @n = @n +
        // 1 runs "SELECT ? + 1" with the current @n.
        TSqliteStmt st(FConn.FDb, "SELECT " + expr);
        for (size_t i = 0; i < binds.size(); ++i)
            st.Bind(static_cast<int>(i + 1), binds[i]);
        auto rs = Collect(st, true);
        VARIANT v{};
        Variant value = Variant::Null();
        // Only the first column of the first row is used; no rows leaves the variable NULL, and
        // the value is then converted to the variable's declared type.
        if (rs && rs->RowCount() > 0 && Succeeded(rs->GetValue(0, &v))) {
            value = Variant::FromVARIANT(v);
            VariantClear(v);
        }
        var.Value = ToDeclared(var.Type, value);
    }

    // Whether the token at the outer level starts the next statement. Inside a statement
    // only words that never occur in one end it; an expression (SET @v = ...) also ends
    // at any statement word.
    bool StartsStatement(bool expression) const {
        const TToken* t = Peek();
        if (IsWord(t, "EXEC") || IsWord(t, "EXECUTE") || IsWord(t, "DECLARE")) return true;
        if (expression && IsStatementWord(*t)) return true;
        if (IsWord(t, "BEGIN")) return IsWord(Peek(1), "TRAN") || IsWord(Peek(1), "TRANSACTION");
        if (IsWord(t, "IF")) return Peek(1) && Peek(1)->Kind == TK::SysVar;
        if (IsWord(t, "COMMIT") || IsWord(t, "ROLLBACK")) { // not "OR ROLLBACK", "ON CONFLICT ROLLBACK"
            const TToken* prev = FPos > 0 ? &FToks[FSig[FPos - 1]] : nullptr;
            return !(IsWord(prev, "OR") || IsWord(prev, "CONFLICT"));
        }
        return false;
    }

    // Moves past the tokens of a plain statement or an expression: up to ";" or the start
    // of the next statement at the outer level.
    void SkipExpression(bool expression = false) {
        int depth = 0;
        const size_t start = FPos;
        while (More()) {
            const TToken* t = Peek();
            if (depth == 0 && IsPunct(t, ";")) break;
            // The FPos > start check keeps the statement's own first token from ending it, which
            // matters in expression mode where words such as SELECT end an expression.
            if (depth == 0 && FPos > start && StartsStatement(expression)) break;
            // Parentheses, and CASE or BEGIN (a trigger body) up to their END, nest.
            if (IsPunct(t, "(") || IsWord(t, "CASE") || IsWord(t, "BEGIN"))
                ++depth;
            else if (IsPunct(t, ")") || IsWord(t, "END"))
                --depth;
            ++FPos;
        }
    }

    // The SQLite text of significant tokens [from, to), with the values it binds.
    std::string Rewrite(size_t from, size_t to, std::vector<Variant>& binds) {
        std::string sql;
        if (from >= to) return sql;
        const size_t first = FSig[from], last = FSig[to - 1];
        auto nextSig = [&](size_t i) -> const TToken* {
            for (size_t j = i + 1; j <= last; ++j)
                if (FToks[j].Kind != TK::Space && FToks[j].Kind != TK::Comment) return &FToks[j];
            return nullptr;
        };
        for (size_t i = first; i <= last; ++i) {
            const TToken& t = FToks[i];
            switch (t.Kind) {
            case TK::Space:
            case TK::Comment:
                sql += ' ';
                break;
            case TK::Word:
            case TK::QIdent:
                // A "dbo" followed by "." is dropped together with that dot: the inner loop stops
                // on the dot and the for loop's increment steps past it, so dbo.Patient becomes
                // Patient.
                if (SameText(t.Val, "dbo") && IsPunct(nextSig(i), ".")) { // dbo.X -> X
                    while (!(FToks[i].Kind == TK::Punct && FToks[i].Val == "."))
                        ++i;
                    break;
                }
                if (t.Kind == TK::Word)
                    sql += SameText(t.Val, "ISNULL") && IsPunct(nextSig(i), "(") ? "IFNULL" : t.Val;
                else
                    sql += "\"" + StringReplace(t.Val, "\"", "\"\"", true, false) + "\"";
                break;
            case TK::String:
                sql += QuotedStr(t.Val);
                break;
            case TK::Var:
                sql += '?';
                // Each variable becomes a "?" with its value appended to binds, so the order of
                // binds matches the order of the markers in the SQL text.
                binds.push_back(ForStatement(Var(t.Val).Value));
                break;
            case TK::Param:
                sql += '?';
                binds.push_back(ForStatement(NextParamInput()));
                break;
            case TK::SysVar:
                // System variables are written into the text as numbers: @@ROWCOUNT is the change
                // count of the last write on the connection, @@IDENTITY the last inserted rowid,
                // and @@ERROR is 0.
                if (SameText(t.Val, "TRANCOUNT"))
                    sql += IntToStr(FConn.TranCount());
                else if (SameText(t.Val, "ROWCOUNT"))
                    sql += IntToStr(sqlite3_changes(FConn.FDb));
                else if (SameText(t.Val, "IDENTITY"))
                    sql += IntToStr(sqlite3_last_insert_rowid(FConn.FDb));
                else if (SameText(t.Val, "ERROR"))
                    sql += "0";
                else
                    HospitalFail("不支持的系统变量 @@" + t.Val + "。");
                break;
            default:
                sql += Raw(t);
                break;
            }
        }
        return sql;
    }

    Variant NextParamInput() {
        if (FNextParam >= FParams.size()) HospitalFail("语句中的参数标记多于提供的参数。");
        // Parameters are taken strictly in order across the whole batch, and each call uses up
        // one.
        return AdoParamInput(FParams[FNextParam++], kHospitalSource);
    }

    // Any statement SQLite runs itself.
    void Plain(bool execute) {
        const size_t from = FPos;
        SkipExpression();
        if (!execute) return;
        std::vector<Variant> binds;
        const std::string sql = Rewrite(from, FPos, binds);
        // A statement that rewrites to nothing but spaces is skipped, since preparing it would
        // raise the empty-statement error.
        if (Trim(sql).empty()) return;
        TSqliteStmt st(FConn.FDb, sql);
        for (size_t i = 0; i < binds.size(); ++i)
            st.Bind(static_cast<int>(i + 1), binds[i]);
        const bool returnsRows = sqlite3_column_count(st.get()) > 0;
        const bool readOnly = sqlite3_stmt_readonly(st.get()) != 0;
        // Rows are kept only for the first statement that returns them when the caller wants
        // records; later result sets are still stepped through but dropped.
        auto rs = Collect(st, returnsRows && FWantRecords && !FResult);
        if (rs) FResult = rs;
        // Only statements that write and return no columns add to the count; the first one lifts
        // it from -1, so UPDATEs changing 3 and then 2 rows give 5.
        if (!returnsRows && !readOnly)
            FAffected = (FAffected < 0 ? 0 : FAffected) + sqlite3_changes(FConn.FDb);
    }

    // An argument value: ?, @variable, literal, NULL, DEFAULT or a bare word (text).
    TArg Value() {
        TArg a;
        const TToken& t = Take();
        switch (t.Kind) {
        case TK::Param:
            a.Kind = TArg::Param;
            if (FNextParam >= FParams.size()) HospitalFail("语句中的参数标记多于提供的参数。");
            // The parameter slot is reserved while parsing, so markers in EXEC arguments keep
            // their place in the order even though the value is read later.
            a.ParamIndex = FNextParam++;
            return a;
        case TK::Var:
            a.Kind = TArg::Var;
            a.VarName = t.Val;
            return a;
        case TK::String:
        case TK::QIdent:
            a.Value = Variant(t.Val);
            return a;
        case TK::Number:
            a.Value = NumberValue(t.Val, false);
            return a;
        case TK::Punct:
            // A sign directly before a number is folded into it, so -5 is the single value -5
            // rather than a syntax error.
            if ((t.Val == "-" || t.Val == "+") && Peek() && Peek()->Kind == TK::Number) {
                a.Value = NumberValue(Take().Val, t.Val == "-");
                return a;
            }
            break;
        case TK::Word:
            // NULL and DEFAULT both give a null argument, so for a procedure parameter DEFAULT
            // behaves like passing NULL.
            if (SameText(t.Val, "NULL") || SameText(t.Val, "DEFAULT"))
                a.Value = Variant::Null();
            else
                a.Value = Variant(t.Val);
            return a;
        default:
            break;
        }
        HospitalFail("'" + Raw(t) + "' 附近有语法错误。");
    }

    static Variant NumberValue(const std::string& text, bool negative) {
        const std::string s = (negative ? "-" : "") + text;
        int64_t i;
        // Text without a dot or exponent that fits in 64 bits becomes an integer ("42" to 42,
        // "-3000000000" stays 64-bit); everything else, including integers too long for 64 bits,
        // goes through StrToFloat.
        if (text.find_first_of(".eE") == std::string::npos && TryStrToInt64(s, i)) return IntVariant(i);
        return Variant(StrToFloat(s));
    }

    Variant ArgInput(const TArg& a) {
        switch (a.Kind) {
        case TArg::Param:
            return AdoParamInput(FParams[a.ParamIndex], kHospitalSource);
        case TArg::Var:
            return Var(a.VarName).Value;
        default:
            return a.Value;
        }
    }

    void Exec(bool execute) {
        ++FPos;
        std::string retVar;
        // The "@rc =" form names the variable that receives the procedure's return value.
        if (Peek() && Peek()->Kind == TK::Var && IsPunct(Peek(1), "=")) {
            retVar = Take().Val;
            ++FPos;
        }
        // [db.][schema.]name: the last part names the procedure.
        std::string name;
        // Every dotted part is read but only the last is kept, so dbo.proc and db.dbo.proc both
        // look up proc.
        do {
            const TToken& t = Take();
            if (t.Kind != TK::Word && t.Kind != TK::QIdent) HospitalFail("EXEC 后应为存储过程名。");
            name = t.Val;
        } while (IsPunct(Peek(), ".") && (++FPos, true));

        std::vector<TArg> args;
        const TToken* t = Peek();
        // No arguments are read when the next token ends the statement or starts another one.
        if (t && !IsPunct(t, ";") && !IsStatementWord(*t)) {
            do {
                TArg a;
                // A variable directly followed by "=" names a parameter; otherwise the variable is
                // the value itself, as in EXEC p @x.
                if (Peek() && Peek()->Kind == TK::Var && IsPunct(Peek(1), "=")) {
                    a.Name = "@" + Take().Val;
                    ++FPos;
                }
                TArg v = Value();
                v.Name = a.Name;
                if (IsWord(Peek(), "OUT") || IsWord(Peek(), "OUTPUT")) {
                    v.Output = true;
                    ++FPos;
                }
                args.push_back(std::move(v));
            } while (IsPunct(Peek(), ",") && (++FPos, true));
        }
        if (execute) Call(name, retVar, args);
    }

    void Call(const std::string& name, const std::string& retVar, const std::vector<TArg>& args) {
        const TProcedure* proc = FindProcedure(name);
        if (!proc) HospitalFail("找不到存储过程 '" + name + "'。");
        const size_t np = proc->Params.size();
        std::vector<int> source(np, -1); // argument index of each parameter
        bool named = false;
        // Positional arguments fill parameters in order, and named ones are matched without regard
        // to case. For parameters (@a Int, @b Text, @c Int OUT), EXEC p 5, @b = 'x' gives source
        // [0, 1, -1], leaving @c unset.
        for (size_t i = 0; i < args.size(); ++i) {
            size_t p = np;
            if (!args[i].Name.empty()) {
                named = true;
                for (size_t k = 0; k < np; ++k)
                    if (SameText(proc->Params[k].Name, args[i].Name)) p = k;
                if (p == np) HospitalFail(args[i].Name + " 不是过程 " + proc->Name + " 的参数。");
            } else {
                if (named)
                    HospitalFail("过程 " + proc->Name + " 的按位置传递的参数必须在按名称传递的参数之前。");
                if (i >= np) HospitalFail("为过程 " + proc->Name + " 指定了过多的参数。");
                p = i;
            }
            if (source[p] >= 0)
                HospitalFail("过程 " + proc->Name + " 的参数 " + proc->Params[p].Name + " 指定了多次。");
            if (args[i].Output && !proc->Params[p].Output)
                HospitalFail("形式参数 \"" + proc->Params[p].Name +
                             "\" 未声明为 OUTPUT 参数，但实际参数请求输出。");
            // An OUTPUT argument must be a variable or "?", because a literal has nowhere to
            // receive the value.
            if (args[i].Output && args[i].Kind == TArg::Literal)
                HospitalFail("过程 " + proc->Name + " 的输出参数 " + proc->Params[p].Name +
                             " 必须是变量或参数。");
            source[p] = static_cast<int>(i);
        }
        TProcCall call;
        call.Db = FConn.FDb;
        call.Now = FConn.Now();
        call.Args.assign(np, Variant::Null());
        for (size_t k = 0; k < np; ++k) {
            const TProcParam& pp = proc->Params[k];
            // A parameter with no argument is allowed only for outputs, which start as NULL for
            // the procedure to fill.
            if (source[k] < 0) {
                if (!pp.Output)
                    HospitalFail("过程 '" + proc->Name + "' 需要参数 '" + pp.Name + "'，但未提供该参数。");
                continue;
            }
            const Variant in = ArgInput(args[source[k]]);
            // A NULL input stays NULL instead of being converted, so procedures see "not given"
            // and "given as NULL" the same way.
            if (in.IsNullOrEmpty()) continue;
            try {
                switch (pp.Type) {
                case TProcParamType::Int:
                    call.Args[k] = Variant(static_cast<int>(in.AsInteger()));
                    break;
                case TProcParamType::Money:
                    call.Args[k] = Variant(in.AsCurrency());
                    break;
                case TProcParamType::Float:
                    call.Args[k] = Variant(in.AsFloat());
                    break;
                case TProcParamType::Text:
                    call.Args[k] = Variant(in.AsString());
                    break;
                }
            } catch (const Exception&) {
                HospitalFail("过程 " + proc->Name + " 的参数 " + pp.Name + " 的值 '" + Clip(in.AsString()) +
                             "' 类型不正确。");
            }
        }
        // Looking up each output variable first means an undeclared one fails the statement before
        // the procedure has changed anything.
        for (const TArg& a : args) // every output variable must exist before the procedure runs
            if (a.Output && a.Kind == TArg::Var) Var(a.VarName);

        // One procedure, one transaction: nested in the caller's when there is one.
        FConn.Exec("SAVEPOINT qv_procedure");
        try {
            proc->Body(call);
        } catch (...) {
            FConn.Exec("ROLLBACK TO qv_procedure");
            FConn.Exec("RELEASE qv_procedure");
            throw;
        }
        FConn.Exec("RELEASE qv_procedure");

        for (size_t k = 0; k < np; ++k) {
            if (source[k] < 0 || !args[source[k]].Output) continue;
            const TArg& a = args[source[k]];
            // Outputs go back where they came from: to the ADO parameter for "?", or to the
            // variable converted to its declared type.
            if (a.Kind == TArg::Param)
                AdoParamSetOutput(FParams[a.ParamIndex], call.Args[k]);
            else {
                TVariable& v = Var(a.VarName);
                v.Value = ToDeclared(v.Type, call.Args[k]);
            }
        }
        if (!retVar.empty()) {
            TVariable& v = Var(retVar);
            // The return value is always 0, converted to the variable's declared type.
            v.Value = ToDeclared(v.Type, Variant(0));
        }
        // A procedure's result set is kept only when records are wanted and no earlier statement
        // already supplied one.
        if (call.Result && FWantRecords && !FResult) FResult = call.Result;
    }

    THospitalConnection& FConn;
    std::string_view FText;
    std::span<TAdoParameter> FParams;
    bool FWantRecords;
    std::vector<TToken> FToks;
    // Indexes into FToks of the significant tokens; FPos walks this list.
    std::vector<size_t> FSig;
    size_t FPos = 0;
    // The index of the next caller parameter to hand out; Run compares it with the parameter count
    // at the end.
    size_t FNextParam = 0;
    // Variables of this batch only, keyed by lower-case name without the "@".
    std::map<std::string, TVariable> FVars;
    ComPtr<_Recordset> FResult;
    // -1 until a writing statement runs, which tells the caller that no row count applies.
    int32_t FAffected = -1;
};


// Each call builds a new batch object, so variables and the parameter position never carry over
// from one batch to the next.
TAdoExecuteResult RunTsqlBatch(THospitalConnection& AConnection, std::string_view AText,
                               std::span<TAdoParameter> AParams, bool AWantRecords) {
    return TTsqlBatch(AConnection, AText, AParams, AWantRecords).Run();
}
