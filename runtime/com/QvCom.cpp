// Process-wide part of the COM runtime stand-in.
#include "QvCom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::string GUIDToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

// ---- strings -----------------------------------------------------------------------------
// Layout: a 32-bit byte length, then the characters, then a NUL character.

namespace {

// The block of a string with room for AUnits characters (not yet written), or nil.
BSTR NewBstrBlock(size_t AUnits) {
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (AUnits + 1) * sizeof(OLECHAR)));
    return block ? reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t)) : nullptr;
}

char* BstrBlock(BSTR s) {
    return reinterpret_cast<char*>(s) - sizeof(uint32_t);
}

// Gives the string its length, AUnits characters, and their closing NUL.
void EndBstr(BSTR s, uint32_t AUnits) {
    const uint32_t bytes = AUnits * sizeof(OLECHAR);
    std::memcpy(BstrBlock(s), &bytes, sizeof bytes);
    s[AUnits] = 0;
}

} // namespace

extern "C" BSTR QV_STDCALL SysAllocStringLen(const OLECHAR* s, uint32_t len) {
    BSTR text = NewBstrBlock(len);
    if (!text) return nullptr;
    if (s) std::memcpy(text, s, len * sizeof(OLECHAR));
    else std::memset(text, 0, len * sizeof(OLECHAR));
    EndBstr(text, len);
    return text;
}

extern "C" BSTR QV_STDCALL SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    uint32_t n = 0;
    while (s[n]) ++n;
    return SysAllocStringLen(s, n);
}

extern "C" void QV_STDCALL SysFreeString(BSTR s) {
    if (s) std::free(BstrBlock(s));
}

extern "C" uint32_t QV_STDCALL SysStringLen(BSTR s) {
    if (!s) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, BstrBlock(s), sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

// ---- COM initialisation ---------------------------------------------------------------

namespace {
thread_local int tComInitCount = 0;
thread_local std::string tErrorInfo;
} // namespace

extern "C" HRESULT QV_STDCALL CoInitialize(void*) { return ++tComInitCount == 1 ? S_OK : S_FALSE; }
extern "C" HRESULT QV_STDCALL CoInitializeEx(void* r, uint32_t) { return CoInitialize(r); }
extern "C" void QV_STDCALL CoUninitialize() {
    if (tComInitCount > 0) --tComInitCount;
}
extern "C" int QV_STDCALL CoInitializeCount() { return tComInitCount; }

// ---- UTF-8 / UTF-16 -----------------------------------------------------------------------

namespace {

// ASCII moves in blocks: charge documents of megabytes are nearly all ASCII. Each helper
// handles whole blocks from the start and stops before the first block that holds
// anything else, returning the units it handled; the caller goes on unit by unit.

// Widens the leading ASCII bytes of `in` to UTF-16 at `out`.
size_t WidenAscii(const char* in, size_t n, char16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(bytes)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (word & 0x8080808080808080ull) break;
        for (int k = 0; k < 8; ++k)
            out[i + k] = static_cast<char16_t>(static_cast<unsigned char>(in[i + k]));
        i += 8;
    }
    return i;
}

// Narrows the leading ASCII units of `in` to bytes at `out`.
size_t NarrowAscii(const char16_t* in, size_t n, char* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (i + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        i += 16;
    }
#endif
    while (i + 4 <= n) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (word & 0xFF80FF80FF80FF80ull) break;
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(in[i + k]);
        i += 4;
    }
    return i;
}

