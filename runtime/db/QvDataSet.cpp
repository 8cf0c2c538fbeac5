// Values, fields and the in-memory record cursor.
#include "QvDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Every integer conversion failure in this file ends here, with the offending value's text in the
// message, so callers see one exception type for both overflow and bad text.
[[noreturn]] void NotAnInteger(const std::string& text) {
    throw Exception("'" + text + "' 不是有效的整数值");
}

// Nearest integer, halves to even (as the platform's variant conversions round).
int64_t RoundToInt64(double v, const Variant& source) {
    // The bound is 2^63 as a double. NaN, infinities and anything at or past the bound are
    // rejected before the cast, because converting such a double to int64_t is undefined.
    if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18)
        NotAnInteger(source.AsString());
    // nearbyint uses the current rounding mode, which by default rounds halves to even: 2.5 gives
    // 2 and 3.5 gives 4.
    return static_cast<int64_t>(std::nearbyint(v));
}

// Currency to whole units, halves to even.
int64_t CurrencyToInt64(Currency c) {
    // Value holds the amount scaled by 10000. Division truncates toward zero, so r carries the
    // sign of Value and each branch handles one sign.
    int64_t q = c.Value / 10000;
    const int64_t r = c.Value % 10000;
    // For example, 25000 gives q=2 and r=5000 with q even, so the result stays 2. 35000 gives q=3,
    // which is odd, so the result is 4. -35000 gives q=-3 and r=-5000, so the result becomes -4.
    if (r > 5000 || (r == 5000 && (q & 1)))
        ++q;
    else if (r < -5000 || (r == -5000 && (q & 1)))
        --q;
    return q;
}

// A single static null lets CurrentValue return a reference even when there is no row or column to
// point into.
const Variant& NullValue() {
    static const Variant v = Variant::Null();
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Variant

Variant Variant::Null() {
    // The default Variant already holds monostate, so only the tag changes.
    Variant v;
    v.FType = varNull;
    return v;
}

Variant Variant::Smallint(int16_t value) {
    // The value is stored as int64_t through the int constructor and then retagged, so every
    // integer tag reads the same alternative.
    Variant v(static_cast<int>(value));
    v.FType = varSmallint;
    return v;
}

Variant Variant::DateTime(TDateTime value) {
    // The date is stored as the double alternative, which is why AsString, AsInt64 and AsFloat
    // read varDate with std::get<double>.
    Variant v(value);
    v.FType = varDate;
    return v;
}

bool Variant::IsNumeric() const {
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varInt64:
    case varDouble:
    case varCurrency:
        return true;
    default:
        return false;
    }
}

std::string Variant::AsString() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return {};
    case varSmallint:
    case varInteger:
    case varInt64:
        return IntToStr(std::get<int64_t>(FData));
    case varDouble:
        return FloatToStr(std::get<double>(FData));
    case varCurrency:
        return CurrToStr(std::get<Currency>(FData));
    case varDate:
        return DateTimeToStr(std::get<double>(FData));
    case varBoolean:
        return std::get<bool>(FData) ? "True" : "False";
    case varUString:
        return std::get<std::string>(FData);
    }
    // Reached only for a tag outside the enum.
    return {};
}

int64_t Variant::AsInt64() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return 0;
    case varSmallint:
    case varInteger:
    case varInt64:
        return std::get<int64_t>(FData);
    case varDouble:
    case varDate:
        return RoundToInt64(std::get<double>(FData), *this);
    case varCurrency:
        return CurrencyToInt64(std::get<Currency>(FData));
    case varBoolean:
        // True converts to -1, matching the VARIANT_TRUE value that ToVARIANT writes.
        return std::get<bool>(FData) ? -1 : 0;
    case varUString:
        return StrToInt64(std::get<std::string>(FData));
    }
    return 0;
}

