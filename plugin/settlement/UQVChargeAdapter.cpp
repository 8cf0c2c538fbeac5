#include "UQVChargeAdapter.h"

#include "FeeKeys.h"
#include "uIApplication.h"
#include "SettleXml.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace {

enum class TColKind { Text, Int, Curr, Float, Const };

// One attribute of a charge document row: its name, the column it comes from and how
// the column is read. Const rows carry their fixed text instead of a column.
struct TColMap {
    const char* Attr;
    const char* Source;
    TColKind Kind;
};

// The fee records (host SQL 16663), in the order the procedure reads them.
constexpr TColMap kVAIColumns[] = {
    {"VAI00", "VAI04", TColKind::Text},    {"VAI01", "VAI01", TColKind::Int},
    {"BCK01B", "BCK01B", TColKind::Int},   {"BCE02A", "BCE02A", TColKind::Text},
    {"BCE03A", "BCE03A", TColKind::Text},  {"VAI04", "VAI04", TColKind::Text},
    {"VAI05", "VAI05", TColKind::Text},    {"OldMoney", "VAI22", TColKind::Curr},
    {"SumMoney", "VAI23", TColKind::Curr}, {"YbMoney", "YbMoney", TColKind::Curr},
    {"Enabled", "0", TColKind::Const},     {"VAI17", "1", TColKind::Const},
};

// The fee items (host SQL 16664).
constexpr TColMap kVAJColumns[] = {
    {"VAI00", "VAI04", TColKind::Text},   {"VAJ01", "VAJ01", TColKind::Int},
    {"ROWNR", "ROWNR", TColKind::Int},    {"VAI01", "VAI01", TColKind::Int},
    {"BDN01", "BDN01", TColKind::Text},   {"BBY01", "BBY01", TColKind::Int},
    {"VAJ22", "VAJ22", TColKind::Int},    {"VAJ23", "VAJ23", TColKind::Int},
    {"VAJ24", "VAJ24", TColKind::Curr},   {"VAJ25", "VAJ25", TColKind::Curr},
    {"VAJ26", "VAJ26", TColKind::Int},    {"VAJ27", "VAJ27", TColKind::Int},
    {"VAJ01A", "VAJ01A", TColKind::Int},  {"VAJ57", "VAJ57", TColKind::Text},
    {"VAF01", "VAF01", TColKind::Int},    {"BCK01D", "BCK01D", TColKind::Int},
    {"BCK01E", "BCK01E", TColKind::Int},  {"VAJ30", "VAJ30", TColKind::Float},
    {"VAJ31", "VAJ31", TColKind::Float},  {"VAJ59", "VAJ59", TColKind::Float},
    {"VAJ32", "VAJ32", TColKind::Float},  {"VAJ33", "VAJ33", TColKind::Float},
    {"VAJ67", "VAJ67", TColKind::Float},  {"VAJ34", "VAJ34", TColKind::Float},
    {"VAJ35", "VAJ35", TColKind::Text},   {"VAJ53", "VAJ53", TColKind::Int},
    {"VAJ36", "VAJ36", TColKind::Curr},   {"VAJ37", "VAJ37", TColKind::Curr},
    {"VAJ38", "VAJ38", TColKind::Curr},   {"VAJ61", "VAJ61", TColKind::Curr},
    {"IsBackFee", "1", TColKind::Const},  {"VAJ39", "0", TColKind::Const},
    {"BCK01C", "BCK01C", TColKind::Int},  {"BCE02B", "BCE02B", TColKind::Text},
    {"BCE03B", "BCE03B", TColKind::Text}, {"DSK01", "DSK01", TColKind::Int},
    {"VAJ54", "VAJ54", TColKind::Text},
};

// Payment rows, member-card movements and insurance links are copied from the request
// as text.
constexpr const char* kVBLAttrs[] = {"VBU01", "VBL13", "VBL14", "VBL15", "FAF01", "BAQ03", "VBL11"};
constexpr const char* kVCAAttrs[] = {"VBU01", "VBU07", "AMODE", "AAO01", "BBP02", "VCA10", "VCA20", "VCB04"};
constexpr const char* kIASAttrs[] = {"IAS01", "VAI01"};

// An attribute of the settlement head, by its name. A host attribute ends at a NUL, so a
// value does too.
void AppendHeadAttr(std::string& AXml, const char* AName, std::string_view AValue) {
    AXml += ' ';
    AXml += AName;
    AXml += "=\"";
    AppendXmlAttrText(AXml, AValue.substr(0, AValue.find('\0')));
    AXml += '"';
}

