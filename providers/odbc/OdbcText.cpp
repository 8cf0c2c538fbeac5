// Texts of the ODBC provider.
#include "OdbcText.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// A value braced for an ODBC connection string ("}" doubled).
std::string Braced(const std::string& v) {
    // Each closing brace is doubled so it cannot end the value early: "a}b" becomes "{a}}b}".
    std::string out = "{";
    for (char c : v) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
    }
    return out + "}";
}

// A value inside an ODBC connection string, braced when it holds a separator.
std::string OdbcValue(const std::string& v) {
    // Left bare only without ; { } = and without a leading or trailing space, and empty passes
    // bare. So "my;db" becomes "{my;db}" and " x" becomes "{ x}".
    if (v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' ')))
        return v;
    return Braced(v);
}

// The token's text is kept exactly as written, quotes, N prefix and brackets included, so
// OdbcCallText can copy arguments and names back unchanged.
struct TTok {
    enum { Word, Param, String, Number, Punct } Kind;
    std::string Text;
};

// Significant tokens of a statement; false when the text has a construct this simple
// reader does not know (then the text is left alone).
bool Tokens(std::string_view s, std::vector<TTok>& out) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            // A line comment gives no token; its newline is left for the whitespace branch.
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // An unclosed block comment makes the whole text unreadable, so callers leave it
            // alone.
            const size_t e = s.find("*/", i + 2);
            if (e == std::string_view::npos) return false;
            i = e + 2;
        } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
            // For N'...' the search starts at the first quote. A doubled quote is skipped as part
            // of the text, so 'it''s' stays one String token. A missing closing quote returns
            // false.
            size_t j = s.find('\'', i) + 1;
            while (true) {
                const size_t e = s.find('\'', j);
                if (e == std::string_view::npos) return false;
                if (e + 1 < n && s[e + 1] == '\'') {
                    j = e + 2;
                    continue;
                }
                out.push_back({TTok::String, std::string(s.substr(i, e + 1 - i))});
                i = e + 1;
                break;
            }
        } else if (c == '?') {
            out.push_back({TTok::Param, "?"});
            ++i;
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Digits, letters and dots are taken greedily, so 1.5, 1e5 and 0x1F are each one
            // Number. A sign is never part of it.
            size_t j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            out.push_back({TTok::Number, std::string(s.substr(i, j - i))});
            i = j;
        } else if (std::isalpha(c) || c == '_' || c == '#' || c >= 0x80 || c == '[') {
            size_t j = i;
            // A bracketed name runs to the first ']'. With none, the text is unreadable.
            if (c == '[') {
                j = s.find(']', i);
                if (j == std::string_view::npos) return false;
                ++j;
            } else {
                while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                                 s[j] == '#' || s[j] == '$' || static_cast<unsigned char>(s[j]) >= 0x80))
                    ++j;
            }
            out.push_back({TTok::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            // Everything else is one character of punctuation, such as '.', ',', ';', '@' or '='.
            out.push_back({TTok::Punct, std::string(1, char(c))});
            ++i;
        }
    }
    return true;
}

} // namespace

std::string OdbcDriverName() {
    const char* env = std::getenv("QV_ODBC_DRIVER");
    // An empty variable counts as unset.
    return env && *env ? env : "FreeTDS";
}