int32_t Variant::AsInteger() const {
    // The range is checked on the 64-bit value, and the error text comes from the original value.
    // For example, an int64 of 3000000000 raises instead of wrapping.
    const int64_t v = AsInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        NotAnInteger(AsString());
    return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return 0;
    case varSmallint:
    case varInteger:
    case varInt64:
        return static_cast<double>(std::get<int64_t>(FData));
    case varDouble:
    case varDate:
        return std::get<double>(FData);
    case varCurrency:
        return CurrToDouble(std::get<Currency>(FData));
    case varBoolean:
        // True reads as -1, consistent with AsInt64.
        return std::get<bool>(FData) ? -1 : 0;
    case varUString:
        return StrToFloat(std::get<std::string>(FData));
    }
    return 0;
}

Currency Variant::AsCurrency() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return {};
    case varSmallint:
    case varInteger:
    case varInt64:
        // An integer n is scaled by the same 10000 factor that CurrencyToInt64 divides out, so 7
        // becomes a Value of 70000.
        return Currency{10000} * std::get<int64_t>(FData);
    case varDouble:
    case varDate:
        return DoubleToCurr(std::get<double>(FData));
    case varCurrency:
        return std::get<Currency>(FData);
    case varBoolean:
        // True is -1 whole unit, which is -10000 in scaled form.
        return Currency{std::get<bool>(FData) ? -10000 : 0};
    case varUString:
        return StrToCurr(std::get<std::string>(FData));
    }
    return {};
}

TDateTime Variant::AsDateTime() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return 0;
    case varUString:
        return StrToDateTime(std::get<std::string>(FData));
    default:
        // Numbers, currency and booleans go through AsFloat, so true reads as day -1.
        return AsFloat();
    }
}

bool Variant::AsBoolean() const {
    switch (FType) {
    case varEmpty:
    case varNull:
        return false;
    case varBoolean:
        return std::get<bool>(FData);
    case varUString: {
        const std::string& s = std::get<std::string>(FData);
        // Text is trimmed and compared case-insensitively to True or False first. Otherwise any
        // number decides: "0" gives false, "2.5" gives true, and " yes " raises.
        if (SameText(Trim(s), "True")) return true;
        if (SameText(Trim(s), "False")) return false;
        double d;
        if (TryStrToFloat(s, d)) return d != 0;
        throw Exception("'" + s + "' 不是有效的布尔值");
    }
    default:
        return AsFloat() != 0;
    }
}

Variant Variant::FromVARIANT(const VARIANT& v) {
    // Each supported VT tag maps to the Variant tag of the same kind. Any other tag raises with
    // its number in the message.
    switch (v.vt) {
    case VT_EMPTY:
        return Variant();
    case VT_NULL:
        return Null();
    case 2:
        return Smallint(static_cast<int16_t>(v.lVal)); // VT_I2, read from the low half
    case VT_I4:
        return Variant(int(v.lVal));
    case VT_I8:
        return Variant(int64_t(v.llVal));
    case VT_R8:
        return Variant(v.dblVal);
    case VT_CY:
        return Variant(Currency{v.cyVal});
    case VT_DATE:
        return DateTime(v.date);
    case VT_BSTR:
        return Variant(BstrToUtf8(v.bstrVal));
    case VT_BOOL:
        // Any nonzero VT_BOOL counts as true.
        return Variant(v.boolVal != 0);
    default:
        throw Exception("不支持的数据类型(VARIANT " + IntToStr(v.vt) + ")");
    }
}

