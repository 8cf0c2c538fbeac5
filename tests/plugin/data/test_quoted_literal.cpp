// The quoted SQL literal against a loop that doubles quotes one byte at a time, for every
// way this build and processor can write it: quotes at every position of a 64-byte block
// and across block, tail and 16 KB segment edges, runs of quotes, and texts of every length
// around a block with quotes at random places. Each text is read from a buffer of exactly
// its size, so a read past its end is caught under the address sanitizer.
#include "QuotedLiteral.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>

// The way's name in a failing test's message.
void PrintTo(TQuoteScan AScan, std::ostream* AOut);

namespace {

std::string ScanName(TQuoteScan AScan) {
    switch (AScan) {
    case TQuoteScan::Fastest:
        return "Fastest";
    case TQuoteScan::Portable:
        return "Portable";
    case TQuoteScan::SSE2:
        return "SSE2";
    case TQuoteScan::AVX2:
        return "AVX2";
    }
    return "?";
}

std::string Reference(std::string_view AText) {
    std::string out = "'";
    for (char c : AText) {
        out += c;
        if (c == '\'') out += c;
    }
    return out + "'";
}

class TDataQuotedLiteralTest : public ::testing::TestWithParam<TQuoteScan> {
protected:
    void SetUp() override {
        if (!QuoteScanAvailable(GetParam())) GTEST_SKIP() << "not available on this build or processor";
    }

    // AText's literal appended after some text already there, compared with the reference.
    void Check(const std::string& AText) {
        auto exact = std::make_unique<char[]>(AText.size());
        std::copy(AText.begin(), AText.end(), exact.get());
        std::string out = "SET @Debug_T = ";
        AppendQuotedLiteral(out, std::string_view(exact.get(), AText.size()), GetParam());
        ASSERT_EQ(out, "SET @Debug_T = " + Reference(AText)) << "length " << AText.size();
    }
};

TEST_P(TDataQuotedLiteralTest, EmptyAndOnlyQuotes) {
    Check("");
    for (size_t n : {1, 63, 64, 65, 96, 200, 5000})
        Check(std::string(n, '\''));
}

// One quote at each position, in texts that end inside a block, at a block's end, within
// a block's reach of the end, and around the end of the first 16 KB segment.
TEST_P(TDataQuotedLiteralTest, OneQuoteAtEveryPosition) {
    for (size_t length : {1, 63, 64, 65, 95, 96, 97, 160}) {
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i) {
            text[i] = '\'';
            Check(text);
            text[i] = 'x';
        }
    }
    constexpr size_t segment = 16 << 10;
    std::string text(segment + 100, 'x');
    for (size_t i = segment - 200; i < text.size(); ++i) {
        text[i] = '\'';
        text[i % 150] = '\''; // and one early, so the segment is written in blocks
        Check(text);
        text[i] = text[i % 150] = 'x';
    }
}

// Two quotes at every pair of positions of the first two blocks and the tail after them,
// and runs of quotes of every length up to two blocks starting at every offset of a block.
TEST_P(TDataQuotedLiteralTest, QuotePairsAndRuns) {
    std::string text(150, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        for (size_t j = i + 1; j < text.size(); ++j) {
            text[i] = text[j] = '\'';
            Check(text);
            text[i] = text[j] = 'x';
        }
    for (size_t run = 1; run <= 130; ++run)
        for (size_t at = 0; at < 64; ++at) {
            std::string t(300, 'x');
            t.replace(at, run, run, '\'');
            Check(t);
        }
}

// Texts of every length from 0 to 600 (a block, a block's reach, a run long enough to be
// appended straight) with quotes at random places, dense and sparse, among bytes that are
// near a quote's value or not text at all; and long texts of rows, one quote in each row
// or in some, across many segments.
TEST_P(TDataQuotedLiteralTest, RandomTexts) {
    std::mt19937 random(20261213);
    const std::string alphabet = std::string("x\"&\0\xA7\x27\x26\x28\xFF", 9);
    for (size_t length = 0; length <= 600; ++length)
        for (unsigned density : {2u, 8u, 70u, 400u}) {
            std::string text(length, 'x');
            for (char& c : text)
                c = random() % density == 0 ? '\'' : alphabet[random() % alphabet.size()];
            Check(text);
        }
    for (unsigned every : {1u, 3u, 10u}) {
        std::string rows;
        for (int i = 0; rows.size() < 20000; ++i)
            rows += "<Ie VAI01=\"" + std::to_string(1000 + i) + "\" Name=\"" + (i % every ? "ONeil" : "O'Neil") +
                    std::string(random() % 300, ' ') + "\"/>";
        Check(rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Data, TDataQuotedLiteralTest,
                         ::testing::Values(TQuoteScan::Fastest, TQuoteScan::Portable, TQuoteScan::SSE2, TQuoteScan::AVX2),
                         [](const auto& info) { return ScanName(info.param); });

} // namespace

void PrintTo(TQuoteScan AScan, std::ostream* AOut) {
    *AOut << ScanName(AScan);
}
