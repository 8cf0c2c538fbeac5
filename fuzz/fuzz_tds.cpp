// The TDS listener of the hospital stand-in: any bytes a client sends after logging in
// (or instead of logging in, when they start with a pre-login or login packet of their
// own) are served or refused, and the session ends without a crash. The session runs
// in-process on a byte buffer, on a seeded in-memory database shared by every input;
// each input's statements run inside a transaction that is rolled back afterwards.
#include "HospitalDb.h"
#include "TdsServer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The client's side: reads come from the input, writes are counted and dropped.
class TBufferStream : public TTdsStream {
public:
    explicit TBufferStream(std::vector<uint8_t> in) : FIn(std::move(in)) {}
    size_t Read(void* p, size_t n) override {
        const size_t k = std::min(n, FIn.size() - FAt);
        std::memcpy(p, FIn.data() + FAt, k);
        FAt += k;
        return k;
    }
    bool Write(const void* p, size_t n) override {
        (void)p;
        FWritten += n;
        return !FCut;
    }
    void Cut() override { FCut = true; }

private:
    std::vector<uint8_t> FIn;
    size_t FAt = 0;
    size_t FWritten = 0;
    bool FCut = false;
};

void Packet(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& payload) {
    const size_t len = payload.size() + 8;
    const uint8_t h[8] = {type, 1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0, 0, 1, 0};
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A pre-login without options and a login as "sa" / "qvhost".
std::vector<uint8_t> LoginPrefix() {
    std::vector<uint8_t> out;
    Packet(out, 0x12, {0xFF});
    std::vector<uint8_t> login(94, 0);
    auto put16 = [&](size_t at, size_t v) {
        login[at] = static_cast<uint8_t>(v);
        login[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto text = [&](size_t field, const std::string& s, bool password) {
        put16(field, login.size());
        put16(field + 2, s.size());
        for (const char c : s) {
            uint8_t b = static_cast<uint8_t>(c);
            if (password) b = static_cast<uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
            login.push_back(b);
            login.push_back(password ? 0xA5 : 0);
        }
    };
    put16(8, 4096); // packet size
    text(40, "sa", false);
    text(44, "qvhost", true);
    login[0] = static_cast<uint8_t>(login.size());
    login[1] = static_cast<uint8_t>(login.size() >> 8);
    Packet(out, 0x10, login);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ComPtr<THospitalConnection> connection = [] {
        ComPtr<THospitalConnection> c(new THospitalConnection);
        BSTR text = Utf8ToBstr("Data Source=:memory:;Seed=" QV_HOSPITAL_SEED ";Clock=2026-03-02 09:30:00");
        if (c->Open(text) != S_OK) abort();
        SysFreeString(text);
        return c;
    }();
    static const TTdsServerOptions options = [] {
        TTdsServerOptions o;
        o.Connection = [] { return ComPtr<_Connection>(connection.get()); };
        return o;
    }();
    static const std::vector<uint8_t> prefix = LoginPrefix();

    std::vector<uint8_t> in;
    // An input that starts with its own pre-login or login packet exercises the login.
    if (size == 0 || (data[0] != 0x12 && data[0] != 0x10)) in = prefix;
    in.insert(in.end(), data, data + size);
    int32_t level = 0;
    (void)connection->BeginTrans(&level);
    TBufferStream stream(std::move(in));
    ServeTdsSession(stream, options);
    while (connection->RollbackTrans() == S_OK) {
    }
    return 0;
}
