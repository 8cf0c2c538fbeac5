// The hospital stand-in's T-SQL front end: any batch text runs or fails with a provider
// error, on a seeded in-memory database. Each batch runs inside a transaction that is
// rolled back, so one input does not change what the next one sees (as far as a batch
// does not end that transaction itself).
#include "HospitalDb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ComPtr<THospitalConnection> connection = [] {
        ComPtr<THospitalConnection> c(new THospitalConnection);
        BSTR text = Utf8ToBstr("Data Source=:memory:;Seed=" QV_HOSPITAL_SEED ";Clock=2026-03-02 09:30:00");
        if (c->Open(text) != S_OK) abort();
        SysFreeString(text);
        return c;
    }();
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    BSTR text = Utf8ToBstr(sql);
    int32_t level = 0, affected = 0;
    (void)connection->BeginTrans(&level);
    _Recordset* records = nullptr;
    (void)connection->Execute(text, nullptr, 0, 0, 5, &affected, &records);
    if (records) records->Release();
    (void)connection->RollbackTrans();
    SysFreeString(text);
    return 0;
}
