// Parameter checking, connection strings, provider names and loading, value conversions.
#include "AdoProvider.h"
#include "DbTestUtil.h"

#include <filesystem>

namespace {

// Holds one SQL text, the text the connection should receive with each :name replaced by ?, and
// the references expected in order.
struct ParamCase {
    const char* name;
    const char* sql;
    const char* sent; // the text the connection receives
    std::vector<TSqlParamRef> refs;
};

// The cases show these rules. A name takes letters, digits, underscore and non-ASCII letters. "::"
// and a colon not followed by a name stay as written. Quotes with doubled quote characters, line
// comments up to the line break, and nested block comments are skipped. "out" or "OUTPUT" after a
// marker flags it as output, while "outer" does not. A repeated name yields one reference per
// occurrence.
const ParamCase kParamCases[] = {
    {"plain", "select * from T where A = :A and B=:B", "select * from T where A = ? and B=?", {{"A"}, {"B"}}},
    {"name chars", ":a1_b,:中文", "?,?", {{"a1_b"}, {"中文"}}},
    {"double colon stays", "select a::b, :c", "select a::b, ?", {{"c"}}},
    {"lone colon stays", "select 'x' : y, a:", "select 'x' : y, a:", {}},
    {"single quotes", "select ':a', 'it''s :b', :c", "select ':a', 'it''s :b', ?", {{"c"}}},
    {"double quotes", "select \":a\" from t where x=:x", "select \":a\" from t where x=?", {{"x"}}},
    {"line comment", "-- :a\nselect :b -- :c\r\n, :d", "-- :a\nselect ? -- :c\r\n, ?", {{"b"}, {"d"}}},
    {"nested block comment", "/* :a /* :b */ :c */ :d", "/* :a /* :b */ :c */ ?", {{"d"}}},
    // A quote that never closes swallows the rest: nothing after it is a parameter.
    {"unbalanced quote", "select ':a, :b", "select ':a, :b", {}},
    {"output marks",
     "Exec P :XML,:VAK01 out,:VAK04 OUTPUT, :X outer",
     "Exec P ?,? out,? OUTPUT, ? outer",
     {{"XML"}, {"VAK01", true}, {"VAK04", true}, {"X"}}},
    {"repeated name", ":a + :a", "? + ?", {{"a"}, {"a"}}},
};

TEST(ParamCheck, FindsParametersOutsideQuotesAndComments) {
    for (const auto& c : kParamCases) {
        SCOPED_TRACE(c.name);
        std::vector<TSqlParamRef> refs;
        // ParseSQLParams returns the text to send and fills refs, which are then compared name by
        // name together with the Output flag.
        EXPECT_EQ(ParseSQLParams(c.sql, refs), c.sent);
        ASSERT_EQ(refs.size(), c.refs.size());
        for (size_t i = 0; i < refs.size(); ++i) {
            EXPECT_EQ(refs[i].Name, c.refs[i].Name);
            EXPECT_EQ(refs[i].Output, c.refs[i].Output);
        }
    }
}

TEST(ParamCheck, QueryHasOneParameterPerNameAndNewTextDropsOldValues) {
    TADOQuery q;
    q.SQL().SetText("select :a, :B, :A, :c out");
    // Four markers give three parameters because names match without regard to case. :a and :A
    // share the first one, whose spelling is kept, and the out mark makes c input-output.
    ASSERT_EQ(q.Parameters().Count(), 3);
    EXPECT_EQ(q.Parameters()[0].Name(), "a");
    EXPECT_EQ(q.Parameters()[1].Name(), "B");
    EXPECT_EQ(q.Parameters().ParamByName("C").Direction(), pdInputOutput);
    // The command text keeps the "out" word and ends with \r\n after the SQL line.
    EXPECT_EQ(q.CommandText(), "select ?, ?, ?, ? out\r\n");

    q.Parameters().ParamByName("a").SetValue(Variant(5));
    // Assigning an integer Variant also sets the parameter's DataType.
    EXPECT_EQ(q.Parameters()[0].DataType(), ftInteger);
    // New SQL text rebuilds the list, so parameter a comes back without the 5 assigned to it
    // before.
    q.SQL().SetText("select :a");
    EXPECT_TRUE(q.Parameters()[0].Value().IsEmpty());
}

TEST(ParamCheck, UnknownParameterAndNoCheckingAreClear) {
    TADOQuery q;
    q.SQL().SetText("select :a");
    try {
        // An unknown name raises an Exception whose message quotes the name.
        q.Parameters().ParamByName("b");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "参数“b”未找到。");
    }
    TADOQuery raw;
    // With checking off, markers are neither counted nor replaced, and the text is sent exactly as
    // written.
    raw.SetParamCheck(false);
    raw.SQL().SetText("select :a");
    EXPECT_EQ(raw.Parameters().Count(), 0);
    EXPECT_EQ(raw.CommandText(), "select :a\r\n");
}

