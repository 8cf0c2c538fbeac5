/*
 * Runs the clinic settlement window. In one modal showing it takes the fee records named by the
 * key list, loads their total and patient into FData, and lets the user pay them through one of
 * five paths. FirstShow disables every path button, enables the ones the payment set allows, fills
 * the insurer and medical-category drop-downs and reads the fee rows with host SQL 7521. A path
 * button checks the amount and the configured pay method, then runs the device step. SettlePaid
 * then records the local settlement, logs it and prints the receipt, and the modal result ends the
 * showing. Every database read, device call and log line goes through the TClinicRateContext given
 * to Execute.
 */
#include "ClinicRateVAK.h"

#include "QvDateTime.h"
#include "QvForms.h"
#include "uCoreDlg.h"
#include "uIApplication.h"
#include "UQVChargeAdapter.h"
#include "FeeKeys.h"
#include "SettleCoreDM.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <memory>

namespace {

// The host program number of this code picks the report query whose SQL, formatted with the
// command number, yields the payment-set rows (fid, enabled).
const char* const PaymentSetCode = "QV.Clinical.PaymentSet.01";

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// The font is set explicitly, in pixels, on each button, so the host or resource font applied to
// the form does not resize the captions.
QFont ButtonFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(27);
    font.setBold(true);
    return font;
}

QFont LabelFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

// Selects the item whose value is AValue; no item matches: nothing is selected. No change
// handler runs (the set-up loads what depends on the selection itself).
void SelectValue(QComboBox& ABox, const std::string& AValue) {
    const QSignalBlocker blocker(&ABox);
    // findData returns -1 when no item matches, and setCurrentIndex(-1) clears the selection, so
    // currentText is then empty.
    ABox.setCurrentIndex(ABox.findData(Q(AValue)));
}

} // namespace

// One clinic-log line of key=value pairs for reconciling a payment. VAK01 is 0 when no settlement
// was recorded, and both calls here pass Remainder as false.
std::string PaymentRecordLine(int32_t APayKind, double AAmount, int32_t AFAF01, const std::string& AOrderNo,
                              const TSettleWindowData& AData, int32_t AVAK01, bool ARemainder) {
    return "诊间支付收款记录==PayKind=" + std::to_string(APayKind) +
           ";Amount=" + TFrmClinicRateVAK::MoneyText(AAmount) + ";FAF01=" + std::to_string(AFAF01) +
           ";VAA01=" + std::to_string(AData.FVAA01) + ";VAA07=" + std::to_string(AData.FVAC01) +
           ";sVAI01=" + AData.FSVAI01 + ";VAK01=" + std::to_string(AVAK01) +
           ";Remainder=" + (ARemainder ? "1" : "0") + ";OrderNo=" + AOrderNo;
}

const TPayPath& MemberCardPath() {
    // Built once on first use and returned by reference. The log prefix ends in "==" so that
    // SettlePaid can append the settlement id, or 0.
    static const TPayPath path{PayKindMemberCard,
                               "请设置会员支付的支付方式应用于门诊结帐.",
                               "诊间会员支付本地his结算返回vak01值==",
                               "本地结账出现错误，请到收费处进行结账.",
                               "会员支付结算成功，请到医技科室做检查或取药.",
                               "会员支付失败，请用别的支付方式或到收费处结账."};
    return path;
}
const TPayPath& InsurancePath() {
    // Only the pay kind and the configuration message are given; the other texts are empty.
    static const TPayPath path{
        PayKindInsurance, "请设置医保结算类型的支付方式应用于门诊结帐.", {}, {}, {}, {}};
    return path;
}
const TPayPath& BankPOSPath() {
    static const TPayPath path{PayKindBankPOS,
                               "请设置托收类型的支付方式应用于门诊结帐.",
                               "诊间银行pos本地his结算返回vak01值==",
                               "银行pos刷卡成功，但本地结账出现错误，请到收费处进行结账.",
                               "刷银行pos结算成功，请到医技科室做检查或取药.",
                               "刷银行pos失败，请到收费处结账."};
    return path;
}
const TPayPath& WeChatPath() {
    static const TPayPath path{PayKindWeChat,
                               "请设置微信扫码支付的支付方式应用于门诊结帐.",
                               "诊间微信扫码支付本地his结算返回vak01值==",
                               "微信扫码支付成功，但本地结账出现错误，请到收费处进行结账.",
                               "微信扫码支付结算成功，请到医技科室做检查或取药.",
                               "微信扫码支付失败，请到收费处结账."};
    return path;
}
const TPayPath& AlipayPath() {
    static const TPayPath path{PayKindAlipay,
                               "请设置支付宝扫码支付的支付方式应用于门诊结帐.",
                               "诊间支付宝扫码支付本地his结算返回vak01值==",
                               "支付宝扫码支付成功，但本地结账出现错误，请到收费处进行结账.",
                               "支付宝扫码支付结算成功，请到医技科室做检查或取药.",
                               "支付宝扫码支付失败，请到收费处结账."};
    return path;
}

