// The medical insurance card path of the settlement window (unit ClinicRateVAK): the
// insurance settlement through the insurance component, the self-paid remainder paid by
// another method, the local settlement, and the cancellation of the insurance settlement
// whenever the local side does not settle.
#include "ClinicRateVAK.h"

#include "CoreDataModule.h"
#include "FeeKeys.h"
#include "QvForms.h"
#include "RateVAK_YB.h"
#include "SettleXml.h"
#include "uCoreDlg.h"
#include "uIApplication.h"
#include "uQVSI_Adapter.h"

#include <QComboBox>
#include <QPushButton>

#include <cmath>
#include <memory>

namespace {

const char* const SettleFailedSwipeAgain = "医保结算失败，请到收费处重刷医保卡进行结账.";
const char* const CancelFailed = "医保取消结算失败，请到收费处先取消医保结账，然后在刷医保卡进行结账.";

// An amount of the insurance answer: a decimal number, not negative.
double InsuranceAmount(TQVXMLNode& AItem, const char* AName) {
    const std::string text = XmlAttr(AItem, AName);
    double value = 0;
    if (!TryStrToFloat(Trim(text), value) || !std::isfinite(value) || value < 0)
        throw Exception("医保结算返回的金额无效：" + std::string(AName) + "=\"" + text + "\"");
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The insurance request

std::string InsuranceXmlText(const std::string& AValue) {
    std::string out;
    out.reserve(AValue.size());
    for (const char c : AValue) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string InsuranceBillMode(const std::string& AParamValue) {
    return AParamValue == "1" ? "0" : "1";
}

TInsuranceRequest InsuranceRequest(TkbmMemTable& AFees, const std::string& ABillMode,
                                   const std::string& AIAI03) {
    TInsuranceRequest request;
    AFees.First();
    auto column = [&](const char* AName) { return InsuranceXmlText(AFees.FieldByName(AName).AsString()); };
    auto attribute = [](const char* AName, const std::string& AValue) {
        return std::string(" ") + AName + "=\"" + AValue + "\"";
    };
    request.Ie = "<Ie" + attribute("RecordID", "1") + attribute("VAA01", column("VAA01")) +
                 attribute("VAA03", column("VAA03")) + attribute("VAC01", column("VAC01")) +
                 attribute("VAC02", column("VAC02")) + attribute("VAA05", column("VAA05")) +
                 attribute("BDP02", column("BDP02")) + attribute("BCK01B", column("BCK01")) +
                 attribute("BCK02B", column("BCK02")) + attribute("BCK03B", column("BCK03")) +
                 attribute("BCE01A", column("BCE01")) + attribute("BCE02A", column("BCE02")) +
                 attribute("BCE03A", column("BCE03")) + attribute("BillMode", InsuranceXmlText(ABillMode)) +
                 attribute("StartBillNo", "") + attribute("IAI03", InsuranceXmlText(AIAI03)) + "/>";
    request.Text = "<Root><CheckoutInfo>" + request.Ie + "<VAIList>";
    for (AFees.First(); !AFees.Eof(); AFees.Next())
        request.Text += "<VAI01 VAI23=\"" + column("fVAJ38") + "\">" + column("VAI01") + "</VAI01>";
    request.Text += "</VAIList></CheckoutInfo></Root>";
    return request;
}

std::string InsuranceCancelRequest(const std::string& AAnswer, const std::string& ARequestIe) {
    static const std::string root = "<Root>";
    const size_t at = AAnswer.find(root);
    if (at == std::string::npos) return AAnswer;
    std::string text = AAnswer;
    text.insert(at + root.size(), "<RefundInfo>" + ARequestIe + "</RefundInfo>");
    return text;
}

// ---------------------------------------------------------------------------------------
// The self-paid remainder

int32_t TFrmClinicRateVAK::PaySelfPaidPart(int32_t AKind, double AAmount) {
    FSelfPayFAF01 = 0;
    switch (AKind) {
    case PayKindBankPOS: {
        // The terminal lives for this payment only; freed also when an error passes.
        const auto pos = std::make_unique<TCommonPOS>();
        if (!pos->Ready()) return 0;
        Currency amount = MoneyToCurrency(AAmount);
        int32_t transId = 0;
        std::string transText;
        if (!pos->Trans(FVAA01, FVAC01, FACF01, amount, POSMemo, FVAA03, transId, transText,
                        MoneyToCurrency(AAmount), Currency{})) {
            ShowMessage("刷银行pos失败，请到收费处结账.");
            return 0;
        }
        FSelfPayFAF01 = transId;
        return 1;
    }
    case PayKindWeChat:
    case PayKindAlipay: {
        std::string text = ScanPayRequest(AAmount);
        TCommonNetPos* client = GetNetPos(AKind == PayKindWeChat ? 0 : 1);
        if (!client || !client->Trans(1, text)) return 0;
        const std::string key = AKind == PayKindWeChat ? "WXPayID" : "BillNo";
        // Paid: from here on an error must not hide that the money was taken.
        try {
            FSelfPayOrderNo = ReadReplyValue(WideString(text), key);
        } catch (const std::exception&) {
            FSelfPayOrderNo = TStringList(text).Values(key);
        }
        return 1;
    }
    case PayKindMemberCard: {
        TkbmMemTable eligible("MemberCardPay");
        OpenSQLToTable(Format(CheckedSQL(7307), {FVAA01, QuotedStr("2")}), eligible);
        if (!eligible.Active() || eligible.IsEmpty()) {
            ShowMessage("根据系统设定判断当前病人不具有会员卡支付方式.");
            return 0;
        }
        Currency amount = MoneyToCurrency(AAmount);
        int32_t transId = 0;
        std::string transText;
        if (!CommonCardPOS::Consume(nullptr, FVAA01, 0, 1, amount, MemberCardMemo, "", transId, transText,
                                    MoneyToCurrency(AAmount), 5))
            return 0;
        int32_t balance = 0;
        try {
            balance = CheckCardBalance(AAmount);
        } catch (const std::exception& e) {
            ShowMessage("判断会员卡余额出现错误：" + std::string(e.what()));
            return 0;
        }
        if (balance == 3) {
            if (QvApp) QvApp->EndWait();
            ShowMessage("本次需要扣费金额：" + FloatToStr(AAmount) + "\r\n" +
                        "卡上余额不够本次扣费，请先充费或到门诊收费处结账.");
            return 0;
        }
        return balance == 0 ? 1 : 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// The window's steps

void TFrmClinicRateVAK::CalcSelfPaidPart(const std::string& AReturnXML) {
    FYbMoney = 0;
    FSelfMoney = 0;
    FSelfPayFlag = 0;
    if (!QvApp) throw Exception("创建XML文档管理接口失败.");
    ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
    XmlLoad(*doc, AReturnXML);
    double paid = 0;
    if (const auto items = XmlSelectNodes(*doc, "/Root/PayInfo/Ie"))
        for (const ComPtr<TQVXMLNode>& item : *items) {
            paid += InsuranceAmount(*item, "IAS45");
            paid += InsuranceAmount(*item, "IAS46");
        }
    // More than the fees: the answer cannot belong to this settlement.
    if (paid > FTotalMoney + 0.00001)
        throw Exception("医保结算返回的医保支付金额" + FloatToStr(paid) + "超过本次应收金额" +
                        FloatToStr(FTotalMoney) + "。");
    FYbMoney = paid;
    FSelfMoney = FTotalMoney - FYbMoney;
    WriteClinicLog("诊间医保结算自费部分返回值==" + FloatToStr(FSelfMoney));
    if (FSelfMoney > 0.00001) FSelfPayFlag = 1;
}

std::string TFrmClinicRateVAK::InsuranceBillModeParam() {
    if (ClinicPayServices.InsuranceBillModeParam) return ClinicPayServices.InsuranceBillModeParam();
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::string value;
    CoreDM->GetSysParamValue(100, 103010, 6, value);
    return value;
}

bool TFrmClinicRateVAK::SelfPaidPartEnabled() {
    if (ClinicPayServices.SelfPaidPartEnabled) return ClinicPayServices.SelfPaidPartEnabled();
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::string exists;
    CoreDM->ParamExists(94, exists);
    return exists == "1";
}

TLocalSettlementState TFrmClinicRateVAK::LocalSettlementState() {
    if (ClinicPayServices.LocalSettlementState) return ClinicPayServices.LocalSettlementState(*this);
    // The fee records still pending for this window's keys: all of them means nothing was
    // recorded, none means they were settled.
    const TFeeKeys keys = ParseFeeKeys(FSVAI01);
    TkbmMemTable pending("PendingVAI");
    OpenSQLToTable(Format(CheckedSQL(7521), {FACF01, FeeKeysSQLText(keys)}), pending);
    size_t left = 0;
    if (pending.Active())
        for (pending.First(); !pending.Eof(); pending.Next())
            ++left;
    if (left == 0) return TLocalSettlementState::Settled;
    return left >= keys.size() ? TLocalSettlementState::Pending : TLocalSettlementState::Partly;
}

int32_t TFrmClinicRateVAK::InsuranceExecute(int32_t ACommand, std::string& AXML) {
    if (!QVSIAdapter) throw Exception("启动组件Qv.Insurance失败！");
    return QVSIAdapter->Execute(ACommand, FIAA01, AXML);
}

void TFrmClinicRateVAK::btn_ybkardClick() {
    if (!btn_ybkard->isEnabled()) return;
    btn_ybkard->setEnabled(false);
    if (FTotalMoney <= 0.000001) throw Exception("没有需要结账的费用，请返回。");
    FPayMethodName = GetPayMethod(PayKindInsurance);
    if (Trim(FPayMethodName).empty()) throw Exception(InsurancePath().ConfigMessage);
    if (Trim(imgbox_iaa->currentText().toStdString()).empty()) {
        btn_ybkard->setEnabled(true);
        throw Exception("请先选择医疗保险机构.");
    }
    if (Trim(imgbox_iai->currentText().toStdString()).empty()) {
        btn_ybkard->setEnabled(true);
        throw Exception("请先选择医疗类别.");
    }
    const std::string iai03 = imgbox_iai->currentData().toString().toStdString();
    FIAA01 = StrToInt(imgbox_iaa->currentData().toString().toStdString());

    const std::string billMode = InsuranceBillMode(InsuranceBillModeParam());
    const bool secondObject = FACF01 == 2;
    const int32_t settleCommand = secondObject ? QvInsuranceSettle2 : QvInsuranceSettleClinic;
    const int32_t cancelCommand = secondObject ? QvInsuranceCancel2 : QvInsuranceCancelClinic;

    const TInsuranceRequest request = InsuranceRequest(kbmVAI, billMode, iai03);
    WriteClinicLog("诊间医保结算传入xml==" + request.Text);

    std::string answer = request.Text;
    int32_t result = 0;
    try {
        result = InsuranceExecute(settleCommand, answer);
    } catch (const std::exception& e) {
        ShowMessage(std::string(e.what()) + "\r\n" + SettleFailedSwipeAgain);
        SetModalResult(mrNo);
        result = 0;
    }
    if (result == 3) {
        ShowMessage(std::string(SettleFailedSwipeAgain) + "\r\n" + "错误信息：" +
                    (QVSIAdapter ? QVSIAdapter->ErrorText : ""));
        SetModalResult(mrNo);
    }
    WriteClinicLog("诊间医保结算返回值==" + std::to_string(result));
    if (result != 1) {
        ShowMessage("医保结算失败，请到收费处结账.");
        SetModalResult(mrNo);
        return;
    }

    // Insurance has settled: from here on, either the local settlement follows or the
    // insurance settlement is cancelled.
    WriteClinicLog("诊间医保结算后返回xml==" + answer);
    int32_t selfPaid = 0;
    int32_t vak01 = 0;
    bool attempted = false; // the local settlement ran (and may have recorded something)
    try {
        if (SelfPaidPartEnabled()) {
            FSelfMoney = 0;
            FYbMoney = 0;
            FSelfPayFlag = 0;
            FSelfPayKind = 0;
            CalcSelfPaidPart(answer);
            WriteClinicLog("诊间医保结算自费部分判断返回值==" + std::to_string(FSelfPayFlag));
            if (FSelfPayFlag == 1) {
                int32_t kind = 0;
                if (ChooseSelfPayMethod(FloatToStr(FSelfMoney), kind) == mrOk) {
                    FSelfPayKind = kind;
                    selfPaid = PaySelfPaidPart(kind, FSelfMoney);
                }
            }
        }
        if (FSelfPayFlag != 1 || selfPaid == 1) {
            attempted = true;
            vak01 = SettleLocal(PayKindInsurance, 0, answer);
        }
    } catch (const std::exception& e) {
        // An error after the insurance settled (an answer that cannot be read, a device or
        // database error) must not leave that settlement in place without a word.
        WriteClinicLog("诊间医保结算后本地处理错误==" + std::string(e.what()));
        ShowMessage(e.what());
        vak01 = 0;
    }

    if (vak01 >= 1) {
        try {
            PrintSettlementReceipt(PayKindInsurance, vak01);
        } catch (const std::exception& e) {
            // The settlement stands; the receipt can be printed again at the cashier.
            WriteClinicLog("诊间结算打印小票错误==" + std::string(e.what()));
        }
        ShowMessage("医保刷卡结算成功，请到相关科室做检查或取药.");
        SetModalResult(mrOk);
        return;
    }

    // A settlement procedure may have committed although its id could not be read back:
    // insurance is never cancelled for fee records the database holds as settled.
    if (attempted) {
        TLocalSettlementState state = TLocalSettlementState::Unknown;
        std::string failure;
        try {
            state = LocalSettlementState();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        switch (state) {
        case TLocalSettlementState::Pending:
            WriteClinicLog("诊间医保结算本地结账核对==未结算");
            break;
        case TLocalSettlementState::Settled:
            WriteClinicLog("诊间医保结算本地结账核对==已结算");
            ShowMessage("本地结账已完成，但未能取得结算号，医保结算保留，请到收费处核对并补打收据.");
            SetModalResult(mrOk);
            return;
        case TLocalSettlementState::Partly:
            WriteClinicLog("诊间医保结算本地结账核对==部分结算");
            ShowMessage("本地结账状态不完整（部分费用已结算），医保结算未取消，请到收费处核对.");
            SetModalResult(mrNo);
            return;
        case TLocalSettlementState::Unknown:
            WriteClinicLog("诊间医保结算本地结账核对==无法确认：" + failure);
            ShowMessage("无法确认本地结账状态：" + failure + "\r\n" + "医保结算未取消，请到收费处核对.");
            SetModalResult(mrNo);
            return;
        }
    }

    if (FSelfPayFlag == 1 && selfPaid == 1) {
        ShowMessage("医保刷卡及自付部分支付方式都结算成功，但本地结账失败，请到收费处进行结账.");
        SetModalResult(mrNo);
    }

    std::string cancel = InsuranceCancelRequest(answer, request.Ie);
    WriteClinicLog("诊间取消医保结算传入xml==" + cancel);
    int32_t cancelResult = 0;
    try {
        cancelResult = InsuranceExecute(cancelCommand, cancel);
    } catch (const std::exception& e) {
        ShowMessage(std::string(e.what()) + "\r\n" + CancelFailed);
        SetModalResult(mrNo);
        cancelResult = 0;
    }
    ShowMessage(cancelResult == 1 ? "结算失败，请到收费处进行刷医保卡结账." : CancelFailed);
    SetModalResult(mrNo);
}
