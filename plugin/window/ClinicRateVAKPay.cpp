// The payment paths of the settlement window (unit ClinicRateVAK): WeChat and Alipay scan
// code, bank POS and member card. The insurance path has its own unit.
#include "ClinicRateVAK.h"

#include "CoreDataModule.h"
#include "QvForms.h"
#include "uCoreDlg.h"
#include "uIApplication.h"

#include <QPushButton>

#include <memory>

const char* const POSMemo = "医生站结帐";
const char* const MemberCardMemo = "门诊医师站发送医嘱诊间支付";

// ---------------------------------------------------------------------------------------
// Scan code

std::string TFrmClinicRateVAK::ScanPayRequest(double AAmount) {
    return "HWND=" + std::to_string(static_cast<unsigned long long>(winId())) +
           "\r\nBillNo=" + MakeBillNo(FVAC01) + "\r\nPayFlag=10\r\nAmount=" + MoneyText(AAmount);
}

void TFrmClinicRateVAK::ScanPay(QPushButton* AButton, const TPayPath& APath, int32_t ANetPosKind,
                                const std::string& AOrderKey) {
    RunPaymentPath(AButton, APath, [&] {
        TDeviceOutcome outcome;
        // The request goes out and the reply comes back in the same text.
        std::string text = ScanPayRequest(FTotalMoney);
        TCommonNetPos* client = GetNetPos(ANetPosKind);
        if (!client || !client->Trans(1, text)) return outcome;
        outcome.Result = TDeviceOutcome::TResult::Paid;
        outcome.Text = text;
        // Paid: from here on an error must not hide that the money was taken.
        try {
            FPayOrderNo = ReadReplyValue(WideString(text), AOrderKey);
        } catch (const std::exception&) {
            FPayOrderNo = TStringList(text).Values(AOrderKey);
        }
        return outcome;
    });
}

void TFrmClinicRateVAK::btn_WeChatClick() {
    ScanPay(btn_WeChat, WeChatPath(), 0, "WXPayID");
}

void TFrmClinicRateVAK::btn_alipayClick() {
    ScanPay(btn_alipay, AlipayPath(), 1, "BillNo");
}

// ---------------------------------------------------------------------------------------
// Bank POS

void TFrmClinicRateVAK::btn_posKardClick() {
    RunPaymentPath(btn_posKard, BankPOSPath(), [&] {
        TDeviceOutcome outcome;
        // The terminal lives for this payment only; freed also when an error passes.
        const auto pos = std::make_unique<TCommonPOS>();
        if (!pos->Ready()) {
            // The terminal could not be opened: no payment, nothing to say.
            outcome.Result = TDeviceOutcome::TResult::FailedSilently;
            return outcome;
        }
        Currency amount = MoneyToCurrency(FTotalMoney);
        int32_t transId = 0;
        std::string transText;
        if (pos->Trans(FVAA01, FVAC01, FACF01, amount, POSMemo, FVAA03, transId, transText,
                       MoneyToCurrency(FTotalMoney), Currency{})) {
            outcome.Result = TDeviceOutcome::TResult::Paid;
            outcome.FAF01 = transId;
            outcome.Text = transText;
        }
        return outcome;
    });
}

// ---------------------------------------------------------------------------------------
// Member card

int32_t TFrmClinicRateVAK::CheckCardBalance(double AAmount) {
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::unique_ptr<TADOQuery> query = CoreDM->NewQuery(true);
    query->SQL().SetText(
        "declare @Rvalue int, @VBU14 numeric(18,4), @VBU15 numeric(18,4) Exec QVRate_Card_Balance "
        ":VAA01,:VAA07,:VAJ38,@VBU14 out,@VBU15 out,@Rvalue out select @VBU14 VBU14,@VBU15 "
        "VBU15,@Rvalue Value");
    TParameter& vaa01 = query->Parameters().ParamByName("VAA01");
    vaa01.SetDataType(ftInteger);
    vaa01.SetValue(Variant(static_cast<int>(FVAA01)));
    TParameter& vaa07 = query->Parameters().ParamByName("VAA07");
    vaa07.SetDataType(ftInteger);
    vaa07.SetValue(Variant(static_cast<int>(FVAC01)));
    TParameter& vaj38 = query->Parameters().ParamByName("VAJ38");
    vaj38.SetDataType(ftFloat);
    vaj38.SetValue(Variant(AAmount));
    ExecuteQuery(*query, true, 0, "", true, true, false);
    const int32_t value = query->FieldByName("Value").AsInteger();
    query->Close();
    return value;
}

void TFrmClinicRateVAK::btn_VBUPayClick() {
    const TPayPath& path = MemberCardPath();
    // May this patient pay by member card at all? Asked before anything else.
    TkbmMemTable eligible("MemberCardPay");
    OpenSQLToTable(Format(CheckedSQL(7307), {FVAA01, QuotedStr("2")}), eligible);
    if (!eligible.Active() || eligible.IsEmpty()) {
        ShowMessage("根据系统设定判断当前病人不具有会员卡支付方式.");
        return;
    }
    if (!btn_VBUPay->isEnabled()) return;
    btn_VBUPay->setEnabled(false);
    if (FTotalMoney <= 0.000001) throw Exception("没有需要结账的费用，请返回。");
    FPayMethodName = GetPayMethod(path.PayKind);
    if (Trim(FPayMethodName).empty()) throw Exception(path.ConfigMessage);

    // The card is presented on the member-card device; a refusal is the device's to tell.
    Currency amount = MoneyToCurrency(FTotalMoney);
    int32_t transId = 0;
    std::string transText;
    if (!CommonCardPOS::Consume(nullptr, FVAA01, 0, 1, amount, MemberCardMemo, "", transId, transText,
                                MoneyToCurrency(FTotalMoney), 5)) {
        btn_VBUPay->setEnabled(true);
        return;
    }

    int32_t balance = 0;
    try {
        balance = CheckCardBalance(FTotalMoney);
    } catch (const std::exception& e) {
        ShowMessage("判断会员卡余额出现错误：" + std::string(e.what()));
        btn_VBUPay->setEnabled(true);
        return;
    }
    if (balance == 3) {
        if (QvApp) QvApp->EndWait();
        ShowMessage("本次需要扣费金额：" + FloatToStr(FTotalMoney) + "\r\n" +
                    "卡上余额不够本次扣费，请先充费或用别的支付支付或到门诊收费处结账.");
        btn_VBUPay->setEnabled(true);
        return;
    }
    if (balance != 0) {
        ShowMessage(path.Failure);
        btn_VBUPay->setEnabled(true);
        return;
    }
    const bool success = SettlePaid(path, 0, {});
    SetModalResult(success ? mrOk : mrNo);
}
