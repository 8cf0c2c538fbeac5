/*
 * Builds the local settlement request and settles it. SettleLocal calls BuildSettleRequest, which
 * reads the insurance answer first, then writes the head (VAA1), fee keys (VAI1), payments (VBL1),
 * card movements (VCA) and insurance links (RefundInfo), and saves a copy to the working folder.
 * The request is then logged and handed to TQVCharge. Only a VAK01 of 1 or more goes on to the
 * stock deduction, and only when parameter 97 reads "1". GetPayMethod queries host SQL 7522 on
 * each call, so a card remainder costs four lookups.
 */
#include "SettleLocal.h"

#include "FeeKeys.h"
#include "UQVChargeAdapter.h"
#include "uIApplication.h"
#include "SettleXml.h"

#include <optional>
#include <vector>

namespace {

// One member-card movement of the request.
void AddCardMovement(TSettleContext& AContext, TQVXMLDocument& ADoc, int32_t AVBU01, double AAmount,
                     int32_t APayKind) {
    // The request's single VCA list: a main card payment and a card remainder both add their Ie
    // rows under it.
    ComPtr<TQVXMLNode> list = XmlForceNode(ADoc, "/Root/VCA");
    ComPtr<TQVXMLNode> ie = XmlAddChild(ADoc, *list, "Ie");
    XmlSetInt(*ie, "VBU01", AVBU01);
    XmlSetText(*ie, "VCB04", "");
    XmlSetFloat(*ie, "VCA10", AAmount);
    XmlSetInt(*ie, "VCA20", 0);
    // Column 0 gives the method name (BBP02), column 1 its code (AAO01): two separate queries.
    XmlSetText(*ie, "BBP02", GetPayMethod(AContext, APayKind, 0));
    XmlSetText(*ie, "AAO01", GetPayMethod(AContext, APayKind, 1));
    XmlSetInt(*ie, "AMODE", 1);
    XmlSetInt(*ie, "VBU07", 1);
}

// Field order matches the brace lists in BuildSettleRequest: card account, amount, method name,
// settlement-type code, FAF01, order number. Reordering fields would silently swap values.
struct TPaymentRow {
    int32_t VBU01;
    double VBL13;
    std::string VBL14, VBL15;
    int32_t FAF01;
    std::string VBL11;
};

void AddPayment(TQVXMLDocument& ADoc, const TPaymentRow& ARow) {
    ComPtr<TQVXMLNode> list = XmlForceNode(ADoc, "/Root/VBL1");
    ComPtr<TQVXMLNode> ie = XmlAddChild(ADoc, *list, "Ie");
    XmlSetInt(*ie, "VBU01", ARow.VBU01);
    XmlSetFloat(*ie, "VBL13", ARow.VBL13);
    XmlSetText(*ie, "VBL14", ARow.VBL14);
    XmlSetText(*ie, "VBL15", ARow.VBL15);
    XmlSetInt(*ie, "FAF01", ARow.FAF01);
    XmlSetText(*ie, "BAQ03", "");
    XmlSetText(*ie, "VBL11", ARow.VBL11);
}

// A missing QvApp and a null document raise the same message.
ComPtr<TQVXMLDocument> NewHostDocument() {
    ComPtr<TQVXMLDocument> doc = QvApp ? QvApp->CreateXMLDocument() : ComPtr<TQVXMLDocument>{};
    if (!doc) throw Exception("创建XML文档管理接口失败.");
    return doc;
}

// The insurance links (IAS01, VAI01) of the insurance component's answer.
std::vector<std::pair<std::string, std::string>> ReadInsurancePayInfo(const std::string& AXML) {
    // A load failure raises with the reason appended. A valid answer without PayInfo rows yields
    // no links, and missing attributes read as empty text.
    ComPtr<TQVXMLDocument> doc = NewHostDocument();
    try {
        XmlLoad(*doc, AXML);
    } catch (const std::exception& e) {
        throw Exception(std::string("医保结算返回信息不是有效的XML，不能结算：") + e.what());
    }
    std::vector<std::pair<std::string, std::string>> links;
    if (const auto rows = XmlSelectNodes(*doc, "/Root/PayInfo/Ie"))
        for (const ComPtr<TQVXMLNode>& row : *rows)
            links.emplace_back(XmlAttr(*row, "IAS01"), XmlAttr(*row, "VAI01"));
    return links;
}

} // namespace

