// The clinic-room settlement window (unit ClinicRateVAK).
//
// The clinic payment command opens it modally once per call. On its first show it
// enables the payment buttons that the site's payment-set script switches on, loads the
// patient's pending fees with their total, and the insurers and medical categories. Each
// payment path then runs inside RunPaymentPath, the frame they share, and ends the window
// with 1 (paid and settled) or 7 (the path failed); closing the window gives 2.
#pragma once

#include "CForms.h"
#include "QvText.h"
#include "kbmMemTable.h"
#include "ClinicRateContext.h" // pay kinds, the local settlement
#include "uCoreDlg.h"

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

// One payment path as the frame needs it: its pay kind and its texts.
struct TPayPath {
    int32_t PayKind = 0;
    std::string ConfigMessage; // no payment method configured for the pay kind
    std::string LogLine;       // clinic log line, followed by the settlement id
    std::string NotSettled;    // paid, but the local settlement failed
    std::string Success;
    std::string Failure; // the device step did not succeed
};

// The clinic log line that records money taken (written once the path knows what became
// of it): "诊间支付收款记录==" and PayKind, Amount, FAF01 (the POS key), VAA01, VAA07, sVAI01,
// VAK01 (the settlement id the path got, 0 for none), Remainder (1: the self-paid part after
// insurance) and last OrderNo, each name=value, separated by ";". The reconciliation of a
// day matches these lines with the settlement rows in the database.
std::string PaymentRecordLine(int32_t APayKind, double AAmount, int32_t AFAF01, const std::string& AOrderNo,
                              const TSettleWindowData& AData, int32_t AVAK01, bool ARemainder);

// The configured paths' pay kinds, configuration messages and log lines.
const TPayPath& MemberCardPath();
const TPayPath& InsurancePath();
const TPayPath& BankPOSPath();
const TPayPath& WeChatPath();
const TPayPath& AlipayPath();

// --- The insurance card path's pieces (ClinicRateVAKInsurance.cpp)

// The insurance settlement request as the insurance component receives it: the request's
// `Ie` element on its own (the cancellation request carries it again) and the whole text.
struct TInsuranceRequest {
    std::string Ie;
    std::string Text;
};
// The bill mode from the value of system parameter (100, 103010, 6): "0" for "1", else "1".
std::string InsuranceBillMode(const std::string& AParamValue);
// The settlement request from the fee records (the first row's patient, visit, department
// and doctor; one VAI01 element per row with its amount), built as plain text.
TInsuranceRequest InsuranceRequest(TkbmMemTable& AFees, const std::string& ABillMode,
                                   const std::string& AIAI03);
// The cancellation request: the answer with a RefundInfo element holding the request's Ie
// put right after the first "<Root>"; unchanged when the answer has none.
std::string InsuranceCancelRequest(const std::string& AAnswer, const std::string& ARequestIe);
// From an insurance answer: AData's FYbMoney (every PayInfo/Ie's IAS45 and IAS46),
// FSelfMoney (the rest of FTotalMoney) and FSelfPayFlag (1 when the rest is above 0.00001),
// the remainder logged through AContext. An answer that is not XML, or an amount that is
// not a decimal number, negative, or more than the total altogether raises; the three
// fields are then 0.
void CalcSelfPaidPart(TSettleWindowData& AData, TClinicRateContext& AContext, const std::string& AReturnXML);

// The window keeps its controls and state to itself: the command shows it through
// Execute, a person (or the scripted user) presses its buttons and chooses in its
// drop-downs, and what it needs from outside comes from the context handed to Execute.
class TFrmClinicRateVAK : public TDForm {
    Q_OBJECT
public:
    explicit TFrmClinicRateVAK(TClinicRateContext& AContext, QWidget* AOwner = nullptr);
    ~TFrmClinicRateVAK() override;