TEST(ConnectionString, ReadsKeysQuotesAndBraces) {
    const TConnectionString cs(
        " Provider = SQLOLEDB.1 ;Password=\"a;b\"\"c\";User ID='x';Extended={k=v;w};Data Source=srv;;flag");
    EXPECT_EQ(cs.Value("provider"), "SQLOLEDB.1");
    EXPECT_EQ(cs.Value("PASSWORD"), "a;b\"c");
    EXPECT_EQ(cs.Value("User ID"), "x");
    EXPECT_EQ(cs.Value("Extended"), "k=v;w");
    EXPECT_EQ(cs.Value("Data Source"), "srv");
    EXPECT_TRUE(cs.Has("flag"));
    EXPECT_FALSE(cs.Has("missing"));
    // Without drops the named keys regardless of case. It writes the rest with their original
    // quoting, joined by single semicolons, with the empty pair gone.
    EXPECT_EQ(cs.Without({"provider", "password"}), "User ID='x';Extended={k=v;w};Data Source=srv;flag");
}

TEST(Providers, ModuleNames) {
    // All three SQL Server provider names, in any case, load the ODBC module. Any other name is
    // placed inside qvprov_<name>.so. "../../tmp/x" becomes qvprov_ plus six underscores, then
    // tmp_x.
    const std::pair<const char*, const char*> cases[] = {
        {"SQLOLEDB.1", "qvprov_odbc.so"},
        {"sqloledb", "qvprov_odbc.so"},
        {"MSOLEDBSQL", "qvprov_odbc.so"},
        {"QvHospitalLite", "qvprov_QvHospitalLite.so"},
        // Never a path: separators and dots become "_".
        {"../../tmp/x", "qvprov_______tmp_x.so"},
    };
    for (const auto& [provider, file] : cases)
        EXPECT_EQ(ProviderModuleName(provider), file) << provider;
}

TEST(Providers, UnknownProviderNamesItselfAndTheFoldersSearched) {
    // The message for an unknown provider must give the error code adErrProviderNotFound, the
    // provider's name, the module file tried, and the folder named by QV_MODULE_DIR.
    EnsureModuleDir();
    try {
        CreateConnectionObject("Provider=NoSuchDb;Data Source=x");
        FAIL();
    } catch (const EOleException& e) {
        const std::string msg = e.what();
        EXPECT_EQ(e.ErrorCode(), adErrProviderNotFound);
        EXPECT_NE(msg.find("未找到数据库提供程序“NoSuchDb”"), std::string::npos) << msg;
        EXPECT_NE(msg.find("qvprov_NoSuchDb.so"), std::string::npos) << msg;
        EXPECT_NE(msg.find(std::getenv("QV_MODULE_DIR")), std::string::npos) << msg;
    }
    // A connection string without a Provider key fails earlier with a plain Exception.
    EXPECT_EQ(RaisedMessage<Exception>([] { CreateConnectionObject("Data Source=x"); }),
              "连接字符串中没有指定数据库提供程序(Provider)。");
    TADOConnection c;
    EXPECT_THROW(c.Open(), Exception); // no connection string at all
}

