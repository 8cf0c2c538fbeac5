// The TDS front door of the hospital database stand-in.
//
// One thread per client. A client's request (a message of one or more packets) is read
// whole, run on the client's own database connection, and answered with one message of
// tokens. Texts cross as UTF-16 (nvarchar); values as int, float, money, datetime.
#include "TdsServer.h"

#include "AdoInt.h"
#include "QvADO.h"
#include "QvDateTime.h"
#include "QvText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Packet types.
enum : uint8_t {
    // The first byte of each 8-byte packet header. ReadMessage accepts only the request types
    // listed here as the first packet of a message, and Send writes kReply unless told otherwise.
    kSqlBatch = 0x01,
    kRpc = 0x03,
    kReply = 0x04,
    kAttention = 0x06,
    kBulk = 0x07,
    kTransaction = 0x0E,
    kLogin7 = 0x10,
    kSspi = 0x11,
    kPrelogin = 0x12,
};

// Tokens.
enum : uint8_t {
    // Token bytes that open the items of a reply message; the server writes them and reads none of
    // them.
    kReturnStatus = 0x79,
    kColMetadata = 0x81,
    kError = 0xAA,
    kInfo = 0xAB,
    kReturnValue = 0xAC,
    kLoginAck = 0xAD,
    kRow = 0xD1,
    kEnvChange = 0xE3,
    kDone = 0xFD,
    kDoneProc = 0xFE,
    kDoneInProc = 0xFF,
};

// Status bits of a DONE, DONEPROC or DONEINPROC token: kDoneMore says more results follow in the
// same message, kDoneCount that the row count is valid, kDoneInXact that a transaction is open,
// kDoneError that the request failed.
enum : uint16_t { kDoneMore = 0x1, kDoneError = 0x2, kDoneInXact = 0x4, kDoneCount = 0x10, kDoneAttn = 0x20 };

// Data types on the wire.
enum : uint8_t {
    // Type bytes of a TYPE_INFO. ReadTypeInfo accepts any of them on a client parameter, while
    // replies are written only as tIntN, tFltN, tMoneyN, tDateTimN or tNVarChar by WriteTypeInfo.
    tNull = 0x1F,
    tInt1 = 0x30,
    tBit = 0x32,
    tInt2 = 0x34,
    tInt4 = 0x38,
    tDateTim4 = 0x3A,
    tFlt4 = 0x3B,
    tMoney = 0x3C,
    tDateTime = 0x3D,
    tFlt8 = 0x3E,
    tMoney4 = 0x7A,
    tInt8 = 0x7F,
    tGuid = 0x24,
    tIntN = 0x26,
    tDateN = 0x28,
    tTimeN = 0x29,
    tDateTime2N = 0x2A,
    tDateTimeOffsetN = 0x2B,
    tBitN = 0x68,
    tDecimalN = 0x6A,
    tNumericN = 0x6C,
    tFltN = 0x6D,
    tMoneyN = 0x6E,
    tDateTimN = 0x6F,
    tText = 0x23,
    tImage = 0x22,
    tNText = 0x63,
    tBigVarBin = 0xA5,
    tBigVarChr = 0xA7,
    tBigBinary = 0xAD,
    tBigChar = 0xAF,
    tNVarChar = 0xE7,
    tNChar = 0xEF,
};

// Chinese_PRC_CI_AS: the collation the server announces and gives its texts.
const uint8_t kCollation[5] = {0x04, 0x08, 0xD0, 0x00, 0x00};
// Login writes this in the LOGINACK byte by byte: the top byte first and the low byte last, with
// the two middle bytes sent as zero.
constexpr uint32_t kTds74 = 0x74000004;
// Bounds both a whole request in ReadMessage and a single PLP or text parameter in ReadPlp and
// ReadValue; each check comes before the bytes are appended.
constexpr size_t kMaxMessage = 256u << 20; // a request larger than this is refused
// Text columns and outputs longer than this many UTF-16 units go as nvarchar(max) instead.
// WriteTypeInfo states the short maximum in bytes, twice this.
constexpr size_t kShortText = 4000;        // characters of nvarchar(4000)

// A request the server answers with an error and goes on.
struct ERefused : std::runtime_error {
    // The error number put in the ERROR token: 50000 unless the thrower or a database error
    // (through CheckHr) gives another.
    int Number;
    explicit ERefused(const std::string& m, int number = 50000) : std::runtime_error(m), Number(number) {}
};
// The client broke the protocol or went away: its connection is dropped.
struct EDrop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Text

std::u16string ToU16(std::string_view s) {
    return WideString(s).u16();
}

std::string ToU8(std::u16string_view s) {
    return WideString(s).str();
}

// Folds ASCII A-Z only; other characters, non-ASCII letters included, are left as they are, so
// every name match built on this is case-insensitive for ASCII alone.
std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

// ---------------------------------------------------------------------------------------
// Values

// What a column or an output parameter is sent as.
enum class TKind { Int, BigInt, Float, Money, Date, Text };

struct TValue {
    OleVariant V;
    TKind Kind = TKind::Text; // as declared by the client (for outputs)
};

// Renders a value as the text sent for a Text column or output; types not listed, VT_NULL among
// them, give an empty string. Currency holds ten-thousandths, so cyVal -12345 gives a=12345,
// 12345/10000=1 and 12345%10000=2345, printed as "-1.2345".
std::string VariantText(const VARIANT& v) {
    switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_BOOL: return v.boolVal ? "1" : "0";
    case VT_R8: {
        char b[64];
        // %.15g keeps 15 significant digits, so 0.1 prints as "0.1" rather than its full binary
        // expansion.
        snprintf(b, sizeof b, "%.15g", v.dblVal);
        return b;
    }
    case VT_CY: {
        const int64_t a = v.cyVal < 0 ? -v.cyVal : v.cyVal;
        char b[64];
        snprintf(b, sizeof b, "%s%lld.%04lld", v.cyVal < 0 ? "-" : "", static_cast<long long>(a / 10000),
                 static_cast<long long>(a % 10000));
        return b;
    }
    case VT_DATE: return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.date);
    case VT_BSTR: return BstrToUtf8(v.bstrVal);
    default: return "";
    }
}

// ---------------------------------------------------------------------------------------
// Reading a request

class TReader {
public:
    // Reads little-endian values from a vector it only refers to, so the vector must outlive the
    // reader. Every read goes through Need first and throws ERefused on short data instead of
    // reading past the end.
    TReader(const std::vector<uint8_t>& b, size_t pos = 0) : FB(b), FPos(pos) {}
    size_t Left() const { return FB.size() - FPos; }
    size_t Pos() const { return FPos; }
    void Need(size_t n) const {
        if (Left() < n) throw ERefused("请求不完整：数据在预期之前结束。");
    }
    uint8_t U8() {
        Need(1);
        return FB[FPos++];
    }
    uint16_t U16() {
        Need(2);
        const uint16_t v = static_cast<uint16_t>(FB[FPos] | (FB[FPos + 1] << 8));
        FPos += 2;
        return v;
    }
    uint32_t U32() {
        // Two U16 reads, low half first; each half checks its own two bytes.
        const uint32_t lo = U16();
        return lo | (static_cast<uint32_t>(U16()) << 16);
    }
    uint64_t U64() {
        const uint64_t lo = U32();
        return lo | (static_cast<uint64_t>(U32()) << 32);
    }
    std::vector<uint8_t> Bytes(size_t n) {
        Need(n);
        std::vector<uint8_t> out(FB.begin() + static_cast<ptrdiff_t>(FPos), FB.begin() + static_cast<ptrdiff_t>(FPos + n));
        FPos += n;
        return out;
    }
    void Skip(size_t n) {
        Need(n);
        FPos += n;
    }
    std::u16string U16Chars(size_t chars) {
        // Each character is a low byte then a high byte; surrogate pairs pass through as two
        // units, unchecked.
        Need(chars * 2);
        std::u16string s(chars, u'\0');
        for (size_t i = 0; i < chars; ++i)
            s[i] = static_cast<char16_t>(FB[FPos + 2 * i] | (FB[FPos + 2 * i + 1] << 8));
        FPos += chars * 2;
        return s;
    }
    // B_VARCHAR has a one-byte character count and US_VARCHAR a two-byte one, each followed by
    // that many UTF-16 units.
    std::u16string BVarChar() { return U16Chars(U8()); }
    std::u16string UsVarChar() { return U16Chars(U16()); }

private:
    const std::vector<uint8_t>& FB;
    size_t FPos;
};

// The type of a parameter as the client described it.
struct TTypeInfo {
    uint8_t Type = 0;
    uint32_t MaxLen = 0;
    uint8_t Precision = 0, Scale = 0;
    bool Plp = false;
};