    // Creates the window, shows it modally and frees it; the modal result (1 settled, 7 a
    // payment path failed, 2 closed). Without a context: the plug-in's own.
    static int Execute(int32_t AACF01, int32_t ACommandNo, const std::string& ASVAI01);
    static int Execute(TClinicRateContext& AContext, int32_t AACF01, int32_t ACommandNo,
                       const std::string& ASVAI01);

    // "No" + visit id + local date and time "yyyymmddhhnnss".
    static std::string MakeBillNo(int32_t AVisitID);
    static std::string MakeBillNo(int32_t AVisitID, TDateTime ANow);
    // The value of the first line named AKey (any case) of a scan-pay reply, up to its first
    // NUL character; logged.
    static std::string ReadReplyValue(const WideString& AReply, const std::string& AKey);
    // An amount in yuan as a currency value (four decimals, nearest) and as the shortest
    // decimal text of it (device requests).
    static Currency MoneyToCurrency(double AMoney);
    static std::string MoneyText(double AMoney);

protected:
    void FirstShow() override;

private slots:
    void imgbox_iaaPropertiesEditValueChanged();
    // The payment paths, one per button; each runs inside RunPaymentPath, the member card
    // path with its own checks around the device step.
    void btn_VBUPayClick();
    void btn_ybkardClick();
    void btn_posKardClick();
    void btn_WeChatClick();
    void btn_alipayClick();

private:
    void LoadInsurers();
    void LoadMedicalCategories(int32_t AInsurerID);
    // The host's numbered SQL; an error text returned in its place is raised.
    std::string CheckedSQL(int32_t AID) const;
    void ApplyPaymentSet();
    QPushButton* PathButton(int32_t AFid) const;
    // The context's statement runner, for the drop-down loader.
    TQvOpenSQLProc OpenProc();

    // The frame of every payment path: acts only when the button is enabled and disables
    // it, checks that something is due and that a payment method is configured, runs the
    // device step, settles locally, prints, tells the user and sets the modal result (1
    // success, 7 otherwise). Errors of the checks are raised and leave the window open.
    void RunPaymentPath(QPushButton* AButton, const TPayPath& APath,
                        const std::function<TDeviceOutcome()>& ADeviceStep);
    // The device step of a path through the context.
    TDeviceOutcome TakePayment(const TPayPath& APath);
    // After the money was taken: settles locally, logs the settlement id, prints the
    // receipts and tells the user; true when settled. An error of the settlement (money
    // taken, nothing recorded) ends as not settled, said in the message and the clinic
    // log; an error of the receipts never undoes a recorded settlement.
    bool SettlePaid(const TPayPath& APath, const TDeviceOutcome& AOutcome);
    // Takes the self-paid remainder with pay kind 2 to 5 (bank POS, WeChat, Alipay, member
    // card) through the context's device step; 1 when paid, else 0. Settles nothing.
    // Writes FSelfPayFAF01 (0 first) and, for a scan payment, FSelfPayOrderNo.
    int32_t PaySelfPaidPart(int32_t AKind, double AAmount);

    TClinicRateContext& FContext;

    // Controls (owned by the window; object names are the component names).
    QPushButton* btn_VBUPay;
    QPushButton* btn_ybkard;
    QPushButton* btn_posKard;
    QPushButton* btn_WeChat;
    QPushButton* btn_alipay;
    QLabel* cxLabel1;
    QComboBox* imgbox_iaa;
    QLabel* cxLabel2;
    QComboBox* imgbox_iai;
    QLabel* cxLabel3;
    QLabel* cxLabel4;
    QComboBox* ReportList;
    TkbmMemTable kbmVAI{"kbmVAI"};
    TkbmMemTable kbmIAA1{"kbmIAA1"};

    // Window state, set by Execute and the set-up and read by the payment paths. What the
    // local settlement reads lives in FData (its kbmVAI is this window's).
    TSettleWindowData FData;
    int32_t FCommandNo = 0; // the host's command number; fills the payment-set SQL
    std::string FVAA03;     // patient number (bill number of a bank POS transaction)
    int32_t FIAA01 = 0;     // the patient's insurer, 0 when none
};