// Writes the UTF-16 of `s` at `o`, which has room for s.size() units (every byte gives at
// most one unit; a four-byte sequence gives two). Returns the units written. Runs of ASCII
// are copied in a tight loop: whole charge documents of megabytes go through here.
size_t Utf8ToUtf16At(std::string_view s, char16_t* const AOut) {
    char16_t* o = AOut;
    size_t i = 0;
    const size_t n = s.size();
    auto bad = [&] { *o++ = u'\uFFFD'; ++i; };
    while (i < n) {
        const size_t ascii = WidenAscii(s.data() + i, n - i, o);
        o += ascii;
        i += ascii;
        if (i == n) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else {
            bad();
            continue;
        }
        if (i + len > n) {
            bad();
            continue;
        }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            bad();
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return static_cast<size_t>(o - AOut);
}

// The code point at s[i] (a surrogate pair read as one, a lone surrogate as U+FFFD) and
// how many units it took.
inline uint32_t CodePointAt(std::u16string_view s, size_t i, size_t& AUnits) {
    uint32_t cp = s[i];
    AUnits = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        AUnits = 2;
        return 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp;
}

// Writes the UTF-8 of s[i...] at `AOut` until the text ends or fewer than four bytes of
// `ARoom` are left (a code point takes at most four); moves `i` past what it wrote and
// returns the bytes written.
size_t Utf16ToUtf8Part(std::u16string_view s, size_t& i, char* const AOut, size_t ARoom) {
    char* o = AOut;
    char* const end = AOut + ARoom;
    while (i < s.size()) {
        const size_t ascii = NarrowAscii(s.data() + i, std::min(s.size() - i, static_cast<size_t>(end - o)), o);
        o += ascii, i += ascii;
        if (i == s.size() || end - o < 4) break;
        if (s[i] < 0x80) {
            *o++ = static_cast<char>(s[i++]);
            continue;
        }
        size_t units;
        const uint32_t cp = CodePointAt(s, i, units);
        i += units;
        if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return static_cast<size_t>(o - AOut);
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    out.resize(Utf8ToUtf16At(s, out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    // One pass over the text: a short one (a field's value) through a buffer that holds
    // the most it can take; a long one (a charge document of megabytes) a piece at a
    // time into a string reserved for about its size, never filled with zeros first.
    constexpr size_t kShort = 64;
    size_t i = 0;
    if (s.size() <= kShort) {
        char text[kShort * 3 + 4]; // at most three bytes a unit; four for a pair of two
        return std::string(text, Utf16ToUtf8Part(s, i, text, sizeof text));
    }
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    char piece[16384];
    while (i < s.size())
        out.append(piece, Utf16ToUtf8Part(s, i, piece, sizeof piece));
    return out;
}

// ---- WideString ---------------------------------------------------------------------------

static BSTR AllocU16(std::u16string_view s) {
    if (s.empty()) return nullptr;
    BSTR b = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

WideString::WideString(std::string_view utf8) : FData(Utf8ToBstr(utf8)) {}
WideString::WideString(std::u16string_view utf16) : FData(AllocU16(utf16)) {}
WideString::WideString(const WideString& o) : FData(AllocU16(o.u16())) {}
WideString& WideString::operator=(const WideString& o) {
    if (this != &o) {
        BSTR n = AllocU16(o.u16());
        SysFreeString(FData);
        FData = n;
    }
    return *this;
}
WideString& WideString::operator=(WideString&& o) noexcept {
    if (this != &o) {
        SysFreeString(FData);
        FData = std::exchange(o.FData, nullptr);
    }
    return *this;
}
WideString::~WideString() { SysFreeString(FData); }
WideString WideString::Attach(BSTR s) {
    WideString w;
    w.FData = s;
    return w;
}
WideString WideString::Copy(const OLECHAR* s) {
    WideString w;
    if (s) w.FData = AllocU16(std::u16string_view(s, SysStringLen(const_cast<BSTR>(s))));
    return w;
}
BSTR* WideString::out() {
    SysFreeString(FData);
    FData = nullptr;
    return &FData;
}
std::u16string WideString::u16() const { return FData ? std::u16string(FData, length()) : std::u16string(); }
std::string WideString::str() const { return BstrToUtf8(FData); }

std::string BstrToUtf8(const OLECHAR* s) {
    if (!s) return {};
    return Utf16ToUtf8(std::u16string_view(s, SysStringLen(const_cast<BSTR>(s))));
}
BSTR Utf8ToBstr(std::string_view s) {
    // Converted straight into the string's block, sized for one unit per byte (the most
    // it can take) and given back to the allocator when much of it went unused.
    if (s.empty()) return nullptr;
    if (s.size() >= UINT32_MAX / sizeof(OLECHAR)) throw std::bad_alloc();
    BSTR text = NewBstrBlock(s.size());
    if (!text) throw std::bad_alloc();
    const size_t units = Utf8ToUtf16At(s, text);
    if (units < s.size() / 2) {
        const size_t used = sizeof(uint32_t) + (units + 1) * sizeof(OLECHAR);
        if (auto* smaller = static_cast<char*>(std::realloc(BstrBlock(text), used)))
            text = reinterpret_cast<OLECHAR*>(smaller + sizeof(uint32_t));
    }
    EndBstr(text, static_cast<uint32_t>(units));
    return text;
}

// ---- OleVariant ---------------------------------------------------------------------------

void OleVariant::Clear() { std::memset(&FV, 0, sizeof FV); }
OleVariant::OleVariant(int32_t v) { Clear(); FV.vt = VT_I4; FV.lVal = v; }
OleVariant::OleVariant(int64_t v) { Clear(); FV.vt = VT_I8; FV.llVal = v; }
OleVariant::OleVariant(double v) { Clear(); FV.vt = VT_R8; FV.dblVal = v; }
OleVariant::OleVariant(bool v) { Clear(); FV.vt = VT_BOOL; FV.boolVal = v ? -1 : 0; }
OleVariant::OleVariant(std::string_view s) { Clear(); FV.vt = VT_BSTR; FV.bstrVal = Utf8ToBstr(s); }
OleVariant OleVariant::Null() { OleVariant v; v.FV.vt = VT_NULL; return v; }
OleVariant OleVariant::Currency(int64_t scaled) { OleVariant v; v.FV.vt = VT_CY; v.FV.cyVal = scaled; return v; }
OleVariant OleVariant::DateTime(double days) { OleVariant v; v.FV.vt = VT_DATE; v.FV.date = days; return v; }
OleVariant::OleVariant(const OleVariant& o) {
    FV = o.FV;
    if (FV.vt == VT_BSTR) FV.bstrVal = WideString::Copy(o.FV.bstrVal).Detach();
}
OleVariant& OleVariant::operator=(const OleVariant& o) {
    if (this != &o) {
        OleVariant tmp(o);
        std::swap(FV, tmp.FV);
    }
    return *this;
}
OleVariant::~OleVariant() {
    if (FV.vt == VT_BSTR) SysFreeString(FV.bstrVal);
}

// ---- errors -------------------------------------------------------------------------------

const std::string& Exception::Message() const {
    if (FCache.empty()) FCache = what();
    return FCache;
}

void SetErrorInfoText(const std::string& text) { tErrorInfo = text; }
std::string GetErrorInfoText() { return std::exchange(tErrorInfo, std::string()); }
void ClearErrorInfo() { tErrorInfo.clear(); }

std::string SysErrorMessage(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
    case 0x8000FFFFu: return "灾难性故障";
    case 0x80004001u: return "未实现";
    case 0x80004002u: return "不支持此接口";
    case 0x80004003u: return "无效指针";
    case 0x80004005u: return "未指定的错误";
    case 0x80070057u: return "参数错误。";
    default: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "OLE 错误 %08X", static_cast<uint32_t>(hr));
        return buf;
    }
    }
}

void OleCheck(HRESULT hr) {
    if (Succeeded(hr)) return;
    std::string msg = GetErrorInfoText();
    if (msg.empty()) msg = SysErrorMessage(hr);
    throw EOleException(msg, hr);
}
