// The charge document's assembly (AssembleChargeDocument: the settlement head, the fee
// records and items from their rows, the payment row copied from the request) through
// the host's XML document, for 1, 100 and 10 000 fee records of ten items each. Beside
// it, in the same run, pugixml alone building the same document from the same rows with
// the same value texts: the ratio of the two times is the figure to watch. Both take the
// document's text at the end, as the settlement procedure receives it; the operator
// element and the file copy are outside (they do not grow with the records).
//
// The rows are in-memory tables with the columns of host SQL 16663 and 16664, so no
// database is involved; the plug-in's document is checked to be the baseline's, byte for
// byte, before anything is timed.
#include "QvHostSim.h"
#include "UQVChargeAdapter.h"
#include "kbmMemTable.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <ctime>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kItemsPerRecord = 10;

enum class TKind { Text, Int, Curr, Float };

struct TCol {
    const char* Attr;   // attribute in the document
    const char* Source; // column of the rows
    TKind Kind;
};

// The columns as the charge document takes them (its constants are written apart).
const TCol kFeeCols[] = {
    {"VAI00", "VAI04", TKind::Text},    {"VAI01", "VAI01", TKind::Int},
    {"BCK01B", "BCK01B", TKind::Int},   {"BCE02A", "BCE02A", TKind::Text},
    {"BCE03A", "BCE03A", TKind::Text},  {"VAI04", "VAI04", TKind::Text},
    {"VAI05", "VAI05", TKind::Text},    {"OldMoney", "VAI22", TKind::Curr},
    {"SumMoney", "VAI23", TKind::Curr}, {"YbMoney", "YbMoney", TKind::Curr},
};
const TCol kItemCols[] = {
    {"VAI00", "VAI04", TKind::Text},    {"VAJ01", "VAJ01", TKind::Int},    {"ROWNR", "ROWNR", TKind::Int},
    {"VAI01", "VAI01", TKind::Int},     {"BDN01", "BDN01", TKind::Text},   {"BBY01", "BBY01", TKind::Int},
    {"VAJ22", "VAJ22", TKind::Int},     {"VAJ23", "VAJ23", TKind::Int},    {"VAJ24", "VAJ24", TKind::Curr},
    {"VAJ25", "VAJ25", TKind::Curr},    {"VAJ26", "VAJ26", TKind::Int},    {"VAJ27", "VAJ27", TKind::Int},
    {"VAJ01A", "VAJ01A", TKind::Int},   {"VAJ57", "VAJ57", TKind::Text},   {"VAF01", "VAF01", TKind::Int},
    {"BCK01D", "BCK01D", TKind::Int},   {"BCK01E", "BCK01E", TKind::Int},  {"VAJ30", "VAJ30", TKind::Float},
    {"VAJ31", "VAJ31", TKind::Float},   {"VAJ59", "VAJ59", TKind::Float},  {"VAJ32", "VAJ32", TKind::Float},
    {"VAJ33", "VAJ33", TKind::Float},   {"VAJ67", "VAJ67", TKind::Float},  {"VAJ34", "VAJ34", TKind::Float},
    {"VAJ35", "VAJ35", TKind::Text},    {"VAJ53", "VAJ53", TKind::Int},    {"VAJ36", "VAJ36", TKind::Curr},
    {"VAJ37", "VAJ37", TKind::Curr},    {"VAJ38", "VAJ38", TKind::Curr},   {"VAJ61", "VAJ61", TKind::Curr},
    {"IsBackFee", nullptr, TKind::Int}, {"VAJ39", nullptr, TKind::Text},   {"BCK01C", "BCK01C", TKind::Int},
    {"BCE02B", "BCE02B", TKind::Text},  {"BCE03B", "BCE03B", TKind::Text}, {"DSK01", "DSK01", TKind::Int},
    {"VAJ54", "VAJ54", TKind::Text},
};

TFieldType FieldType(TKind AKind) {
    switch (AKind) {
    case TKind::Text:
        return ftString;
    case TKind::Int:
        return ftInteger;
    case TKind::Curr:
        return ftCurrency;
    case TKind::Float:
        return ftFloat;
    }
    return ftString;
}

