// A text as a quoted SQL literal (QuotedStr's result): a quote, the text with every "'"
// doubled, a quote. The debug script writes a settlement's whole charge document this
// way, kilobytes to megabytes with a quote in every row that holds a name like O'Neil, so
// the writing is done in blocks rather than byte by byte or quote by quote.
#pragma once

#include <string>
#include <string_view>

// How the quotes are found and doubled. Every way writes the same bytes; Fastest takes the
// fastest one this processor has. The others are named so that the tests can check each
// way the processor they run on can take.
enum class TQuoteScan {
    Fastest,
    Portable, // memchr for each quote, the text between copied as it stands
    SSE2,     // blocks of 64 bytes, 16 at a step
    AVX2,     // blocks of 64 bytes, 32 at a step (chosen at run time when the processor has it)
};

// Whether this build and this processor can take AScan (Fastest and Portable always can).
bool QuoteScanAvailable(TQuoteScan AScan);

// Appends AText as a quoted SQL literal to AOut. An AScan that is not available is taken
// as Fastest.
void AppendQuotedLiteral(std::string& AOut, std::string_view AText, TQuoteScan AScan = TQuoteScan::Fastest);
