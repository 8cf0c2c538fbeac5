// The simulated devices of the doctor station ask the person at the display: the bank
// card terminal (approve or refuse), the scan-pay clients (scanned or cancelled), the
// member card (its balance) and the insurance component (what insurance pays of each fee
// record, or a refusal). Each dialog is modal, like a device's own screen holding the
// payment until it is answered.
#include "QvDoctorStation.h"

#include "QvForms.h"
#include "QvText.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

std::string MoneyText(double AValue);

// An amount of the request as the device shows it.
std::string Amount(const TStringList& ARequest, const std::string& AName) {
    return MoneyText(StrToFloatDef(ARequest.Values(AName), 0));
}

std::string MoneyText(double AValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", AValue);
    return text;
}

// A device's dialog: a caption, what the device shows, two answers.
class TDeviceDialog : public QDialog {
public:
    TDeviceDialog(const char* AClassName, const std::string& ACaption, const std::string& AText,
                  const std::string& AYes, const std::string& ANo) {
        setProperty(QV_CLASS_NAME_PROPERTY, QString::fromLatin1(AClassName));
        setWindowTitle(Q(ACaption));
        setModal(true);
        FLayout = new QVBoxLayout(this);
        auto* text = new QLabel(Q(AText), this);
        text->setObjectName(QStringLiteral("lblText"));
        text->setWordWrap(true);
        text->setMinimumWidth(320);
        FLayout->addWidget(text);
        auto* buttons = new QDialogButtonBox(this);
        auto* yes = buttons->addButton(Q(AYes), QDialogButtonBox::AcceptRole);
        yes->setObjectName(QStringLiteral("btnYes"));
        yes->setDefault(true);
        auto* no = buttons->addButton(Q(ANo), QDialogButtonBox::RejectRole);
        no->setObjectName(QStringLiteral("btnNo"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        FLayout->addWidget(buttons);
    }

    // A control between the text and the answers.
    void AddBelowText(QWidget* AWidget) { FLayout->insertWidget(1, AWidget); }

private:
    QVBoxLayout* FLayout;
};

} // namespace

std::optional<TScriptedReply> AskDevicePerson(const std::string& ADevice, const std::string& ARequest,
                                              TQvDeviceSettings& ASettings) {
    const TStringList request(ARequest);
    // A refusal: result 0 with the device's reply (the request itself when none is given).
    const TScriptedReply refused{.Result = 0};
    switch (ASettings.Kind) {
    case TQvDeviceKind::NetPos: {
        const bool wechat = SameText(ADevice, "IQVNetPOSWeChat");
        const std::string name = wechat ? "微信" : "支付宝";
        TDeviceDialog d("QvScanPayDevice", name + "扫码支付",
                        "请患者用" + name + "扫描付款码。\n金额：" + Amount(request, "Amount") +
                            " 元\n订单号：" + request.Values("BillNo"),
                        "已扫码付款", "取消付款");
        if (d.exec() == QDialog::Accepted) return std::nullopt;
        return refused;
    }
    case TQvDeviceKind::POS: {
        TDeviceDialog d("QvPosDevice", "银行卡POS终端",
                        "请患者在POS终端上刷银行卡并输入密码。\n金额：" + Amount(request, "TransAmount") +
                            " 元",
                        "银行批准", "银行拒绝（密码错误）");
        if (d.exec() == QDialog::Accepted) return std::nullopt;
        // The terminal's own refusal: code 55 and "密码错误" (hex of its ANSI bytes).
        return TScriptedReply{.Result = 0, .Reply = "ResultCode=55\r\nMessage=C3DCC2EBB4EDCEF3"};
    }
    case TQvDeviceKind::IDCard: {
        TDeviceDialog d("QvMemberCardDevice", "会员卡",
                        "请患者刷会员卡。\n消费金额：" + Amount(request, "TransAmount") +
                            " 元\n余额不足时读卡器拒绝消费。",
                        "刷卡", "取消");
        auto* row = new QWidget(&d);
        auto* form = new QFormLayout(row);
        form->setContentsMargins(0, 0, 0, 0);
        auto* balance = new QDoubleSpinBox(row);
        balance->setObjectName(QStringLiteral("spnBalance"));
        balance->setRange(0, 1000000);
        balance->setDecimals(2);
        balance->setValue(ASettings.Balance ? *ASettings.Balance : 500.0);
        form->addRow(QStringLiteral("卡上余额（元）："), balance);
        d.AddBelowText(row);
        if (d.exec() != QDialog::Accepted) return refused;
        ASettings.Balance = balance->value();
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<TInsuranceReply>
AskInsurancePerson(const std::vector<std::pair<std::string, std::string>>& AFees,
                   std::map<int32_t, TInsuranceShare>& AShares) {
    TDeviceDialog d("QvInsuranceDialog", "医保结算",
                    "医保中心结算以下费用。请填写每张单据的统筹支付和个人账户支付，其余由患者自付。", "结算",
                    "医保拒绝结算");
    auto* table = new QWidget(&d);
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    const QStringList heads = {QStringLiteral("单据"), QStringLiteral("金额（元）"),
                               QStringLiteral("统筹支付"), QStringLiteral("个人账户")};
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c], table), 0, c);
    struct TRow {
        int32_t Id;
        QLineEdit* Fund;
        QLineEdit* Account;
    };
    std::vector<TRow> rows;
    for (const auto& [vai01, vai23] : AFees) {
        const int row = static_cast<int>(rows.size()) + 1;
        const double amount = StrToFloatDef(vai23, 0);
        grid->addWidget(new QLabel(Q(vai01), table), row, 0);
        grid->addWidget(new QLabel(Q(MoneyText(amount)), table), row, 1);
        auto edit = [&](const char* AName, const std::string& AValue) {
            auto* e = new QLineEdit(Q(AValue), table);
            e->setObjectName(Q(std::string(AName) + vai01));
            e->setValidator(new QDoubleValidator(0, amount, 2, e));
            return e;
        };
        // Insurance pays it all unless the person says otherwise.
        rows.push_back({StrToIntDef(vai01, 0), edit("edtIAS45_", MoneyText(amount)), edit("edtIAS46_", "0")});
        grid->addWidget(rows.back().Fund, row, 2);
        grid->addWidget(rows.back().Account, row, 3);
    }
    d.AddBelowText(table);
    if (d.exec() != QDialog::Accepted) return TInsuranceReply{.Result = 3, .Message = "医保中心拒绝结算。"};
    for (const TRow& r : rows)
        AShares[r.Id] = {MoneyText(StrToFloatDef(r.Fund->text().toStdString(), 0)),
                         MoneyText(StrToFloatDef(r.Account->text().toStdString(), 0))};
    return std::nullopt;
}
