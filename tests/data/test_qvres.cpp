// The user context, the operator element, the host's resource module and the editors'
// language resource.
#include "DataTestUtil.h"

#include "CForms.h"

#include <QBuffer>
#include <QIcon>
#include <QImageWriter>

#include <pugixml.hpp>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------
// User context

class TDataUserInfoTest : public THostedTest {};

// Host variables are set before Start. The lowercase lookup shows that names match regardless of
// case ("empno" finds "EmpNo"). An empty name and an unknown name both read back as an empty
// string rather than raising.
TEST_F(TDataUserInfoTest, HostVariablesAndUserRecord) {
    Config.Vars = {{"HostName", "CLINIC-07"}, {"EmpNo", "E001"}};
    Config.UserID = 42;
    Config.UserCode = "0042";
    Config.UserName = "张医生";
    Start();
    EXPECT_EQ(QVUserInfo::HostVar("EmpNo"), "E001");
    EXPECT_EQ(QVUserInfo::HostVar("empno"), "E001");
    EXPECT_EQ(QVUserInfo::HostVar(""), "");
    EXPECT_EQ(QVUserInfo::HostVar("Missing"), "");
    EXPECT_EQ(QVUserInfo::HostName(), "CLINIC-07");
    EXPECT_EQ(QVUserInfo::UserID(), 42);
    EXPECT_EQ(QVUserInfo::UserCode(), "0042");
    EXPECT_EQ(QVUserInfo::UserName(), "张医生");
}

// With LibraryNil the host exposes no library, so even a configured HostName reads back empty. The
// read after Stop shows that a lookup with no running host also gives an empty string instead of
// failing.
TEST_F(TDataUserInfoTest, HostVariablesAreEmptyWithoutTheHostLibrary) {
    Config.LibraryNil = true;
    Config.Vars = {{"HostName", "CLINIC-07"}};
    Start();
    EXPECT_EQ(QVUserInfo::HostName(), "");
    Stop();
    EXPECT_EQ(QVUserInfo::HostVar("HostName"), "");
}

// Each case starts a host, reads RateMode, changes the variable in the running host, then reads
// again. Only a first result of -1 is read again. Any other first result is kept, including 0 from
// text that is not a number, so the second read repeats it.
TEST_F(TDataUserInfoTest, RateModeIsReadOnce) {
    struct TCase {
        const char* First;
        int Expected;
        const char* Later;
        int ExpectedLater;
    } cases[] = {
        {"2", 2, "5", 2},   // cached: later changes are not seen
        {"abc", 0, "5", 0}, // not a number counts 0, and 0 is cached
        {"-1", -1, "3", 3}, // -1 means "not read yet": read again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First);
        // Config.Vars persists across iterations, so each case overwrites the same key before its
        // own Start.
        Config.Vars["RateMode"] = c.First;
        Start();
        EXPECT_EQ(QVUserInfo::RateMode(), c.Expected);
        // Changes the variable in the running host's state, so a fresh read would see "5" or "3";
        // only the -1 case is expected to see it.
        Host->State().Config.Vars["RateMode"] = c.Later;
        EXPECT_EQ(QVUserInfo::RateMode(), c.ExpectedLater);
        // Stop ends this host so the next case begins with its own Start.
        Stop();
    }
}

// ---------------------------------------------------------------------------------------
// Operator element

struct TOperInfoCase {
    // Used both as the instance name in INSTANTIATE_TEST_SUITE_P and as the printed form of the
    // parameter.
    const char* Name;
    // nullopt leaves the ProxyLogin variable unset altogether; a value is written into Config.Vars
    // as given.
    std::optional<std::string> ProxyLogin;
    // The exact attribute names expected on OperInfo, in document order.
    std::vector<std::string> Attributes;
};
// Lets gtest print a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const TOperInfoCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// The fourteen attributes every OperInfo element carries, in the order they must be written. The
// test compares the whole ordered list, so any reordering fails it.
const std::vector<std::string> BaseAttributes = {
    "UserId", "UserCode", "UserName", "UserLoginDate", "HostName", "HostIp",   "HostMac",
    "EmpId",  "EmpNo",    "EmpName",  "DeptId",        "DeptNo",   "DeptName", "FileVer"};