// ---------------------------------------------------------------------------------------

TFrmClinicRateVAK::TFrmClinicRateVAK(TClinicRateContext& AContext, QWidget* AOwner)
    : TDForm(AOwner), FContext(AContext) {
    // The form's own table is linked into FData, so the context's operations reach the loaded fee
    // rows for as long as the form lives.
    FData.kbmVAI = &kbmVAI;
    setObjectName(QStringLiteral("FrmClinicRateVAK"));
    SetCaption("诊间结算");
    SetBorderStyle(TFormBorderStyle::Sizeable);
    // Only a close button, with no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The form's own font; the host's, when the host asks for one, stays on top of it.
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    SetResourceFont(font);

    // Buttons are stacked at left 12 with tops 22, 95, 168, 241 and 313. Turning autoDefault off
    // keeps Enter on a focused button from starting a payment.
    auto button = [this](const char* AName, int ATop, const char* ACaption, QStyle::StandardPixmap APicture) {
        auto* b = new QPushButton(Q(ACaption), this);
        b->setObjectName(QString::fromLatin1(AName));
        b->setGeometry(12, ATop, 248, 55);
        b->setFont(ButtonFont());
        b->setIcon(StandardIcon(style(), APicture));
        b->setIconSize(QSize(32, 32));
        b->setAutoDefault(false);
        return b;
    };
    btn_VBUPay = button("btn_VBUPay", 22, "会员卡支付结算", QStyle::SP_DriveHDIcon);
    btn_ybkard = button("btn_ybkard", 95, "刷医保卡结算", QStyle::SP_FileDialogInfoView);
    btn_posKard = button("btn_posKard", 168, "刷银行POS结算", QStyle::SP_ComputerIcon);
    btn_WeChat = button("btn_WeChat", 241, "微信支付结算", QStyle::SP_DialogApplyButton);
    btn_alipay = button("btn_alipay", 313, "支付宝支付结算", QStyle::SP_DialogOkButton);

    auto label = [this](const char* AName, int ALeft, int ATop, const char* ACaption) {
        auto* l = new QLabel(Q(ACaption), this);
        l->setObjectName(QString::fromLatin1(AName));
        l->setFont(LabelFont());
        l->move(ALeft, ATop);
        l->adjustSize();
        return l;
    };
    auto dropDown = [this](const char* AName, int ALeft, int ATop, int AWidth) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(AName));
        c->setEditable(false);
        // The height comes from the box's own size hint, and only the width is fixed.
        c->setGeometry(ALeft, ATop, AWidth, c->sizeHint().height());
        return c;
    };
    cxLabel1 = label("cxLabel1", 274, 101, "选择保险机构");
    imgbox_iaa = dropDown("imgbox_iaa", 276, 123, 299);
    cxLabel2 = label("cxLabel2", 274, 150, "选择医疗类别");
    imgbox_iai = dropDown("imgbox_iai", 276, 175, 299);
    cxLabel3 = label("cxLabel3", 276, 206,
                     "说明：1、若是刷医保卡结算，则先选择保险机构和医疗类别,然后点“刷医保卡结算”按钮。");
    cxLabel4 = label("cxLabel4", 276, 267, "    2、若是用银行POS结算，则直接点击“刷银行POS结算”即可。");
    // The lambda sized these labels to a single line; word wrap and the fixed boxes set after the
    // loop make them break inside 310 pixels.
    for (QLabel* l : {cxLabel3, cxLabel4}) {
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: navy;"));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    cxLabel3->setGeometry(276, 206, 310, 56);
    cxLabel4->setGeometry(276, 267, 310, 48);
    // Hidden and never shown: it only serves as the report list that PrintSettlementReceipt looks
    // up by name.
    ReportList = dropDown("ReportList", 389, 348, 52);
    ReportList->hide();

    // Tab order by the controls' tab order numbers.
    QWidget* const order[] = {btn_ybkard, btn_posKard, imgbox_iaa, imgbox_iai,
                              btn_WeChat, btn_alipay,  ReportList, btn_VBUPay};
    // Chains each control to the next, so eight controls take seven setTabOrder calls.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // A change of the insurer by the user loads its medical categories.
    connect(imgbox_iaa, &QComboBox::currentIndexChanged, this,
            [this] { GuardedHandler([this] { imgbox_iaaPropertiesEditValueChanged(); }); });
    // Errors of a payment path are shown by the standard error display; the window stays.
    const std::pair<QPushButton*, void (TFrmClinicRateVAK::*)()> clicks[] = {
        {btn_VBUPay, &TFrmClinicRateVAK::btn_VBUPayClick}, {btn_ybkard, &TFrmClinicRateVAK::btn_ybkardClick},
        {btn_posKard, &TFrmClinicRateVAK::btn_posKardClick}, {btn_WeChat, &TFrmClinicRateVAK::btn_WeChatClick},
        {btn_alipay, &TFrmClinicRateVAK::btn_alipayClick}};
    // Plain copies, not structured bindings: clang before 16 cannot capture those.
    for (const auto& click : clicks) {
        const auto handler = click.second;
        connect(click.first, &QPushButton::clicked, this,
                [this, handler] { GuardedHandler([this, handler] { (this->*handler)(); }); });
    }

    // With a 609x389 client the rect centre is (304,194); on a work area centred at (960,520) the
    // form moves to (656,326).
    SetClientSize(609, 389);
    const QRect area = ScreenWorkArea();
    move(area.center() - rect().center());
    // Called here, once every control exists, so the class-name property and creation hooks see
    // the finished form.
    AfterConstruction();
}

