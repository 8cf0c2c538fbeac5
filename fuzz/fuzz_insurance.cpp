// The insurance component's answer (XML): read into the insurance part and the self-paid
// remainder, it either gives amounts that add up to the total due or raises one of the
// plug-in's messages with all three fields 0; the cancellation request made from it
// carries the answer unchanged around the inserted refund element.
#include "ClinicRateVAK.h"
#include "FuzzHost.h"

#include <cmath>
#include <cstdlib>

namespace {

// Only the clinic log is reached while an answer is read.
class TFuzzContext : public TClinicRateContext {
public:
    void OpenSQLToTable(const std::string&, TkbmMemTable&, bool, bool) override { abort(); }
    std::string GetPayMethod(int32_t) override { abort(); }
    int32_t SettleLocal(TSettleWindowData&, int32_t, int32_t, const std::string&) override { abort(); }
    void PrintSettlementReceipt(QWidget&, const TSettleWindowData&, int32_t, int32_t) override { abort(); }
    void WriteClinicLog(const std::string&) override {}
    TDeviceOutcome TakePayment(QWidget&, int32_t, const std::string&, TSettleWindowData&) override { abort(); }
    int32_t CheckCardBalance(const TSettleWindowData&) override { abort(); }
    void EndWait() override { abort(); }
    int32_t InsuranceExecute(int32_t, int32_t, std::string&, std::string&) override { abort(); }
    std::string InsuranceBillModeParam() override { abort(); }
    bool SelfPaidPartEnabled() override { abort(); }
    int ChooseSelfPayMethod(const std::string&, int32_t&) override { abort(); }
    TLocalSettlementState LocalSettlementState(const TSettleWindowData&) override { abort(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConnectFuzzHost();
    const std::string answer(reinterpret_cast<const char*>(data), size);
    TFuzzContext context;
    TSettleWindowData window;
    window.FTotalMoney = 125.5;
    try {
        CalcSelfPaidPart(window, context, answer);
        if (!(window.FYbMoney >= 0) || window.FYbMoney > window.FTotalMoney + 0.00001) abort();
        if (std::fabs(window.FYbMoney + window.FSelfMoney - window.FTotalMoney) > 1e-9) abort();
        if (window.FSelfPayFlag != (window.FSelfMoney > 0.00001 ? 1 : 0)) abort();
    } catch (const Exception&) {
        if (window.FYbMoney != 0 || window.FSelfMoney != 0 || window.FSelfPayFlag != 0) abort();
    }

    const std::string ie = "<Ie RecordID=\"1\"/>";
    const std::string cancel = InsuranceCancelRequest(answer, ie);
    const size_t at = answer.find("<Root>");
    if (at == std::string::npos ? cancel != answer
                                : cancel != answer.substr(0, at + 6) + "<RefundInfo>" + ie + "</RefundInfo>" +
                                                answer.substr(at + 6))
        abort();
    return 0;
}
