// What the settlement window reaches outside itself, handed to TFrmClinicRateVAK::Execute
// for one showing of the window (as the settlement unit's operations take their
// TSettleContext).
//
// TQvClinicRateContext is the plug-in's own: statements through the data module, the
// payment method lookup, the local settlement and the clinic log through the settlement
// unit over TQvSettleContext. Tests derive from it and replace what they watch.
#pragma once

#include "SettleCoreDM.h"
#include "SettleLocal.h"
#include "kbmMemTable.h"

#include <cstdint>
#include <string>

class QWidget;

// What a path's device step reports to the window.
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

// What the database holds for the window's fee records after a local settlement that did
// not report a settlement id: still pending, settled, partly settled, or unknown (the check
// itself failed).
enum class TLocalSettlementState { Pending, Settled, Partly, Unknown };

class TClinicRateContext {
public:
    virtual ~TClinicRateContext() = default;

    // Opens a SELECT into a memory table (its fields are replaced by the statement's).
    // ALogged: through the data module's runner (script logged; rolled back on error only
    // with ARollbackOnError); otherwise opened directly. The window's own table loads run
    // without rollback, so a failing read leaves a transaction the host has open alone.
    virtual void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                                bool ARollbackOnError) = 0;

    // The name of the payment method configured for a pay kind; empty when none.
    virtual std::string GetPayMethod(int32_t APayKind) = 0;
    // The local settlement of the window's fees for a pay kind: the new settlement id VAK01
    // (1 or more), 0 when it failed (the reason already shown).
    virtual int32_t SettleLocal(TSettleWindowData& AData, int32_t APayKind, int32_t AFAF01,
                                const std::string& AInsuranceXML) = 0;
    // The settlement receipts of a settled payment; AWindow: the settlement window (its
    // report list "ReportList"), AData: its fee-record keys and patient.
    virtual void PrintSettlementReceipt(QWidget& AWindow, const TSettleWindowData& AData, int32_t APayKind,
                                        int32_t AVAK01) = 0;
    // One line of the daily clinic log.
    virtual void WriteClinicLog(const std::string& AText) = 0;

    // The device step of a payment path: takes the amount due (AData.FTotalMoney) on the
    // path's device and leaves what the settlement needs in AData (order numbers) and in
    // the outcome (POS transaction). AWindow is the settlement window (its handle goes to
    // the scan-pay client); APatientNo the patient number (the bank POS bill number). For
    // the member card (pay kind 5) it is the consumption on the member-card device.
    virtual TDeviceOutcome TakePayment(QWidget& AWindow, int32_t APayKind, const std::string& APatientNo,
                                       TSettleWindowData& AData) = 0;
    // The member card balance check of the database for the amount due: 0 the card can
    // pay, 3 the balance is too low, anything else a failure. Errors are raised.
    virtual int32_t CheckCardBalance(const TSettleWindowData& AData) = 0;
    // Closes the host's wait notice.
    virtual void EndWait() = 0;

    // --- The insurance card path
    // One command of the insurance component for the insurer (IAA01); AXML in and out.
    // AErrorText: the component's error text afterwards (result 3). Raises when the
    // component cannot be obtained or fails.
    virtual int32_t InsuranceExecute(int32_t ACommand, int32_t AInsurer, std::string& AXML,
                                     std::string& AErrorText) = 0;
    // The value of system parameter (100, 103010, 6) through the database.
    virtual std::string InsuranceBillModeParam() = 0;
    // Whether system parameter 94 exists: the self-paid remainder is paid separately.
    virtual bool SelfPaidPartEnabled() = 0;
    // The self-pay method chooser: its modal result and the chosen pay kind.
    virtual int ChooseSelfPayMethod(const std::string& AAmountText, int32_t& APayKind) = 0;
    // Which of the window's fee records (AData.FSVAI01) are still pending (host SQL 7521).
    virtual TLocalSettlementState LocalSettlementState(const TSettleWindowData& AData) = 0;
};

class TQvClinicRateContext : public TClinicRateContext {
public:
    void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                        bool ARollbackOnError) override;
    std::string GetPayMethod(int32_t APayKind) override;
    int32_t SettleLocal(TSettleWindowData& AData, int32_t APayKind, int32_t AFAF01,
                        const std::string& AInsuranceXML) override;
    // The receipts of the services unit (PrintSettlementReceipt of uCoreDlg).
    void PrintSettlementReceipt(QWidget& AWindow, const TSettleWindowData& AData, int32_t APayKind,
                                int32_t AVAK01) override;
    void WriteClinicLog(const std::string& AText) override;
    // WeChat and Alipay through the scan-pay clients, the bank POS terminal, the member-card
    // device. The insurance card is not connected yet: raises
    // "该支付方式尚未接入，请到收费处结账。" (the path stops before any money is taken).
    TDeviceOutcome TakePayment(QWidget& AWindow, int32_t APayKind, const std::string& APatientNo,
                               TSettleWindowData& AData) override;
    // QVRate_Card_Balance through the data module (script logged, rollback on error).
    int32_t CheckCardBalance(const TSettleWindowData& AData) override;
    void EndWait() override;
    // The insurance adapter (uQVSI_Adapter), the data module's parameters, the chooser
    // (RateVAK_YB).
    int32_t InsuranceExecute(int32_t ACommand, int32_t AInsurer, std::string& AXML,
                             std::string& AErrorText) override;
    std::string InsuranceBillModeParam() override;
    bool SelfPaidPartEnabled() override;
    int ChooseSelfPayMethod(const std::string& AAmountText, int32_t& APayKind) override;
    // Unknown is never returned: a failing check raises.
    TLocalSettlementState LocalSettlementState(const TSettleWindowData& AData) override;

protected:
    // The settlement unit's context the operations above hand on.
    TQvSettleContext FSettle;
};