// Bank POS (2) has no case of its own: it shares "02" with 0, 6 or any unknown kind.
std::string SettleTypeCode(int32_t APayKind) {
    switch (APayKind) {
    case PayKindInsurance:
        return "03";
    case PayKindWeChat:
        return "09";
    case PayKindAlipay:
        return "10";
    case PayKindMemberCard:
        return "05";
    default:
        return "02";
    }
}

// Only the first row is read. AColumn 1 selects AAO01, and any other value selects BBP02. Script
// and query errors propagate.
std::string GetPayMethod(TSettleContext& AContext, int32_t APayKind, int32_t AColumn) {
    std::unique_ptr<TADOQuery> query = OpenSettleQuery(AContext, SettleSQL(7522, {APayKind}));
    query->First();
    if (query->Eof()) return {};
    return query->FieldByName(AColumn == 1 ? "AAO01" : "BBP02").AsString();
}

std::string BuildSettleRequest(TSettleContext& AContext, const TSettleWindowData& AWindow, int32_t APayKind,
                               int32_t AFAF01, const std::string& AInsuranceXML) {
    const bool insurance = APayKind == PayKindInsurance;
    // A remainder counts only with insurance: FSelfPayFlag is ignored for other pay kinds.
    const bool remainder = insurance && AWindow.FSelfPayFlag == 1;
    // Read the insurance answer first: a damaged one stops the settlement before anything
    // is written.
    std::optional<std::vector<std::pair<std::string, std::string>>> links;
    if (insurance) links = ReadInsurancePayInfo(AInsuranceXML);

    ComPtr<TQVXMLDocument> doc = NewHostDocument();
    XmlNewDocument(*doc, "Root");

    {
        ComPtr<TQVXMLNode> list = XmlForceNode(*doc, "/Root/VAA1");
        ComPtr<TQVXMLNode> ie = XmlAddChild(*doc, *list, "Ie");
        XmlSetInt(*ie, "VAA01", AWindow.FVAA01);
        XmlSetInt(*ie, "VAA07", AWindow.FVAC01);
        XmlSetInt(*ie, "ACF01", AWindow.FACF01);
        XmlSetFloat(*ie, "VAK07", AWindow.FTotalMoney);
        // Example: total 100 with 30 self-paid. Insurance with remainder gives VAK08 30, insurance
        // alone gives 0, and any other kind gives 100.
        XmlSetFloat(*ie, "VAK08", insurance ? (remainder ? AWindow.FSelfMoney : 0.0) : AWindow.FTotalMoney);
    }
    {
        ComPtr<TQVXMLNode> list = XmlForceNode(*doc, "/Root/VAI1");
        // With no data set the VAI1 list stays empty and the request carries no fee keys. The loop
        // leaves the data set at its end.
        if (AWindow.kbmVAI) {
            TDataSet& fees = *AWindow.kbmVAI;
            for (fees.First(); !fees.Eof(); fees.Next()) {
                ComPtr<TQVXMLNode> ie = XmlAddChild(*doc, *list, "Ie");
                XmlSetInt(*ie, "VAI01", fees.FieldByName("VAI01").AsInteger());
            }
        }
    }
    // Example: insurance paying 70 of 100 with a 30 remainder writes 70 here and 30 in the second
    // row. VBU01 is set only for member-card payments.
    AddPayment(*doc, {APayKind == PayKindMemberCard ? AWindow.FVBU01 : 0,
                      remainder ? AWindow.FYbMoney : AWindow.FTotalMoney, AWindow.FPayMethodName,
                      SettleTypeCode(APayKind), AFAF01, AWindow.FPayOrderNo});
    if (APayKind == PayKindMemberCard)
        AddCardMovement(AContext, *doc, AWindow.FVBU01, AWindow.FTotalMoney, PayKindMemberCard);
    if (remainder) {
        // The remainder row takes both its name and its code from the method lookup, not from
        // SettleTypeCode.
        AddPayment(*doc, {AWindow.FSelfPayKind == PayKindMemberCard ? AWindow.FVBU01 : 0, AWindow.FSelfMoney,
                          GetPayMethod(AContext, AWindow.FSelfPayKind, 0),
                          GetPayMethod(AContext, AWindow.FSelfPayKind, 1), AWindow.FSelfPayFAF01,
                          AWindow.FSelfPayOrderNo});
        if (AWindow.FSelfPayKind == PayKindMemberCard)
            AddCardMovement(AContext, *doc, AWindow.FVBU01, AWindow.FSelfMoney, AWindow.FSelfPayKind);
    }
    if (insurance) {
        ComPtr<TQVXMLNode> list = XmlForceNode(*doc, "/Root/RefundInfo");
        // links was filled under the same condition on insurance, so it holds a value here.
        for (const auto& [ias01, vai01] : *links) {
            ComPtr<TQVXMLNode> ie = XmlAddChild(*doc, *list, "Ie");
            XmlSetText(*ie, "IAS01", ias01);
            XmlSetText(*ie, "VAI01", vai01);
        }
    }

    std::string xml = XmlRootText(*doc);
    // The text is taken before saving. A failed save raises through XmlSave, so nothing is
    // settled.
    XmlSave(*doc, SettleWorkFolder() + "诊间his结算传入值.XML");
    return xml;
}