std::string OdbcConnectionString(const TConnectionString& cs, const std::string& driver) {
    // A string that names its own driver or DSN gets no mapping and no FreeTDS keys; it only loses
    // Provider.
    if (cs.Has("Driver") || cs.Has("DSN") || cs.Has("FILEDSN")) return cs.Without({"Provider"});
    // FreeTDS (by its registered name or its library) takes the port apart and needs
    // the protocol version and the client's encoding named; the vendor's driver knows
    // both.
    std::string lower = driver;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lower-cased driver is matched by substring, so a registered name or a library path both
    // count.
    const bool freeTds = lower.find("freetds") != std::string::npos || lower.find("libtdsodbc") != std::string::npos;
    // The driver is braced even when it holds no separator.
    std::string out = "Driver=" + Braced(driver);
    struct TMap {
        const char* Ado;
        const char* Odbc;
    };
    // Several ADO aliases map to one ODBC key. A key given twice is written twice, in its order.
    static const TMap maps[] = {{"Data Source", "Server"},
                                {"Server", "Server"},
                                {"Address", "Server"},
                                {"Addr", "Server"},
                                {"Network Address", "Server"},
                                {"Initial Catalog", "Database"},
                                {"Database", "Database"},
                                {"User ID", "UID"},
                                {"UID", "UID"},
                                {"Password", "PWD"},
                                {"PWD", "PWD"},
                                {"Application Name", "APP"},
                                {"Workstation ID", "WSID"}};
    bool trusted = false;
    for (const auto& [key, value] : cs.Items()) {
        if (SameText(key, "Integrated Security")) {
            // The last Integrated Security key decides: any value other than SSPI, true or yes
            // turns trusted off.
            trusted = SameText(Trim(value), "SSPI") || SameText(Trim(value), "true") || SameText(Trim(value), "yes");
            continue;
        }
        for (const TMap& m : maps) {
            if (!SameText(key, m.Ado)) continue;
            const std::string odbc = m.Odbc;
            // An empty password is a password; any other empty value says nothing.
            if (value.empty() && odbc != "PWD") break;
            if (odbc == "Server" && freeTds) {
                // "host,port" is FreeTDS's Server plus Port.
                const std::string v = Trim(value);
                // The port must be all digits after the last comma. "db1,1433" gives
                // ";Server=db1;Port=1433", while "db1, 1433", "db1," and "db1,x" stay one Server
                // value.
                const size_t comma = v.rfind(',');
                if (comma != std::string::npos && comma + 1 < v.size() &&
                    v.find_first_not_of("0123456789", comma + 1) == std::string::npos) {
                    out += ";Server=" + OdbcValue(Trim(v.substr(0, comma))) + ";Port=" + v.substr(comma + 1);
                    break;
                }
            }
            // Other values go through OdbcValue untrimmed. This is also the path for Server when
            // the driver is not FreeTDS.
            out += ";" + odbc + "=" + OdbcValue(value);
            break;
        }
        // Provider, Persist Security Info, Connect Timeout (the login time-out, set on the
        // connection) and keys no driver knows are left out.
    }
    if (trusted) out += ";Trusted_Connection=Yes";
    // Appended after all mapped keys whenever the driver is FreeTDS.
    if (freeTds) out += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return out;
}

std::string OdbcCallText(std::string_view sql) {
    std::vector<TTok> t;
    if (!Tokens(sql, t)) return std::string(sql);
    // Trailing semicolons are dropped, so "EXEC p;" still converts.
    while (!t.empty() && t.back().Kind == TTok::Punct && t.back().Text == ";")
        t.pop_back();
    size_t i = 0;
    auto word = [&](const char* w) {
        return i < t.size() && t[i].Kind == TTok::Word && SameText(t[i].Text, w);
    };
    if (!word("EXEC") && !word("EXECUTE")) return std::string(sql);
    ++i;
    std::string name;
    // The name is Words joined by single dots: dbo.[my proc] is kept, while db..proc has no Word
    // after a dot and returns the text unchanged.
    while (true) {
        if (i >= t.size() || t[i].Kind != TTok::Word) return std::string(sql);
        name += t[i++].Text;
        if (i < t.size() && t[i].Kind == TTok::Punct && t[i].Text == ".") {
            name += ".";
            ++i;
            continue;
        }
        break;
    }
    std::vector<std::string> args;
    while (i < t.size()) {
        std::string arg;
        // A sign before a number joins it, so "- 5" becomes "-5".
        if (t[i].Kind == TTok::Punct && (t[i].Text == "-" || t[i].Text == "+") && i + 1 < t.size() &&
            t[i + 1].Kind == TTok::Number) {
            arg = t[i].Text + t[i + 1].Text;
            i += 2;
        } else if (t[i].Kind == TTok::Param || t[i].Kind == TTok::String || t[i].Kind == TTok::Number ||
                   word("NULL")) {
            arg = t[i++].Text;
        } else {
            return std::string(sql); // named arguments, variables, further statements
        }
        // An OUT or OUTPUT marker after an argument is dropped from the call text.
        if (word("OUT") || word("OUTPUT")) ++i;
        args.push_back(arg);
        if (i == t.size()) break;
        if (t[i].Kind != TTok::Punct || t[i].Text != ",") return std::string(sql);
        ++i;
        // A trailing comma leaves the text unchanged.
        if (i == t.size()) return std::string(sql);
    }
    // "EXEC dbo.p ?, ? OUTPUT, N'x', -1;" gives "{call dbo.p(?,?,N'x',-1)}". With no arguments,
    // "{call dbo.p}" has no parentheses.
    std::string out = "{call " + name;
    if (!args.empty()) {
        out += "(";
        for (size_t k = 0; k < args.size(); ++k)
            out += (k ? "," : "") + args[k];
        out += ")";
    }
    return out + "}";
}
