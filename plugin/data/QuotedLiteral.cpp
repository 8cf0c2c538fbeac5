// The quoted SQL literal, written in blocks.
#include "QuotedLiteral.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The block writers use the compiler's builtins (count of trailing zeros, processor
// features), so they are built with GCC and Clang for x86; other targets take the portable
// way.
#if defined(__SSE2__) && defined(__GNUC__)
#define QV_QUOTE_BLOCKS 1
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#define QV_QUOTE_BLOCKS_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif

namespace {

// The first quote in [AAt, AEnd), or AEnd.
const char* FindQuote(const char* AAt, const char* const AEnd) {
    const void* hit = std::memchr(AAt, '\'', static_cast<size_t>(AEnd - AAt));
    return hit ? static_cast<const char*>(hit) : AEnd;
}

// The text in runs that end at a quote, each appended as it stands. Each run after the
// first starts at the quote that ended the one before, so the two appends write that quote
// twice, doubled as the literal needs it: one append per quote. Fast when quotes are rare,
// and the way for long runs without a quote in the block ways too.
void AppendRuns(std::string& AOut, const char* AIn, const char* const AEnd) {
    const char* run = AIn;
    for (const char* quote = FindQuote(run, AEnd); quote != AEnd; quote = FindQuote(quote + 1, AEnd)) {
        AOut.append(run, static_cast<size_t>(quote + 1 - run));
        run = quote;
    }
    AOut.append(run, static_cast<size_t>(AEnd - run));
}

#if QV_QUOTE_BLOCKS

// The block writers take the text 64 bytes at a time: a block's bytes are compared with
// "'" into a 64-bit mask, one bit per byte, and the block is written with no branch on
// where its quote is. A writer is given whole blocks [AIn, ABlocksEnd) and the room at AOut
// for twice their bytes and 16 more; it returns the end of what it wrote. The stores reach
// past that end (never past the room): the next block's stores, or the caller, write over
// them. The loads reach BlockReach bytes from a block's start, past ABlocksEnd for the
// last block; the caller makes sure the text goes on that far.
constexpr size_t Block = 64;
constexpr size_t BlockReach = Block + 32;

inline __m128i Load16(const char* AAt) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt));
}
inline void Store16(char* AAt, __m128i AValue) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), AValue);
}

// The position of the first quote in a block's mask (one bit per byte, not 0).
inline unsigned FirstQuote(uint64_t AQuotes) {
    return static_cast<unsigned>(__builtin_ctzll(AQuotes));
}

// The same for a block with one quote or none. Without a quote it is the last byte's:
// written as if it were a quote, its second copy lands one past the block's end, in the
// room the next block writes.
inline unsigned LastIfNone(uint64_t AQuotes) {
    return FirstQuote(AQuotes | (uint64_t{1} << 63));
}

// A block with three quotes or more (a run of "''" in a name, a text of quotes), already
// stored whole at AOut: for each quote, in order, the rest of the block is stored again,
// one byte further on than the time before. Returns the block's end.
inline char* WriteBlockQuotes(const char* AIn, char* AOut, uint64_t AQuotes) {
    size_t shift = 0;
    for (; AQuotes; AQuotes &= AQuotes - 1) {
        const unsigned quote = FirstQuote(AQuotes);
        ++shift;
        for (unsigned i = quote; i < Block; i += 16)
            Store16(AOut + i + shift, Load16(AIn + i));
    }
    return AOut + Block + shift;
}

// 16 bytes at a step. A block with one quote at q is written as its four parts, those
// that start after q one byte further on, and the 16 bytes from q on stored again one byte
// further on: the quote's second copy and the rest of its part. With quotes at q1 < q2
// the parts go as many bytes further on as there are quotes before them, and the 16
// bytes from q2 on are stored last, two bytes further on, over what the store from q1
// wrote past q2.
char* DoubleQuotesSSE2(const char* AIn, const char* const ABlocksEnd, char* AOut) {
    const __m128i quoteByte = _mm_set1_epi8('\'');
    auto mask = [&](__m128i AValue) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(AValue, quoteByte))));
    };
    for (; AIn != ABlocksEnd; AIn += Block) {
        const __m128i a = Load16(AIn), b = Load16(AIn + 16), c = Load16(AIn + 32), d = Load16(AIn + 48);
        const uint64_t quotes = mask(a) | mask(b) << 16 | mask(c) << 32 | mask(d) << 48;
        const uint64_t rest = quotes & (quotes - 1);
        Store16(AOut, a);
        if (__builtin_expect(rest == 0, 1)) {
            const unsigned q = LastIfNone(quotes);
            Store16(AOut + 16 + (q < 16), b);
            Store16(AOut + 32 + (q < 32), c);
            Store16(AOut + 48 + (q < 48), d);
            Store16(AOut + q + 1, Load16(AIn + q));
            AOut += Block + (quotes != 0);
        } else if ((rest & (rest - 1)) == 0) {
            const unsigned q1 = FirstQuote(quotes), q2 = FirstQuote(rest);
            Store16(AOut + 16 + (q1 < 16) + (q2 < 16), b);
            Store16(AOut + 32 + (q1 < 32) + (q2 < 32), c);
            Store16(AOut + 48 + (q1 < 48) + (q2 < 48), d);
            Store16(AOut + q1 + 1, Load16(AIn + q1));
            Store16(AOut + q2 + 2, Load16(AIn + q2));
            AOut += Block + 2;
        } else {
            Store16(AOut + 16, b);
            Store16(AOut + 32, c);
            Store16(AOut + 48, d);
            AOut = WriteBlockQuotes(AIn, AOut, quotes);
        }
    }
    return AOut;
}

#if QV_QUOTE_BLOCKS_AVX2

