#include "ClinicRateContext.h"

#include "UQVChargeAdapter.h"
#include "uCoreDlg.h"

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

void TQvClinicRateContext::PrintSettlementReceipt(QWidget&, int32_t, int32_t) {}

void TQvClinicRateContext::WriteClinicLog(const std::string& AText) {
    ::WriteClinicLog(FSettle, AText);
}

bool TQvClinicRateContext::TakePayment(QWidget&, int32_t, TSettleWindowData&) {
    throw Exception("该支付方式尚未接入，请到收费处结账。");
}