TFrmClinicRateVAK::~TFrmClinicRateVAK() = default;

int TFrmClinicRateVAK::Execute(int32_t AACF01, int32_t ACommandNo, const std::string& ASVAI01) {
    // The default context lives on this stack frame, while the form holding a reference to it is
    // destroyed inside the inner Execute before this frame returns.
    TQvClinicRateContext context;
    return Execute(context, AACF01, ACommandNo, ASVAI01);
}

int TFrmClinicRateVAK::Execute(TClinicRateContext& AContext, int32_t AACF01, int32_t ACommandNo,
                               const std::string& ASVAI01) {
    auto form = std::make_unique<TFrmClinicRateVAK>(AContext, Application->OwnerWidget());
    form->FData.FACF01 = AACF01;
    form->FCommandNo = ACommandNo;
    form->FData.FSVAI01 = ASVAI01;
    // The modal result is mrOk after a recorded settlement, mrNo after a path that ended without
    // one, and 2 when the user closed the window.
    return form->ShowModal();
}

std::string TFrmClinicRateVAK::CheckedSQL(int32_t AID) const {
    std::string sql = GetSQL(AID);
    // The SQL library answers a missing or empty text with its message instead; a text of
    // blanks only is said the same way rather than sent to the database.
    if (sql.find("为空") != std::string::npos || sql.find("不存在") != std::string::npos)
        throw Exception(sql);
    // The marker check runs first. A text of blanks only then raises, for example "SQL语句[7400]为空"
    // for ID 7400.
    if (Trim(sql).empty()) throw Exception("SQL语句[" + std::to_string(AID) + "]为空");
    return sql;
}

TQvOpenSQLProc TFrmClinicRateVAK::OpenProc() {
    // Drop-down loads read through the context too, so a test context sees every statement the
    // window runs.
    return [this](const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) {
        FContext.OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
    };
}

QPushButton* TFrmClinicRateVAK::PathButton(int32_t AFid) const {
    switch (AFid) {
    case 1:
        return btn_VBUPay;
    case 2:
        return btn_ybkard;
    case 3:
        return btn_posKard;
    case 4:
        return btn_WeChat;
    case 5:
        return btn_alipay;
    default:
        // Any other fid gives no button, and ApplyPaymentSet skips that row.
        return nullptr;
    }
}