TEST(Providers, SearchPathEnvironmentComesFirst) {
    // QV_PROVIDER_PATH is split at colons, and its folders lead the search list in order. It is
    // unset right after reading so that other tests get the default search.
    setenv("QV_PROVIDER_PATH", "/nonexistent/a:/nonexistent/b", 1);
    const auto dirs = ProviderSearchFolders();
    unsetenv("QV_PROVIDER_PATH");
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], "/nonexistent/a");
    EXPECT_EQ(dirs[1], "/nonexistent/b");
}

TEST(Providers, CreatedObjectIsClosedAndCarriesTheConnectionString) {
    EnsureModuleDir();
    const std::string cs = "Provider=QvHospitalLite;Data Source=:memory:";
    ComPtr<_Connection> conn = CreateConnectionObject(cs);
    int32_t state = -1;
    // A freshly created connection object is closed. It reports back the full connection string
    // unchanged and the Provider value alone.
    ASSERT_EQ(conn->GetState(&state), S_OK);
    EXPECT_EQ(state, adStateClosed);
    WideString text, provider;
    conn->GetConnectionString(text.out());
    conn->GetProvider(provider.out());
    EXPECT_EQ(text.str(), cs);
    EXPECT_EQ(provider.str(), "QvHospitalLite");
}

// Conversions of values read from fields and written to parameters.
TEST(Variant, ConversionsUseTheProcessFormats) {
    struct Case {
        const char* name;
        Variant v;
        const char* text;
    };
    // Null and unassigned values both print as empty text. 0.1 + 0.2 prints as 0.3. Currency
    // counts ten-thousandths, so 125000 is 12.5. Dates use the process format, and true prints as
    // True.
    const Case cases[] = {
        {"null", Variant::Null(), ""},
        {"unassigned", Variant(), ""},
        {"integer", Variant(-12), "-12"},
        {"float", Variant(0.1 + 0.2), "0.3"},
        {"currency", Variant(Currency{125000}), "12.5"},
        {"date", Variant::DateTime(45356.33969907407), "2024-03-05 08:09:10"},
        {"boolean", Variant(true), "True"},
        {"text", Variant("诊间"), "诊间"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.AsString(), c.text) << c.name;

    // Text and double 12.345 both become 123450 ten-thousandths.
    EXPECT_EQ(Variant("12.345").AsCurrency(), Currency{123450});
    EXPECT_EQ(Variant(12.345).AsCurrency(), Currency{123450});
    // Converting currency to an integer rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(Variant(Currency{25000}).AsInteger(), 2); // halves to even
    EXPECT_EQ(Variant(Currency{35000}).AsInteger(), 4);
    EXPECT_EQ(Variant::Null().AsInteger(), 0);
    EXPECT_DOUBLE_EQ(Variant("2024-03-05 08:09:10").AsDateTime(), EncodeDateTime(2024, 3, 5, 8, 9, 10, 0));
    // Non-numeric text and the 64-bit value 2^40 both raise Exception when read as an integer.
    EXPECT_THROW(Variant("abc").AsInteger(), Exception);
    EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), Exception);

    // Across the binary boundary and back.
    for (const Variant& v :
         {Variant::Null(), Variant(7), Variant(int64_t(1) << 40), Variant(2.5), Variant(Currency{-1}),
          Variant::DateTime(1.5), Variant(false), Variant("文本")}) {
        // Each value makes a round trip through a VARIANT and must compare equal afterwards. The
        // set covers null, 32- and 64-bit integers, a double, negative currency, a date, a boolean
        // and text. VariantClear frees what the VARIANT holds, such as the text.
        VARIANT raw{};
        v.ToVARIANT(raw);
        EXPECT_EQ(Variant::FromVARIANT(raw), v) << v.AsString();
        VariantClear(raw);
    }
}

} // namespace

// ---- Reading a result a batch of rows at a time ------------------------------------------

