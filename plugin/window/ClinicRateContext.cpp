/*
 * Carries out the settlement window's outside operations for the plug-in. Database reads, the
 * pay-method lookup, local settlement, receipts and the clinic log go to the settlement unit with
 * the shared FSettle context. The device step picks a scan-pay client, the bank POS terminal or
 * the member-card device by pay kind. Checks that need the data module or the application raise an
 * Exception when it is absent, so the window's error display reports them. The pending-fee count
 * re-runs host SQL 7521, the same statement the window loads its fee rows with, so both read the
 * same set of records.
 */
#include "ClinicRateContext.h"

#include "ClinicRateVAK.h"
#include "CoreDataModule.h"
#include "FeeKeys.h"
#include "RateVAK_YB.h"
#include "uQVSI_Adapter.h"
#include "UQVChargeAdapter.h"
#include "uCoreDlg.h"
#include "uIApplication.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

// Memo text the bank POS sale carries with its transaction.
const char* const POSMemo = "医生站结帐";
// Memo text the member-card consumption carries with its transaction.
const char* const MemberCardMemo = "门诊医师站发送医嘱诊间支付";

// A scan payment: the request goes out and the reply comes back in the same text.
TDeviceOutcome ScanPay(QWidget& AWindow, int32_t ANetPosKind, const std::string& AOrderKey,
                       TSettleWindowData& AData) {
    TDeviceOutcome outcome;
    // The request has one key=value per CRLF line: the window handle, a bill number from
    // MakeBillNo ("No", the visit id, then a fourteen-digit timestamp), PayFlag as written, and
    // the amount as MoneyText formats it.
    std::string text = "HWND=" + std::to_string(static_cast<unsigned long long>(AWindow.winId())) +
                       "\r\nBillNo=" + TFrmClinicRateVAK::MakeBillNo(AData.FVAC01) +
                       "\r\nPayFlag=10\r\nAmount=" + TFrmClinicRateVAK::MoneyText(AData.FTotalMoney);
    // Client 0 serves WeChat and 1 Alipay (see TakePayment). No client or a failed transaction
    // leaves the outcome at Failed, and the window then shows the path's failure message.
    TCommonNetPos* client = GetNetPos(ANetPosKind);
    if (!client || !client->Trans(1, text)) return outcome;
    outcome.Result = TDeviceOutcome::TResult::Paid;
    outcome.Text = text;
    // Paid: from here on an error must not hide that the money was taken.
    try {
        // WeChat replies carry the order number under WXPayID and Alipay replies under BillNo; the
        // caller passes the key.
        AData.FPayOrderNo = TFrmClinicRateVAK::ReadReplyValue(WideString(text), AOrderKey);
    } catch (const std::exception&) {
        // ReadReplyValue threw, so the same key is read from the raw reply and cut at its first
        // NUL. When there is no NUL, find returns npos, the largest size_t, and min then keeps the
        // whole value.
        AData.FPayOrderNo = TStringList(text).Values(AOrderKey);
        AData.FPayOrderNo.resize(std::min(AData.FPayOrderNo.size(), AData.FPayOrderNo.find('\0')));
    }
    return outcome;
}

// A bank card sale; the terminal lives for this payment only and is freed also when an
// error passes.
TDeviceOutcome POSPay(const std::string& APatientNo, const TSettleWindowData& AData) {
    TDeviceOutcome outcome;
    // The unique_ptr frees the terminal on every return and when Trans raises.
    const auto pos = std::make_unique<TCommonPOS>();
    if (!pos->Ready()) {
        // The terminal could not be opened: no payment, nothing to say.
        outcome.Result = TDeviceOutcome::TResult::FailedSilently;
        return outcome;
    }
    Currency amount = TFrmClinicRateVAK::MoneyToCurrency(AData.FTotalMoney);
    int32_t transId = 0;
    std::string transText;
    // On success the terminal's transaction key becomes the outcome's FAF01, which SettlePaid
    // hands to the local settlement; a false return keeps the outcome at Failed.
    if (pos->Trans(AData.FVAA01, AData.FVAC01, AData.FACF01, amount, POSMemo, APatientNo, transId, transText,
                   TFrmClinicRateVAK::MoneyToCurrency(AData.FTotalMoney), Currency{})) {
        outcome.Result = TDeviceOutcome::TResult::Paid;
        outcome.FAF01 = transId;
        outcome.Text = transText;
    }
    return outcome;
}

// The card presented on the member-card device (visit 0, service object 1).
TDeviceOutcome MemberCardPay(const TSettleWindowData& AData) {
    TDeviceOutcome outcome;
    Currency amount = TFrmClinicRateVAK::MoneyToCurrency(AData.FTotalMoney);
    int32_t transId = 0;
    std::string transText;
    // This outcome carries no transaction key or text, so the settlement of this path gets FAF01 0
    // and an empty text.
    if (CommonCardPOS::Consume(nullptr, AData.FVAA01, 0, 1, amount, MemberCardMemo, "", transId, transText,
                               TFrmClinicRateVAK::MoneyToCurrency(AData.FTotalMoney), 5))
        outcome.Result = TDeviceOutcome::TResult::Paid;
    return outcome;
}

} // namespace

void TQvClinicRateContext::OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                                          bool ARollbackOnError) {
    ::OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
}

std::string TQvClinicRateContext::GetPayMethod(int32_t APayKind) {
    return ::GetPayMethod(FSettle, APayKind, 0);
}

int32_t TQvClinicRateContext::SettleLocal(TSettleWindowData& AData, int32_t APayKind, int32_t AFAF01,
                                          const std::string& AInsuranceXML) {
    return ::SettleLocal(FSettle, AData, APayKind, AFAF01, AInsuranceXML);
}