// The sixteen-attribute list for proxy login: the base fourteen followed by ProxyEmpNo and
// ProxyEmpName.
std::vector<std::string> WithProxy() {
    auto v = BaseAttributes;
    v.push_back("ProxyEmpNo");
    v.push_back("ProxyEmpName");
    return v;
}

// All three cases set the proxy variables, but only ProxyLogin "1" adds the proxy attributes. "0"
// and an absent variable both give the base list.
const TOperInfoCase OperInfoCases[] = {
    {"NoProxyVariable", std::nullopt, BaseAttributes},
    {"ProxyOff", "0", BaseAttributes},
    {"ProxyOn", "1", WithProxy()},
};

class TDataOperInfoTest : public THostedTest, public ::testing::WithParamInterface<TOperInfoCase> {};

// Writes OperInfo into a document made by the application, reads its XML back with pugixml, and
// checks the ordered attribute names and a sample of values.
TEST_P(TDataOperInfoTest, WritesTheAttributesInOrder) {
    const TOperInfoCase& c = GetParam();
    Config.UserID = 7;
    Config.UserCode = "0007";
    Config.UserName = "李护士";
    // UserLoginDate must render this value zero-padded as "2024-03-05 08:09:10", with month 3 as
    // "03" and hour 8 as "08".
    Config.LoginTime = EncodeDateTime(2024, 3, 5, 8, 9, 10, 0);
    Config.HostName = "QV-CLINIC-02";
    Config.HostIP = "10.0.0.2";
    Config.HostMAC = "00-16-3E-00-00-02";
    Config.Vars = {{"EmpId", "11"},        {"EmpNo", "E011"},         {"EmpName", "李护士"},
                   {"DeptId", "3"},        {"DeptNo", "D03"},         {"DeptName", "内科"},
                   {"ProxyEmpNo", "E099"}, {"ProxyEmpName", "王代理"}};
    if (c.ProxyLogin) Config.Vars["ProxyLogin"] = *c.ProxyLogin;
    Start();

    ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
    // NewDocument creates the Root element; the check below expects WriteOperInfo to add OperInfo
    // as Root's child.
    OleCheck(doc->NewDocument(WideString("Root").c_bstr()));
    WriteOperInfo(doc.get());
    WideString xml;
    OleCheck(doc->GetXML(xml.out()));

    pugi::xml_document parsed;
    // The test stops here if the produced text is not well-formed XML, since the node lookups
    // below would be meaningless.
    ASSERT_TRUE(parsed.load_string(xml.str().c_str()));
    const pugi::xml_node node = parsed.child("Root").child("OperInfo");
    ASSERT_TRUE(node);
    std::vector<std::string> names;
    for (const pugi::xml_attribute a : node.attributes())
        names.push_back(a.name());
    EXPECT_EQ(names, c.Attributes);
    EXPECT_STREQ(node.attribute("UserId").value(), "7");
    EXPECT_STREQ(node.attribute("UserLoginDate").value(), "2024-03-05 08:09:10");
    EXPECT_STREQ(node.attribute("HostIp").value(), "10.0.0.2");
    EXPECT_STREQ(node.attribute("DeptName").value(), "内科");
    // FileVer must equal what GetModuleVersion(false) reports, and the next check rejects an
    // all-zero version string.
    EXPECT_EQ(node.attribute("FileVer").value(), TQvApplication::GetModuleVersion(false));
    EXPECT_NE(std::string(node.attribute("FileVer").value()), "0000.0000.0000.0000");
    // Sixteen attributes means the proxy case; only then are the proxy values checked.
    if (c.Attributes.size() == 16) {
        EXPECT_STREQ(node.attribute("ProxyEmpNo").value(), "E099");
        EXPECT_STREQ(node.attribute("ProxyEmpName").value(), "王代理");
    }
}