// A table with the columns (each source once) and ARows rows filled by AValue.
template <class F> std::unique_ptr<TkbmMemTable> Table(std::span<const TCol> ACols, int ARows, F&& AValue) {
    auto table = std::make_unique<TkbmMemTable>();
    std::vector<std::string> added;
    for (const TCol& c : ACols)
        if (c.Source && std::find(added.begin(), added.end(), c.Source) == added.end()) {
            table->AddField(c.Source, FieldType(c.Kind));
            added.emplace_back(c.Source);
        }
    table->CreateTable();
    for (int r = 0; r < ARows; ++r) {
        table->Append();
        for (const std::string& name : added)
            table->FieldByName(name).SetValue(AValue(r, name));
        table->Post();
    }
    return table;
}

// Fee records 500001.. of visit 1001, ten examination items each, as the payment's.
std::unique_ptr<TkbmMemTable> FeeRows(int ARecords) {
    return Table(kFeeCols, ARecords, [](int r, const std::string& c) -> Variant {
        if (c == "VAI01") return 500001 + r;
        if (c == "VAI04") return "JC" + std::to_string(500001 + r);
        if (c == "BCK01B") return 101;
        if (c == "BCE02A") return std::string("1001");
        if (c == "BCE03A") return std::string("张医生");
        if (c == "VAI05") return std::string("检查申请");
        if (c == "YbMoney") return Variant::Null();
        return Currency{100000}; // 10.00
    });
}

std::unique_ptr<TkbmMemTable> ItemRows(int ARecords) {
    return Table(kItemCols, ARecords * kItemsPerRecord, [](int n, const std::string& c) -> Variant {
        const int record = 500001 + n / kItemsPerRecord;
        if (c == "VAI04") return "JC" + std::to_string(record);
        if (c == "VAJ01") return record * 100 + n % kItemsPerRecord;
        if (c == "ROWNR") return n % kItemsPerRecord + 1;
        if (c == "VAI01") return record;
        if (c == "BDN01") return std::string("6");
        if (c == "BBY01") return 6001;
        if (c == "VAF01") return 504;
        if (c == "BCK01D" || c == "BCK01C") return 101;
        if (c == "BCK01E") return 401;
        if (c == "VAJ30") return 1.0;
        if (c == "VAJ35") return std::string("次");
        if (c == "BCE02B") return std::string("1001");
        if (c == "BCE03B") return std::string("张医生");
        if (c == "VAJ24" || c == "VAJ25" || c == "VAJ36" || c == "VAJ37" || c == "VAJ38")
            return Currency{10000}; // 1.00
        return Variant::Null();
    });
}

const TChargeHead kHead{.VAA01 = 1,
                        .VAA07 = 1001,
                        .ACF01 = 1,
                        .VAK07 = Currency{100000},
                        .VAK08 = Currency{100000},
                        .RateMode = 0,
                        .BCK01A = 101};

const char* const kRequest = "<Root><VAA1><Ie VAA01=\"1\" VAA07=\"1001\" ACF01=\"1\"/></VAA1>"
                             "<VBL1><Ie VBU01=\"0\" VBL13=\"10\" VBL14=\"微信\" VBL15=\"09\" FAF01=\"0\" "
                             "BAQ03=\"\" VBL11=\"WX20240305093000\"/></VBL1></Root>";

// The plug-in's assembly through the host document, and its text as the settlement takes it.
std::string PluginDocument(TDataSet& AFees, TDataSet& AItems, TQVXMLDocument& ARequest) {
    const ComPtr<TQVXMLDocument> doc = NewHostXMLDocument();
    return ChargeDocumentText(*doc, AssembleChargeDocument(*doc, kHead, AFees, AItems, ARequest));
}

// pugixml alone: the same elements, attributes and value texts from the same rows.
void RawRows(pugi::xml_node AList, TDataSet& ARows, std::span<const TCol> ACols, bool AFeeConstants) {
    std::vector<const TField*> fields;
    for (const TCol& c : ACols)
        fields.push_back(c.Source ? &ARows.FieldByName(c.Source) : nullptr);
    for (ARows.First(); !ARows.Eof(); ARows.Next()) {
        pugi::xml_node ie = AList.append_child("Ie");
        for (size_t i = 0; i < fields.size(); ++i) {
            const TCol& c = ACols[i];
            const TField* f = fields[i];
            pugi::xml_attribute a = ie.append_attribute(c.Attr);
            if (!f) { // the items' constants
                a.set_value(c.Kind == TKind::Int ? "1" : "0");
                continue;
            }
            switch (c.Kind) {
            case TKind::Text:
                a.set_value(f->AsString().c_str());
                break;
            case TKind::Int:
                a.set_value(IntToStr(f->IsNull() ? 0 : f->AsInteger()).c_str());
                break;
            case TKind::Curr:
                a.set_value(CurrToStr(f->IsNull() ? Currency{} : f->AsCurrency()).c_str());
                break;
            case TKind::Float:
                a.set_value(FloatToStr(f->IsNull() ? 0.0 : f->AsFloat()).c_str());
                break;
            }
        }
        if (AFeeConstants) {
            ie.append_attribute("Enabled").set_value("0");
            ie.append_attribute("VAI17").set_value("1");
        }
    }
}