// Writes the rows of a data set as "Ie" elements into the document's text. The fields and
// the attribute names are looked up once, not once per row: a visit can carry thousands of
// fee items of some forty columns each.
class TRowWriter {
public:
    TRowWriter(TDataSet& ARows, std::span<const TColMap> AColumns) : FRows(ARows), FMaps(AColumns) {}

    // One element per row, from the first row to the end. The columns are looked up at
    // the first row: rows that are not there need no columns.
    void WriteAll(std::string& AXml) {
        for (FRows.First(); !FRows.Eof(); FRows.Next()) {
            if (FColumns.empty()) {
                FColumns.reserve(FMaps.size());
                for (const TColMap& col : FMaps)
                    FColumns.push_back({col, std::string(" ") + col.Attr + "=\"",
                                        col.Kind == TColKind::Const ? -1 : FRows.FieldByName(col.Source).Index()});
            }
            Write(AXml);
        }
    }

private:
    struct TColumn {
        TColMap Map;
        std::string NameEq;
        int Field; // the column's position in the data set's records
    };

    // The row's values as text, then the row written in place: the string is given room
    // for the row's longest text (escaping makes a byte at most six) and cut back to what
    // was written, instead of a hundred small appends for each of thousands of rows.
    void Write(std::string& AXml) {
        static const Variant unassigned;
        const std::span<const Variant> record = FRows.CurrentValues();
#if defined(__GNUC__)
        // The record is read in the document's column order, not its own, and a visit's
        // records are megabytes, out of the cache by the time they are written: all of
        // the record's memory is asked for at once, not one miss after another.
        for (const char *at = reinterpret_cast<const char*>(record.data()), *end = at + record.size_bytes();
             at < end; at += 64)
            __builtin_prefetch(at);
#endif
        FTexts.resize(FColumns.size());
        FOwned.resize(FColumns.size());
        size_t room = 5; // <Ie />
        for (size_t i = 0; i < FColumns.size(); ++i) {
            const TColumn& col = FColumns[i];
            const Variant& value =
                static_cast<size_t>(col.Field) < record.size() ? record[col.Field] : unassigned;
            const bool null = value.IsNullOrEmpty();
            std::string_view& text = FTexts[i];
            switch (col.Map.Kind) {
            case TColKind::Const:
                text = col.Map.Source; // "0" and "1": the same text as a number
                break;
            case TColKind::Text:
                // A host attribute ends at a NUL, so the value does too.
                if (const std::string* own = value.TextIf())
                    text = *own;
                else
                    text = FOwned[i] = value.AsString();
                text = text.substr(0, text.find('\0'));
                break;
            // Numbers are rendered as the host renders the values it is handed: IntToStr,
            // CurrToStr, FloatToStr (up to 15 significant digits).
            case TColKind::Int:
                text = FOwned[i] = IntToStr(null ? 0 : value.AsInteger());
                break;
            case TColKind::Curr:
                text = FOwned[i] = CurrToStr(null ? Currency{} : value.AsCurrency());
                break;
            case TColKind::Float:
                text = FOwned[i] = FloatToStr(null ? 0.0 : value.AsFloat());
                break;
            }
            room += col.NameEq.size() + 1 +
                    (col.Map.Kind == TColKind::Text ? text.size() * kXmlAttrTextGrowth : text.size());
        }
        const size_t start = AXml.size();
        AXml.resize(start + room);
        char* out = AXml.data() + start;
        out = std::copy_n("<Ie", 3, out);
        for (size_t i = 0; i < FColumns.size(); ++i) {
            const TColumn& col = FColumns[i];
            out = std::copy(col.NameEq.begin(), col.NameEq.end(), out);
            // Numbers (digits, sign, point, exponent, or the words a float may be) need no escaping.
            out = col.Map.Kind == TColKind::Text ? WriteXmlAttrText(out, FTexts[i])
                                                 : std::copy(FTexts[i].begin(), FTexts[i].end(), out);
            *out++ = '"';
        }
        out = std::copy_n("/>", 2, out);
        AXml.resize(static_cast<size_t>(out - AXml.data()));
    }

    TDataSet& FRows;
    std::span<const TColMap> FMaps;
    std::vector<TColumn> FColumns;
    // One row's values as text: views of the record's own texts or of FOwned.
    std::vector<std::string_view> FTexts;
    std::vector<std::string> FOwned;
};

