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
    // report list).
    virtual void PrintSettlementReceipt(QWidget& AWindow, int32_t APayKind, int32_t AVAK01) = 0;
    // One line of the daily clinic log.
    virtual void WriteClinicLog(const std::string& AText) = 0;

    // The device step of a payment path: takes the amount due (AData.FTotalMoney) on the
    // path's device and leaves what the settlement needs in AData (order numbers); true
    // when the money was taken. AWindow is the settlement window (its handle goes to the
    // scan-pay client).
    virtual bool TakePayment(QWidget& AWindow, int32_t APayKind, TSettleWindowData& AData) = 0;
};

class TQvClinicRateContext : public TClinicRateContext {
public:
    void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) override;
    std::string GetPayMethod(int32_t APayKind) override;
    int32_t SettleLocal(TSettleWindowData& AData, int32_t APayKind, int32_t AFAF01,
                        const std::string& AInsuranceXML) override;
    // No receipt is printed while the plug-in has no receipt service.
    void PrintSettlementReceipt(QWidget& AWindow, int32_t APayKind, int32_t AVAK01) override;
    void WriteClinicLog(const std::string& AText) override;
    // The payment devices are not connected yet: raises "该支付方式尚未接入，请到收费处结账。"
    // (the path stops before any money is taken, its button disabled).
    bool TakePayment(QWidget& AWindow, int32_t APayKind, TSettleWindowData& AData) override;

protected:
    // The settlement unit's context the operations above hand on.
    TQvSettleContext FSettle;
};
