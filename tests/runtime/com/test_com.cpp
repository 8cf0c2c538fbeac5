// The COM runtime stand-in: strings, reference counting, interface chains, error info.
#include "QvCom.h"

#include <gtest/gtest.h>
#include <thread>

namespace {
struct IAnimal : IInterface {
    QV_INTERFACE("{11111111-2222-3333-4444-555555555555}", IInterface);
    virtual HRESULT QV_STDCALL Name(BSTR* out) = 0;
};
struct IDog : IAnimal {
    QV_INTERFACE("{11111111-2222-3333-4444-666666666666}", IAnimal);
    virtual int QV_STDCALL Bark() = 0;
};
struct IOther : IInterface {
    QV_INTERFACE("{11111111-2222-3333-4444-777777777777}", IInterface);
};

int gAlive = 0;
struct TDog : TInterfacedObject<IDog> {
    TDog() { ++gAlive; }
    ~TDog() override { --gAlive; }
    HRESULT QV_STDCALL Name(BSTR* out) override {
        return SafeCall([&] {
            if (!out) throw Exception("没有输出参数");
            *out = Utf8ToBstr("旺财");
        });
    }
    int QV_STDCALL Bark() override { return 7; }
};
} // namespace

TEST(Com, GuidParsesAndPrints) {
    constexpr GUID g = MakeGUID("{B9C815F5-CED8-4530-94DD-5DC48B5384FA}");
    EXPECT_EQ(g.Data1, 0xB9C815F5u);
    EXPECT_EQ(g.Data4[7], 0xFA);
    EXPECT_EQ(GUIDToString(g), "{B9C815F5-CED8-4530-94DD-5DC48B5384FA}");
}