void CopyRows(TQVXMLDocument& ARequest, const std::string& AFrom, TQVXMLDocument& ADoc,
              const std::string& ATo, std::span<const char* const> AAttrs, bool AAlwaysCreate) {
    const auto rows = XmlSelectNodes(ARequest, AFrom);
    if (!rows && !AAlwaysCreate) return;
    ComPtr<TQVXMLNode> list = XmlForceNode(ADoc, ATo);
    if (!rows) return;
    for (const ComPtr<TQVXMLNode>& row : *rows) {
        ComPtr<TQVXMLNode> ie = XmlAddChild(ADoc, *list, "Ie");
        for (const char* name : AAttrs)
            XmlSetText(*ie, name, XmlAttr(*row, name));
    }
}

// An amount of the request: missing or empty reads as 0; any other text must be a number,
// so that a damaged request is refused rather than settled with a wrong amount.
bool ReadAmount(const std::string& AText, Currency& AValue) {
    const std::string text = Trim(AText);
    AValue = Currency{};
    if (text.empty()) return true;
    return TryStrToCurr(text, AValue);
}

int32_t HostParamInt(int32_t ASystemNo, int32_t AParamNo, int32_t AKind, int32_t AFlag) {
    if (!QvApp) return 0;
    return StrToIntDef(Trim(QvApp->GetSysParam(ASystemNo, AParamNo, AKind, AFlag)), 0);
}