INSTANTIATE_TEST_SUITE_P(Data, TDataOperInfoTest, ::testing::ValuesIn(OperInfoCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A failure injected into the host's GetVar call must come out of WriteOperInfo as an Exception
// whose message is the host's text, unchanged.
TEST_F(TDataUserInfoTest, OperInfoRaisesTheHostsError) {
    Config.Failures["Library.GetVar"] = "主应用程序变量不可用。";
    Start();
    ComPtr<TQVXMLDocument> doc = QvApp->CreateXMLDocument();
    OleCheck(doc->NewDocument(WideString("Root").c_bstr()));
    EXPECT_EQ(RaisedMessage<Exception>([&] { WriteOperInfo(doc.get()); }), "主应用程序变量不可用。");
}

// ---------------------------------------------------------------------------------------
// The host's resource module

QImage Filled(int ASize, QColor AColor) {
    // ARGB32 keeps an alpha channel, which the placeholder checks below rely on.
    QImage image(ASize, ASize, QImage::Format_ARGB32);
    image.fill(AColor);
    return image;
}

// Encodes the image as an ICO file in memory through Qt's image writer. A write failure is
// reported, but the bytes are still returned.
QByteArray IconBytes(const QImage& AImage) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(AImage)) << writer.errorString().toStdString();
    return bytes;
}

// An icon file turned into a cursor file with its hot spot.
QByteArray CursorBytes(const QImage& AImage, int AHotX, int AHotY) {
    // In the ICO header, byte 2 is the resource type (1 icon, 2 cursor). In the first directory
    // entry, which starts at offset 6, bytes 4–7 hold planes and bit count for an icon but
    // hot-spot X and Y for a cursor. Each is a little-endian 16-bit value, so the high bytes are
    // zeroed and only hot spots up to 255 fit.
    QByteArray bytes = IconBytes(AImage);
    bytes[2] = 2;
    bytes[6 + 4] = static_cast<char>(AHotX);
    bytes[6 + 5] = 0;
    bytes[6 + 6] = static_cast<char>(AHotY);
    bytes[6 + 7] = 0;
    return bytes;
}