// Consumes the TYPE_INFO before an RPC parameter value, leaving the reader at the value. The cases
// group types by what follows the type byte: nothing, a one-byte length, a length with precision
// and scale, a scale only, a two-byte length with or without five collation bytes, or a four-byte
// length. An unknown type byte is refused.
TTypeInfo ReadTypeInfo(TReader& r) {
    TTypeInfo t;
    t.Type = r.U8();
    switch (t.Type) {
    case tNull: case tInt1: case tBit: case tInt2: case tInt4: case tDateTim4: case tFlt4: case tMoney:
    case tDateTime: case tFlt8: case tMoney4: case tInt8: case tDateN:
        break;
    case tGuid: case tIntN: case tBitN: case tFltN: case tMoneyN: case tDateTimN:
        t.MaxLen = r.U8();
        break;
    case tDecimalN: case tNumericN:
        t.MaxLen = r.U8();
        t.Precision = r.U8();
        t.Scale = r.U8();
        break;
    case tTimeN: case tDateTime2N: case tDateTimeOffsetN:
        t.Scale = r.U8();
        break;
    case tBigVarChr: case tBigChar: case tNVarChar: case tNChar:
        t.MaxLen = r.U16();
        // The collation is passed over; ReadValue decodes narrow text with AnsiToUtf8 whatever
        // collation was sent.
        r.Skip(5); // collation
        // A declared length of 0xFFFF marks a max type, whose value arrives as PLP chunks that
        // ReadPlp joins.
        t.Plp = t.MaxLen == 0xFFFF;
        break;
    case tBigVarBin: case tBigBinary:
        t.MaxLen = r.U16();
        t.Plp = t.MaxLen == 0xFFFF;
        break;
    case tText: case tNText:
        t.MaxLen = r.U32();
        r.Skip(5);
        break;
    case tImage:
        t.MaxLen = r.U32();
        break;
    default:
        throw ERefused("不支持的参数类型(0x" + IntToHex(t.Type, 2) + ")。");
    }
    return t;
}

// Chooses the kind an output is returned as from the type the client declared. Decimal and numeric
// map to Money, so a decimal output comes back as money; GUID, binary and text types fall to Text.
TKind KindOf(const TTypeInfo& t) {
    switch (t.Type) {
    case tInt1: case tBit: case tInt2: case tInt4: case tBitN: return TKind::Int;
    case tInt8: return TKind::BigInt;
    // intN with a declared width of 8 is bigint; widths 1, 2 and 4 go as a 4-byte int.
    case tIntN: return t.MaxLen == 8 ? TKind::BigInt : TKind::Int;
    case tFlt4: case tFlt8: case tFltN: return TKind::Float;
    case tMoney: case tMoney4: case tMoneyN: case tDecimalN: case tNumericN: return TKind::Money;
    case tDateTim4: case tDateTime: case tDateTimN: case tDateN: case tTimeN: case tDateTime2N:
    case tDateTimeOffsetN: return TKind::Date;
    default: return TKind::Text;
    }
}

// Joins up to 8 bytes, least significant first, and sign-extends from the last byte when fewer are
// given: {0xFE, 0xFF} gives 0xFFFE, the top bit of 0xFF is set, the upper 48 bits are filled, and
// the result is -2. Bytes past the eighth are ignored; an empty vector gives 0.
int64_t SignedLE(const std::vector<uint8_t>& b) {
    uint64_t v = 0;
    for (size_t i = 0; i < b.size() && i < 8; ++i)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    if (!b.empty() && b.size() < 8 && (b.back() & 0x80)) v |= ~uint64_t(0) << (8 * b.size());
    return static_cast<int64_t>(v);
}

// Days since 0001-01-01 and a time of day as the database layer's date-time.
double FromDays(int64_t days0001, double secondsOfDay) {
    // Day 693593 after 0001-01-01 becomes 0, the database layer's day zero (1899-12-30, as
    // ReadValue notes), and the seconds become a fraction of a day: 43200 seconds add 0.5.
    return static_cast<double>(days0001 - 693593) + secondsOfDay / 86400.0;
}

