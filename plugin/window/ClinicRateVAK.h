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
#include "SettleLocal.h" // pay kinds, the local settlement
#include "uCoreDlg.h"

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

class TFrmClinicRateVAK;

// One payment path as the frame needs it: its pay kind and its texts.
struct TPayPath {
    int32_t PayKind = 0;
    std::string ConfigMessage; // no payment method configured for the pay kind
    std::string LogLine;       // clinic log line, followed by the settlement id
    std::string NotSettled;    // paid, but the local settlement failed
    std::string Success;
    std::string Failure; // the device step did not succeed
};

// What a path's device step reports to the frame.
struct TDeviceOutcome {
    enum class TResult {
        Paid,          // the money was taken: settle
        Failed,        // show the path's failure message
        FailedSilently // the device could not be used and has said so itself (bank POS)
    };
    TResult Result = TResult::Failed;
    int32_t FAF01 = 0; // the POS transaction key for the settlement
    std::string Text;  // the device's transaction text
};

// The memo texts of the bank POS sale and the member-card consumption (full amount and
// self-paid remainder alike).
extern const char* const POSMemo;
extern const char* const MemberCardMemo;

// The paths' pay kinds, configuration messages, log lines and messages.
const TPayPath& MemberCardPath();
const TPayPath& InsurancePath();
const TPayPath& BankPOSPath();
const TPayPath& WeChatPath();
const TPayPath& AlipayPath();

// The insurance settlement request as the insurance component receives it: the request's
// `Ie` element on its own (the cancellation request carries it again) and the whole text.
struct TInsuranceRequest {
    std::string Ie;
    std::string Text;
};
// A value for the insurance request: `&`, `<` and `"` escaped, so that patient data can
// never change the elements and attributes the component receives.
std::string InsuranceXmlText(const std::string& AValue);
// The bill mode from the value of system parameter (100, 103010, 6): "0" for "1", else "1".
std::string InsuranceBillMode(const std::string& AParamValue);
// The settlement request from the fee records (the first row's patient, visit, department
// and doctor; one VAI01 element per row with its amount), built as plain text.
TInsuranceRequest InsuranceRequest(TkbmMemTable& AFees, const std::string& ABillMode,
                                   const std::string& AIAI03);
// The cancellation request: the answer with a RefundInfo element holding the request's Ie
// put right after the first "<Root>"; unchanged when the answer has none.
std::string InsuranceCancelRequest(const std::string& AAnswer, const std::string& ARequestIe);

// What the database holds for the window's fee records after a local settlement that did
// not report a settlement id: still pending, settled, partly settled, or unknown (the
// check itself failed).
enum class TLocalSettlementState { Pending, Settled, Partly, Unknown };

// The services the frame reaches in other units: the payment method lookup and the local
// settlement (settlement request), the receipts, the clinic log. An empty entry means the
// plug-in's own: the settlement unit over the data module for the payment method, the
// local settlement and the clinic log; no receipt is printed while no receipt service is
// installed. Tests put their own in.
struct TClinicPayServices {
    std::function<std::string(TFrmClinicRateVAK& AForm, int32_t APayKind)> GetPayMethod;
    std::function<int32_t(TFrmClinicRateVAK& AForm, int32_t APayKind, int32_t AFAF01,
                          const std::string& AInsuranceXML)>
        SettleLocal;
    std::function<void(TFrmClinicRateVAK& AForm, int32_t APayKind, int32_t AVAK01)> PrintSettlementReceipt;
    std::function<void(const std::string& AText)> WriteClinicLog;
    // The insurance path's database reads: system parameter (100, 103010, 6), whether
    // parameter 94 exists, and the fee records' state after a failed local settlement.
    std::function<std::string()> InsuranceBillModeParam;
    std::function<bool()> SelfPaidPartEnabled;
    std::function<TLocalSettlementState(TFrmClinicRateVAK& AForm)> LocalSettlementState;
};
extern TClinicPayServices ClinicPayServices;

class TFrmClinicRateVAK : public TDForm {
    Q_OBJECT
public:
    explicit TFrmClinicRateVAK(QWidget* AOwner = nullptr);
    ~TFrmClinicRateVAK() override;

    // Creates the window, shows it modally and frees it; the modal result (1 settled, 7 a
    // payment path failed, 2 closed).
    static int Execute(int32_t AACF01, int32_t ACommandNo, const std::string& ASVAI01);

    // "No" + visit id + local date and time "yyyymmddhhnnss".
    static std::string MakeBillNo(int32_t AVisitID);
    static std::string MakeBillNo(int32_t AVisitID, TDateTime ANow);
    // The value of the first line named AKey (any case) of a scan-pay reply; logged.
    static std::string ReadReplyValue(const WideString& AReply, const std::string& AKey);
    // An amount in yuan as a currency value (four decimals, nearest) and as the shortest
    // decimal text of it (device requests).
    static Currency MoneyToCurrency(double AMoney);
    static std::string MoneyText(double AMoney);