void Variant::ToVARIANT(VARIANT& out) const {
    // Zeroing first leaves the unused bytes of the union cleared and gives an empty variant for
    // tags the switch does not list.
    std::memset(&out, 0, sizeof out);
    switch (FType) {
    case varEmpty:
        out.vt = VT_EMPTY;
        break;
    case varNull:
        out.vt = VT_NULL;
        break;
    case varSmallint:
    case varInteger:
        // Smallint and Integer both go out as VT_I4.
        out.vt = VT_I4;
        out.lVal = static_cast<int32_t>(std::get<int64_t>(FData));
        break;
    case varInt64:
        out.vt = VT_I8;
        out.llVal = std::get<int64_t>(FData);
        break;
    case varDouble:
        out.vt = VT_R8;
        out.dblVal = std::get<double>(FData);
        break;
    case varCurrency:
        out.vt = VT_CY;
        out.cyVal = std::get<Currency>(FData).Value;
        break;
    case varDate:
        out.vt = VT_DATE;
        out.date = std::get<double>(FData);
        break;
    case varBoolean:
        out.vt = VT_BOOL;
        // True is written as -1, the VARIANT_TRUE convention.
        out.boolVal = std::get<bool>(FData) ? -1 : 0;
        break;
    case varUString:
        out.vt = VT_BSTR;
        // The BSTR is newly allocated and owned by the caller, who releases it with VariantClear.
        out.bstrVal = Utf8ToBstr(std::get<std::string>(FData));
        break;
    }
}

OleVariant Variant::ToOleVariant() const {
    OleVariant r;
    ToVARIANT(r.get());
    return r;
}

void VariantClear(VARIANT& v) {
    // Only a BSTR is freed here. For the other kinds this function writes, the union holds plain
    // values.
    if (v.vt == VT_BSTR) SysFreeString(v.bstrVal);
    std::memset(&v, 0, sizeof v);
}

// ---------------------------------------------------------------------------------------
// Field types

TFieldType FieldTypeOfVarType(TVarType t) {
    switch (t) {
    case varSmallint:
        return ftSmallint;
    case varInteger:
        return ftInteger;
    case varInt64:
        return ftLargeint;
    case varDouble:
        return ftFloat;
    case varCurrency:
        return ftCurrency;
    case varDate:
        return ftDateTime;
    case varBoolean:
        return ftBoolean;
    case varUString:
        return ftWideString;
    default:
        // Empty, null and any unlisted tag map to ftUnknown.
        return ftUnknown;
    }
}

Variant CoerceToFieldType(const Variant& v, TFieldType t) {
    // A missing value passes through untouched, so clearing a field never triggers a conversion
    // error.
    if (v.IsNullOrEmpty()) return v;
    switch (t) {
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftGuid:
        // A value that is already text is returned as is. Everything else goes through AsString
        // with the process formats.
        return v.VarType() == varUString ? v : Variant(v.AsString());
    case ftSmallint:
        return Variant::Smallint(static_cast<int16_t>(v.AsInteger()));
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        // Word and AutoInc fields are stored as varInteger after the 32-bit range check in
        // AsInteger.
        return Variant(int(v.AsInteger()));
    case ftLargeint:
        return Variant(v.AsInt64());
    case ftBoolean:
        return Variant(v.AsBoolean());
    case ftFloat:
        return Variant(v.AsFloat());
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return Variant(v.AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        // All four date and time field types store a varDate holding the full day count.
        return Variant::DateTime(v.AsDateTime());
    default:
        // For blobs and other types not listed, the value is stored unconverted.
        return v;
    }
}

// ---------------------------------------------------------------------------------------
// Fields

TField::TField(TDataSet& owner, std::string name, TFieldType type, int size)
    : FOwner(owner), FName(std::move(name)), FType(type), FSize(size) {}

int TField::Index() const {
    // The cached position is verified in constant time and only falls back to a linear search when
    // the list has changed. If the field is no longer in the list, this yields -1, and
    // CurrentValue then reads as null.
    if (!FOwner.FFields.IsAt(FIndexHint, this)) FIndexHint = FOwner.FFields.IndexOf(this);
    return FIndexHint;
}

Variant TField::Value() const {
    // Returns a copy, unlike Current, which reads in place.
    return FOwner.CurrentValue(Index());
}

const Variant& TField::Current() const {
    return FOwner.CurrentValue(Index());
}

void TField::SetValue(const Variant& v) {
    // Read-only is checked before the conversion, and SetCurrentValue then rejects the write
    // unless the set is in edit or insert state.
    if (FReadOnly) FOwner.Fail("字段“" + FName + "”不能修改。");
    FOwner.SetCurrentValue(Index(), CoerceToFieldType(v, FType));
}

TField& TFields::operator[](int i) const {
    // The bounds check raises instead of indexing past the vector.
    if (i < 0 || i >= Count()) throw Exception("列表索引越界 (" + IntToStr(i) + ")");
    return *FItems[i];
}

TField* TFields::FindField(std::string_view name) const {
    // Names compare without case. AddFieldInternal rejects duplicates, so the first match is the
    // only one.
    for (const auto& f : FItems)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) throw Exception("字段“" + std::string(name) + "”未找到。");
    return *f;
}