void TFrmClinicRateVAK::ApplyPaymentSet() {
    std::string sql;
    // Without the application the program number is 0; an empty or blank result raises and names
    // the code to set up.
    Report_Query::Run(QvApp ? QvApp->GetProgramID(PaymentSetCode) : 0, false, false, {}, sql);
    if (Trim(sql).empty())
        throw Exception("请先进行诊间支付场合支付方式设置(" + std::string(PaymentSetCode) + ").");
    TkbmMemTable rows("PaymentSet");
    FContext.OpenSQLToTable(Format(sql, {FCommandNo}), rows, true, false);
    // Rows apply in order: a later row for the same path wins.
    for (rows.First(); !rows.Eof(); rows.Next())
        if (QPushButton* b = PathButton(rows.FieldByName("fid").AsInteger()))
            b->setEnabled(rows.FieldByName("enabled").AsInteger() == 1);
}

void TFrmClinicRateVAK::FirstShow() {
    // All five buttons start disabled, so only paths that a payment-set row enables with 1 can be
    // used.
    for (int fid = 1; fid <= 5; ++fid)
        PathButton(fid)->setEnabled(false);
    // The key text goes into the fee SQL: nothing runs unless it is a plain list of ids.
    const TFeeKeys keys = ParseFeeKeys(FData.FSVAI01);
    ApplyPaymentSet();

    // Per-showing state is reset before anything is loaded.
    FData.FSelfPayFlag = 0;
    FIAA01 = 0;
    FData.FPayOrderNo.clear();
    FData.FSelfPayOrderNo.clear();

    LoadInsurers();

    // An empty list has nothing to load: nothing is due, and the paths say so.
    if (!keys.empty())
        FContext.OpenSQLToTable(Format(CheckedSQL(7521), {FData.FACF01, FeeKeysSQLText(keys)}), kbmVAI, true, false);
    // The total and the patient keys are read from the first fee row only.
    if (kbmVAI.Active() && !kbmVAI.IsEmpty()) {
        kbmVAI.First();
        FData.FTotalMoney = kbmVAI.FieldByName("sumVAJ38").AsFloat();
        FData.FVAA01 = kbmVAI.FieldByName("VAA01").AsInteger();
        FData.FVAC01 = kbmVAI.FieldByName("VAC01").AsInteger();
        FVAA03 = kbmVAI.FieldByName("VAA03").AsString();
        FData.FVAA05 = kbmVAI.FieldByName("VAA05").AsString();
        FIAA01 = kbmVAI.FieldByName("IAA01").AsInteger();
        FData.FVBU01 = kbmVAI.FieldByName("VBU01").AsInteger();
    } else {
        // A zero total makes every path stop at its amount check (0.000001 or less).
        FData.FTotalMoney = 0;
    }

    // Selecting without signals does not load categories, so the next line loads them. An insurer
    // missing from the list clears the selection, the text is then empty, and no categories load.
    if (FIAA01 > 0) SelectValue(*imgbox_iaa, std::to_string(FIAA01));
    if (!Trim(imgbox_iaa->currentText().toStdString()).empty())
        LoadMedicalCategories(StrToIntDef(imgbox_iaa->currentData().toString().toStdString(), 0));
}

void TFrmClinicRateVAK::LoadInsurers() {
    // The same statement fills the drop-down and then kbmIAA1. After sorting on ROWNR the first
    // row is the default, chosen only when its ROWNR is above 0.
    const std::string sql = CheckedSQL(2251);
    LoadDropDown(imgbox_iaa, sql, "IAA01", "IAA03", OpenProc());
    FContext.OpenSQLToTable(sql, kbmIAA1, true, false);
    if (kbmIAA1.Active() && !kbmIAA1.IsEmpty()) {
        kbmIAA1.SortOn("ROWNR");
        kbmIAA1.First();
        if (kbmIAA1.FieldByName("ROWNR").AsInteger() > 0)
            SelectValue(*imgbox_iaa, kbmIAA1.FieldByName("IAA01").AsString());
    }
}