// Little-endian 32-bit encoding; for example, 36 becomes the bytes 24 00 00 00 in hex.
QByteArray U32(uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// A RIFF chunk is a four-character id, the body size, the body, and a zero pad byte when the size
// is odd. The size field keeps the unpadded length, so a 5-byte body gives 14 bytes with size 5.
QByteArray Chunk(const char* AId, const QByteArray& ABody) {
    QByteArray c = QByteArray(AId, 4) + U32(static_cast<uint32_t>(ABody.size())) + ABody;
    if (ABody.size() % 2) c.append('\0');
    return c;
}

// An animated cursor with the given frames.
QByteArray AniBytes(const std::vector<QByteArray>& AFrames, uint32_t AJiffies) {
    // The ANI header: its own size 36, then the frame count and an equal step count so each frame
    // plays once in order. Width, height, bit count and planes are 0, followed by the display rate
    // in jiffies and flag 1, meaning the frames are icon data. That makes nine 32-bit fields, 36
    // bytes.
    QByteArray header = U32(36) + U32(static_cast<uint32_t>(AFrames.size())) +
                        U32(static_cast<uint32_t>(AFrames.size())) + U32(0) + U32(0) + U32(0) + U32(0) +
                        U32(AJiffies) + U32(1);
    // The LIST body starts with form type "fram", followed by one "icon" chunk per frame.
    QByteArray frames = "fram";
    for (const QByteArray& f : AFrames)
        frames += Chunk("icon", f);
    const QByteArray body = QByteArray("ACON") + Chunk("anih", header) + Chunk("LIST", frames);
    // The RIFF size counts everything after the size field: "ACON" plus both chunks including
    // their padding.
    return QByteArray("RIFF") + U32(static_cast<uint32_t>(body.size())) + body;
}

void WriteFile(const fs::path& AFile, const QByteArray& ABytes) {
    // Binary mode writes the bytes without any newline translation.
    std::ofstream out(AFile, std::ios::binary);
    out.write(ABytes.constData(), ABytes.size());
}

// A copy of the tiny test module with a resource folder beside it, loaded into the
// process; Module is its handle as the host would give it.
class TResourceModule {
public:
    // Each tag gets its own directory under the test temp dir, cleared first because copy_file
    // fails when the target already exists. The layout is HostRes.so, a sibling HostRes.res folder
    // for resource files, and a work folder.
    explicit TResourceModule(const std::string& ATag) {
        Dir = fs::path(::testing::TempDir()) / ("qv_data_res_" + ATag);
        fs::remove_all(Dir);
        fs::create_directories(Dir / "HostRes.res");
        fs::create_directories(Dir / "work");
        fs::copy_file(QVTEST_RES_MODULE, Dir / "HostRes.so");
    }
    // The library is unloaded before its directory is deleted. The error_code overload keeps the
    // destructor from throwing if removal fails.
    ~TResourceModule() {
        if (FHandle) dlclose(FHandle);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    fs::path Folder() const { return Dir / "HostRes.res"; }
    fs::path WorkFolder() const { return Dir / "work"; }
    // Opens the copied library, then asks dladdr for the base address of the object that holds its
    // exported marker symbol. That base address serves as the module handle.
    QvHandle Load() {
        FHandle = dlopen((Dir / "HostRes.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(FHandle, nullptr) << dlerror();
        Dl_info info{};
        EXPECT_NE(dladdr(dlsym(FHandle, "QvTestResourceMarker"), &info), 0);
        return reinterpret_cast<QvHandle>(info.dli_fbase);
    }

    fs::path Dir;

private:
    // Stays null until Load succeeds; the destructor closes it only when set.
    void* FHandle = nullptr;
};

class TDataResourceTest : public THostedTest {
protected:
    // The tag is the current test's name, so every test works in a separate directory.
    TResourceModule Res{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// The folder is found beside the loaded file: HostRes.so maps to HostRes.res. Canonical paths are
// compared because the same folder can be spelled differently. Handle 0 and address 16 belong to
// no module and give an empty path.
TEST_F(TDataResourceTest, ModuleHandleFindsTheResourceFolder) {
    const QvHandle module = Res.Load();
    EXPECT_EQ(fs::canonical(ResourceFolderOfModule(module)), fs::canonical(Res.Folder()));
    // Any address inside the module names it as well.
    EXPECT_EQ(ResourceFolderOfModule(module + 16), ResourceFolderOfModule(module));
    EXPECT_TRUE(ResourceFolderOfModule(0).empty());
    EXPECT_TRUE(ResourceFolderOfModule(16).empty()) << "an address in no module";
    // The module stays loaded, so the empty result below comes from the missing folder alone.
    fs::remove_all(Res.Folder());
    EXPECT_TRUE(ResourceFolderOfModule(module).empty()) << "a module without resources";
}

// A graphic that is neither icon nor bitmap, used to reach LoadImage's rejecting branch.
class TOtherGraphic : public TGraphic {};

// LoadImage looks up the file by graphic kind. Icons are found under the resource name with name
// and extension in any case, and are scaled to the requested 16 pixels. Bitmaps keep their own
// size. A missing icon returns true with an empty graphic, but a missing bitmap returns false. An
// unsupported kind or a null module returns false.
TEST_F(TDataResourceTest, LoadImageByKind) {
    ASSERT_TRUE(
        Filled(16, Qt::red).save(QString::fromStdString((Res.Folder() / "I1116.png").string()), "PNG"));
    WriteFile(Res.Folder() / "i1100.ICO", IconBytes(Filled(32, Qt::blue)));
    ASSERT_TRUE(
        Filled(8, Qt::green).save(QString::fromStdString((Res.Folder() / "Logo.bmp").string()), "BMP"));
    TQvRes res(Res.Load());
    // Handle 0 stands for no resource module.
    TQvRes none(0);

    struct TCase {
        const char* Name;
        const TQvRes* From;
        std::string Resource;
        enum { Icon, Bitmap, Other } Kind;
        bool Result;
        // Also selects the checks: an invalid colour means the graphic must be empty, and no pixel
        // or width is compared.
        QColor Pixel; // invalid: empty graphic
        int Width;
    } cases[] = {
        {"png icon", &res, "I1116", TCase::Icon, true, Qt::red, 16},
        {"ico icon, any case, scaled", &res, "I1100", TCase::Icon, true, Qt::blue, 16},
        {"missing icon: true and empty", &res, "I4242", TCase::Icon, true, QColor(), 0},
        {"bitmap", &res, "LOGO", TCase::Bitmap, true, Qt::green, 8},
        {"missing bitmap", &res, "Nothing", TCase::Bitmap, false, QColor(), 0},
        {"other graphic kind", &res, "I1116", TCase::Other, false, QColor(), 0},
        {"no resource module", &none, "I1116", TCase::Icon, false, QColor(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TGraphic> g = c.Kind == TCase::Icon ? std::unique_ptr<TGraphic>(new TIcon)
                                      : c.Kind == TCase::Bitmap
                                          ? std::unique_ptr<TGraphic>(new TBitmap)
                                          : std::unique_ptr<TGraphic>(new TOtherGraphic);
        // 16 is the requested size; the 32-pixel ICO comes back as 16, while the 8-pixel bitmap
        // stays 8.
        EXPECT_EQ(c.From->LoadImage(*g, c.Resource, 16), c.Result);
        EXPECT_EQ(g->Empty(), !c.Pixel.isValid());
        if (c.Pixel.isValid()) {
            EXPECT_EQ(g->Image.width(), c.Width);
            // The centre pixel is sampled, e.g. (8,8) for width 16 and (4,4) for the bitmap.
            EXPECT_EQ(QColor(g->Image.pixel(c.Width / 2, c.Width / 2)).rgb(), c.Pixel.rgb());
        }
    }
}

// The list gets one 16×16 image per number, in order, so indexes stay aligned with Numbers. A
// missing number takes the fallback's image when that exists, else a fully transparent
// placeholder.
TEST_F(TDataResourceTest, FillImageListGivesOneImagePerNumber) {
    ASSERT_TRUE(
        Filled(16, Qt::red).save(QString::fromStdString((Res.Folder() / "I1116.png").string()), "PNG"));
    ASSERT_TRUE(
        Filled(16, Qt::blue).save(QString::fromStdString((Res.Folder() / "I1100.png").string()), "PNG"));
    TQvRes res(Res.Load());

    // An image counts as a placeholder only if every pixel has alpha 0.
    auto isPlaceholder = [](const QImage& AImage) {
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = 0; x < AImage.width(); ++x)
                if (qAlpha(AImage.pixel(x, y)) != 0) return false;
        return true;
    };
    struct TCase {
        const char* Name;
        std::vector<int> Numbers;
        int Fallback;
        std::vector<QColor> Expected; // invalid colour: the placeholder
    } cases[] = {
        {"missing in the middle, no fallback", {1116, 4242, 1100}, 0, {Qt::red, QColor(), Qt::blue}},
        {"fallback used", {4242, 1100}, 1116, {Qt::red, Qt::blue}},
        {"fallback missing too", {4242}, 4343, {QColor()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh list per case, so counts from earlier cases do not add up.
        TImageList list(16, 16);
        res.FillImageList(list, c.Numbers, c.Fallback);
        // ASSERT stops the case before indexing Expected, which is sized to Numbers.
        ASSERT_EQ(list.Count(), static_cast<int>(c.Numbers.size()));
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list.Image(i).size(), QSize(16, 16));
            if (c.Expected[i].isValid())
                EXPECT_EQ(QColor(list.Image(i).pixel(8, 8)).rgb(), c.Expected[i].rgb());
            else
                EXPECT_TRUE(isPlaceholder(list.Image(i)));
        }
    }
}

// With ResourceModule set, Start creates QvRes from that handle and fills CoreDM's 24-pixel list.
// Only I1116 exists, so entry 0 shows red scaled from 32 pixels and entry 1 is the transparent
// placeholder. LoadHostNumberedIcon returns true and fills the QIcon only for a number that has a
// file.
TEST_F(TDataResourceTest, DataModuleListsAndFormIconsUseTheHostIcons) {
    ASSERT_TRUE(
        Filled(32, Qt::red).save(QString::fromStdString((Res.Folder() / "I1116.png").string()), "PNG"));
    Config.ResourceModule = Res.Load();
    Start();
    ASSERT_NE(QvRes, nullptr);
    EXPECT_EQ(QvRes->Module(), Config.ResourceModule);
    EXPECT_EQ(QColor(CoreDM->ImgList_24.Image(0).pixel(12, 12)).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(qAlpha(CoreDM->ImgList_24.Image(1).pixel(12, 12)), 0);

    QIcon icon;
    EXPECT_TRUE(LoadHostNumberedIcon(icon, 1116, 16));
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(LoadHostNumberedIcon(icon, 4242, 16));
}

// Two 32-pixel frames at 10 jiffies with hot spot (5,7). Loading goes through a copy named
// Busy.ani in the work folder, which must be gone afterwards. HourGlassCursor then uses the loaded
// cursor's hot spot.
TEST_F(TDataResourceTest, AnimatedBusyCursorIsLoadedThroughTheWorkFolder) {
    WriteFile(
        Res.Folder() / "busy.ani",
        AniBytes({CursorBytes(Filled(32, Qt::red), 5, 7), CursorBytes(Filled(32, Qt::blue), 5, 7)}, 10));
    Config.ResourceModule = Res.Load();
    Config.WorkPath = Res.WorkFolder().string() + "/";
    Start();
    ASSERT_NE(QvRes, nullptr);
    EXPECT_TRUE(QvRes->CursorLoaded());
    ASSERT_NE(QvRes->BusyCursor(), nullptr);
    EXPECT_EQ(QvRes->BusyCursor()->Frames.size(), 2u);
    EXPECT_EQ(QvRes->BusyCursor()->JiffiesPerFrame, 10);
    EXPECT_EQ(QvRes->BusyCursor()->HotSpot, QPoint(5, 7));
    EXPECT_FALSE(fs::exists(Res.WorkFolder() / "Busy.ani")) << "the copy is deleted";
    EXPECT_EQ(HourGlassCursor().hotSpot(), QPoint(5, 7));
}

// Three inputs give the same result: no file; a RIFF whose declared size covers only the "ACON"
// form type; and an "icon" chunk declaring 0xFFFF bytes with nothing after it. Each leaves no
// cursor and no copy in the work folder, and HourGlassCursor falls back to Qt::WaitCursor.
TEST_F(TDataResourceTest, BrokenOrMissingBusyCursorGivesNone) {
    struct TCase {
        const char* Name;
        std::optional<QByteArray> Ani;
    } cases[] = {
        {"missing", std::nullopt},
        {"not a cursor", QByteArray("RIFF\x04\x00\x00\x00"
                                    "ACON",
                                    12)},
        {"damaged chunk", QByteArray("RIFF\x20\x00\x00\x00"
                                     "ACONicon\xFF\xFF\x00\x00",
                                     20)},
    };
    // The library is loaded once and every case restarts the host with the same handle.
    const QvHandle module = Res.Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removed first so the "missing" case does not see the previous case's file.
        fs::remove(Res.Folder() / "busy.ani");
        if (c.Ani) WriteFile(Res.Folder() / "busy.ani", *c.Ani);
        Config.ResourceModule = module;
        Config.WorkPath = Res.WorkFolder().string() + "/";
        Start();
        ASSERT_NE(QvRes, nullptr);
        EXPECT_FALSE(QvRes->CursorLoaded());
        EXPECT_EQ(QvRes->BusyCursor(), nullptr);
        EXPECT_FALSE(fs::exists(Res.WorkFolder() / "Busy.ani"));
        EXPECT_EQ(HourGlassCursor().shape(), Qt::WaitCursor);
        Stop();
    }
}

// "hand" finds Hand.cur regardless of case and gives one frame with the hot spot from the cursor
// header. An unknown name and a null module both return null.
TEST_F(TDataResourceTest, StaticCursorResource) {
    WriteFile(Res.Folder() / "Hand.cur", CursorBytes(Filled(32, Qt::black), 3, 4));
    TQvRes res(Res.Load());
    TQvCursorPtr cursor = res.LoadCursorResource("hand", false);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->Frames.size(), 1u);
    EXPECT_EQ(cursor->HotSpot, QPoint(3, 4));
    EXPECT_EQ(res.LoadCursorResource("arrow", false), nullptr);
    EXPECT_EQ(TQvRes(0).LoadCursorResource("hand", false), nullptr);
}

// ---------------------------------------------------------------------------------------
// Language resource

class TDataLocalizerTest : public THostedTest {
protected:
    // The listener is registered after Start and before Connect, so the Connect call is what runs
    // it and creates the localizer.
    void StartWithLocalizer() {
        Start();
        RegisterLocalizerListener();
        QvApp->Connect();
    }
};

// The text is INI-shaped: a ';' comment line and one section per locale id. The 2052 section is
// chosen and reported as the locale. A "\n" escape in a value becomes CRLF, and an unknown key
// returns the given default. Stop removes the localizer.
TEST_F(TDataLocalizerTest, LoadedFromTheHostTextResource) {
    Config.ResourceTexts["DEVRES4.3"] =
        "; editor texts\r\n[2052]\r\ncxSDateToday=今天\r\ncxSMsg=第一行\\n第二行\r\n"
        "[1033]\r\ncxSDateToday=Today\r\n";
    StartWithLocalizer();
    TEditLocalizer* localizer = EditLocalizer();
    ASSERT_NE(localizer, nullptr);
    EXPECT_TRUE(localizer->Active());
    EXPECT_EQ(localizer->Locale(), 2052);
    EXPECT_EQ(localizer->GetText("cxSDateToday"), "今天");
    EXPECT_EQ(localizer->GetText("cxSMsg"), "第一行\r\n第二行");
    EXPECT_EQ(localizer->GetText("cxSNone", "默认"), "默认");
    Stop();
    EXPECT_EQ(EditLocalizer(), nullptr);
}

// Whether the resource is absent or the host's fetch fails, the localizer is still created and
// active, and texts fall back to the default argument. An entry containing "加载语言资源" is logged only
// when the fetch fails.
TEST_F(TDataLocalizerTest, MissingOrFailingResourceKeepsTheBuiltInTexts) {
    struct TCase {
        const char* Name;
        bool Fails;
    } cases[] = {{"missing", false}, {"host fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Config persists across iterations, so the failure from one case must not leak into the
        // next.
        Config.Failures.clear();
        if (c.Fails) Config.Failures["Library.GetResourceText"] = "资源不可用。";
        StartWithLocalizer();
        ASSERT_NE(EditLocalizer(), nullptr);
        EXPECT_TRUE(EditLocalizer()->Active());
        EXPECT_EQ(EditLocalizer()->GetText("cxSDateToday", "Today"), "Today");
        EXPECT_EQ(FindLog("加载语言资源") != nullptr, c.Fails);
        Stop();
    }
}

// A second connection (a second package) makes nothing twice: the localizer stays the one
// made first and the resource is not fetched again.
TEST_F(TDataLocalizerTest, SecondConnectionKeepsTheLocalizer) {
    // Only a 2052 section is given, so the text read after the second Connect can only come from
    // the first localizer.
    Config.ResourceTexts["DEVRES4.3"] = "[2052]\r\ncxSDateToday=今天\r\n";
    StartWithLocalizer();
    TEditLocalizer* first = EditLocalizer();
    ASSERT_NE(first, nullptr);
    // A fetch now would fail and be logged.
    Host->State().Config.Failures["Library.GetResourceText"] = "资源不可用。";
    QvApp->Connect();
    EXPECT_EQ(EditLocalizer(), first);
    EXPECT_EQ(EditLocalizer()->GetText("cxSDateToday"), "今天");
    EXPECT_EQ(FindLog("加载语言资源"), nullptr);
    Stop();
}

} // namespace