int TFields::IndexOf(const TField* f) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == f) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------
// Data set

TDataSet::TDataSet(std::string name) : FName(std::move(name)) {}
TDataSet::~TDataSet() = default;

void TDataSet::Fail(const std::string& message) const {
    // A non-empty data set name is prefixed, as in "orders: <message>".
    throw Exception(FName.empty() ? message : FName + ": " + message);
}

void TDataSet::CheckActive() const {
    if (!Active()) Fail("不能对已关闭的数据集执行此操作。");
}

void TDataSet::CheckInactive() const {
    if (Active()) Fail("不能对已打开的数据集执行此操作。");
}

void TDataSet::Open() {
    // Opening an open set is a no-op.
    if (Active()) return;
    // Rows are cleared before InternalOpen fills them. The state becomes browse only after
    // InternalOpen returns, so if it throws, the set stays inactive.
    FRows.clear();
    InternalOpen();
    FState = dsBrowse;
    ResetCursor();
}

void TDataSet::Close() {
    if (!Active()) return;
    // A pending edit is discarded, not posted.
    FEditBuffer.clear();
    FEditIndex = -1;
    // InternalClose runs while the rows are still present.
    InternalClose();
    FRows.clear();
    FState = dsInactive;
    FIndex = -1;
    FEof = FBof = true;
}

void TDataSet::ResetCursor() {
    // On a non-empty set, Bof is true while Eof is false, so a "while not Eof" loop visits the
    // first row.
    FIndex = FRows.empty() ? -1 : 0;
    FBof = true;
    FEof = FRows.empty();
}

TField& TDataSet::AddFieldInternal(std::string name, TFieldType type, int size) {
    if (name.empty()) Fail("字段名不能为空。");
    if (FFields.FindField(name)) Fail("字段名“" + name + "”重复。");
    FFields.FItems.push_back(std::make_unique<TField>(*this, std::move(name), type, size));
    // Each existing row is padded with a null, keeping every row as wide as the field list, which
    // CurrentValue's indexing relies on.
    for (TRow& r : FRows)
        r.push_back(Variant::Null());
    return *FFields.FItems.back();
}

void TDataSet::ClearFields() {
    // The rows keep their columns. Only the field list is emptied.
    FFields.FItems.clear();
}

void TDataSet::First() {
    CheckActive();
    // A pending edit or insert is posted before moving. A missing required value raises here and
    // the cursor stays put.
    if (FState != dsBrowse) Post();
    ResetCursor();
}

void TDataSet::Last() {
    CheckActive();
    if (FState != dsBrowse) Post();
    // An empty set gives -1, meaning no record.
    FIndex = static_cast<int>(FRows.size()) - 1;
    FEof = true;
    FBof = FRows.empty();
}

void TDataSet::Next() {
    CheckActive();
    if (FState != dsBrowse) Post();
    // With 3 rows and the cursor at index 2, this test fails. The cursor stays on the last row and
    // only Eof turns true.
    if (FIndex + 1 < static_cast<int>(FRows.size())) {
        ++FIndex;
        FBof = false;
        FEof = false;
    } else {
        FEof = true;
    }
}

void TDataSet::Prior() {
    CheckActive();
    if (FState != dsBrowse) Post();
    if (FIndex > 0) {
        --FIndex;
        FEof = false;
        FBof = false;
    } else {
        // At the first record the cursor stays and Bof turns true.
        FBof = true;
    }
}