namespace {

// A recordset that hands its rows value by value only: without the rows interface, or
// claiming it and declining every call (the reader must then go on value by value).
class TValueByValueRecordset : public TInterfacedObject<_Recordset, _RecordsetRows> {
public:
    // Forwards every call to the wrapped recordset except GetRows, which always answers E_NOTIMPL.
    // When AClaimRows is false, the rows interface cannot be obtained at all.
    TValueByValueRecordset(ComPtr<_Recordset> AInner, bool AClaimRows)
        : FInner(std::move(AInner)), FClaimRows(AClaimRows) {}
    HRESULT QV_STDCALL QueryInterface(const GUID& AIid, void** AObj) override {
        // On refusal the out pointer is cleared, as COM requires of QueryInterface.
        if (AIid == _RecordsetRows::IID && !FClaimRows) {
            *AObj = nullptr;
            return E_NOINTERFACE;
        }
        return TInterfacedObject::QueryInterface(AIid, AObj);
    }
    HRESULT QV_STDCALL GetState(int32_t* A) override { return FInner->GetState(A); }
    HRESULT QV_STDCALL GetFieldCount(int32_t* A) override { return FInner->GetFieldCount(A); }
    HRESULT QV_STDCALL GetFieldInfo(int32_t I, BSTR* N, int32_t* T, int32_t* S, int32_t* A) override {
        return FInner->GetFieldInfo(I, N, T, S, A);
    }
    HRESULT QV_STDCALL GetRecordCount(int32_t* A) override { return FInner->GetRecordCount(A); }
    HRESULT QV_STDCALL GetBOF(WordBool* A) override { return FInner->GetBOF(A); }
    HRESULT QV_STDCALL GetEOF(WordBool* A) override { return FInner->GetEOF(A); }
    HRESULT QV_STDCALL MoveFirst() override { return FInner->MoveFirst(); }
    HRESULT QV_STDCALL MoveNext() override { return FInner->MoveNext(); }
    HRESULT QV_STDCALL GetValue(int32_t I, VARIANT* V) override { return FInner->GetValue(I, V); }
    HRESULT QV_STDCALL Close() override { return FInner->Close(); }
    HRESULT QV_STDCALL GetRows(int32_t, VARIANT*, int32_t*) override { return E_NOTIMPL; }

private:
    // The wrapped recordset supplies the rows and cursor.
    ComPtr<_Recordset> FInner;
    bool FClaimRows;
};

// Rows of an integer, a text (Chinese, empty, null in turn) and a currency column.
ComPtr<TAdoStaticRecordset> NumberedRows(int ACount) {
    // Column order fixes each row's value order in a batch: ID, NAME, AMOUNT.
    auto rs = MakeCom<TAdoStaticRecordset>(std::vector<TAdoStaticRecordset::TColumn>{
        {"ID", adInteger}, {"NAME", adVarWChar}, {"AMOUNT", adCurrency}});
    for (int i = 0; i < ACount; ++i) {
        // The name cycles with i % 3: numbered text for 0, empty text for 1 and null for 2. Every
        // batch therefore holds all three kinds.
        const Variant name = i % 3 == 0 ? Variant("检查申请" + std::to_string(i)) : i % 3 == 1 ? Variant("") : Variant::Null();
        // The amount is i × 10001 ten-thousandths, so row 3 holds 3.0003, and values differ in
        // both whole and fractional parts.
        rs->AddRow({Variant(i), name, Variant(Currency{int64_t{i} * 10001})});
    }
    return rs;
}

// Every row and value of a query, as text with its type.
std::vector<std::string> Dump(TADOQuery& AQuery) {
    std::vector<std::string> out;
    // The loop walks from the first record to Eof, writing each value as its VarType code, a colon
    // and its text ("<null>" for null), followed by "|".
    for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
        std::string row;
        for (int i = 0; i < AQuery.FieldCount(); ++i) {
            const TField& f = AQuery.Fields()[i];
            row += std::to_string(f.Value().VarType()) + ":" + (f.IsNull() ? "<null>" : f.AsString()) + "|";
        }
        out.push_back(row);
    }
    return out;
}