int32_t SettleLocal(TSettleContext& AContext, TSettleWindowData& AWindow, int32_t APayKind, int32_t AFAF01,
                    const std::string& AInsuranceXML) {
    const std::string request = BuildSettleRequest(AContext, AWindow, APayKind, AFAF01, AInsuranceXML);
    // Logged only after the request builds; build errors leave SettleLocal raised.
    WriteClinicLog(AContext, "诊间his结算传入xml==" + request);

    int32_t vak01 = 0;
    {
        // Execute shows its own failure message and returns 0. The adapter is destroyed before the
        // parameter check.
        TQVCharge charge(AContext);
        charge.SetRequest(request);
        vak01 = charge.Execute();
    }
    // Any VAK01 below 1 is returned as it came.
    if (vak01 < 1) return vak01;

    // The settlement is made: nothing after it may turn it into a failure.
    bool deduct = false;
    // A failed parameter read is shown with the deduction message and skips the deduction; vak01
    // is still returned.
    try {
        deduct = AContext.ParamExists(97) == "1";
    } catch (const std::exception& e) {
        AContext.ShowAppMsgBox(
            "发送【" + AWindow.FVAA05 + "】医嘱，冲减材料库存出现错误，详细信息：" + e.what(), 0);
    }
    if (deduct)
        DeductMaterialStock(AContext, AWindow.FSVAI01, AWindow.FVAA05, 1, AWindow.FVAA01, AWindow.FVAC01);
    return vak01;
}

void DeductMaterialStock(TSettleContext& AContext, const std::string& ASVAI01,
                         const std::string& APatientName, int32_t AFlag, int32_t AVAA01, int32_t AVAC01) {
    // The same prefix serves both failure paths.
    const std::string failure = "发送【" + APatientName + "】医嘱，冲减材料库存出现错误，详细信息：";
    // The list goes into the script's text: the one key rule decides; nothing to deduct
    // for an empty one.
    TFeeKeys keys;
    // A list that cannot be parsed is reported before any wait notice is shown.
    try {
        keys = ParseFeeKeys(ASVAI01);
    } catch (const std::exception& e) {
        AContext.ShowAppMsgBox(failure + e.what(), 0);
        return;
    }
    if (keys.empty()) return;
    // The wait notice is closed exactly once, before the message on failure.
    const auto endWait = [] {
        if (QvApp) QvApp->EndWait();
    };
    if (QvApp) QvApp->ShowWait("正在冲减当前科室材料库存......");
    // SettleSQL sits inside the try, so a missing script 7427 is shown, not raised.
    try {
        // The script takes the visit first and the patient second.
        // The names stand inside quoted literals of the text: their quotes are doubled.
        const std::string userName = StringReplace(AContext.UserName(), "'", "''", true, false);
        const std::string hostName = StringReplace(AContext.HostName(), "'", "''", true, false);
        const std::string sql = SettleSQL(
            7427, {AVAC01, AVAA01, AFlag, 6, AContext.UserID(), FeeKeysSQLText(keys), userName, hostName});
        std::unique_ptr<TADOQuery> query = AContext.NewQuery();
        query->SQL().SetText(sql);
        // Per the context contract, a failure rolls back the open transaction before it is caught
        // here.
        AContext.ExecuteQuery(*query, false);
    } catch (const std::exception& e) {
        endWait();
        AContext.ShowAppMsgBox(failure + e.what(), 0);
        return;
    }
    endWait();
}