TEST(Com, StringsRoundTripAndEmptyIsNil) {
    WideString w("医生站结帐 abc");
    EXPECT_EQ(w.length(), 9u);
    EXPECT_EQ(w.str(), "医生站结帐 abc");
    EXPECT_EQ(WideString("").c_bstr(), nullptr);
    // Characters outside the basic plane travel as surrogate pairs.
    WideString emoji("\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.length(), 2u);
    EXPECT_EQ(emoji.str(), "\xF0\x9F\x98\x80");
    // Embedded NUL characters are kept: the length prefix, not the terminator, counts.
    std::string withNul("a\0b", 3);
    EXPECT_EQ(WideString(withNul).str(), withNul);
    // Bad UTF-8 becomes the replacement character instead of being dropped.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xFFx")), "\xEF\xBF\xBDx");
}

// The conversions size their buffer for the longest result: the cases that come closest
// to it in either direction, and the faults that must turn into the replacement character.
TEST(Com, ConversionsAtTheirLongestAndWithFaults) {
    struct TCase {
        const char* Name;
        std::string Utf8;
        std::u16string Utf16;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const TCase cases[] = {
        {.Name = "ascii", .Utf8 = "abc", .Utf16 = u"abc"},
        {.Name = "three-byte characters only", .Utf8 = "诊间收费", .Utf16 = u"诊间收费"},
        {.Name = "a pair at the very end", .Utf8 = "a\xF0\x9F\x98\x80", .Utf16 = u"a\U0001F600"},
        {.Name = "every byte bad", .Utf8 = "\xFF\xFE\xFD", .Utf16 = u"\uFFFD\uFFFD\uFFFD"},
        {.Name = "sequence cut at the end", .Utf8 = "ab\xE8\xAF", .Utf16 = u"ab\uFFFD\uFFFD"},
        {.Name = "encoded surrogate", .Utf8 = "\xED\xA0\x80", .Utf16 = u"\uFFFD\uFFFD\uFFFD"},
        {.Name = "overlong", .Utf8 = "\xC0\xAFx", .Utf16 = u"\uFFFD\uFFFDx"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16);
        // ASCII is converted in blocks: the same result wherever the case falls against a
        // block's edge, in both directions and straight into a BSTR.
        for (size_t pad = 0; pad < 10; ++pad) {
            SCOPED_TRACE(pad);
            const std::string before(pad, 'x'), after(9 - pad, 'y');
            const std::u16string wide = std::u16string(pad, u'x') + c.Utf16 + std::u16string(9 - pad, u'y');
            EXPECT_EQ(Utf8ToUtf16(before + c.Utf8 + after), wide);
            const WideString bstr = WideString::Attach(Utf8ToBstr(before + c.Utf8 + after));
            EXPECT_EQ(bstr.u16(), wide);
            EXPECT_EQ(bstr.c_bstr()[wide.size()], u'\0');
            EXPECT_EQ(BstrToUtf8(bstr.c_bstr()), Utf16ToUtf8(wide));
            EXPECT_EQ(Utf16ToUtf8(std::u16string(pad, u'x') + u"\U0001F600" + std::u16string(9 - pad, u'y')),
                      before + "\xF0\x9F\x98\x80" + after);
        }
    }
    // Lone surrogates (high at the end, low alone) become the replacement character.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800"), "a" + fffd);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00') + u"\u4E2D"), fffd + "中");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(3, u'\xD800')), fffd + fffd + fffd);
}

// UTF-16 to UTF-8 one code point at a time: the reference the fast conversion must match.
std::string ReferenceUtf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A short text is converted through a buffer for its longest result and a long one a piece
// at a time: texts of every kind of unit across both limits (64 units; pieces of 16 KB),
// with the pieces' edges falling inside pairs and three-byte characters.
TEST(Com, LongAndShortTextsConvertAsCodePointByCodePoint) {
    const std::u16string units[] = {u"a", u"\u00E9", u"\u8BCA", u"\U0001F600", std::u16string(1, u'\xD800'),
                                    std::u16string(1, u'\xDC00'), u"0123456789abcdef0123"};
    uint32_t seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (const size_t length : {63, 64, 65, 66, 200, 5461, 16383, 16385, 40000}) {
        for (int round = 0; round < 4; ++round) {
            std::u16string text;
            while (text.size() < length)
                text += units[round == 0 ? 2 : next() % std::size(units)]; // round 0: only Chinese
            text.resize(length);
            SCOPED_TRACE(testing::Message() << length << " units, round " << round);
            ASSERT_EQ(Utf16ToUtf8(text), ReferenceUtf8(text));
        }
    }
}

TEST(Com, QueryInterfaceWalksTheChainAndCounts) {
    {
        ComPtr<IDog> dog = MakeCom<TDog>();
        EXPECT_EQ(gAlive, 1);
        ComPtr<IAnimal> animal = dog.As<IAnimal>();
        ASSERT_TRUE(animal);
        ComPtr<IInterface> unk = dog.As<IInterface>();
        ASSERT_TRUE(unk);
        EXPECT_FALSE(dog.As<IOther>());
        WideString name;
        OleCheck(animal->Name(name.out()));
        EXPECT_EQ(name.str(), "旺财");
        EXPECT_EQ(static_cast<TDog*>(dog.get())->RefCount(), 3u);
    }
    EXPECT_EQ(gAlive, 0);
}

TEST(Com, SafeCallKeepsTheMessageForTheCaller) {
    ComPtr<IDog> dog = MakeCom<TDog>();
    const HRESULT hr = dog->Name(nullptr);
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x8000FFFFu);
    try {
        OleCheck(hr);
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "没有输出参数");
        EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
    }
    // Without error info the code's own text is raised.
    EXPECT_THROW(OleCheck(E_FAIL), EOleException);
    EXPECT_NO_THROW(OleCheck(S_FALSE));
}

TEST(Com, CoInitializeCountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeCount(), 0);
    CoUninitialize(); // unbalanced: harmless
    EXPECT_EQ(CoInitializeCount(), 0);
}

TEST(Com, VariantOwnsItsString) {
    OleVariant v("金额");
    OleVariant copy = v;
    EXPECT_EQ(copy.type(), VT_BSTR);
    EXPECT_NE(copy.get().bstrVal, v.get().bstrVal);
    EXPECT_EQ(BstrToUtf8(copy.get().bstrVal), "金额");
    EXPECT_TRUE(OleVariant::Null().isNull());
}