    void LoadInsurers();
    void LoadMedicalCategories(int32_t AInsurerID);

    // The frame of every payment path: acts only when the button is enabled and disables
    // it, checks that something is due and that a payment method is configured, runs the
    // device step, settles locally, prints, tells the user and sets the modal result (1
    // success, 7 otherwise). Errors of the checks are raised and leave the window open.
    void RunPaymentPath(QPushButton* AButton, const TPayPath& APath,
                        const std::function<TDeviceOutcome()>& ADeviceStep);
    void RunPaymentPath(QPushButton* AButton, const TPayPath& APath,
                        const std::function<bool()>& ADeviceStep);
    // After the money was taken: settles locally, logs the settlement id, prints the
    // receipts and tells the user; true when settled. An error of the settlement (money
    // taken, nothing recorded) ends as not settled, said in the message and the clinic
    // log; an error of the receipts never undoes a recorded settlement.
    bool SettlePaid(const TPayPath& APath, int32_t AFAF01, const std::string& AText);
    // The scan-pay request: window handle, bill number, pay flag, amount.
    std::string ScanPayRequest(double AAmount);
    // From an insurance answer: FYbMoney (every PayInfo/Ie's IAS45 and IAS46), FSelfMoney
    // (the rest of FTotalMoney) and FSelfPayFlag (1 when the rest is above 0.00001). An
    // answer that is not XML, or an amount that is not a decimal number, negative, or more
    // than the total altogether raises; the fields are then 0.
    void CalcSelfPaidPart(const std::string& AReturnXML);
    // Takes the self-paid remainder with pay kind 2 to 5 (bank POS, WeChat, Alipay, member
    // card); 1 when paid, else 0. Settles nothing. Writes FSelfPayFAF01 (0 first) and, for a
    // scan payment, FSelfPayOrderNo.
    int32_t PaySelfPaidPart(int32_t AKind, double AAmount);
    std::string InsuranceBillModeParam();
    bool SelfPaidPartEnabled();
    TLocalSettlementState LocalSettlementState();
    // One command of the insurance component for the window's insurer (FIAA01).
    int32_t InsuranceExecute(int32_t ACommand, std::string& AXML);
    // The card balance check for the member card path: the procedure's Value.
    int32_t CheckCardBalance(double AAmount);

    // Frame steps reached through ClinicPayServices.
    std::string GetPayMethod(int32_t APayKind);
    // AFAF01: the POS transaction key (bank card paths); AInsuranceXML: the insurance
    // component's answer (pay kind 1).
    int32_t SettleLocal(int32_t APayKind, int32_t AFAF01 = 0, const std::string& AInsuranceXML = {});
    // The window fields the local settlement reads.
    TSettleWindowData SettleData();
    void WriteClinicLog(const std::string& AText);
    void PrintSettlementReceipt(int32_t APayKind, int32_t AVAK01);
    void PrintFeeSummary(const std::string& ASVAI01);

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

    // Window state: set by Execute and the set-up, read by the payment paths.
    int32_t FACF01 = 0;
    int32_t FCommandNo = 0;
    std::string FSVAI01;
    double FTotalMoney = 0;
    int32_t FVAA01 = 0;
    int32_t FVAC01 = 0;
    std::string FVAA03;
    std::string FVAA05;
    int32_t FIAA01 = 0;
    int32_t FVBU01 = 0;
    std::string FPayMethodName;
    std::string FPayOrderNo;
    int32_t FSelfPayFlag = 0;
    double FYbMoney = 0;
    double FSelfMoney = 0;
    int32_t FSelfPayKind = 0;
    int32_t FSelfPayFAF01 = 0;
    std::string FSelfPayOrderNo;

public slots:
    void imgbox_iaaPropertiesEditValueChanged();
    // The payment paths (the insurance path has its own unit).
    void btn_VBUPayClick();
    void btn_posKardClick();
    void btn_WeChatClick();
    void btn_alipayClick();
    // The insurance card path (its own unit, ClinicRateVAKInsurance).
    void btn_ybkardClick();

protected:
    void FirstShow() override;

private:
    // The host's numbered SQL; an error text returned in its place is raised.
    std::string CheckedSQL(int32_t AID) const;
    void ApplyPaymentSet();
    QPushButton* PathButton(int32_t AFid) const;
    TReceiptContext ReceiptContext();
    void ScanPay(QPushButton* AButton, const TPayPath& APath, int32_t ANetPosKind,
                 const std::string& AOrderKey);
};