// A PLP value is an 8-byte total (all ones means NULL), then chunks each led by a 4-byte length,
// ended by a zero length. The result is built from the chunks alone, and its running size is
// checked against kMaxMessage before each chunk is read.
std::vector<uint8_t> ReadPlp(TReader& r, bool& isNull) {
    const uint64_t total = r.U64();
    isNull = total == ~uint64_t(0);
    std::vector<uint8_t> out;
    if (isNull) return out;
    while (true) {
        const uint32_t n = r.U32();
        if (n == 0) break;
        if (out.size() + n > kMaxMessage) throw ERefused("参数值太长。");
        const auto part = r.Bytes(n);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Two bytes per unit, low byte first; an odd last byte is dropped by the division.
std::u16string FromUcs2(const std::vector<uint8_t>& b) {
    std::u16string s(b.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// Reads one value of the type ReadTypeInfo returned, leaving the reader after it, and turns it
// into a variant. Text becomes a UTF-8 string, integers a 32- or 64-bit integer, floats a double,
// money and decimals of small scale a currency, and dates the database layer's date-time. Binary
// values are read in full, so the reader stays in step, and are then refused.
OleVariant ReadValue(TReader& r, const TTypeInfo& t) {
    // Types whose size follows from the type byte alone; -1 means a one-byte length precedes the
    // value.
    auto fixedLen = [&]() -> int {
        switch (t.Type) {
        case tNull: return 0;
        case tInt1: case tBit: return 1;
        case tInt2: return 2;
        case tInt4: case tDateTim4: case tFlt4: case tMoney4: return 4;
        case tDateTime: case tFlt8: case tMoney: case tInt8: return 8;
        default: return -1;
        }
    };
    int len = fixedLen();
    std::vector<uint8_t> b;
    bool isNull = false;
    bool isText = false, wide = false;
    switch (t.Type) {
    case tBigVarChr: case tBigChar: case tNVarChar: case tNChar: case tBigVarBin: case tBigBinary:
        isText = true;
        wide = t.Type == tNVarChar || t.Type == tNChar;
        if (t.Plp) {
            b = ReadPlp(r, isNull);
        } else {
            const uint16_t n = r.U16();
            isNull = n == 0xFFFF;
            if (!isNull) b = r.Bytes(n);
        }
        break;
    case tText: case tNText: case tImage: {
        isText = true;
        wide = t.Type == tNText;
        const uint32_t n = r.U32();
        isNull = n == 0xFFFFFFFFu;
        if (!isNull) {
            if (n > kMaxMessage) throw ERefused("参数值太长。");
            b = r.Bytes(n);
        }
        break;
    }
    default:
        if (len < 0) len = r.U8();
        // A length byte of zero is how the nullable types (intN, fltN, moneyN and the rest) send
        // NULL; tNull reaches NULL through its fixed length of zero.
        isNull = len == 0;
        b = r.Bytes(static_cast<size_t>(len));
    }
    if (isNull || t.Type == tNull) return OleVariant::Null();
    // The client writes the length of a value of these types: only the type's own sizes
    // are read as its value, anything else is refused before a byte past it is touched.
    auto sizeIs = [&](std::initializer_list<size_t> sizes) {
        if (std::find(sizes.begin(), sizes.end(), b.size()) == sizes.end())
            throw ERefused("参数值的长度(" + std::to_string(b.size()) + ")与类型(0x" + IntToHex(t.Type, 2) + ")不符。");
    };
    switch (t.Type) {
    case tIntN: sizeIs({1, 2, 4, 8}); break;
    case tBitN: sizeIs({1}); break;
    case tFltN: case tMoneyN: case tDateTimN: sizeIs({4, 8}); break;
    case tDateN: sizeIs({3}); break;
    case tGuid: sizeIs({16}); break;
    default: break;
    }
    if (isText) {
        if (t.Type == tBigVarBin || t.Type == tBigBinary || t.Type == tImage)
            throw ERefused("不支持二进制参数。");
        if (wide) return OleVariant(ToU8(FromUcs2(b)));
        return OleVariant(AnsiToUtf8(std::string(b.begin(), b.end())));
    }
    switch (t.Type) {
    // tinyint is unsigned, so b[0] is taken as 0 to 255 without sign extension; a one-byte intN
    // below is read the same way.
    case tInt1: return OleVariant(static_cast<int32_t>(b[0]));
    case tBit: case tBitN: return OleVariant(static_cast<int32_t>(b[0] != 0));
    case tInt2: case tInt4: return OleVariant(static_cast<int32_t>(SignedLE(b)));
    case tInt8: return OleVariant(SignedLE(b));
    case tIntN:
        if (b.size() == 1) return OleVariant(static_cast<int32_t>(b[0]));
        if (b.size() == 8) return OleVariant(SignedLE(b));
        return OleVariant(static_cast<int32_t>(SignedLE(b)));
    case tFlt4: case tFlt8: case tFltN:
        if (b.size() == 4) {
            float f;
            std::memcpy(&f, b.data(), 4);
            return OleVariant(static_cast<double>(f));
        } else {
            double d;
            std::memcpy(&d, b.data(), 8);
            return OleVariant(d);
        }
    case tMoney: case tMoney4: case tMoneyN:
        // smallmoney is one signed 4-byte count of ten-thousandths.
        if (b.size() == 4) return OleVariant::Currency(SignedLE(b));
        {
            // 8-byte money comes as the high 32 bits first, then the low 32. The low half is taken
            // unsigned so its top bit cannot borrow from the high half: hi 0 and low bytes {0x10,
            // 0x27, 0, 0} give 10000, that is 1.0000.
            const int64_t hi = SignedLE({b.begin(), b.begin() + 4});
            const uint64_t lo = static_cast<uint32_t>(SignedLE({b.begin() + 4, b.end()}));
            return OleVariant::Currency(static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo));
        }
    case tDecimalN: case tNumericN: {
        // Sign byte, then the magnitude (up to 16 bytes, little-endian).
        if (b.size() < 2 || b.size() > 17) throw ERefused("数值参数无效。");
        unsigned __int128 m = 0;
        for (size_t i = 1; i < b.size(); ++i)
            m |= static_cast<unsigned __int128>(b[i]) << (8 * (i - 1));
        // A sign byte of 0 means negative and 1 positive; the magnitude is little-endian after it.
        const bool neg = b[0] == 0;
        // With a scale of at most 4, the magnitude is raised to ten-thousandths and kept exact as
        // currency when it fits in int64: 12.5 sent as m=125 with scale 1 becomes 125*1000=125000,
        // read as 12.5000. A larger scale or magnitude falls back to a double.
        if (t.Scale <= 4) {
            unsigned __int128 v = m;
            for (int k = t.Scale; k < 4; ++k)
                v *= 10;
            if (v <= static_cast<unsigned __int128>(INT64_MAX))
                return OleVariant::Currency(neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
        }
        const double d = static_cast<double>(m) / std::pow(10.0, t.Scale);
        return OleVariant(neg ? -d : d);
    }
    case tDateTime: case tDateTimN: case tDateTim4:
        if (b.size() == 4) {
            // smalldatetime is an unsigned day count from 1900-01-01 and minutes since midnight.
            // Adding 2 maps day 0 to the database layer's date 2, and 720 minutes add 0.5.
            const int64_t days = static_cast<uint16_t>(b[0] | (b[1] << 8));
            const int64_t mins = static_cast<uint16_t>(b[2] | (b[3] << 8));
            return OleVariant::DateTime(static_cast<double>(days + 2) + mins / 1440.0);
        } else {
            // datetime is signed days from the same base and ticks of 1/300 second since midnight.
            // 300*86400 = 25920000 ticks make a day, so 12960000 ticks add 0.5.
            const int64_t days = SignedLE({b.begin(), b.begin() + 4});
            const uint64_t ticks = static_cast<uint32_t>(SignedLE({b.begin() + 4, b.end()}));
            return OleVariant::DateTime(static_cast<double>(days + 2) + static_cast<double>(ticks) / (300.0 * 86400.0));
        }
    // date is three bytes of days since 0001-01-01. A zero fourth byte is added so that SignedLE
    // does not sign-extend it.
    case tDateN: return OleVariant::DateTime(FromDays(SignedLE({b[0], b[1], b[2], 0}), 0));
    case tTimeN: case tDateTime2N: case tDateTimeOffsetN: {
        // time, datetime2 and datetimeoffset start with the time of day in units of 10^-scale
        // seconds, in 3, 4 or 5 bytes by scale; scale 7 gives 5 bytes of 100 ns units. For the two
        // date types, 3 bytes of days follow. The offset of datetimeoffset is not read.
        const size_t timeLen = t.Scale <= 2 ? 3 : t.Scale <= 4 ? 4 : 5;
        if (b.size() < timeLen) throw ERefused("时间参数不完整。");
        uint64_t units = 0;
        for (size_t i = 0; i < timeLen; ++i)
            units |= static_cast<uint64_t>(b[i]) << (8 * i);
        const double secs = static_cast<double>(units) / std::pow(10.0, t.Scale);
        int64_t days = 693593; // 1899-12-30: a time alone
        if (t.Type != tTimeN) {
            if (b.size() < timeLen + 3) throw ERefused("日期参数不完整。");
            days = static_cast<int64_t>(b[timeLen] | (b[timeLen + 1] << 8) | (b[timeLen + 2] << 16));
        }
        return OleVariant::DateTime(FromDays(days, secs));
    }
    default: throw ERefused("不支持的参数类型(0x" + IntToHex(t.Type, 2) + ")。");
    }
}

// ---------------------------------------------------------------------------------------
// Writing a reply

class TWriter {
public:
    // Collects one reply payload in B, integers little-endian unless written byte by byte; Send
    // later splits B into packets.
    std::vector<uint8_t> B;
    void U8(uint8_t v) { B.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        B.insert(B.end(), c, c + n);
    }
    void Chars(std::u16string_view s) {
        for (char16_t c : s)
            U16(c);
    }
    void BVarChar(std::u16string_view s) {
        // Longer text is cut to 255 characters, the most a one-byte count can state.
        const auto n = std::min<size_t>(s.size(), 255);
        U8(static_cast<uint8_t>(n));
        Chars(s.substr(0, n));
    }
    void UsVarChar(std::u16string_view s) {
        const auto n = std::min<size_t>(s.size(), 65535);
        U16(static_cast<uint16_t>(n));
        Chars(s.substr(0, n));
    }

    // The token length counts the type byte, the two one-byte counts and two bytes per character,
    // 3 + 2*(n+m): a new database "x" replacing "master" gives 3+2*7=17.
    void EnvChange(uint8_t type, std::u16string_view now, std::u16string_view old) {
        U8(kEnvChange);
        U16(static_cast<uint16_t>(3 + 2 * (now.size() + old.size())));
        U8(type);
        BVarChar(now);
        BVarChar(old);
    }
    // The same layout for raw byte values such as the collation and transaction descriptors; each
    // value has a one-byte count, so it must be shorter than 256 bytes.
    void EnvChangeBytes(uint8_t type, const std::vector<uint8_t>& now, const std::vector<uint8_t>& old) {
        U8(kEnvChange);
        U16(static_cast<uint16_t>(3 + now.size() + old.size()));
        U8(type);
        U8(static_cast<uint8_t>(now.size()));
        Raw(now.data(), now.size());
        U8(static_cast<uint8_t>(old.size()));
        Raw(old.data(), old.size());
    }
    // Writes an ERROR or INFO token: number, state, class, message, server name, procedure name
    // and a line number of 1. The message is cut to 32000 characters first so the two-byte token
    // length computed from it stays in range.
    void Message(uint8_t token, int32_t number, uint8_t state, uint8_t cls, const std::string& text,
                 std::u16string_view server, std::u16string_view proc = u"") {
        std::u16string msg = ToU16(text);
        if (msg.size() > 32000) msg.resize(32000);
        U8(token);
        U16(static_cast<uint16_t>(4 + 1 + 1 + 2 + 2 * msg.size() + 1 + 2 * server.size() + 1 + 2 * proc.size() + 4));
        U32(static_cast<uint32_t>(number));
        U8(state);
        U8(cls);
        UsVarChar(msg);
        BVarChar(server);
        BVarChar(proc);
        U32(1);
    }
    // DONE, DONEPROC and DONEINPROC share this layout: status, current command, then an 8-byte row
    // count.
    void Done(uint8_t token, uint16_t status, uint16_t cmd, uint64_t rows) {
        U8(token);
        U16(status);
        U16(cmd);
        U64(rows);
    }
};

const std::u16string kServerName = u"QVHOST";

// A column or output value's type on the wire.
void WriteTypeInfo(TWriter& w, TKind kind, bool maxText) {
    // Each non-text kind goes as a nullable variable-length type so that NULL can be a zero length
    // byte. Int is a 4-byte intN, and money and date use their 8-byte forms.
    switch (kind) {
    case TKind::Int: w.U8(tIntN), w.U8(4); break;
    case TKind::BigInt: w.U8(tIntN), w.U8(8); break;
    case TKind::Float: w.U8(tFltN), w.U8(8); break;
    case TKind::Money: w.U8(tMoneyN), w.U8(8); break;
    case TKind::Date: w.U8(tDateTimN), w.U8(8); break;
    case TKind::Text:
        w.U8(tNVarChar);
        // The nvarchar maximum is stated in bytes: 8000 for 4000 characters, or 0xFFFF for
        // nvarchar(max), whose values WriteValue sends as PLP.
        w.U16(maxText ? 0xFFFF : static_cast<uint16_t>(kShortText * 2));
        w.Raw(kCollation, 5);
        break;
    }
}

// Converts a value to a kind; false when it does not fit (then it goes as text).
bool Convert(const VARIANT& v, TKind kind, int64_t& i, double& d) {
    // Sets i and d and says whether the value survives the kind. A double or currency with a
    // fraction fails an integer kind (2.5 fails, 3.0 gives 3; cyVal 15000 fails, 30000 gives 3). A
    // date fits only Date, and Date takes only a date. Int also needs i within 32 bits.
    switch (v.vt) {
    case VT_I4: i = v.lVal; d = v.lVal; break;
    case VT_I8: i = v.llVal; d = static_cast<double>(v.llVal); break;
    case VT_BOOL: i = v.boolVal ? 1 : 0; d = static_cast<double>(i); break;
    case VT_R8: d = v.dblVal; i = std::llround(v.dblVal); if (kind == TKind::Int || kind == TKind::BigInt) { if (static_cast<double>(i) != d) return false; } break;
    case VT_CY: i = v.cyVal; d = static_cast<double>(v.cyVal) / 10000.0; if (kind == TKind::Int || kind == TKind::BigInt) { if (v.cyVal % 10000) return false; i = v.cyVal / 10000; } break;
    case VT_DATE: if (kind != TKind::Date) return false; d = v.date; break;
    default: return false;
    }
    if (kind == TKind::Date && v.vt != VT_DATE) return false;
    if (kind == TKind::Int && (i < INT32_MIN || i > INT32_MAX)) return false;
    return true;
}

// Writes a value in the form WriteTypeInfo announced, so both must get the same kind and maxText.
// NULL is a zero length byte for the fixed kinds, 0xFFFF for short text, and the all-ones PLP
// total for max text.
void WriteValue(TWriter& w, TKind kind, bool maxText, const VARIANT& v) {
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
        if (kind == TKind::Text) {
            if (maxText) w.U64(~uint64_t(0));
            else w.U16(0xFFFF);
        } else {
            w.U8(0);
        }
        return;
    }
    int64_t i = 0;
    double d = 0;
    if (kind != TKind::Text && !Convert(v, kind, i, d)) kind = TKind::Text; // never: columns are chosen to fit
    switch (kind) {
    case TKind::Int: w.U8(4), w.U32(static_cast<uint32_t>(i)); return;
    case TKind::BigInt: w.U8(8), w.U64(static_cast<uint64_t>(i)); return;
    case TKind::Float: w.U8(8), w.Raw(&d, 8); return;
    case TKind::Money: {
        // Money goes in ten-thousandths: a currency as it is, a double 1.23 as
        // llround(12300.0)=12300, an integer 5 as 50000. It is then split into the high 32 bits
        // first, the order ReadValue reads it in.
        const int64_t cy = v.vt == VT_CY ? v.cyVal : v.vt == VT_R8 ? std::llround(d * 10000.0) : i * 10000;
        w.U8(8);
        w.U32(static_cast<uint32_t>(static_cast<uint64_t>(cy) >> 32));
        w.U32(static_cast<uint32_t>(cy));
        return;
    }
    case TKind::Date: {
        // Whole days and a fraction turned into 1/300-second ticks, with day 2 sent as TDS day 0.
        // A fraction that rounds up to a full day, such as 0.9999999999, gives 25920000 ticks,
        // which is carried into the next day.
        const double days = std::floor(d);
        int64_t ticks = std::llround((d - days) * 86400.0 * 300.0);
        int64_t day = static_cast<int64_t>(days) - 2;
        if (ticks >= 86400 * 300) ticks -= 86400 * 300, ++day;
        w.U8(8);
        w.U32(static_cast<uint32_t>(day));
        w.U32(static_cast<uint32_t>(ticks));
        return;
    }
    case TKind::Text: {
        const std::u16string s = ToU16(VariantText(v));
        // nvarchar(max) goes as PLP: the total byte length, one chunk holding it all, and the zero
        // terminator. An empty string sends a total of 0 and the terminator, with no chunk.
        if (maxText) {
            w.U64(s.size() * 2);
            if (!s.empty()) {
                w.U32(static_cast<uint32_t>(s.size() * 2));
                w.Chars(s);
            }
            w.U32(0);
        } else {
            // Short text: a two-byte byte count, then the characters.
            w.U16(static_cast<uint16_t>(s.size() * 2));
            w.Chars(s);
        }
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------
// Statements

struct TParamDecl {
    std::u16string Name; // lower case, with "@"
    // Set by ParseDecl when a declaration ends in OUTPUT or OUT.
    bool Output = false;
};

// References to the declared parameters ("@P1") of a parameterised statement replaced
// by "?" in order, outside quotes and comments; `order` receives the lower-case names
// bound to the markers. Other variables (a DECLAREd @r) stay as they are.
std::u16string Positional(std::u16string_view s, const std::vector<TParamDecl>& decl,
                          std::vector<std::u16string>& order) {
    std::u16string out;
    size_t i = 0;
    const size_t n = s.size();
    // Characters that may continue a name. @ and # are included, so in "@@rowcount" the second @
    // does not start a variable, and any non-ASCII unit counts as a name character.
    auto ident = [](char16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
               c == '$' || c == '@' || c >= 0x80;
    };
    while (i < n) {
        const char16_t c = s[i];
        // A string, quoted identifier or bracketed name is copied whole, so an @ inside it is
        // never replaced. A doubled closing character ('' or ]]) is an escape and does not end it;
        // one left unclosed runs to the end of the text.
        if (c == '\'' || c == '"' || c == '[') {
            const char16_t close = c == '[' ? u']' : c;
            size_t j = i + 1;
            while (j < n) {
                if (s[j] == close) {
                    if (j + 1 < n && s[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, n);
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            size_t j = s.find(u'\n', i);
            if (j == std::u16string_view::npos) j = n;
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t j = s.find(u"*/", i + 2);
            j = j == std::u16string_view::npos ? n : j + 2;
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '@' && (i + 1 < n && s[i + 1] != '@') && (i == 0 || !ident(s[i - 1]))) {
            size_t j = i + 1;
            while (j < n && ident(s[j]))
                ++j;
            const std::u16string name = Lower(std::u16string(s.substr(i, j - i)));
            // The lowered name must equal a declared name exactly: with @p1 declared, "@P1"
            // becomes "?" but "@p10" is a different name and is copied as it is.
            if (std::any_of(decl.begin(), decl.end(), [&](const TParamDecl& d) { return d.Name == name; })) {
                order.push_back(name);
                out.push_back(u'?');
            } else {
                out.append(s.substr(i, j - i));
            }
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// "@P1 int,@P2 nvarchar(4000) OUTPUT" as names and directions.
std::vector<TParamDecl> ParseDecl(std::u16string_view s) {
    // Splits at commas outside parentheses, so "decimal(10,2)" stays in one item. Each name is the
    // item's first word, lowered: "@P1 int,@P2 decimal(10,2) OUTPUT" gives {@p1, input} and {@p2,
    // output}. An empty or blank item adds nothing.
    std::vector<TParamDecl> out;
    int depth = 0;
    size_t start = 0;
    auto item = [&](std::u16string_view t) {
        std::u16string low = Lower(std::u16string(t));
        size_t a = low.find_first_not_of(u" \t\r\n");
        if (a == std::u16string::npos) return;
        size_t b = low.find_first_of(u" \t\r\n", a);
        TParamDecl d;
        d.Name = low.substr(a, b == std::u16string::npos ? std::u16string::npos : b - a);
        size_t e = low.find_last_not_of(u" \t\r\n");
        // Only the item's last letters decide the direction, so "nvarchar(4000) OUTPUT" and "int
        // OUT" both give an output.
        d.Output = (e >= 5 && low.compare(e - 5, 6, u"output") == 0) || (e >= 2 && low.compare(e - 2, 3, u"out") == 0 && e - 2 > a);
        out.push_back(d);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')') --depth;
        else if (s[i] == ',' && depth == 0) {
            item(s.substr(start, i - start));
            start = i + 1;
        }
    }
    item(s.substr(start));
    return out;
}

struct TRpcParam {
    std::u16string Name;     // lower case, for matching
    std::u16string WireName; // as the client sent it
    // Status bit 0x01 of the parameter: such a parameter is bound as input-output, and its value
    // comes back in a RETURNVALUE token.
    bool ByRef = false;
    TTypeInfo Type;
    OleVariant Value;
};

// What sp_prepare or sp_prepexec keeps under a handle: the statement as sent, still with its @
// names, and its declarations; Positional runs on it again for each execute.
struct TPrepared {
    std::u16string Text;
    std::vector<TParamDecl> Decl;
};

class TSession {
public:
    // One client connection's state: the packet size agreed at login, the database connection
    // opened there, whether a transaction is open, and the statements this client has prepared.
    // Run reads messages until the client leaves or breaks the protocol, and both EDrop and any
    // other std::exception end the session quietly there.
    TSession(TTdsStream& stream, const TTdsServerOptions& o) : FStream(stream), FOpt(o) {}
    ~TSession() {
        // A connection the caller handed in stays the caller's, open.
        if (FConn && !FOpt.Connection) FConn->Close();
    }

    void Run() {
        try {
            Serve();
        } catch (const EDrop&) {
        } catch (const std::exception&) {
        }
    }

private:
    // ------------------------------------------------------------------ packets
    void ReadAll(void* p, size_t n) {
        auto* c = static_cast<uint8_t*>(p);
        while (n) {
            const size_t k = FStream.Read(c, n);
            if (k == 0) throw EDrop("连接已断开");
            c += k;
            n -= k;
        }
    }

    // One message: type and the payload of all its packets.
    uint8_t ReadMessage(std::vector<uint8_t>& out) {
        // Reads packets until one has the end-of-message bit (0x01 of the status byte) and joins
        // their payloads. Bytes 2 and 3 of the header give the packet length big-endian, header
        // included, so each payload is len-8. Each later packet must repeat the first one's type.
        // An unknown type, a bad length or a message over kMaxMessage drops the connection rather
        // than being answered.
        out.clear();
        uint8_t type = 0;
        bool first = true;
        while (true) {
            uint8_t h[8];
            ReadAll(h, 8);
            const size_t len = static_cast<size_t>((h[2] << 8) | h[3]);
            if (len < 8 || len > 32767 + 8) throw EDrop("包长度无效");
            if (first) {
                type = h[0];
                switch (type) {
                case kSqlBatch: case kRpc: case kAttention: case kBulk: case kTransaction: case kLogin7:
                case kSspi: case kPrelogin: break;
                default: throw EDrop("未知的包类型");
                }
            } else if (h[0] != type) {
                throw EDrop("包类型不一致");
            }
            first = false;
            const size_t at = out.size();
            // Checked before the resize, so the buffer never grows past the limit.
            if (at + len - 8 > kMaxMessage) throw EDrop("请求太大");
            out.resize(at + len - 8);
            ReadAll(out.data() + at, len - 8);
            if (h[1] & 0x01) return type;
        }
    }

    // Splits a payload into packets no larger than the agreed size, numbering them from 1 (the id
    // wraps after 255) and setting the end-of-message bit on the last only. The loop runs at least
    // once, so an empty payload still goes as one header-only packet.
    void Send(const std::vector<uint8_t>& payload, uint8_t type = kReply) {
        const size_t room = FPacketSize - 8;
        size_t at = 0;
        uint8_t id = 1;
        do {
            const size_t n = std::min(room, payload.size() - at);
            uint8_t h[8] = {type, static_cast<uint8_t>(at + n == payload.size() ? 1 : 0),
                            static_cast<uint8_t>((n + 8) >> 8), static_cast<uint8_t>(n + 8), 0, 0, id++, 0};
            std::vector<uint8_t> packet(h, h + 8);
            packet.insert(packet.end(), payload.begin() + static_cast<ptrdiff_t>(at),
                          payload.begin() + static_cast<ptrdiff_t>(at + n));
            if (!FStream.Write(packet.data(), packet.size())) throw EDrop("连接已断开");
            at += n;
        } while (at < payload.size());
    }

    // ------------------------------------------------------------------ login
    void Serve() {
        // The order is fixed: an optional PRELOGIN, then LOGIN7, then requests. Each request gets
        // one reply message. An ERefused from a handler adds an ERROR and a DONE with the error
        // bit after whatever the handler had already written into w, and the connection carries
        // on.
        std::vector<uint8_t> msg;
        uint8_t type = ReadMessage(msg);
        if (type == kPrelogin) {
            Prelogin(msg);
            type = ReadMessage(msg);
        }
        if (type != kLogin7) throw EDrop("没有登录");
        if (!Login(msg)) return;
        while (true) {
            type = ReadMessage(msg);
            TWriter w;
            try {
                switch (type) {
                case kSqlBatch: Batch(msg, w); break;
                case kRpc: Rpc(msg, w); break;
                case kTransaction: Transaction(msg, w); break;
                // Requests are handled one at a time on this thread, so an attention finds nothing
                // running and is only acknowledged with the attention bit.
                case kAttention: w.Done(kDone, kDoneAttn, 0, 0); break;
                default: throw ERefused("服务器不支持这种请求(包类型0x" + IntToHex(type, 2) + ")。");
                }
            } catch (const ERefused& e) {
                w.Message(kError, e.Number, 1, 16, e.what(), kServerName);
                w.Done(kDone, kDoneError, 0, 0);
            }
            Send(w.B);
        }
    }

    void Prelogin(const std::vector<uint8_t>& msg) {
        // The client's options are read only to check they are well formed.
        for (size_t i = 0; i < msg.size() && msg[i] != 0xFF; i += 5)
            if (i + 5 > msg.size()) throw EDrop("预登录无效");
        struct TOpt {
            uint8_t Token;
            std::vector<uint8_t> Data;
        };
        const TOpt opts[] = {
            {0, {16, 0, 0x07, 0xD0, 0, 0}}, // version 16.0.2000
            {1, {0x02}},                    // encryption not supported
            {2, {0}},                       // instance: ours
            {3, {}},                        // thread id
            {4, {0}},                       // no MARS
        };
        TWriter w;
        // Option data starts after all headers and the terminator: 5*5+1 = 26. The version data
        // sits at 26 to 31, encryption at 32, instance at 33, and the empty thread id and MARS at
        // 34. Offsets and lengths are big-endian.
        size_t offset = std::size(opts) * 5 + 1;
        for (const TOpt& o : opts) {
            w.U8(o.Token);
            w.U8(static_cast<uint8_t>(offset >> 8)), w.U8(static_cast<uint8_t>(offset));
            w.U8(static_cast<uint8_t>(o.Data.size() >> 8)), w.U8(static_cast<uint8_t>(o.Data.size()));
            offset += o.Data.size();
        }
        w.U8(0xFF);
        for (const TOpt& o : opts)
            w.Raw(o.Data.data(), o.Data.size());
        Send(w.B);
    }

    bool Login(const std::vector<uint8_t>& msg) {
        // Reads the fixed LOGIN7 part (at least 94 bytes) and three of its offset/length pairs:
        // user at 40, password at 44, database at 68. The credentials are compared with the
        // options; on success the session's connection is opened and the reply sends environment
        // changes, info messages, LOGINACK and DONE. A false return ends the session after its
        // error has been sent.
        if (msg.size() < 94) throw EDrop("登录包无效");
        TReader r(msg);
        r.Skip(4);
        r.Skip(4); // the client's protocol version: the reply speaks 7.4
        const uint32_t packetSize = r.U32();
        auto field = [&](size_t at) {
            TReader f(msg, at);
            const uint16_t off = f.U16(), len = f.U16();
            // Offsets count from the start of the LOGIN7 data and lengths are in characters, hence
            // the 2u*len when checking that the field lies inside the message.
            if (static_cast<size_t>(off) + 2u * len > msg.size()) throw EDrop("登录包无效");
            TReader v(msg, off);
            return v.U16Chars(len);
        };
        const std::u16string user = field(40);
        std::u16string password = field(44);
        for (char16_t& c : password) {
            uint8_t lo = static_cast<uint8_t>(c), hi = static_cast<uint8_t>(c >> 8);
            // Each byte was nibble-swapped, then XORed with 0xA5.
            auto plain = [](uint8_t b) {
                b = static_cast<uint8_t>(b ^ 0xA5);
                return static_cast<uint8_t>((b << 4) | (b >> 4));
            };
            // Undoing it means XOR first and then a nibble swap: 0xB3 ^ 0xA5 = 0x16, swapped to
            // 0x61.
            c = static_cast<char16_t>(plain(lo) | (plain(hi) << 8));
        }
        const std::u16string database = field(68);
        // A packet size of 0 means 4096. Any size is clamped to 512..32767, within what
        // ReadMessage accepts as a packet length, and Send uses it from the LOGINACK reply on.
        FPacketSize = std::clamp<uint32_t>(packetSize ? packetSize : 4096, 512, 32767);
        TWriter w;
        // A failed login gets error 18456 and ends the session before any database connection is
        // opened.
        if (ToU8(user) != FOpt.User || ToU8(password) != FOpt.Password) {
            w.Message(kError, 18456, 1, 14, "用户 '" + ToU8(user) + "' 登录失败。", kServerName);
            w.Done(kDone, kDoneError, 0, 0);
            Send(w.B);
            return false;
        }
        try {
            // A connection from the options' factory stays open when the session ends (see the
            // destructor); one made here from the connection string is closed by it.
            if (FOpt.Connection) {
                FConn = FOpt.Connection();
                if (!FConn) throw std::runtime_error("没有数据库连接。");
            } else {
                FConn = CreateConnectionObject(FOpt.ConnectionString);
                CheckHr(FConn->Open(nullptr), "");
            }
        } catch (const std::exception& e) {
            w.Message(kError, 4060, 1, 11, std::string("无法打开数据库：") + e.what(), kServerName);
            w.Done(kDone, kDoneError, 0, 0);
            Send(w.B);
            return false;
        }
        // The requested database is only announced to the client, not switched to; an empty
        // request announces FOpt.Database.
        const std::u16string db = database.empty() ? ToU16(FOpt.Database) : database;
        w.EnvChange(1, db, u"master");
        w.Message(kInfo, 5701, 2, 0, "已将数据库上下文更改为 '" + ToU8(db) + "'。", kServerName);
        w.EnvChangeBytes(7, std::vector<uint8_t>(kCollation, kCollation + 5), {});
        w.EnvChange(2, u"简体中文", u"");
        w.Message(kInfo, 5703, 1, 0, "已将语言设置更改为 简体中文。", kServerName);
        const std::u16string prog = u"QvHospital";
        w.U8(kLoginAck);
        w.U16(static_cast<uint16_t>(1 + 4 + 1 + 2 * prog.size() + 4));
        w.U8(1);
        // These version bytes go most significant first, unlike the little-endian fields around
        // them.
        w.U8(kTds74 >> 24), w.U8(0), w.U8(0), w.U8(kTds74 & 0xFF);
        w.BVarChar(prog);
        w.U8(16), w.U8(0), w.U8(0x07), w.U8(0xD0);
        // The packet size is announced as both the new and the old value.
        w.EnvChange(4, ToU16(std::to_string(FPacketSize)), ToU16(std::to_string(FPacketSize)));
        w.Done(kDone, 0, 0, 0);
        Send(w.B);
        return true;
    }

    // ------------------------------------------------------------------ requests
    void CheckHr(HRESULT hr, const std::string& what) {
        // Turns a failed HRESULT into ERefused. The text comes from the connection's first ADO
        // error when there is one, else from `what`, else a general message; the number is that
        // error's native number when it is positive, else 50000.
        if (hr >= 0) return;
        int32_t count = 0;
        std::string text;
        int32_t native = 0;
        if (FConn && FConn->GetErrorCount(&count) >= 0 && count > 0) {
            ComPtr<ADOError> e;
            if (FConn->GetError(0, e.out()) >= 0 && e) {
                WideString d;
                e->GetDescription(d.out());
                text = d.str();
                e->GetNativeError(&native);
            }
        }
        if (text.empty()) text = what.empty() ? "数据库操作失败。" : what;
        throw ERefused(text, native > 0 ? native : 50000);
    }

    // Skips the ALL_HEADERS of a request; the transaction descriptor in it is not needed
    // (a client has one transaction at a time).
    static void SkipHeaders(TReader& r) {
        // ALL_HEADERS starts with its own total length, the four length bytes included, hence the
        // skip of total-4.
        const uint32_t total = r.U32();
        if (total < 4) throw ERefused("请求头无效。");
        r.Skip(total - 4);
    }

    // Every DONE written while a transaction is open carries kDoneInXact.
    uint16_t DoneStatus() const { return FInTran ? kDoneInXact : 0; }

    // Runs a statement with "?" markers; writes its result set and returns its row count.
    int32_t Execute(const std::u16string& text, std::vector<TAdoParameter>& params, TWriter& w, uint8_t doneToken) {
        // A query returns a recordset, which WriteResult sends. Otherwise only the affected count
        // returns, and the DONE sets the count bit only when that count is known (not -1). A
        // DONEINPROC also carries kDoneMore, since more tokens follow it in the same message.
        ComPtr<_Recordset> rs;
        int32_t affected = -1;
        const WideString t(ToU8(text));
        const HRESULT hr = FConn->Execute(t.c_bstr(), params.data(), static_cast<int32_t>(params.size()), 0, -1,
                                          &affected, rs.out());
        CheckHr(hr, "");
        if (rs) {
            WriteResult(rs.get(), w, doneToken);
        } else {
            w.Done(doneToken, static_cast<uint16_t>(DoneStatus() | (affected >= 0 ? kDoneCount : 0) | (doneToken == kDone ? 0 : kDoneMore)),
                   0xC3, affected >= 0 ? static_cast<uint64_t>(affected) : 0);
        }
        return affected;
    }

    // Reads every row into memory before writing anything, because COLMETADATA comes first and the
    // column types depend on all the values. The declared ADO type gives a first guess that the
    // values then override.
    void WriteResult(_Recordset* rs, TWriter& w, uint8_t doneToken) {
        int32_t fields = 0;
        rs->GetFieldCount(&fields);
        struct TCol {
            std::u16string Name;
            int32_t Declared = 0;
            TKind Kind = TKind::Text;
            bool Max = false;
        };
        std::vector<TCol> cols(static_cast<size_t>(fields));
        for (int32_t c = 0; c < fields; ++c) {
            WideString name;
            int32_t type = 0, size = 0, attrs = 0;
            rs->GetFieldInfo(c, name.out(), &type, &size, &attrs);
            cols[static_cast<size_t>(c)].Name = ToU16(name.str());
            cols[static_cast<size_t>(c)].Declared = type;
        }
        // The rows, read once; a column's wire type is the narrowest that holds all of its
        // values (a text column when they disagree).
        std::vector<std::vector<OleVariant>> rows;
        rs->MoveFirst();
        WordBool eof = 0;
        while (rs->GetEOF(&eof) >= 0 && !eof) {
            std::vector<OleVariant> row(static_cast<size_t>(fields));
            for (int32_t c = 0; c < fields; ++c)
                rs->GetValue(c, &row[static_cast<size_t>(c)].get());
            rows.push_back(std::move(row));
            if (rs->MoveNext() < 0) break;
        }
        for (size_t c = 0; c < cols.size(); ++c) {
            TCol& col = cols[c];
            switch (col.Declared) {
            // The ADO type alone decides only for a column with no non-null value; otherwise the
            // checks below decide. A column declared integer that holds 1 and 2.5 goes as Float,
            // one declared currency that holds 3 and 4 stays Money, and values 1 and "a" make it
            // text.
            case adInteger: case adSmallInt: case adTinyInt: case adBoolean: col.Kind = TKind::Int; break;
            case adBigInt: col.Kind = TKind::BigInt; break;
            case adSingle: case adDouble: col.Kind = TKind::Float; break;
            case adCurrency: case adNumeric: case adDecimal: col.Kind = TKind::Money; break;
            case adDate: case adDBDate: case adDBTimeStamp: case adDBTime: col.Kind = TKind::Date; break;
            default: col.Kind = TKind::Text;
            }
            // Flags gathered over the column's non-null values only; NULLs fit any kind.
            bool any = false, allInt = true, allNum = true, anyCy = false, anyReal = false, allDate = true;
            for (const auto& row : rows) {
                const VARIANT& v = row[c].get();
                if (v.vt == VT_NULL || v.vt == VT_EMPTY) continue;
                any = true;
                const bool isInt = v.vt == VT_I4 || v.vt == VT_I8 || v.vt == VT_BOOL;
                allInt = allInt && isInt;
                allNum = allNum && (isInt || v.vt == VT_R8 || v.vt == VT_CY);
                anyCy = anyCy || v.vt == VT_CY;
                anyReal = anyReal || v.vt == VT_R8;
                allDate = allDate && v.vt == VT_DATE;
            }
            if (any) {
                if (allInt && col.Kind != TKind::Money && col.Kind != TKind::Float) {
                    // Int unless some 64-bit value lies outside 32 bits: 5 and 3000000000 make the
                    // column BigInt.
                    bool big = false;
                    for (const auto& row : rows) {
                        const VARIANT& v = row[c].get();
                        if (v.vt == VT_I8 && (v.llVal < INT32_MIN || v.llVal > INT32_MAX)) big = true;
                    }
                    col.Kind = big ? TKind::BigInt : TKind::Int;
                } else if (allNum && (col.Kind == TKind::Money || (anyCy && !anyReal))) {
                    col.Kind = TKind::Money;
                } else if (allNum) {
                    col.Kind = TKind::Float;
                } else if (allDate) {
                    col.Kind = TKind::Date;
                } else {
                    col.Kind = TKind::Text;
                }
            }
            // A text column becomes nvarchar(max) when any value is longer than kShortText UTF-16
            // units, measured on the same text that WriteValue will send.
            if (col.Kind == TKind::Text)
                for (const auto& row : rows)
                    if (ToU16(VariantText(row[c].get())).size() > kShortText) col.Max = true;
        }
        w.U8(kColMetadata);
        w.U16(static_cast<uint16_t>(fields));
        for (const TCol& col : cols) {
            // UserType 0 for every column.
            w.U32(0);
            w.U16(0x0009); // nullable, updatability unknown
            WriteTypeInfo(w, col.Kind, col.Max);
            w.BVarChar(col.Name);
        }
        int sent = 0;
        for (const auto& row : rows) {
            // When CutAfterRows is 0 or more, only that many rows go out. The metadata and those
            // rows are sent with their last packet marked as the end of the message, and then the
            // stream is cut.
            if (FOpt.CutAfterRows >= 0 && sent == FOpt.CutAfterRows) {
                // A connection lost in the middle of a result set: what was written goes,
                // then the connection ends.
                Send(w.B);
                FStream.Cut();
                throw EDrop("连接已按要求切断");
            }
            w.U8(kRow);
            for (size_t c = 0; c < cols.size(); ++c)
                WriteValue(w, cols[c].Kind, cols[c].Max, row[c].get());
            ++sent;
        }
        // The count is the number of rows read; kDoneCount is set even for an empty result, which
        // reports 0.
        w.Done(doneToken, static_cast<uint16_t>(DoneStatus() | kDoneCount | (doneToken == kDone ? 0 : kDoneMore)), 0xC1,
               rows.size());
    }

    // A batch made only of SET options (the drivers send some on their own) is accepted
    // without running anything.
    static bool OnlySetOptions(const std::u16string& text) {
        // Each statement, after leading blanks and semicolons, must start with "set "; it runs to
        // the next newline or semicolon. "SET NOCOUNT ON; SET ANSI_NULLS ON" passes, while an
        // empty or blank batch gives false and is run as it is.
        const std::u16string low = Lower(text);
        size_t i = 0;
        bool any = false;
        while (i < low.size()) {
            const size_t a = low.find_first_not_of(u" \t\r\n;", i);
            if (a == std::u16string::npos) break;
            if (low.compare(a, 4, u"set ") != 0) return false;
            any = true;
            const size_t e = low.find_first_of(u"\n;", a);
            i = e == std::u16string::npos ? low.size() : e + 1;
        }
        return any;
    }

    void Batch(const std::vector<uint8_t>& msg, TWriter& w) {
        TReader r(msg);
        SkipHeaders(r);
        // The statement fills the rest of the message as UTF-16, so an odd byte count cannot be
        // text.
        if (r.Left() % 2) throw ERefused("批处理文本无效。");
        const std::u16string text = r.U16Chars(r.Left() / 2);
        if (OnlySetOptions(text)) {
            w.Done(kDone, DoneStatus(), 0, 0);
            return;
        }
        std::vector<TAdoParameter> none;
        Execute(text, none, w, kDone);
    }

    void Transaction(const std::vector<uint8_t>& msg, TWriter& w) {
        // The request code follows the headers. Begin (5) starts a transaction and reports a fixed
        // 8-byte descriptor in ENVCHANGE 8. Commit (7) and rollback (8) skip the transaction name,
        // end the transaction only when one is open (ENVCHANGE 9 or 10 with the old descriptor),
        // and then begin a new one when asked. A commit with no open transaction still gets a
        // plain DONE.
        TReader r(msg);
        SkipHeaders(r);
        const uint16_t request = r.U16();
        const std::vector<uint8_t> descriptor = {1, 0, 0, 0, 0, 0, 0, 0};
        auto begin = [&] {
            int32_t level = 0;
            CheckHr(FConn->BeginTrans(&level), "");
            FInTran = true;
            w.EnvChangeBytes(8, descriptor, {});
        };
        switch (request) {
        case 5: // begin
            begin();
            break;
        case 7: // commit
        case 8: { // rollback
            r.BVarChar();
            // The begin-again flag may be absent; Left() is checked first so that a short request
            // is not refused.
            const bool andBegin = r.Left() > 0 && r.U8() != 0;
            if (FInTran) {
                CheckHr(request == 7 ? FConn->CommitTrans() : FConn->RollbackTrans(), "");
                FInTran = false;
                w.EnvChangeBytes(request == 7 ? 9 : 10, {}, descriptor);
            }
            if (andBegin) begin();
            break;
        }
        default: throw ERefused("服务器不支持这种事务请求(" + std::to_string(request) + ")。");
        }
        w.Done(kDone, DoneStatus(), 0, 0);
    }

    // ------------------------------------------------------------------ remote calls
    void Rpc(const std::vector<uint8_t>& msg, TWriter& w) {
        // After the headers come the procedure, as a name or (after 0xFFFF) a numeric id, the
        // option flags, and then parameters until the message ends. Each parameter is a name, a
        // status byte, a TYPE_INFO and a value, read in that order so the reader stays aligned.
        TReader r(msg);
        SkipHeaders(r);
        const uint16_t nameLen = r.U16();
        int procId = 0;
        std::u16string name;
        if (nameLen == 0xFFFF) procId = r.U16();
        else name = r.U16Chars(nameLen);
        r.U16(); // option flags
        std::vector<TRpcParam> params;
        while (r.Left()) {
            TRpcParam p;
            p.WireName = r.BVarChar();
            p.Name = Lower(p.WireName);
            const uint8_t status = r.U8();
            p.ByRef = status & 0x01;
            p.Type = ReadTypeInfo(r);
            p.Value = ReadValue(r, p.Type);
            params.push_back(std::move(p));
            // A next byte of 0xFF or 0x80 separates another call in the same message; only one
            // call per message is handled, so such a message is refused.
            if (r.Left() && (r.Pos() < msg.size()) && (msg[r.Pos()] == 0xFF || msg[r.Pos()] == 0x80))
                throw ERefused("服务器不支持一次发送多个远程过程调用。");
        }
        if (name.empty()) {
            // Procedure ids a client may send instead of a name; any other id is refused.
            static const std::map<int, std::u16string> ids = {{10, u"sp_executesql"}, {11, u"sp_prepare"},
                                                               {12, u"sp_execute"},    {13, u"sp_prepexec"},
                                                               {15, u"sp_unprepare"}};
            auto it = ids.find(procId);
            if (it == ids.end()) throw ERefused("服务器不支持这个系统过程(编号" + std::to_string(procId) + ")。");
            name = it->second;
        }
        // Matched case-insensitively for ASCII; any other name is run as a procedure of the
        // database. Errors from here end with the procedure name and a DONEPROC, so the client
        // sees the call close, where Serve's handler would end with a plain DONE.
        const std::u16string low = Lower(name);
        try {
            if (low == u"sp_executesql") ExecuteSql(params, w);
            else if (low == u"sp_prepexec" || low == u"sp_prepare") Prepare(params, low == u"sp_prepexec", w);
            else if (low == u"sp_execute") ExecutePrepared(params, w);
            else if (low == u"sp_unprepare") Unprepare(params, w);
            else CallProcedure(name, params, w);
        } catch (const ERefused& e) {
            w.Message(kError, e.Number, 1, 16, e.what(), kServerName, name);
            w.Done(kDoneProc, static_cast<uint16_t>(DoneStatus() | kDoneError), 0, 0);
        }
    }

    // Binds the values for "?" markers and runs; writes outputs afterwards.
    void RunWithParams(const std::u16string& text, const std::vector<std::u16string>& order,
                       std::vector<TRpcParam>& values, size_t firstValue, const std::vector<TParamDecl>& decl,
                       TWriter& w) {
        // Binds one variant parameter per "?" in the order the markers appear. The call's values
        // start at firstValue. Each marker takes the value with its name, or else the unnamed
        // value at its declaration's position: with declarations {@p1, @p2}, firstValue 2 and
        // unnamed values, @p2 takes values[2+2-1] = values[3].
        std::vector<TAdoParameter> bound(order.size());
        std::vector<WideString> names(order.size());
        std::vector<TRpcParam*> source(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            TRpcParam* p = nullptr;
            size_t declIndex = 0;
            // declIndex is 1-based so that 0 can mean not declared; a name declared twice takes
            // its last position.
            for (size_t d = 0; d < decl.size(); ++d)
                if (decl[d].Name == order[k]) declIndex = d + 1;
            // Values come by name, or by position of their declaration.
            for (size_t v = firstValue; v < values.size(); ++v)
                if (!values[v].Name.empty() && values[v].Name == order[k]) p = &values[v];
            if (!p && declIndex && firstValue + declIndex - 1 < values.size() &&
                values[firstValue + declIndex - 1].Name.empty())
                p = &values[firstValue + declIndex - 1];
            // A marker with no value is refused with number 137.
            if (!p) throw ERefused("必须声明标量变量“" + ToU8(order[k]) + "”。", 137);
            source[k] = p;
            TAdoParameter& a = bound[k];
            names[k] = WideString(ToU8(order[k]));
            a.Name = names[k].c_bstr();
            a.Type = adVariant;
            a.Direction = p->ByRef ? adParamInputOutput : adParamInput;
            a.Size = 0;
            if (p->ByRef) {
                // The provider replaces an output's value: it gets a copy of its own.
                OleVariant copy(p->Value);
                a.Value = copy.get();
                copy.get().vt = VT_EMPTY;
            } else {
                // Inputs lend the parameter's own variant, which stays valid because `values`
                // outlives Execute.
                a.Value = p->Value.get();
            }
        }
        int32_t affected = -1;
        ComPtr<_Recordset> rs;
        const WideString t(ToU8(text));
        HRESULT hr = FConn->Execute(t.c_bstr(), bound.data(), static_cast<int32_t>(bound.size()), 0, -1, &affected,
                                    rs.out());
        // Outputs replaced the values the provider was lent; take them back.
        for (size_t k = 0; k < order.size(); ++k) {
            // Runs before CheckHr, so the provider's values are taken back even when the statement
            // failed.
            if (bound[k].Direction == adParamInputOutput) {
                source[k]->Value = OleVariant();
                source[k]->Value.get() = bound[k].Value; // owned now
            }
        }
        CheckHr(hr, "");
        if (rs) WriteResult(rs.get(), w, kDoneInProc);
        else
            w.Done(kDoneInProc, static_cast<uint16_t>(DoneStatus() | kDoneMore | (affected >= 0 ? kDoneCount : 0)), 0xC3,
                   affected >= 0 ? static_cast<uint64_t>(affected) : 0);
        // RETURNSTATUS 0, then one RETURNVALUE for each by-reference value from firstValue on,
        // numbered by its position in the call, then the closing DONEPROC.
        w.U8(kReturnStatus);
        w.U32(0);
        for (size_t v = firstValue; v < values.size(); ++v)
            if (values[v].ByRef) ReturnValue(w, static_cast<uint16_t>(v), values[v]);
        w.Done(kDoneProc, DoneStatus(), 0xE0, 0);
    }

    void ReturnValue(TWriter& w, uint16_t ordinal, const TRpcParam& p) {
        // Sends an output as the kind its declared type maps to, or as text when the value does
        // not fit that kind, such as an int output holding 2.5. Status 0x01 marks an output
        // parameter; user type 0 and flags 0x0009 are written as for columns.
        TKind kind = KindOf(p.Type);
        const VARIANT& v = p.Value.get();
        int64_t i;
        double d;
        if (v.vt != VT_NULL && v.vt != VT_EMPTY && kind != TKind::Text && !Convert(v, kind, i, d)) kind = TKind::Text;
        const bool max = kind == TKind::Text && ToU16(VariantText(v)).size() > kShortText;
        w.U8(kReturnValue);
        w.U16(ordinal);
        w.BVarChar(p.WireName);
        w.U8(0x01);
        w.U32(0);
        w.U16(0x0009);
        WriteTypeInfo(w, kind, max);
        WriteValue(w, kind, max, v);
    }

    static std::u16string TextArg(const std::vector<TRpcParam>& params, size_t i, const char* what) {
        // The argument must be a string, so a missing argument and a NULL are both refused with
        // 201.
        if (i >= params.size() || params[i].Value.get().vt != VT_BSTR)
            throw ERefused(std::string("缺少参数") + what + "。", 201);
        return ToU16(BstrToUtf8(params[i].Value.get().bstrVal));
    }

    void ExecuteSql(std::vector<TRpcParam>& params, TWriter& w) {
        // @stmt, optional @params declarations, then the values from index 2. A missing or
        // non-string @params gives no declarations, so no @ name becomes a marker.
        const std::u16string stmt = TextArg(params, 0, "@stmt");
        std::vector<TParamDecl> decl;
        if (params.size() > 1) decl = ParseDecl(params[1].Value.get().vt == VT_BSTR ? TextArg(params, 1, "@params") : u"");
        std::vector<std::u16string> order;
        const std::u16string text = Positional(stmt, decl, order);
        RunWithParams(text, order, params, 2, decl, w);
    }

    void Prepare(std::vector<TRpcParam>& params, bool execute, TWriter& w) {
        // Param 0 is the handle output, 1 the declarations, 2 the statement, and for sp_prepexec
        // the values follow from index 3. Handles count up per session from 1 and are stored
        // before the statement runs, so a failing sp_prepexec still leaves its statement prepared.
        if (params.size() < 3) throw ERefused("缺少参数@stmt。", 201);
        TPrepared p;
        p.Decl = params[1].Value.get().vt == VT_BSTR ? ParseDecl(TextArg(params, 1, "@params")) : std::vector<TParamDecl>{};
        p.Text = TextArg(params, 2, "@stmt");
        const int handle = ++FLastHandle;
        FPrepared[handle] = p;
        // The handle goes into param 0, whose type is forced to a 4-byte intN so that ReturnValue
        // sends an int whatever the client declared.
        params[0].Value = OleVariant(static_cast<int32_t>(handle));
        params[0].Type.Type = tIntN, params[0].Type.MaxLen = 4;
        if (!execute) {
            w.U8(kReturnStatus);
            w.U32(0);
            ReturnValue(w, 0, params[0]);
            w.Done(kDoneProc, DoneStatus(), 0xE0, 0);
            return;
        }
        std::vector<std::u16string> order;
        const std::u16string text = Positional(p.Text, p.Decl, order);
        // sp_prepexec's handle goes back before anything the statement answers (the
        // driver takes the first output values of the call as its own); the statement's
        // outputs follow its results.
        ReturnValue(w, 0, params[0]);
        // Cleared so that RunWithParams does not return the handle a second time after the
        // statement's outputs.
        params[0].ByRef = false;
        RunWithParams(text, order, params, 3, p.Decl, w);
    }

    void ExecutePrepared(std::vector<TRpcParam>& params, TWriter& w) {
        // Param 0 is the handle as a 32-bit int and the values follow from index 1; an unknown
        // handle is refused with 8179.
        if (params.empty() || params[0].Value.get().vt != VT_I4) throw ERefused("缺少参数@handle。", 201);
        auto it = FPrepared.find(params[0].Value.get().lVal);
        if (it == FPrepared.end()) throw ERefused("找不到准备好的语句(" + std::to_string(params[0].Value.get().lVal) + ")。", 8179);
        std::vector<std::u16string> order;
        const std::u16string text = Positional(it->second.Text, it->second.Decl, order);
        RunWithParams(text, order, params, 1, it->second.Decl, w);
    }

    void Unprepare(std::vector<TRpcParam>& params, TWriter& w) {
        // A missing or unknown handle is ignored, and the reply is the same either way.
        if (!params.empty() && params[0].Value.get().vt == VT_I4) FPrepared.erase(params[0].Value.get().lVal);
        w.U8(kReturnStatus);
        w.U32(0);
        w.Done(kDoneProc, DoneStatus(), 0xE0, 0);
    }

    // A procedure of the database, by name: its arguments by position (or by name when the
    // client names them), outputs marked OUT.
    void CallProcedure(const std::u16string& name, std::vector<TRpcParam>& params, TWriter& w) {
        // The name is pasted into the EXEC text, so it may hold only letters, digits, "_", ".",
        // brackets and non-ASCII; anything else is refused with 2812.
        for (char16_t c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '[' || c == ']' || c >= 0x80))
                throw ERefused("过程名无效。", 2812);
        // The call is named only when every parameter has a name; one unnamed parameter makes them
        // all positional.
        bool named = !params.empty();
        for (const TRpcParam& p : params)
            if (p.Name.empty()) named = false;
        // Builds, for example, "EXEC dbo.p @a = ?, @b = ? OUT" for named @a and output @b, or
        // "EXEC dbo.p ?, ? OUT" without names.
        std::u16string text = u"EXEC " + name;
        std::vector<std::u16string> order;
        std::vector<TParamDecl> decl;
        for (size_t k = 0; k < params.size(); ++k) {
            std::u16string marker = u"@__qv" + ToU16(std::to_string(k));
            text += (k ? u", " : u" ");
            if (named) text += params[k].Name + u" = ";
            text += u"?";
            if (params[k].ByRef) text += u" OUT";
            order.push_back(marker);
            decl.push_back({marker, params[k].ByRef});
        }
        // Bound by position: the markers' names are private.
        for (size_t k = 0; k < params.size(); ++k)
            params[k].Name = order[k];
        // With firstValue 0 every argument is a value, each found by the private name it was just
        // given.
        RunWithParams(text, order, params, 0, decl, w);
    }

    TTdsStream& FStream;
    const TTdsServerOptions& FOpt;
    ComPtr<_Connection> FConn;
    // Until login sets it, the PRELOGIN reply goes out in packets of this size.
    uint32_t FPacketSize = 4096;
    bool FInTran = false;
    int FLastHandle = 0;
    std::map<int, TPrepared> FPrepared;
};

// A client's socket.
class TSocketStream : public TTdsStream {
public:
    // Adapts a connected socket to the session's stream. The descriptor belongs to the server's
    // client list, which closes it in Reap; this object does not.
    explicit TSocketStream(int fd) : FFd(fd) {}
    size_t Read(void* p, size_t n) override {
        const ssize_t k = ::recv(FFd, p, n, 0);
        // An error and an orderly close both read as 0, which the session treats as a lost
        // connection.
        return k > 0 ? static_cast<size_t>(k) : 0;
    }
    bool Write(const void* p, size_t n) override {
        const auto* c = static_cast<const uint8_t*>(p);
        while (n) {
            // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of SIGPIPE.
            const ssize_t k = ::send(FFd, c, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            c += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    // Shuts the socket down without closing it: reads then return 0, and the descriptor stays
    // valid until Reap closes it.
    void Cut() override { ::shutdown(FFd, SHUT_RDWR); }

private:
    int FFd;
};

} // namespace

// Runs one session on the caller's stream, in the caller's thread, and returns when the session
// ends.
void ServeTdsSession(TTdsStream& stream, const TTdsServerOptions& options) {
    TSession s(stream, options);
    s.Run();
}

// ---------------------------------------------------------------------------------------

TTdsServer::TTdsServer(TTdsServerOptions options) : FOptions(std::move(options)) {}

// Stop returns at once when no listening socket is open.
TTdsServer::~TTdsServer() { Stop(); }

void TTdsServer::Start() {
    // The database is opened once before anyone can connect: a new file is seeded here,
    // not by two first clients at once, and a database that cannot be opened is said now.
    {
        ComPtr<_Connection> first;
        try {
            // Failing to create the connection object and failing to open it both become
            // runtime_error with the reason.
            first = CreateConnectionObject(FOptions.ConnectionString);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("无法打开数据库：") + e.what());
        }
        if (first->Open(nullptr) < 0) {
            std::string why = "原因不明。";
            int32_t count = 0;
            ComPtr<ADOError> e;
            if (first->GetErrorCount(&count) >= 0 && count > 0 && first->GetError(0, e.out()) >= 0 && e) {
                WideString d;
                e->GetDescription(d.out());
                why = d.str();
            }
            throw std::runtime_error("无法打开数据库：" + why);
        }
        first->Close();
    }
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) throw std::runtime_error(std::string("无法创建套接字：") + std::strerror(errno));
    // SO_REUSEADDR lets a restarted server bind the port again while old connections are still
    // closing.
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname below reads back the port actually bound into
    // FPort.
    a.sin_port = htons(static_cast<uint16_t>(FOptions.Port));
    if (::inet_pton(AF_INET, FOptions.Address.c_str(), &a.sin_addr) != 1) {
        ::close(FListen);
        FListen = -1;
        throw std::runtime_error("监听地址无效：" + FOptions.Address);
    }
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0) {
        const std::string why = std::strerror(errno);
        ::close(FListen);
        FListen = -1;
        throw std::runtime_error("无法在" + FOptions.Address + ":" + std::to_string(FOptions.Port) + "上监听：" + why);
    }
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    // Accepting runs on its own thread; Start returns once the socket is listening.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TTdsServer::AcceptLoop() {
    while (!FStopping) {
        // Accepts until Stop sets FStopping and shuts the listening socket down, which makes
        // accept fail. EINVAL and EBADF end the loop too; other failures are retried.
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (FStopping || errno == EINVAL || errno == EBADF) break;
            continue;
        }
        // Nagle's algorithm is turned off so that small replies go out at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++FAccepted;
        std::lock_guard lock(FLock);
        // Finished clients are joined on each new connection, under the lock, so the list holds
        // only clients still running.
        Reap(false);
        // Checked again under the lock, since Stop may have begun while this thread was waiting in
        // accept.
        if (FStopping) {
            ::close(fd);
            break;
        }
        auto c = std::make_unique<TClient>();
        c->Fd = fd;
        TClient* raw = c.get();
        // The thread uses a raw pointer to its TClient, which stays in FClients until Reap has
        // joined the thread. The session is destroyed before Done is set, so its database
        // connection is closed first; the socket is only shut down, and Reap closes it.
        c->Thread = std::thread([this, raw] {
            {
                TSocketStream stream(raw->Fd);
                TSession s(stream, FOptions);
                s.Run();
            }
            ::shutdown(raw->Fd, SHUT_RDWR);
            raw->Done = true;
        });
        FClients.push_back(std::move(c));
    }
}

// Joins the clients that are done (all of them when `all`); the lock is held.
void TTdsServer::Reap(bool all) {
    // Joins a client's thread before closing its descriptor, so the descriptor is not closed while
    // the thread still uses it.
    for (auto it = FClients.begin(); it != FClients.end();) {
        if (all || (*it)->Done) {
            if ((*it)->Thread.joinable()) (*it)->Thread.join();
            ::close((*it)->Fd);
            it = FClients.erase(it);
        } else {
            ++it;
        }
    }
}

void TTdsServer::Stop() {
    // A second call, such as the destructor's after an explicit Stop, returns here.
    if (FListen < 0) return;
    // Order matters: stop the accept thread first so that no client is added later, then shut
    // every client socket so blocked reads return 0, their sessions end, and Reap(true) can join
    // them all. A session inside a database call ends only after that call returns.
    FStopping = true;
    ::shutdown(FListen, SHUT_RDWR);
    if (FAcceptThread.joinable()) FAcceptThread.join();
    ::close(FListen);
    FListen = -1;
    std::lock_guard lock(FLock);
    for (auto& c : FClients)
        ::shutdown(c->Fd, SHUT_RDWR);
    Reap(true);
}