std::string RawDocument(TDataSet& AFees, TDataSet& AItems, const pugi::xml_document& ARequest) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Root");
    pugi::xml_node head = root.append_child("VAA").append_child("Ie");
    head.append_attribute("VAA01").set_value(IntToStr(kHead.VAA01).c_str());
    head.append_attribute("VAA07").set_value(IntToStr(kHead.VAA07).c_str());
    head.append_attribute("ACF01").set_value(IntToStr(kHead.ACF01).c_str());
    head.append_attribute("VAK07").set_value(CurrToStr(kHead.VAK07).c_str());
    head.append_attribute("VAK08").set_value(CurrToStr(kHead.VAK08).c_str());
    head.append_attribute("VAK09").set_value(CurrToStr(kHead.VAK08).c_str());
    head.append_attribute("VAK10").set_value("0");
    head.append_attribute("WorkType").set_value("4");
    head.append_attribute("WorkFrom").set_value("1");
    head.append_attribute("WorkName").set_value("");
    head.append_attribute("IsHyType").set_value(IntToStr(kHead.RateMode).c_str());
    head.append_attribute("BCK01A").set_value(IntToStr(*kHead.BCK01A).c_str());
    pugi::xml_node vai = root.append_child("VAI");
    pugi::xml_node vaj = root.append_child("VAJ");
    RawRows(vai, AFees, kFeeCols, true);
    RawRows(vaj, AItems, kItemCols, false);
    pugi::xml_node vbl = root.append_child("VBL");
    for (const pugi::xpath_node& hit : ARequest.select_nodes("/Root/VBL1/Ie")) {
        pugi::xml_node ie = vbl.append_child("Ie");
        for (const char* name : {"VBU01", "VBL13", "VBL14", "VBL15", "FAF01", "BAQ03", "VBL11"})
            ie.append_attribute(name).set_value(hit.node().attribute(name).value());
    }
    std::ostringstream text;
    root.print(text, "", pugi::format_raw, pugi::encoding_utf8);
    return text.str();
}

// This thread's processor time in seconds: the machine is shared, so wall time would
// count the other processes' turns too.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median of a few rounds of AWork, in seconds of processor time.
template <class F> double MedianSeconds(int ARounds, F&& AWork) {
    std::vector<double> times;
    for (int i = 0; i < ARounds; ++i) {
        const double start = ThreadSeconds();
        benchmark::DoNotOptimize(AWork());
        times.push_back(ThreadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_ChargeDocument(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const auto fees = FeeRows(records);
    const auto items = ItemRows(records);
    const ComPtr<TQVXMLDocument> request = NewHostXMLDocument();
    OleCheck(request->LoadXML(WideString(kRequest).c_bstr()));
    pugi::xml_document rawRequest;
    rawRequest.load_string(kRequest);

    const std::string ours = PluginDocument(*fees, *items, *request);
    if (ours != RawDocument(*fees, *items, rawRequest)) {
        state.SkipWithError("the plug-in's document is not the baseline's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(PluginDocument(*fees, *items, *request));
    // Both medians of processor time, over as many rounds as the plug-in ran (3 to 9), in
    // this run, one after the other.
    const int rounds = static_cast<int>(std::clamp<int64_t>(state.iterations(), 3, 9));
    const double plugin = MedianSeconds(rounds, [&] { return PluginDocument(*fees, *items, *request); });
    const double raw = MedianSeconds(rounds, [&] { return RawDocument(*fees, *items, rawRequest); });
    state.counters["records"] = records;
    state.counters["doc_bytes"] = static_cast<double>(ours.size());
    state.counters["plugin_cpu_ms"] = plugin * 1e3;
    state.counters["raw_cpu_ms"] = raw * 1e3;
    state.counters["ratio_to_raw"] = plugin / raw;
}
BENCHMARK(BM_ChargeDocument)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