void TFrmClinicRateVAK::LoadMedicalCategories(int32_t AInsurerID) {
    // Categories depend on both the clinic key FACF01 and the insurer.
    const std::string sql = Format(CheckedSQL(7400), {FData.FACF01, AInsurerID});
    LoadDropDown(imgbox_iai, sql, "IAI03", "IAI04", OpenProc());
    FContext.OpenSQLToTable(sql, kbmIAA1, true, false);
    if (!kbmIAA1.Active() || kbmIAA1.IsEmpty()) return;
    std::string code;
    for (kbmIAA1.First(); !kbmIAA1.Eof(); kbmIAA1.Next())
        if (kbmIAA1.FieldByName("IsDef").AsInteger() == 1) {
            code = kbmIAA1.FieldByName("IAI03").AsString();
            break;
        }
    // A break leaves the cursor on the IsDef row, so Eof is false. Without a default row the loop
    // ends at Eof, and the first row's code is taken instead.
    if (kbmIAA1.Eof()) {
        kbmIAA1.First();
        code = kbmIAA1.FieldByName("IAI03").AsString();
    }
    SelectValue(*imgbox_iai, code);
}

void TFrmClinicRateVAK::imgbox_iaaPropertiesEditValueChanged() {
    // Item data that is not a number loads the categories of insurer 0.
    LoadMedicalCategories(StrToIntDef(imgbox_iaa->currentData().toString().toStdString(), 0));
}

// ---------------------------------------------------------------------------------------

std::string TFrmClinicRateVAK::MakeBillNo(int32_t AVisitID) {
    return MakeBillNo(AVisitID, Now());
}

std::string TFrmClinicRateVAK::MakeBillNo(int32_t AVisitID, TDateTime ANow) {
    // For visit 123 the result is "No123" followed by fourteen digits from year to second.
    return "No" + std::to_string(AVisitID) + FormatDateTime("yyyymmddhhnnss", ANow);
}

std::string TFrmClinicRateVAK::ReadReplyValue(const WideString& AReply, const std::string& AKey) {
    // A text ends at its first NUL for everything downstream (the host's XML documents,
    // the clinic log, the database): the order number is cut there, so the one logged,
    // recorded and reconciled is the same.
    std::string value = TStringList(AReply.str()).Values(AKey);
    // find returns npos when there is no NUL, and min then keeps the whole value.
    value.resize(std::min(value.size(), value.find('\0')));
    // Logged even when the key was absent and the value is empty.
    if (QvApp) QvApp->WriteLog(0, "诊间支付", "0", "支付宝或微信返回支付单号：" + value);
    return value;
}

Currency TFrmClinicRateVAK::MoneyToCurrency(double AMoney) {
    // The amount sent to the devices and the text logged come from this one conversion, so they
    // agree.
    return DoubleToCurr(AMoney);
}

std::string TFrmClinicRateVAK::MoneyText(double AMoney) {
    return CurrToStr(MoneyToCurrency(AMoney));
}

// ---------------------------------------------------------------------------------------

void TFrmClinicRateVAK::btn_VBUPayClick() {
    // Unlike RunPaymentPath, a refusal or a failed balance check keeps the window open with the
    // button enabled again.
    const TPayPath& path = MemberCardPath();
    // May this patient pay by member card at all? Asked before anything else.
    TkbmMemTable eligible("MemberCardPay");
    // Host SQL 7307 is formatted with the patient key and the quoted text '2'. No row means the
    // path stops before the button changes.
    FContext.OpenSQLToTable(Format(CheckedSQL(7307), {FData.FVAA01, QuotedStr("2")}), eligible, true, false);
    if (!eligible.Active() || eligible.IsEmpty()) {
        ShowMessage("根据系统设定判断当前病人不具有会员卡支付方式.");
        return;
    }
    // Disabling the button at once ignores a second click while this path runs.
    if (!btn_VBUPay->isEnabled()) return;
    btn_VBUPay->setEnabled(false);
    if (FData.FTotalMoney <= 0.000001) throw Exception("没有需要结账的费用，请返回。");
    FData.FPayMethodName = FContext.GetPayMethod(path.PayKind);
    if (Trim(FData.FPayMethodName).empty()) throw Exception(path.ConfigMessage);

    // The card presented on the member-card device; a refusal is the device's to tell.
    const TDeviceOutcome outcome = TakePayment(path);
    if (outcome.Result != TDeviceOutcome::TResult::Paid) {
        btn_VBUPay->setEnabled(true);
        return;
    }
    int32_t balance = 0;
    try {
        balance = FContext.CheckCardBalance(FData);
    } catch (const std::exception& e) {
        ShowMessage("判断会员卡余额出现错误：" + std::string(e.what()));
        btn_VBUPay->setEnabled(true);
        return;
    }
    if (balance == 3) {
        // The host's wait notice is closed before the balance message is shown.
        FContext.EndWait();
        ShowMessage("本次需要扣费金额：" + FloatToStr(FData.FTotalMoney) + "\r\n" +
                    "卡上余额不够本次扣费，请先充费或用别的支付支付或到门诊收费处结账.");
        btn_VBUPay->setEnabled(true);
        return;
    }
    if (balance != 0) {
        ShowMessage(path.Failure);
        btn_VBUPay->setEnabled(true);
        return;
    }
    // Setting the result on the shown modal form closes it, after CloseQuery.
    SetModalResult(SettlePaid(path, outcome) ? mrOk : mrNo);
}
void TFrmClinicRateVAK::btn_posKardClick() {
    RunPaymentPath(btn_posKard, BankPOSPath(), [this] { return TakePayment(BankPOSPath()); });
}
void TFrmClinicRateVAK::btn_WeChatClick() {
    RunPaymentPath(btn_WeChat, WeChatPath(), [this] { return TakePayment(WeChatPath()); });
}
void TFrmClinicRateVAK::btn_alipayClick() {
    RunPaymentPath(btn_alipay, AlipayPath(), [this] { return TakePayment(AlipayPath()); });
}

