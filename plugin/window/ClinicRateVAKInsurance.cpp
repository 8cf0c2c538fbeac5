// The medical insurance card path of the settlement window (unit ClinicRateVAK): the
// insurance settlement through the insurance component, the self-paid remainder paid by
// another method, the local settlement, and the cancellation of the insurance settlement
// whenever the local side does not settle.
#include "ClinicRateVAK.h"

#include "QvForms.h"
#include "QvInsuranceIntf.h"
#include "SettleXml.h"
#include "uCoreDlg.h"
#include "uIApplication.h"

#include <QComboBox>
#include <QPushButton>

#include <cmath>
#include <memory>

namespace {

// Shown when the insurance settlement step itself did not settle, either for a raised error or for
// result 3, before anything is recorded locally.
const char* const SettleFailedSwipeAgain = "医保结算失败，请到收费处重刷医保卡进行结账.";
// Shown when the cancellation raised or did not return 1, so the insurance side may still hold the
// settlement.
const char* const CancelFailed = "医保取消结算失败，请到收费处先取消医保结账，然后在刷医保卡进行结账.";

// An amount of the insurance answer: a decimal number, not negative.
double InsuranceAmount(TQVXMLNode& AItem, const char* AName) {
    // The raw text is kept for the error message; only the trimmed copy is parsed, so " 12.5 "
    // gives 12.5, while "abc" or "-1" raise with the attribute name and text quoted.
    const std::string text = XmlAttr(AItem, AName);
    double value = 0;
    if (!TryStrToFloat(Trim(text), value) || !std::isfinite(value) || value < 0)
        throw Exception("医保结算返回的金额无效：" + std::string(AName) + "=\"" + text + "\"");
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The insurance request

std::string InsuranceBillMode(const std::string& AParamValue) {
    // Only the exact text "1" gives "0"; any other value, including an empty text or " 1", gives
    // "1".
    return AParamValue == "1" ? "0" : "1";
}

TInsuranceRequest InsuranceRequest(TkbmMemTable& AFees, const std::string& ABillMode,
                                   const std::string& AIAI03) {
    TInsuranceRequest request;
    // The first fee row supplies the Ie element's patient, visit, department and doctor; the
    // VAIList loop below rewinds to it again.
    AFees.First();
    // Patient data can never change the elements and attributes the component receives.
    auto column = [&](const char* AName) { return XmlAttrText(AFees.FieldByName(AName).AsString()); };
    // Builds ` name="value"` with a leading space and escapes nothing itself, so every value
    // passed in is already escaped or a fixed literal.
    auto attribute = [](const char* AName, const std::string& AValue) {
        return std::string(" ") + AName + "=\"" + AValue + "\"";
    };
    // Several columns go out under other names: for example, BCK01 becomes BCK01B and BCE01
    // becomes BCE01A. RecordID is always "1" and StartBillNo is always empty.
    request.Ie = "<Ie" + attribute("RecordID", "1") + attribute("VAA01", column("VAA01")) +
                 attribute("VAA03", column("VAA03")) + attribute("VAC01", column("VAC01")) +
                 attribute("VAC02", column("VAC02")) + attribute("VAA05", column("VAA05")) +
                 attribute("BDP02", column("BDP02")) + attribute("BCK01B", column("BCK01")) +
                 attribute("BCK02B", column("BCK02")) + attribute("BCK03B", column("BCK03")) +
                 attribute("BCE01A", column("BCE01")) + attribute("BCE02A", column("BCE02")) +
                 attribute("BCE03A", column("BCE03")) + attribute("BillMode", XmlAttrText(ABillMode)) +
                 attribute("StartBillNo", "") + attribute("IAI03", XmlAttrText(AIAI03)) + "/>";
    // The same Ie text is kept in request.Ie so the cancellation request can carry it unchanged.
    request.Text = "<Root><CheckoutInfo>" + request.Ie + "<VAIList>";
    // Each fee row adds one element with VAI01 as its text and the row's fVAJ38 as VAI23. For
    // example, two rows give two VAI01 elements.
    for (AFees.First(); !AFees.Eof(); AFees.Next())
        request.Text += "<VAI01 VAI23=\"" + column("fVAJ38") + "\">" + column("VAI01") + "</VAI01>";
    request.Text += "</VAIList></CheckoutInfo></Root>";
    return request;
}

std::string InsuranceCancelRequest(const std::string& AAnswer, const std::string& ARequestIe) {
    // The match is exact and case-sensitive: an answer with "<root>" or "<Root x=...>" comes back
    // unchanged.
    static const std::string root = "<Root>";
    const size_t at = AAnswer.find(root);
    if (at == std::string::npos) return AAnswer;
    std::string text = AAnswer;
    // Inserted just after the first "<Root>": "<Root><PayInfo>…" becomes "<Root><RefundInfo><Ie
    // …/></RefundInfo><PayInfo>…".
    text.insert(at + root.size(), "<RefundInfo>" + ARequestIe + "</RefundInfo>");
    return text;
}

// ---------------------------------------------------------------------------------------
// The insurance answer

void CalcSelfPaidPart(TSettleWindowData& AData, TClinicRateContext& AContext, const std::string& AReturnXML) {
    // Cleared first so that any raise below leaves all three fields at 0.
    AData.FYbMoney = 0;
    AData.FSelfMoney = 0;
    AData.FSelfPayFlag = 0;
    if (!QvApp) throw Exception("创建XML文档管理接口失败.");
    ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
    XmlLoad(*doc, AReturnXML);
    double paid = 0;
    // With no PayInfo/Ie node, paid stays 0 and the whole total becomes the self-paid part.
    if (const auto items = XmlSelectNodes(*doc, "/Root/PayInfo/Ie"))
        for (const ComPtr<TQVXMLNode>& item : *items) {
            // Both amounts of every Ie are added. For example, Ie items of 30+10 and 20+0 give 60.
            paid += InsuranceAmount(*item, "IAS45");
            paid += InsuranceAmount(*item, "IAS46");
        }
    // More than the fees: the answer cannot belong to this settlement.
    if (paid > AData.FTotalMoney + 0.00001)
        throw Exception("医保结算返回的医保支付金额" + FloatToStr(paid) + "超过本次应收金额" +
                        FloatToStr(AData.FTotalMoney) + "。");
    // Assigned only after every amount and the total check have passed.
    AData.FYbMoney = paid;
    // For example, a total of 100 and 60 paid give 40. A paid amount above the total by less than
    // 0.00001 passes the check and leaves a tiny negative remainder, which keeps the flag at 0.
    AData.FSelfMoney = AData.FTotalMoney - AData.FYbMoney;
    AContext.WriteClinicLog("诊间医保结算自费部分返回值==" + FloatToStr(AData.FSelfMoney));
    if (AData.FSelfMoney > 0.00001) AData.FSelfPayFlag = 1;
}

// ---------------------------------------------------------------------------------------
// The self-paid remainder

int32_t TFrmClinicRateVAK::PaySelfPaidPart(int32_t AKind, double AAmount) {
    // Cleared before any return, so a POS key from an earlier call never survives into this one.
    FData.FSelfPayFAF01 = 0;
    // Kinds outside 2 to 5 return 0 without any device step.
    if (AKind < PayKindBankPOS || AKind > PayKindMemberCard) return 0;
    if (AKind == PayKindMemberCard) {
        // Statement 7307 takes the patient's FVAA01 and the quoted "2". An inactive or empty
        // result means the patient may not pay by member card.
        TkbmMemTable eligible("MemberCardPay");
        FContext.OpenSQLToTable(Format(CheckedSQL(7307), {FData.FVAA01, QuotedStr("2")}), eligible, true,
                                false);
        if (!eligible.Active() || eligible.IsEmpty()) {
            ShowMessage("根据系统设定判断当前病人不具有会员卡支付方式.");
            return 0;
        }
    }
    // The device step of the full-amount paths, with the remainder as the amount due.
    TSettleWindowData remainder = FData;
    remainder.FTotalMoney = AAmount;
    remainder.FPayOrderNo.clear();
    const TDeviceOutcome outcome = FContext.TakePayment(*this, AKind, FVAA03, remainder);
    // Only Paid counts. For bank POS only Failed shows a message; other unpaid results return 0
    // silently.
    const bool paid = outcome.Result == TDeviceOutcome::TResult::Paid;
    switch (AKind) {
    case PayKindBankPOS:
        if (outcome.Result == TDeviceOutcome::TResult::Failed) ShowMessage("刷银行pos失败，请到收费处结账.");
        if (!paid) return 0;
        // The POS key goes into the remainder's payment record line.
        FData.FSelfPayFAF01 = outcome.FAF01;
        return 1;
    case PayKindWeChat:
    case PayKindAlipay:
        if (!paid) return 0;
        // The scan order number is the one the device step wrote into the copy.
        FData.FSelfPayOrderNo = remainder.FPayOrderNo;
        return 1;
    default: { // member card
        if (!paid) return 0;
        int32_t balance = 0;
        try {
            // The balance is checked after the card step reported Paid: 0 gives 1, 3 shows the
            // shortage message, and any other value gives 0. An error becomes a message and 0.
            balance = FContext.CheckCardBalance(remainder);
        } catch (const std::exception& e) {
            ShowMessage("判断会员卡余额出现错误：" + std::string(e.what()));
            return 0;
        }
        if (balance == 3) {
            FContext.EndWait();
            ShowMessage("本次需要扣费金额：" + FloatToStr(AAmount) + "\r\n" +
                        "卡上余额不够本次扣费，请先充费或到门诊收费处结账.");
            return 0;
        }
        return balance == 0 ? 1 : 0;
    }
    }
}

// ---------------------------------------------------------------------------------------
// The insurance card path

void TFrmClinicRateVAK::btn_ybkardClick() {
    // Disabling the button blocks a second press while the path runs.
    if (!btn_ybkard->isEnabled()) return;
    btn_ybkard->setEnabled(false);
    if (FData.FTotalMoney <= 0.000001) throw Exception("没有需要结账的费用，请返回。");
    FData.FPayMethodName = FContext.GetPayMethod(PayKindInsurance);
    if (Trim(FData.FPayMethodName).empty()) throw Exception(InsurancePath().ConfigMessage);
    // The insurer and category checks re-enable the button, so the user can choose and press
    // again.
    if (Trim(imgbox_iaa->currentText().toStdString()).empty()) {
        btn_ybkard->setEnabled(true);
        throw Exception("请先选择医疗保险机构.");
    }
    if (Trim(imgbox_iai->currentText().toStdString()).empty()) {
        btn_ybkard->setEnabled(true);
        throw Exception("请先选择医疗类别.");
    }
    // Both values come from the chosen items' data, not their texts; StrToInt raises on an insurer
    // id that is not a number.
    const std::string iai03 = imgbox_iai->currentData().toString().toStdString();
    FIAA01 = StrToInt(imgbox_iaa->currentData().toString().toStdString());

    const std::string billMode = InsuranceBillMode(FContext.InsuranceBillModeParam());
    // FACF01 2 selects the second settle and cancel commands; the cancel command always matches
    // the settle command chosen.
    const bool secondObject = FData.FACF01 == 2;
    const int32_t settleCommand = secondObject ? QvInsuranceSettle2 : QvInsuranceSettleClinic;
    const int32_t cancelCommand = secondObject ? QvInsuranceCancel2 : QvInsuranceCancelClinic;

    const TInsuranceRequest request = InsuranceRequest(kbmVAI, billMode, iai03);
    FContext.WriteClinicLog("诊间医保结算传入xml==" + request.Text);

    // The request is passed in answer by reference, and what answer holds afterwards is treated as
    // the insurance answer from here on.
    std::string answer = request.Text;
    std::string errorText;
    int32_t result = 0;
    // A raise counts as result 0.
    try {
        result = FContext.InsuranceExecute(settleCommand, FIAA01, answer, errorText);
    } catch (const std::exception& e) {
        ShowMessage(std::string(e.what()) + "\r\n" + SettleFailedSwipeAgain);
        SetModalResult(mrNo);
        result = 0;
    }
    // Result 3 adds the component's error text to the message.
    if (result == 3) {
        ShowMessage(std::string(SettleFailedSwipeAgain) + "\r\n" + "错误信息：" + errorText);
        SetModalResult(mrNo);
    }
    FContext.WriteClinicLog("诊间医保结算返回值==" + std::to_string(result));
    // Any result but 1 ends here without a cancellation, because insurance did not settle.
    if (result != 1) {
        ShowMessage("医保结算失败，请到收费处结账.");
        SetModalResult(mrNo);
        return;
    }

    // Insurance has settled: from here on, either the local settlement follows or the
    // insurance settlement is cancelled.
    FContext.WriteClinicLog("诊间医保结算后返回xml==" + answer);
    int32_t selfPaid = 0;
    int32_t vak01 = 0;
    bool attempted = false; // the local settlement ran (and may have recorded something)
    try {
        if (FContext.SelfPaidPartEnabled()) {
            // Cleared before the answer is read, so a raise in CalcSelfPaidPart leaves no
            // remainder from an earlier attempt.
            FData.FSelfMoney = 0;
            FData.FYbMoney = 0;
            FData.FSelfPayFlag = 0;
            FData.FSelfPayKind = 0;
            CalcSelfPaidPart(FData, FContext, answer);
            FContext.WriteClinicLog("诊间医保结算自费部分判断返回值==" + std::to_string(FData.FSelfPayFlag));
            if (FData.FSelfPayFlag == 1) {
                int32_t kind = 0;
                // Only mrOk goes on to pay. A cancelled choice leaves selfPaid 0 with the flag at
                // 1, so the local settlement is skipped and insurance is cancelled below.
                if (FContext.ChooseSelfPayMethod(FloatToStr(FData.FSelfMoney), kind) == mrOk) {
                    FData.FSelfPayKind = kind;
                    selfPaid = PaySelfPaidPart(kind, FData.FSelfMoney);
                    // The remainder's money is taken: on record before anything else can fail.
                    if (selfPaid == 1)
                        FContext.WriteClinicLog(PaymentRecordLine(kind, FData.FSelfMoney, FData.FSelfPayFAF01,
                                                                  FData.FSelfPayOrderNo, FData, 0, true));
                }
            }
        }
        // The local settlement runs when nothing remains to pay or the remainder was paid.
        if (FData.FSelfPayFlag != 1 || selfPaid == 1) {
            attempted = true;
            vak01 = FContext.SettleLocal(FData, PayKindInsurance, 0, answer);
            FContext.WriteClinicLog("诊间医保本地his结算返回vak01值==" + std::to_string(vak01));
        }
    } catch (const std::exception& e) {
        // An error after the insurance settled (an answer that cannot be read, a device or
        // database error) must not leave that settlement in place without a word.
        FContext.WriteClinicLog("诊间医保结算后本地处理错误==" + std::string(e.what()));
        // vak01 0 leads to the local state check when the settlement ran, otherwise straight to
        // the cancellation.
        ShowMessage(e.what());
        vak01 = 0;
    }

    // Any settlement id of 1 or more counts as settled.
    if (vak01 >= 1) {
        try {
            FContext.PrintSettlementReceipt(*this, FData, PayKindInsurance, vak01);
        } catch (const std::exception& e) {
            // The settlement stands; the receipt can be printed again at the cashier.
            FContext.WriteClinicLog("诊间结算打印小票错误==" + std::string(e.what()));
        }
        ShowMessage("医保刷卡结算成功，请到相关科室做检查或取药.");
        SetModalResult(mrOk);
        return;
    }

    // A settlement procedure may have committed although its id could not be read back:
    // insurance is never cancelled for fee records the database holds as settled.
    if (attempted) {
        // Starts as Unknown, so a raise from the state check lands in the Unknown case with its
        // error text.
        TLocalSettlementState state = TLocalSettlementState::Unknown;
        std::string failure;
        try {
            state = FContext.LocalSettlementState(FData);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        switch (state) {
        // Nothing settled locally: the switch falls through to the cancellation.
        case TLocalSettlementState::Pending:
            FContext.WriteClinicLog("诊间医保结算本地结账核对==未结算");
            break;
        // The settlement is on record, so insurance is kept and the result is 1.
        case TLocalSettlementState::Settled:
            FContext.WriteClinicLog("诊间医保结算本地结账核对==已结算");
            ShowMessage("本地结账已完成，但未能取得结算号，医保结算保留，请到收费处核对并补打收据.");
            SetModalResult(mrOk);
            return;
        // Partly and Unknown both keep the insurance settlement and end with mrNo without
        // cancelling.
        case TLocalSettlementState::Partly:
            FContext.WriteClinicLog("诊间医保结算本地结账核对==部分结算");
            ShowMessage("本地结账状态不完整（部分费用已结算），医保结算未取消，请到收费处核对.");
            SetModalResult(mrNo);
            return;
        case TLocalSettlementState::Unknown:
            FContext.WriteClinicLog("诊间医保结算本地结账核对==无法确认：" + failure);
            ShowMessage("无法确认本地结账状态：" + failure + "\r\n" + "医保结算未取消，请到收费处核对.");
            SetModalResult(mrNo);
            return;
        }
    }

    // Both payments were taken but nothing is settled locally. The remainder's money was already
    // logged, and the cancellation of insurance still follows.
    if (FData.FSelfPayFlag == 1 && selfPaid == 1) {
        ShowMessage("医保刷卡及自付部分支付方式都结算成功，但本地结账失败，请到收费处进行结账.");
        SetModalResult(mrNo);
    }

    // Built from the settlement answer with the original request's Ie.
    std::string cancel = InsuranceCancelRequest(answer, request.Ie);
    FContext.WriteClinicLog("诊间取消医保结算传入xml==" + cancel);
    int32_t cancelResult = 0;
    try {
        cancelResult = FContext.InsuranceExecute(cancelCommand, FIAA01, cancel, errorText);
    } catch (const std::exception& e) {
        ShowMessage(std::string(e.what()) + "\r\n" + CancelFailed);
        SetModalResult(mrNo);
        cancelResult = 0;
    }
    FContext.WriteClinicLog("诊间取消医保结算返回值==" + std::to_string(cancelResult));
    // Either outcome leaves the window with mrNo; only the message differs.
    ShowMessage(cancelResult == 1 ? "结算失败，请到收费处进行刷医保卡结账." : CancelFailed);
    SetModalResult(mrNo);
}