// 32 bytes at a step, the same way: two halves and the 32 bytes from each quote on. Built
// for AVX2 on its own and taken only when the processor has it.
#define QV_AVX2 __attribute__((target("avx2")))

QV_AVX2 inline __m256i Load32(const char* AAt) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AAt));
}
QV_AVX2 inline void Store32(char* AAt, __m256i AValue) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AAt), AValue);
}
QV_AVX2 inline uint64_t QuoteMask32(__m256i AValue, __m256i AQuoteByte) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(AValue, AQuoteByte)));
}

QV_AVX2 char* DoubleQuotesAVX2(const char* AIn, const char* const ABlocksEnd, char* AOut) {
    const __m256i quoteByte = _mm256_set1_epi8('\'');
    for (; AIn != ABlocksEnd; AIn += Block) {
        const __m256i a = Load32(AIn), b = Load32(AIn + 32);
        const uint64_t quotes = QuoteMask32(a, quoteByte) | QuoteMask32(b, quoteByte) << 32;
        const uint64_t rest = quotes & (quotes - 1);
        Store32(AOut, a);
        if (__builtin_expect(rest == 0, 1)) {
            const unsigned q = LastIfNone(quotes);
            Store32(AOut + 32 + (q < 32), b);
            Store32(AOut + q + 1, Load32(AIn + q));
            AOut += Block + (quotes != 0);
        } else if ((rest & (rest - 1)) == 0) {
            const unsigned q1 = FirstQuote(quotes), q2 = FirstQuote(rest);
            Store32(AOut + 32 + (q1 < 32) + (q2 < 32), b);
            Store32(AOut + q1 + 1, Load32(AIn + q1));
            Store32(AOut + q2 + 2, Load32(AIn + q2));
            AOut += Block + 2;
        } else {
            Store32(AOut + 32, b);
            AOut = WriteBlockQuotes(AIn, AOut, quotes);
        }
    }
    return AOut;
}

#undef QV_AVX2

// Whether the processor has AVX2 and the system keeps the vector registers' upper halves,
// asked of the processor when first needed. (The compiler's own check brings in a feature
// scan that runs whenever the module is loaded: dozens of CPUID instructions, each a trip
// to the hypervisor on a virtual machine, a sixth of a load and unload.)
bool HasAVX2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6) != 0x6) return false; // the system saves the SSE and AVX state
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

#endif

using TDoubleQuotes = char* (*)(const char*, const char*, char*);

TDoubleQuotes BlockWriter(TQuoteScan AScan) {
#if QV_QUOTE_BLOCKS_AVX2
    static const bool avx2 = HasAVX2();
    if (avx2 && AScan != TQuoteScan::SSE2) return DoubleQuotesAVX2;
#endif
    return DoubleQuotesSSE2;
}

// Text is taken in segments of up to 16 KB (a small visit's whole charge document is one),
// written into a buffer on the stack (32 KB) and appended from there: a std::string cannot
// be given room to write into without filling it first. A run of LongRun bytes or more
// without a quote is appended straight from the text instead, so a document with few
// quotes or none is copied once, as by AppendRuns.
constexpr size_t Segment = 16384;
constexpr size_t LongRun = 256;

void AppendBlocks(std::string& AOut, const char* AIn, const char* const AEnd, TDoubleQuotes AWriter) {
    alignas(32) char buffer[2 * Segment + 32];
    while (AIn != AEnd) {
        const char* const quote = FindQuote(AIn, AEnd);
        if (quote == AEnd || static_cast<size_t>(quote - AIn) >= LongRun) {
            AOut.append(AIn, static_cast<size_t>(quote - AIn));
            AIn = quote;
            continue;
        }
        const size_t left = static_cast<size_t>(AEnd - AIn);
        if (left >= BlockReach) {
            const size_t blocks = std::min(Segment, left - (BlockReach - Block)) / Block * Block;
            const char* const last = AWriter(AIn, AIn + blocks, buffer);
            AOut.append(buffer, static_cast<size_t>(last - buffer));
            AIn += blocks;
        } else {
            // The end of the text, shorter than a block's reach: copied into zeros, which
            // are no quotes and give one byte each, dropped again after the writing.
            alignas(32) char tail[2 * Block + BlockReach] = {};
            std::memcpy(tail, AIn, left);
            const size_t blocks = (left + Block - 1) / Block * Block;
            const char* const last = AWriter(tail, tail + blocks, buffer);
            AOut.append(buffer, static_cast<size_t>(last - buffer) - (blocks - left));
            AIn = AEnd;
        }
    }
}

#endif

} // namespace

bool QuoteScanAvailable(TQuoteScan AScan) {
    switch (AScan) {
    case TQuoteScan::Fastest:
    case TQuoteScan::Portable:
        return true;
    case TQuoteScan::SSE2:
#if QV_QUOTE_BLOCKS
        return true;
#else
        return false;
#endif
    case TQuoteScan::AVX2:
#if QV_QUOTE_BLOCKS_AVX2
        return HasAVX2();
#else
        return false;
#endif
    }
    return false;
}

void AppendQuotedLiteral(std::string& AOut, std::string_view AText, [[maybe_unused]] TQuoteScan AScan) {
    // Room for a quote in every 32 bytes; more cost one more allocation.
    AOut.reserve(AOut.size() + AText.size() + AText.size() / 32 + 2);
    AOut += '\'';
    const char* const begin = AText.data();
    const char* const end = begin + AText.size();
#if QV_QUOTE_BLOCKS
    if (AScan != TQuoteScan::Portable)
        AppendBlocks(AOut, begin, end, BlockWriter(AScan));
    else
#endif
        AppendRuns(AOut, begin, end);
    AOut += '\'';
}