TDeviceOutcome TFrmClinicRateVAK::TakePayment(const TPayPath& APath) {
    return FContext.TakePayment(*this, APath.PayKind, FVAA03, FData);
}

void TFrmClinicRateVAK::RunPaymentPath(QPushButton* AButton, const TPayPath& APath,
                                       const std::function<TDeviceOutcome()>& ADeviceStep) {
    // A button left disabled by the payment set, or by an earlier run, does nothing.
    if (!AButton || !AButton->isEnabled()) return;
    AButton->setEnabled(false);
    if (FData.FTotalMoney <= 0.000001) throw Exception("没有需要结账的费用，请返回。");
    FData.FPayMethodName = FContext.GetPayMethod(APath.PayKind);
    if (Trim(FData.FPayMethodName).empty()) throw Exception(APath.ConfigMessage);

    bool success = false;
    // Every outcome ends in a modal result, so the window closes with mrNo even after a failure.
    const TDeviceOutcome outcome = ADeviceStep();
    switch (outcome.Result) {
    case TDeviceOutcome::TResult::Paid:
        success = SettlePaid(APath, outcome);
        break;
    case TDeviceOutcome::TResult::Failed:
        ShowMessage(APath.Failure);
        break;
    case TDeviceOutcome::TResult::FailedSilently:
        break;
    }
    SetModalResult(success ? mrOk : mrNo);
}

bool TFrmClinicRateVAK::SettlePaid(const TPayPath& APath, const TDeviceOutcome& AOutcome) {
    int32_t vak01 = 0;
    try {
        // The device's transaction text goes in as the AInsuranceXML argument of the local
        // settlement.
        vak01 = FContext.SettleLocal(FData, APath.PayKind, AOutcome.FAF01, AOutcome.Text);
    } catch (const std::exception& e) {
        // The money is taken and nothing is recorded: the cashier must settle it.
        FContext.WriteClinicLog(APath.LogLine + "0");
        FContext.WriteClinicLog(APath.NotSettled + "==" + e.what());
        FContext.WriteClinicLog(PaymentRecordLine(APath.PayKind, FData.FTotalMoney, AOutcome.FAF01,
                                                  FData.FPayOrderNo, FData, 0, false));
        ShowMessage(APath.NotSettled);
        return false;
    }
    FContext.WriteClinicLog(APath.LogLine + std::to_string(vak01));
    FContext.WriteClinicLog(PaymentRecordLine(APath.PayKind, FData.FTotalMoney, AOutcome.FAF01,
                                              FData.FPayOrderNo, FData, vak01 < 1 ? 0 : vak01, false));
    if (vak01 < 1) {
        ShowMessage(APath.NotSettled);
        return false;
    }
    // Receipt printing comes only after the settlement and its log lines are written.
    try {
        FContext.PrintSettlementReceipt(*this, FData, APath.PayKind, vak01);
    } catch (const std::exception& e) {
        // The settlement stands; the receipt can be printed again at the cashier.
        FContext.WriteClinicLog("诊间结算打印小票错误==" + std::string(e.what()));
    }
    ShowMessage(APath.Success);
    return true;
}