bool TDataSet::Eof() const {
    // A closed set reports both Eof and Bof, so navigation loops over it end at once.
    return !Active() || FEof;
}
bool TDataSet::Bof() const {
    return !Active() || FBof;
}
bool TDataSet::IsEmpty() const {
    // An insert in progress makes an otherwise empty set count as non-empty.
    return !Active() || (FRows.empty() && FState != dsInsert);
}
int TDataSet::RecordCount() const {
    return Active() ? static_cast<int>(FRows.size()) : 0;
}
int TDataSet::RecNo() const {
    return Active() && FIndex >= 0 ? FIndex + 1 : 0;
}

void TDataSet::SetRecNo(int n) {
    CheckActive();
    if (FState != dsBrowse) Post();
    // Numbers are 1-based: n=1 selects index 0, and n above RecordCount raises.
    if (n < 1 || n > static_cast<int>(FRows.size())) Fail("记录号" + IntToStr(n) + "超出范围。");
    FIndex = n - 1;
    FEof = FBof = false;
}

std::span<const Variant> TDataSet::CurrentValues() const {
    // Edit states imply an active set, so the buffer is returned before the Active test.
    if (FState == dsEdit || FState == dsInsert) return FEditBuffer;
    if (!Active() || FIndex < 0) return {};
    return FRows[FIndex];
}

const Variant& TDataSet::CurrentValue(int i) const {
    // Also covers the -1 that Index yields for a field no longer in the list.
    if (i < 0 || i >= FFields.Count()) return NullValue();
    if (FState == dsEdit || FState == dsInsert) return FEditBuffer[i];
    if (!Active() || FIndex < 0) return NullValue(); // no record: every field reads as null
    return FRows[FIndex][i];
}

void TDataSet::SetCurrentValue(int i, const Variant& v) {
    if (FState != dsEdit && FState != dsInsert) Fail("数据集不在编辑或插入状态。");
    // at() bounds-checks the index against the buffer and throws std::out_of_range when it is
    // outside.
    FEditBuffer.at(i) = v;
}

void TDataSet::Append() {
    CheckActive();
    if (!CanModify()) Fail("数据集不能修改。");
    if (FState != dsBrowse) Post();
    // One null per field. The new record reaches FRows only on Post.
    FEditBuffer.assign(FFields.Count(), Variant::Null());
    // The position equals the row count, so Post adds the record at the end.
    FEditIndex = static_cast<int>(FRows.size());
    FState = dsInsert;
}

void TDataSet::Insert() {
    CheckActive();
    if (!CanModify()) Fail("数据集不能修改。");
    if (FState != dsBrowse) Post();
    FEditBuffer.assign(FFields.Count(), Variant::Null());
    // The record goes before the current row, or at 0 in an empty set.
    FEditIndex = FIndex < 0 ? 0 : FIndex;
    FState = dsInsert;
}

void TDataSet::Edit() {
    CheckActive();
    if (!CanModify()) Fail("数据集不能修改。");
    // Calling again while editing keeps the pending changes instead of recopying the row.
    if (FState == dsEdit || FState == dsInsert) return;
    if (FIndex < 0) Fail("没有当前记录。");
    FEditBuffer = FRows[FIndex];
    FEditIndex = FIndex;
    FState = dsEdit;
}

void TDataSet::Post() {
    CheckActive();
    if (FState != dsEdit && FState != dsInsert) return;
    // Required fields are checked before any state changes, so a failure leaves the buffer and
    // state intact for correction.
    for (int i = 0; i < FFields.Count(); ++i)
        if (FFields[i].Required() && FEditBuffer[i].IsNullOrEmpty())
            Fail("字段“" + FFields[i].FieldName() + "”必须有值。");
    if (FState == dsEdit) {
        FRows[FEditIndex] = std::move(FEditBuffer);
    } else {
        // Rows at or after FEditIndex shift down by one.
        FRows.insert(FRows.begin() + FEditIndex, std::move(FEditBuffer));
    }
    // The cursor moves to the record just posted.
    FIndex = FEditIndex;
    FEof = FBof = false;
    // Clearing after the move leaves the moved-from buffer definitely empty.
    FEditBuffer.clear();
    FEditIndex = -1;
    FState = dsBrowse;
}