std::vector<std::string> OpenOn(ComPtr<_Recordset> ARs) {
    TADOQuery q("Query");
    // The query takes the recordset as its result, so Dump reads it through the query's own
    // cursor.
    q.SetRecordset(std::move(ARs));
    return Dump(q);
}

} // namespace

// A query reads the same rows whether its result hands them a batch at a time or value by
// value, across the batch's edges (three fields: 1365 rows to a batch).
TEST(RecordsetRows, QueryReadsTheSameRowsInBatchesAsValueByValue) {
    // The counts cover an empty result, one row, one below, at and above a batch of 1365, and two
    // full batches plus one (2731).
    for (const int count : {0, 1, 1364, 1365, 1366, 2731}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> batched = OpenOn(NumberedRows(count));
        ASSERT_EQ(batched.size(), static_cast<size_t>(count));
        if (count > 0) {
            // 3 and 6 are the integer and currency VarType codes; the text value reports 258.
            EXPECT_EQ(batched[0], "3:0|258:检查申请0|6:0|");
        }
        // Both wrappers must read exactly what the batched path read: one hides the rows interface
        // and the other declines each batch.
        EXPECT_EQ(OpenOn(MakeCom<TValueByValueRecordset>(NumberedRows(count), false)), batched);
        EXPECT_EQ(OpenOn(MakeCom<TValueByValueRecordset>(NumberedRows(count), true)), batched);
    }
}

// The provider's batch: as many rows as asked and left, the position moved past them, 0 at
// the end; a negative count and a missing array are refused with the recordset's error.
TEST(RecordsetRows, ProviderHandsRowsFromTheCurrentOneOn) {
    const ComPtr<TAdoStaticRecordset> rs = NumberedRows(5);
    // The cursor moves to the row with ID 1 first, so the batch must start from the current row
    // and not from the top.
    ASSERT_EQ(rs->MoveNext(), S_OK);
    // Three rows of three fields, laid out row after row: values[r * 3 + f].
    VARIANT values[3 * 3] = {};
    int32_t read = -1;
    ASSERT_EQ(rs->GetRows(3, values, &read), S_OK);
    EXPECT_EQ(read, 3);
    EXPECT_EQ(values[0].vt, VT_I4);
    EXPECT_EQ(values[0].lVal, 1);
    EXPECT_EQ(values[1].vt, VT_BSTR);
    // values[1] is ID 1's name (1 % 3 == 1, empty text), values[4] is ID 2's name (null) and
    // values[7] is ID 3's numbered text.
    EXPECT_EQ(values[4].vt, VT_NULL);
    EXPECT_EQ(values[6].lVal, 3);
    // The values stay the recordset's until its next batch (the caller frees none).
    EXPECT_EQ(BstrToUtf8(values[6 + 1].bstrVal), "检查申请3");
    // Only ID 4 is left, so one row is read and the cursor reaches Eof.
    ASSERT_EQ(rs->GetRows(3, values, &read), S_OK);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(values[0].lVal, 4);
    WordBool eof = 0;
    ASSERT_EQ(rs->GetEOF(&eof), S_OK);
    EXPECT_TRUE(eof);
    // At the end a batch still succeeds, with zero rows read.
    ASSERT_EQ(rs->GetRows(3, values, &read), S_OK);
    EXPECT_EQ(read, 0);

    ASSERT_EQ(rs->MoveFirst(), S_OK);
    // A negative count sets read to 0 before refusing; a missing array or count pointer gives
    // E_POINTER.
    EXPECT_EQ(rs->GetRows(-1, values, &read), E_INVALIDARG);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(rs->GetRows(1, nullptr, &read), E_POINTER);
    EXPECT_EQ(rs->GetRows(1, values, nullptr), E_POINTER);
    ASSERT_EQ(rs->Close(), S_OK);
    EXPECT_EQ(rs->GetRows(1, values, &read), adErrObjectClosed);
}
