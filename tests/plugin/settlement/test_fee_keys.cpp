// The one fee-record key rule: which texts are key lists, the ids they give, and how the
// ids are written into the host's SQL texts.
#include "FeeKeys.h"
#include "QvText.h"

#include <gtest/gtest.h>

namespace {

// One table row: a text given to the parser, whether the parser must accept it, and the ids it
// must give when it does.
struct TKeysCase {
    const char* Name;
    std::string Text;
    bool Valid;
    // Left empty for refused texts and for the Empty and BlanksOnly cases, which are accepted with
    // no ids.
    TFeeKeys Keys = {};
};

// Accepted cases give ids in first-seen order with repeats dropped, e.g. "5,3,5" gives {5, 3};
// every refused case expects the same message built from its own text.
const TKeysCase KeysCases[] = {
    {.Name = "One", .Text = "1", .Valid = true, .Keys = {1}},
    {.Name = "Two", .Text = "1023,1024", .Valid = true, .Keys = {1023, 1024}},
    {.Name = "BlanksAround", .Text = " 1023 , 1024 ", .Valid = true, .Keys = {1023, 1024}},
    // The settlement's own form: each id followed by a comma.
    {.Name = "TrailingComma", .Text = "7,9,", .Valid = true, .Keys = {7, 9}},
    {.Name = "TrailingCommaAndBlank", .Text = "7,9, ", .Valid = true, .Keys = {7, 9}},
    {.Name = "RepeatedIdOnce", .Text = "5,3,5", .Valid = true, .Keys = {5, 3}},
    {.Name = "LeadingZeros", .Text = "007", .Valid = true, .Keys = {7}},
    {.Name = "Largest", .Text = "2147483647", .Valid = true, .Keys = {2147483647}},
    // Nothing to settle is not an error.
    {.Name = "Empty", .Text = "", .Valid = true},
    {.Name = "BlanksOnly", .Text = "   ", .Valid = true},

    {.Name = "EmptyKeyBetween", .Text = "1,,2", .Valid = false},
    {.Name = "TwoTrailingCommas", .Text = "1,2,,", .Valid = false},
    {.Name = "CommaOnly", .Text = ",", .Valid = false},
    {.Name = "LeadingComma", .Text = ",1", .Valid = false},
    {.Name = "Plus", .Text = "+7", .Valid = false},
    {.Name = "Minus", .Text = "-1", .Valid = false},
    {.Name = "Zero", .Text = "0", .Valid = false},
    {.Name = "Hex", .Text = "0x3FF", .Valid = false},
    {.Name = "PascalHex", .Text = "$3FF", .Valid = false},
    {.Name = "Beyond32Bits", .Text = "4294967296", .Valid = false},
    {.Name = "BeyondSigned32Bits", .Text = "2147483648", .Valid = false},
    {.Name = "Tab", .Text = "\t7", .Valid = false},
    {.Name = "TabBetween", .Text = "1,\t2", .Valid = false},
    {.Name = "FullWidthDigits", .Text = "１２", .Valid = false},
    {.Name = "FullWidthComma", .Text = "1，2", .Valid = false},
    {.Name = "Semicolon", .Text = "101;102", .Valid = false},
    {.Name = "BlankInsideId", .Text = "101 102", .Valid = false},
    {.Name = "Decimal", .Text = "1.5", .Valid = false},
    {.Name = "Exponent", .Text = "1e3", .Valid = false},
    {.Name = "Injection", .Text = "1023') OR 1=1 --", .Valid = false},
    {.Name = "Quoted", .Text = "1,'2'", .Valid = false},
    {.Name = "LineBreak", .Text = "1\r\n2", .Valid = false},
};

class FeeKeysTest : public ::testing::TestWithParam<TKeysCase> {};

// Accepted texts are compared id by id; a refused text must throw Exception whose message is the
// fixed prefix followed by the text exactly as given, blanks and line breaks included.
TEST_P(FeeKeysTest, OneRuleOneMessage) {
    const TKeysCase& c = GetParam();
    if (c.Valid) {
        EXPECT_EQ(ParseFeeKeys(c.Text), c.Keys);
        return;
    }
    try {
        ParseFeeKeys(c.Text);
        // Reached only when the parser returned instead of throwing.
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "费用单据号无效：" + c.Text);
    }
}

// Each case's Name becomes its test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, FeeKeysTest, ::testing::ValuesIn(KeysCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FeeKeysText, BothFormsOfTheList) {
    EXPECT_EQ(FeeKeysSQLText({1023, 1024}), "1023,1024");
    // With the second argument true, every id is followed by a comma; an empty list gives an empty
    // text in both forms.
    EXPECT_EQ(FeeKeysSQLText({1023, 1024}, true), "1023,1024,");
    EXPECT_EQ(FeeKeysSQLText({}), "");
    EXPECT_EQ(FeeKeysSQLText({}, true), "");
    // What the rule reads back is what was written.
    EXPECT_EQ(ParseFeeKeys(FeeKeysSQLText({7, 9}, true)), (TFeeKeys{7, 9}));
}

// A megabyte of valid ids is refused as a whole with its own message; the longest list a
// statement may take still passes.
TEST(FeeKeysText, ListLongerThanAStatementTakesIsRefused) {
    std::string huge;
    int32_t id = 1000000;
    // Each id from 1000000 takes seven digits plus a comma, 8 characters, so the loop stops at
    // exactly 1048576 / 8 = 131072 ids, the count the message names.
    while (huge.size() < 1024 * 1024)
        huge += std::to_string(id++) + ",";
    try {
        ParseFeeKeys(huge);
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "费用单据号太多（共131072个，超过8000个字符），请分次结算。");
    }

    TFeeKeys most;
    // Adds ids while the comma-ended text still fits in MaxFeeKeysText; the assertion below checks
    // that this count fills the limit exactly.
    for (id = 1000000; (most.size() + 1) * 8 <= MaxFeeKeysText; ++id)
        most.push_back(id);
    const std::string text = FeeKeysSQLText(most, true);
    ASSERT_EQ(text.size(), MaxFeeKeysText);
    EXPECT_EQ(ParseFeeKeys(text), most);
    // One more id makes the text 8 characters longer than the limit, so the parser refuses it.
    most.push_back(id);
    EXPECT_THROW(ParseFeeKeys(FeeKeysSQLText(most, true)), Exception);
}

} // namespace