void TQvClinicRateContext::PrintSettlementReceipt(QWidget& AWindow, const TSettleWindowData& AData,
                                                  int32_t APayKind, int32_t AVAK01) {
    // PrintSettlementReceipt finds the report list by object name; the window builds a hidden
    // drop-down called ReportList. Receipt log lines go through the virtual WriteClinicLog, so a
    // derived test context sees them.
    const TReceiptContext receipts{AData.FSVAI01, AData.FVAA01, AWindow.findChild<QObject*>("ReportList"),
                                   [this](const std::string& AText) { WriteClinicLog(AText); }};
    ::PrintSettlementReceipt(receipts, APayKind, AVAK01);
}

void TQvClinicRateContext::WriteClinicLog(const std::string& AText) {
    ::WriteClinicLog(FSettle, AText);
}

TDeviceOutcome TQvClinicRateContext::TakePayment(QWidget& AWindow, int32_t APayKind,
                                                 const std::string& APatientNo, TSettleWindowData& AData) {
    switch (APayKind) {
    case PayKindWeChat:
        return ScanPay(AWindow, 0, "WXPayID", AData);
    case PayKindAlipay:
        return ScanPay(AWindow, 1, "BillNo", AData);
    case PayKindBankPOS:
        return POSPay(APatientNo, AData);
    case PayKindMemberCard:
        return MemberCardPay(AData);
    default:
        // Every other kind, the insurance card among them, raises here before any device is
        // touched.
        throw Exception("该支付方式尚未接入，请到收费处结账。");
    }
}

int32_t TQvClinicRateContext::CheckCardBalance(const TSettleWindowData& AData) {
    // Without the data module the check raises, and the member-card path shows the message and
    // re-enables its button.
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::unique_ptr<TADOQuery> query = CoreDM->NewQuery(true);
    query->SQL().SetText(
        "declare @Rvalue int, @VBU14 numeric(18,4), @VBU15 numeric(18,4) Exec QVRate_Card_Balance "
        ":VAA01,:VAA07,:VAJ38,@VBU14 out,@VBU15 out,@Rvalue out select @VBU14 VBU14,@VBU15 "
        "VBU15,@Rvalue Value");
    TParameter& vaa01 = query->Parameters().ParamByName("VAA01");
    vaa01.SetDataType(ftInteger);
    vaa01.SetValue(Variant(static_cast<int>(AData.FVAA01)));
    TParameter& vaa07 = query->Parameters().ParamByName("VAA07");
    vaa07.SetDataType(ftInteger);
    // The VAA07 parameter is bound to the visit key FVAC01; the amount is bound as a float from
    // the total due.
    vaa07.SetValue(Variant(static_cast<int>(AData.FVAC01)));
    TParameter& vaj38 = query->Parameters().ParamByName("VAJ38");
    vaj38.SetDataType(ftFloat);
    vaj38.SetValue(Variant(AData.FTotalMoney));
    ExecuteQuery(*query, true, 0, "", true, true, false);
    // The procedure's return code comes back as the Value column of the trailing select; the two
    // balance columns are not read.
    const int32_t value = query->FieldByName("Value").AsInteger();
    query->Close();
    return value;
}

void TQvClinicRateContext::EndWait() {
    if (QvApp) QvApp->EndWait();
}

// ---------------------------------------------------------------------------------------
// The insurance card path

int32_t TQvClinicRateContext::InsuranceExecute(int32_t ACommand, int32_t AInsurer, std::string& AXML,
                                               std::string& AErrorText) {
    if (!QVSIAdapter) throw Exception("启动组件Qv.Insurance失败！");
    const int32_t result = QVSIAdapter->Execute(ACommand, AInsurer, AXML);
    // The component's error text is copied whatever the result, so a stale text can come with a
    // success.
    AErrorText = QVSIAdapter->ErrorText;
    return result;
}

std::string TQvClinicRateContext::InsuranceBillModeParam() {
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::string value;
    CoreDM->GetSysParamValue(100, 103010, 6, value);
    return value;
}

bool TQvClinicRateContext::SelfPaidPartEnabled() {
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::string exists;
    CoreDM->ParamExists(94, exists);
    // Only the exact text "1" counts as the parameter being present.
    return exists == "1";
}

int TQvClinicRateContext::ChooseSelfPayMethod(const std::string& AAmountText, int32_t& APayKind) {
    return ::ChooseSelfPayMethod(AAmountText, APayKind);
}

TLocalSettlementState TQvClinicRateContext::LocalSettlementState(const TSettleWindowData& AData) {
    // All of them still pending: nothing was recorded; none: they were settled.
    const TFeeKeys keys = ParseFeeKeys(AData.FSVAI01);
    // Without the application the text is empty, and the raise names SQL 7521 as missing. A text
    // that carries the SQL library's marker words is that library's message and is raised as it
    // stands.
    const std::string sql = QvApp ? QvApp->GetScript(7521) : std::string();
    if (sql.empty() || sql.find("为空") != std::string::npos || sql.find("不存在") != std::string::npos)
        throw Exception(sql.empty() ? std::string("SQL语句[7521]不存在") : sql);
    TkbmMemTable pending("PendingVAI");
    OpenSQLToTable(Format(sql, {AData.FACF01, FeeKeysSQLText(keys)}), pending, true, false);
    // Only rows still pending are counted, and an inactive table counts as none. Example: three
    // keys and three rows give Pending, one row gives Partly, no rows give Settled, and an empty
    // key list with no rows also gives Settled.
    size_t left = 0;
    if (pending.Active())
        for (pending.First(); !pending.Eof(); pending.Next())
            ++left;
    if (left == 0) return TLocalSettlementState::Settled;
    return left >= keys.size() ? TLocalSettlementState::Pending : TLocalSettlementState::Partly;
}