void TDataSet::Cancel() {
    // The cursor and rows are unchanged. Nothing needs the set to be active.
    if (FState != dsEdit && FState != dsInsert) return;
    FEditBuffer.clear();
    FEditIndex = -1;
    FState = dsBrowse;
}

void TDataSet::Delete() {
    CheckActive();
    if (!CanModify()) Fail("数据集不能修改。");
    // During an insert, Delete only discards the unposted record.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (FIndex < 0) Fail("没有当前记录。");
    FRows.erase(FRows.begin() + FIndex);
    // Removing the last row steps the cursor back: with 3 rows and the cursor at index 2, the
    // cursor ends at index 1. An empty set ends at -1.
    if (FIndex >= static_cast<int>(FRows.size())) FIndex = static_cast<int>(FRows.size()) - 1;
    FEof = FRows.empty();
    FBof = FRows.empty();
}

namespace {

bool IsTextType(TVarType t) {
    // Only varUString counts as text.
    return t == varUString;
}

// Whether a field value matches a key value for Locate.
bool KeyMatches(const Variant& value, const Variant& key, const TLocateOptions& o) {
    // A missing key matches only a missing value.
    if (key.IsNullOrEmpty()) return value.IsNullOrEmpty();
    if (value.IsNullOrEmpty()) return false;
    // Text comparison applies whenever either side is text or a partial key is requested. With
    // both options, "Smith" matches the key "sm".
    if (IsTextType(value.VarType()) || IsTextType(key.VarType()) || o.PartialKey) {
        std::string a = value.AsString(), b = key.AsString();
        if (o.CaseInsensitive) {
            a = UpperCase(a);
            b = UpperCase(b);
        }
        if (o.PartialKey) return a.compare(0, b.size(), b) == 0;
        return a == b;
    }
    if (value.VarType() == varBoolean || key.VarType() == varBoolean)
        return value.AsBoolean() == key.AsBoolean();
    if ((value.VarType() == varCurrency || value.VarType() == varInteger || value.VarType() == varInt64 ||
         value.VarType() == varSmallint) &&
        (key.VarType() == varCurrency || key.VarType() == varInteger || key.VarType() == varInt64 ||
         key.VarType() == varSmallint))
        return value.AsCurrency() == key.AsCurrency();
    return value.AsFloat() == key.AsFloat();
}

} // namespace

bool TDataSet::Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                      TLocateOptions options) {
    CheckActive();
    // A pending edit is posted first, as with navigation.
    if (FState != dsBrowse) Post();
    std::vector<int> idx;
    // Names are trimmed and blanks skipped, so "a;;b" yields two fields. An unknown name raises
    // through FieldByName.
    for (const std::string& name : SplitString(keyFields, ";")) {
        const std::string n = Trim(name);
        if (n.empty()) continue;
        idx.push_back(FFields.FieldByName(n).Index());
    }
    // No fields, or a count that differs from the number of values, raises before any row is read.
    if (idx.empty() || idx.size() != keyValues.size()) Fail("定位的字段个数与值的个数不一致。");
    // The scan starts from row 0 regardless of the cursor. The first full match wins.
    for (size_t r = 0; r < FRows.size(); ++r) {
        bool all = true;
        for (size_t k = 0; k < idx.size() && all; ++k) {
            // A text key that does not convert (e.g. "abc" against an integer field) simply does not match.
            try {
                all = KeyMatches(FRows[r][idx[k]], keyValues[k], options);
            } catch (const Exception&) {
                all = false;
            }
        }
        if (all) {
            FIndex = static_cast<int>(r);
            FEof = FBof = false;
            return true;
        }
    }
    // No match leaves the cursor, Eof and Bof as they were.
    return false;
}