ComPtr<TQVXMLDocument> NewDocument() {
    if (!QvApp) throw Exception("创建XML文档管理接口失败.");
    ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
    if (!doc) throw Exception("创建XML文档管理接口失败.");
    return doc;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Shared helpers

std::string SettleSQL(int32_t ANumber, std::initializer_list<TVarRec> AArgs) {
    if (!QvApp) throw Exception(Format("SQL脚本[%d]不存在。", {ANumber}));
    std::string sql = QvApp->FormatScript(ANumber, AArgs);
    if (sql.find("为空") != std::string::npos || sql.find("不存在") != std::string::npos)
        throw Exception(sql);
    return sql;
}

std::unique_ptr<TADOQuery> OpenSettleQuery(TSettleContext& AContext, const std::string& ASQL) {
    std::unique_ptr<TADOQuery> query = AContext.NewQuery();
    query->SQL().SetText(ASQL);
    AContext.ExecuteQuery(*query, true);
    return query;
}

std::string SettleWorkFolder() {
    if (!QvApp) return {};
    IQvPathInfo info;
    QvApp->GetPathInfo(info);
    return BstrToUtf8(info.WorkPath);
}

// ---------------------------------------------------------------------------------------
// TQVCharge

TQVCharge::TQVCharge(TSettleContext& AContext)
    : FContext(AContext), FProcMode(HostParamInt(100, 103010, 6, 1)),
      FOperatorEmpID(HostParamInt(9999, 9999, 98, 1)) {}

void TQVCharge::SetRequest(const std::string& AXML) {
    FRequestXML = AXML;
    FRequest = NewDocument();
    XmlLoad(*FRequest, AXML);

    if (const auto heads = XmlSelectNodes(*FRequest, "/Root/VAA1/Ie"); heads && !heads->empty()) {
        TQVXMLNode& head = *heads->front();
        FVAA01 = StrToIntDef(Trim(XmlAttr(head, "VAA01")), 0);
        FVAA07 = StrToIntDef(Trim(XmlAttr(head, "VAA07")), 0);
        FACF01 = StrToIntDef(Trim(XmlAttr(head, "ACF01")), 0);
        // Both amounts are read, whether or not the first one is valid.
        const bool vak07Valid = ReadAmount(XmlAttr(head, "VAK07"), FVAK07);
        const bool vak08Valid = ReadAmount(XmlAttr(head, "VAK08"), FVAK08);
        FAmountsValid = vak07Valid && vak08Valid;
    }
    if (const auto fees = XmlSelectNodes(*FRequest, "/Root/VAI1/Ie"))
        for (const ComPtr<TQVXMLNode>& fee : *fees)
            FSVAI01 += XmlAttr(*fee, "VAI01") + ",";
}

void TQVCharge::Validate() const {
    if (FVAA01 <= 0) throw Exception("病人ID不能为空。");
    if (FVAA07 <= 0) throw Exception("就诊ID不能为空。");
    if (FACF01 <= 0) throw Exception("服务对象不能为空。");
    // The fee-record list goes into the database's texts: the one key rule decides.
    if (ParseFeeKeys(FSVAI01).empty()) throw Exception("没有需要结账的费用，请返回。");
    if (!FAmountsValid) throw Exception("结算金额不是有效的数值。");
}

std::string AssembleChargeDocument(TQVXMLDocument& ADoc, const TChargeHead& AHead, TDataSet& AFees,
                                   TDataSet& AItems, TQVXMLDocument& ARequest) {
    // The head and the two row lists are written as text and handed to the host document
    // in one call: built through the host one attribute at a time, a visit's thousands of
    // fee items cost one crossing of the host interface for each of their values.
    std::string xml;
    xml.reserve(1024 + static_cast<size_t>(std::max(0, AFees.RecordCount())) * 400 +
                static_cast<size_t>(std::max(0, AItems.RecordCount())) * 450);

    // The settlement head.
    xml += "<Root><VAA><Ie";
    AppendHeadAttr(xml, "VAA01", IntToStr(AHead.VAA01));
    AppendHeadAttr(xml, "VAA07", IntToStr(AHead.VAA07));
    AppendHeadAttr(xml, "ACF01", IntToStr(AHead.ACF01));
    AppendHeadAttr(xml, "VAK07", CurrToStr(AHead.VAK07));
    AppendHeadAttr(xml, "VAK08", CurrToStr(AHead.VAK08));
    AppendHeadAttr(xml, "VAK09", CurrToStr(AHead.VAK08));
    AppendHeadAttr(xml, "VAK10", "0");
    AppendHeadAttr(xml, "WorkType", "4");
    AppendHeadAttr(xml, "WorkFrom", "1");
    AppendHeadAttr(xml, "WorkName", "");
    AppendHeadAttr(xml, "IsHyType", IntToStr(AHead.RateMode));
    if (AHead.BCK01A) AppendHeadAttr(xml, "BCK01A", IntToStr(*AHead.BCK01A));
    xml += "/></VAA>";

    // Fee records, then their items; a list without rows is an empty element, as the
    // host prints one.
    const auto list = [&xml](const char* AName, TDataSet& ARows, std::span<const TColMap> AColumns) {
        const size_t open = xml.size();
        xml += '<';
        xml += AName;
        xml += '>';
        const size_t rows = xml.size();
        TRowWriter(ARows, AColumns).WriteAll(xml);
        if (xml.size() == rows) {
            xml.resize(open);
            xml += '<';
            xml += AName;
            xml += "/>";
            return;
        }
        xml += "</";
        xml += AName;
        xml += '>';
    };
    list("VAI", AFees, kVAIColumns);
    list("VAJ", AItems, kVAJColumns);
    xml += "</Root>";
    XmlLoad(ADoc, xml);

    CopyRows(ARequest, "/Root/VBL1/Ie", ADoc, "/Root/VBL", kVBLAttrs, true);
    CopyRows(ARequest, "/Root/VCA/Ie", ADoc, "/Root/VCA", kVCAAttrs, false);
    CopyRows(ARequest, "/Root/RefundInfo/Ie", ADoc, "/Root/IAS", kIASAttrs, false);
    return xml;
}

std::string ChargeDocumentText(TQVXMLDocument& ADoc, std::string AWritten) {
    constexpr std::string_view written[] = {"VAA", "VAI", "VAJ"};
    constexpr std::string_view rootEnd = "</Root>";
    // A host that cannot answer the path is asked for the whole print, as it always could.
    std::optional<std::vector<ComPtr<TQVXMLNode>>> children;
    try {
        children = XmlSelectNodes(ADoc, "/Root/node()");
    } catch (const std::exception&) {
        return XmlRootText(ADoc);
    }
    bool asWritten = children && children->size() >= std::size(written) && AWritten.starts_with("<Root>") &&
                     AWritten.ends_with(rootEnd);
    for (size_t i = 0; asWritten && i < std::size(written); ++i)
        asWritten = XmlNodeName(*(*children)[i]) == written[i];
    if (!asWritten) return XmlRootText(ADoc);
    AWritten.resize(AWritten.size() - rootEnd.size());
    for (size_t i = std::size(written); i < children->size(); ++i)
        AWritten += XmlNodeText(*(*children)[i]);
    AWritten += rootEnd;
    return AWritten;
}

std::string TQVCharge::BuildChargeDocument() {
    ComPtr<TQVXMLDocument> doc = NewDocument();

    // The database's part, read in the order the statements have always run: the
    // visit's BCK01A, the fee records (every one of the request must still be there to
    // be settled), then their items, loaded once for the whole list.
    TChargeHead head{.VAA01 = FVAA01,
                     .VAA07 = FVAA07,
                     .ACF01 = FACF01,
                     .VAK07 = FVAK07,
                     .VAK08 = FVAK08,
                     .RateMode = FContext.RateMode(),
                     .BCK01A = std::nullopt};
    {
        std::unique_ptr<TADOQuery> rows = FContext.OpenRows(SettleSQL(16666, {FVAA01, FVAA07}));
        rows->First();
        if (!rows->Eof()) {
            const TField& field = rows->FieldByName("BCK01A");
            head.BCK01A = field.IsNull() ? 0 : field.AsInteger();
        }
    }
    const TFeeKeys keys = ParseFeeKeys(FSVAI01);
    const std::string list = FeeKeysSQLText(keys, true);
    std::unique_ptr<TADOQuery> fees = FContext.OpenRows(SettleSQL(16663, {list}));
    {
        std::set<int32_t> found;
        const TField* vai01 = nullptr;
        for (fees->First(); !fees->Eof(); fees->Next()) {
            if (!vai01) vai01 = &fees->FieldByName("VAI01");
            found.insert(vai01->AsInteger());
        }
        for (const int32_t key : keys)
            if (!found.contains(key)) throw Exception("收费记录不存在或已结算，不能结算：" + IntToStr(key));
    }
    std::unique_ptr<TADOQuery> items = FContext.OpenRows(SettleSQL(16664, {FVAA07, list}));

    std::string written = AssembleChargeDocument(*doc, head, *fees, *items, *FRequest);
    fees.reset();
    items.reset();

    FContext.WriteOperInfo(*doc);
    if (FOperatorEmpID > 0) {
        std::string number, name;
        std::unique_ptr<TADOQuery> emp =
            FContext.OpenRows(Format("select BCE02 , BCE03 from BCE1 where BCE01 = %d", {FOperatorEmpID}));
        emp->First();
        if (!emp->Eof()) {
            number = emp->FieldByName("BCE02").AsString();
            name = emp->FieldByName("BCE03").AsString();
        }
        const std::pair<const char*, std::string> overrides[] = {
            {"/Root/OperInfo/@EmpId", IntToStr(FOperatorEmpID)},
            {"/Root/OperInfo/@EmpNo", number},
            {"/Root/OperInfo/@EmpName", name},
        };
        for (const auto& [path, value] : overrides)
            if (ComPtr<TQVXMLNode> attr = XmlSelectNode(*doc, path)) XmlSetNodeText(*attr, value);
    }

    std::string xml = ChargeDocumentText(*doc, std::move(written));
    XmlSave(*doc, SettleWorkFolder() + "ClinicRate.xml");
    return xml;
}

int32_t TQVCharge::SettleClinic(const std::string& AXML) {
    if (FProcMode != 0 && FProcMode != 1) return 0;
    std::unique_ptr<TADOQuery> query = FContext.NewQuery();
    if (FProcMode == 0) {
        query->SQL().SetText("Exec QVRate_VAK1_Update :XML,:VAK01 out,:VAK04 out");
        TParameter& xml = query->Parameters().ParamByName("XML");
        xml.SetDataType(ftWideMemo);
        xml.SetValue(Variant(AXML));
        FContext.ExecuteQuery(*query, false);
        const Variant vak01 = query->Parameters().ParamByName("VAK01").Value();
        return StrToInt(vak01.IsNullOrEmpty() ? std::string("0") : Trim(vak01.AsString()));
    }
    query->SQL().SetText("Exec QVRate_DVAK01_Update :XML ");
    TParameter& xml = query->Parameters().ParamByName("XML");
    xml.SetDataType(ftWideMemo);
    xml.SetValue(Variant(AXML));
    FContext.ExecuteQuery(*query, true);
    query->First();
    if (query->Eof()) throw Exception("结算过程没有返回结算ID。");
    return query->FieldByName("VAK01").AsInteger();
}

int32_t TQVCharge::Execute() {
    try {
        Validate();
        FChargeXML = BuildChargeDocument();
        return FACF01 == 1 ? SettleClinic(FChargeXML) : 0;
    } catch (const std::exception& e) {
        FContext.ShowMsgBox(e.what(), "提示", 16);
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Clinic log

std::string ClinicLogFileName(const std::string& AFolder, TDateTime ADay) {
    return AFolder + "qvClinicLog" + FormatDateTime("yyyy-mm-dd", ADay) + ".log";
}

std::string ClinicLogLine(TDateTime ATime, const std::string& AText) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", ATime) + "--" + AText;
}

void WriteClinicLog(TSettleContext& AContext, const std::string& AText) {
    try {
        TDateTime now{};
        try {
            now = AContext.GetServerTime();
        } catch (...) {
            now = Now(); // keep the line: the local clock stands in for the server's
        }
        const std::string bytes = Utf8ToAnsi(ClinicLogLine(now, AText)) + "\r\n";
        std::ofstream out(ClinicLogFileName(SettleWorkFolder(), now), std::ios::binary | std::ios::app);
        if (!out) return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (...) {
        // The audit trail never stops a payment.
    }
}
