// The extension package in-process: framework commands, the window registry, showing
// registered windows, the settings hooks and the teardown, against the stand-in host.
#include "FrameworkTestForms.h"

#include "QvScriptedUser.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <functional>

namespace {

// Built on first use as a function-local static, so listeners can record into it at any time.
// SetUp clears it, so each test or case sees only its own phases, in the order they were reported.
std::vector<uint8_t>& Phases() {
    static std::vector<uint8_t> phases;
    return phases;
}
// The listener that Connect registers on the facade. Tests read the recorded phases by their
// order, by the last entry, or by the absence of QvPhaseReleaseCaches.
void RecordPhase(uint8_t APhase) {
    Phases().push_back(APhase);
}

// Runs a call inside the next modal loop (queued before the window is shown).
void InsideModalLoop(std::function<void()> ACall) {
    // The queued call waits in the event queue until some event loop processes posted events. Here
    // that loop is the one a modal window runs inside Run, so this must be called before the Run
    // that shows the window.
    QMetaObject::invokeMethod(qApp, std::move(ACall), Qt::QueuedConnection);
}

// Each test either uses this fixture once or calls SetUp and TearDown per case inside a loop. In
// the loop form, gtest's own TearDown runs again at the end, so TearDown must tolerate an already
// released package.
class PackageTest : public ::testing::Test {
protected:
    // SetUp is called again before each looped case. The guard recreates the facade only when a
    // previous TearDown freed it.
    void SetUp() override {
        TFormTrace::Clear();
        TRecordingPackage::Hooks().clear();
        Phases().clear();
        if (!QvApp) CreateQvApp();
    }
    // The order matters. The package is released while the facade and host still exist, so it can
    // log and notify the host; only then are the facade and host freed. Flushing deferred deletes
    // destroys windows closed with deleteLater, so their trace events cannot reach the next case.
    // The final check requires that releasing the package cleared CasePackage.
    void TearDown() override {
        Package = nullptr;
        FreeQvApp();
        Host.reset();
        // Nothing of a test may survive it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(CasePackage, nullptr);
    }

    // The host must exist before the facade is pointed at its application. The listener is added
    // before the package is created, so the phase reported during initialisation is recorded.
    // CasePackage is set here because the tests compare it with the current package.
    TRecordingPackage& Connect(TQvHostConfig AConfig = {}) {
        Host = std::make_unique<TQvHost>(std::move(AConfig));
        QvApp->SetApplication(Host->Application().get());
        QvApp->AddListener(&RecordPhase);
        Package = TRecordingPackage::Create();
        CasePackage = Package.get();
        return *Package;
    }

    // IQVExtention::Execute with UTF-8 text.
    int32_t Run(int32_t ACommand, int32_t AParam, std::string& AData) {
        BSTR data = Utf8ToBstr(AData);
        int32_t result = -99;
        EXPECT_EQ(Package->Execute(ACommand, AParam, &data, &result), S_OK);
        AData = BstrToUtf8(data);
        SysFreeString(data);
        return result;
    }
    // Used when the command needs no text: an empty string goes in, and what comes back is
    // dropped.
    int32_t Run(int32_t ACommand, int32_t AParam = 0) {
        std::string data;
        return Run(ACommand, AParam, data);
    }

    // Returns a copy of the events, so later trace events do not change a vector a test already
    // holds.
    std::vector<std::string> Trace() const { return TFormTrace::Get().Events; }

    std::unique_ptr<TQvHost> Host;
    // Setting this to nullptr drops the test's reference. That is how the tests trigger the
    // package's teardown.
    ComPtr<TRecordingPackage> Package;
};

// --- Showing registered windows

TEST_F(PackageTest, DialogFormShowsModallyAndHandsBackItsResultTextOnlyOnOk) {
    // One scripted user action per case, with the command's expected result and the text expected
    // back.
    struct Case {
        const char* Name;
        TScriptStep Step;
        int32_t Result;
        const char* Data;
    };
    // Only OK yields 1 and replaces the text with the window's reply. Close and Escape both yield
    // 2 and leave the text as sent.
    const Case cases[] = {
        {"ok", TScriptStep::Press("btn_OK"), 1, "reply:ACF01=1"},
        {"closed", TScriptStep::Close(), 2, "ACF01=1"},
        {"escape", TScriptStep::Escape(), 2, "ACF01=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh host, package and trace for every case. TearDown at the end of the loop body
        // undoes it.
        SetUp();
        // The final true puts the registration in the command list; the command list test shows a
        // false one left out.
        Connect().RegisterForm(7, FormClassOf<TTestDialog>(), "对话框", true, "");
        // The script is set up before Run, so it can act on the modal window Run shows.
        TScriptedUser user({c.Step});
        std::string data = "ACF01=1";
        EXPECT_EQ(Run(7, 0, data), c.Result);
        EXPECT_EQ(data, c.Data);
        // Exactly one window reached the scripted user per case.
        ASSERT_EQ(user.Windows().size(), 1u);
        EXPECT_EQ(user.Windows()[0].ClassName, "TTestDialog");
        // The window got the command number and the text before it was shown, and is gone.
        EXPECT_EQ(Trace(),
                  (std::vector<std::string>{"created", "program:7", "runparam:ACF01=1", "destroyed"}));
        EXPECT_TRUE(Package->OpenForms().empty());
        TearDown();
    }
}

// Queued calls run while the dialog is modal. Command -3 lists the open windows and -7 asks to
// release caches; both are checked once the dialog is closed.
TEST_F(PackageTest, ModalWindowIsListedWhileShownAndBlocksReleasingCaches) {
    // Registered as a dialog class, so Run waits in its modal loop until the script closes it.
    Connect().RegisterForm(7, FormClassOf<TTestDialog>(), "对话框", true, "");
    TScriptedUser user({TScriptStep::Close()});
    std::string openList;
    int32_t openResult = 0, idleResult = 0;
    InsideModalLoop([&] {
        openResult = Run(-3, 0, openList);
        idleResult = Run(-7);
    });
    std::string data;
    // Closing the dialog gives 2, and only then does Run return.
    EXPECT_EQ(Run(7, 0, data), 2);

    EXPECT_EQ(openResult, 1);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(openList.c_str())) << openList;
    const pugi::xml_node item = doc.child("FormList").child("Item");
    // ID 0 is the dialog's position in the open list.
    EXPECT_STREQ(item.attribute("ID").value(), "0");
    EXPECT_STREQ(item.attribute("FormClass").value(), "TTestDialog");
    // The caption listed is the window's own title, not the caption given at registration.
    EXPECT_STREQ(item.attribute("Caption").value(), "测试对话框");
    EXPECT_STREQ(item.attribute("Visible").value(), "True");
    // A nonzero Handle means a native window existed while the dialog was shown.
    EXPECT_NE(std::string(item.attribute("Handle").value()), "0");
    EXPECT_FALSE(item.next_sibling("Item"));

    // With the modal window open the listeners were not told to release caches...
    EXPECT_EQ(idleResult, 3);
    // A result of 3 from -7 while the modal window is open goes with no release phase being
    // reported.
    EXPECT_TRUE(std::find(Phases().begin(), Phases().end(), QvPhaseReleaseCaches) == Phases().end());
    // ...without one they are.
    EXPECT_EQ(Run(-7), 1);
    EXPECT_EQ(Phases().back(), QvPhaseReleaseCaches);
}

// A non-dialog form is shown and Run returns 1 at once. The text is left unchanged and the window
// stays in the open list.
TEST_F(PackageTest, PlainWindowShowsWithoutWaitingAndIsReusedForItsCommand) {
    Connect().RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
    std::string data = "X=1";
    EXPECT_EQ(Run(8, 0, data), 1);
    EXPECT_EQ(data, "X=1");
    ASSERT_EQ(Package->OpenForms().size(), 1u);
    QWidget* window = Package->OpenForms()[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    // Such windows are shown maximized.
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);

    // The same command again brings the open window forward with the new text.
    data = "X=2";
    // The second run reuses the listed window. The trace gains only a second runparam entry, with
    // no new created or program event.
    EXPECT_EQ(Run(8, 0, data), 1);
    ASSERT_EQ(Package->OpenForms().size(), 1u);
    EXPECT_EQ(Package->OpenForms()[0], window);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"created", "program:8", "runparam:X=1", "runparam:X=2"}));

    // The user closes it: it frees itself and leaves the open list.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Trace().back(), "destroyed");
    // The text is prefilled so that an empty answer proves -3 clears it; with no windows open the
    // result is 0.
    std::string list = "junk";
    EXPECT_EQ(Run(-3, 0, list), 0);
    EXPECT_EQ(list, "");
}

TEST_F(PackageTest, WindowModeOneDropsTheBorderUnlessTheHostKeepsIt) {
    struct Case {
        int32_t WindowMode;
        bool BorderFlag;
        bool Frameless;
    };
    // Only mode 1 with the host's border flag off gives a frameless window; modes 0 and 2 keep the
    // border either way.
    const Case cases[] = {{0, false, false}, {1, false, true}, {1, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.WindowMode << " border " << c.BorderFlag);
        SetUp();
        TQvHostConfig config;
        config.WindowMode = c.WindowMode;
        config.BorderFlag = c.BorderFlag;
        Connect(config).RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
        // The package reports the window mode it read from the host's configuration.
        EXPECT_EQ(Package->WindowMode(), c.WindowMode);
        EXPECT_EQ(Run(8), 1);
        ASSERT_EQ(Package->OpenForms().size(), 1u);
        EXPECT_EQ(bool(Package->OpenForms()[0]->windowFlags() & Qt::FramelessWindowHint), c.Frameless);
        TearDown();
    }
}

// Both cases end with the user closing the window, giving 2 with the text untouched, and the
// window destroyed and unlisted afterwards.
TEST_F(PackageTest, ModeOneOrAlphaBlendNinetyNineShowsAnyWindowModally) {
    struct Case {
        const char* Name;
        TFormClass Class;
        int32_t Mode;
    };
    // The first case asks for modal display through the command's parameter (1). The second passes
    // 0, and the choice rests on the window class.
    const Case cases[] = {
        {"plain form, mode 1", FormClassOf<TTestWindow>(), 1},
        {"Qt dialog with alpha-blend 99", FormClassOf<TPlainDialog>(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        Connect().RegisterForm(9, c.Class, "窗口", true, "");
        TScriptedUser user({TScriptStep::Close()});
        std::string data = "A=1";
        EXPECT_EQ(Run(9, c.Mode, data), 2);
        EXPECT_EQ(data, "A=1");
        EXPECT_EQ(user.Windows().size(), 1u); // the scripted user sees modal windows only
        EXPECT_EQ(Trace().back(), "destroyed");
        EXPECT_TRUE(Package->OpenForms().empty());
        TearDown();
    }
}

// Each failure gives 3 and leaves the text as sent. The window's error becomes the package's
// Message, and nothing remains in the open list.
TEST_F(PackageTest, WindowThatFailsIsFreedOnceAndItsErrorBecomesTheMessage) {
    struct Case {
        const char* Name;
        TFormClass Class;
        std::vector<TScriptStep> Steps;
        const char* Message;
    };
    // The failures come from the text, from construction, and from reading the result after OK.
    const Case cases[] = {
        {"refuses its text", FormClassOf<TRefusingWindow>(), {}, "窗口参数无效：abc"},
        {"fails to construct", FormClassOf<TBrokenWindow>(), {}, "窗口创建失败"},
        {"fails handing back its result",
         FormClassOf<TFailingResultDialog>(),
         {TScriptStep::Press("btn_OK")},
         "结果读取失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        Connect().RegisterForm(11, c.Class, "窗口", true, "");
        TScriptedUser user(c.Steps);
        std::string data = "abc";
        EXPECT_EQ(Run(11, 0, data), 3);
        EXPECT_EQ(data, "abc");
        EXPECT_EQ(Package->Message(), c.Message);
        EXPECT_TRUE(Package->OpenForms().empty());
        const auto trace = Trace();
        // Equal counts show that each window that was created was destroyed exactly once, even
        // when it failed.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "created"),
                  std::count(trace.begin(), trace.end(), "destroyed"));
        TearDown();
    }
}

// An ID that was never registered and an ID registered without a class both give 3, with a message
// naming the ID.
TEST_F(PackageTest, CommandWithoutWindowOrVetoedOpensNothing) {
    TRecordingPackage& package = Connect();
    package.RegisterForm(65535, nullptr, "", false, ""); // a separator has no window
    EXPECT_EQ(Run(5), 3);
    EXPECT_EQ(package.Message(), "命令(5)不存在或没有注册窗口");
    EXPECT_EQ(Run(65535), 3);
    EXPECT_EQ(package.Message(), "命令(65535)不存在或没有注册窗口");

    package.RegisterForm(7, FormClassOf<TTestDialog>(), "对话框", true, "");
    package.Veto = 9;
    EXPECT_EQ(Run(7), 9);
    EXPECT_TRUE(Trace().empty());
}

// --- The registry and the command list

TEST_F(PackageTest, CommandListHoldsVisibleRegistrationsAndSeparators) {
    // With nothing registered, -1 returns 0 and clears the prefilled text.
    TRecordingPackage& package = Connect();
    std::string data = "junk";
    EXPECT_EQ(Run(-1, 0, data), 0);
    EXPECT_EQ(data, "");

    package.RegisterForm(7, FormClassOf<TTestDialog>(), "对话框", true, "说明<一>");
    package.RegisterForm(8, FormClassOf<TTestWindow>(), "隐藏窗口", false, "");
    package.RegisterForm(65535, nullptr, "", false, "");
    // A result of 1 means the list was produced.
    EXPECT_EQ(Run(-1, 0, data), 1);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(data.c_str())) << data;
    const pugi::xml_node root = doc.child("FormList");
    // Ver matches the package Version checked in the initialisation test.
    EXPECT_STREQ(root.attribute("Ver").value(), "2.8");
    // Cmd carries the facade's module file name.
    EXPECT_EQ(root.attribute("Cmd").value(), QvApp->ModuleFileName());
    std::vector<std::string> items;
    for (pugi::xml_node item : root.children("Item"))
        items.push_back(std::string(item.attribute("ID").value()) + "|" +
                        item.attribute("FormClass").value() + "|" + item.attribute("Caption").value() + "|" +
                        item.text().get());
    // The hidden registration is absent. The separator is listed as class "Separator" with an
    // empty caption. The description travels as element text; its '<' is escaped by the XML writer
    // and parsed back intact.
    EXPECT_EQ(items, (std::vector<std::string>{"7|TTestDialog|对话框|说明<一>", "65535|Separator||"}));
}

// Both registrations of ID 7 are kept (indices 0 and 1), and lookups answer from the later one.
TEST_F(PackageTest, RegistryAnswersFromTheLastRegistrationOfAnID) {
    TRecordingPackage& package = Connect();
    package.RegisterForm(7, FormClassOf<TTestDialog>(), "一", true, "");
    package.RegisterForm(7, FormClassOf<TTestWindow>(), "二", true, "");
    EXPECT_EQ(package.GetFormClass(7), FormClassOf<TTestWindow>());
    EXPECT_EQ(package.GetFormClass(6), nullptr);
    // SetCommandData returns the value it was given, and stores it only on the matching
    // registration.
    EXPECT_EQ(package.SetCommandData(7, 42), 42);
    EXPECT_EQ(package.Registrations()[0].Data, 0);
    EXPECT_EQ(package.Registrations()[1].Data, 42);
    EXPECT_EQ(package.SetCommandData(99, 5), 5); // no such registration: nothing stored
}

// The windows live on the stack; the open list only records their addresses.
TEST_F(PackageTest, OpenListPositionsAndLookupByExactClassName) {
    TRecordingPackage& package = Connect();
    TTestWindow first, second;
    EXPECT_EQ(package.AddOpenForm(&first), 0);
    EXPECT_EQ(package.AddOpenForm(&second), 1);
    // For a window already listed, AddOpenForm returns its existing position plus one: first is at
    // 0, so the call returns 1.
    EXPECT_EQ(package.AddOpenForm(&first), 1); // already listed: its position plus one
    EXPECT_EQ(package.FindOpenForm("TTestWindow"), &first);
    // Class names are matched with case.
    EXPECT_EQ(package.FindOpenForm("ttestwindow"), nullptr);
    package.UnregisterForm(&first);
    package.UnregisterForm(&first); // absent: nothing
    EXPECT_EQ(package.OpenForms(), std::vector<QWidget*>{&second});
}

// The package is made without Connect, with a different constructor argument, and reports that it
// did not initialise.
TEST_F(PackageTest, PackageThatDidNotInitialiseIgnoresRegistrations) {
    Host = std::make_unique<TQvHost>();
    QvApp->SetApplication(Host->Application().get());
    Package = TRecordingPackage::Create("其他系统");
    ASSERT_FALSE(Package->Initialized());
    Package->RegisterForm(7, FormClassOf<TTestDialog>(), "对话框", true, "");
    // In that state RegisterForm stores nothing, and every command gives 3.
    EXPECT_TRUE(Package->Registrations().empty());
    EXPECT_EQ(Run(7), 3);
}

// --- Host settings

TEST_F(PackageTest, InitialisationAdoptsTheHostInOrder) {
    TQvHostConfig config;
    config.Title = "门诊医生站";
    config.MainWindow = 0x1234;
    config.Icon = 0x99;
    TRecordingPackage& package = Connect(config);
    ASSERT_TRUE(package.Initialized()) << package.Message();
    EXPECT_DOUBLE_EQ(package.Version(), 2.8);
    EXPECT_EQ(TRecordingPackage::Hooks(),
              (std::vector<std::string>{"connection", "fonts", "appearance", "notify", "formats"}));
    // The facade's application name is set during initialisation.
    EXPECT_EQ(QvApp->AppName(), "Plugin.QVClinicalPayCmd");
    EXPECT_EQ(Application->Title, "门诊医生站");
    EXPECT_EQ(Application->Handle, 0x1234u);
    EXPECT_EQ(Application->IconHandle, 0x99u);
    EXPECT_EQ(Phases(), std::vector<uint8_t>{QvPhaseConnected});
}

// Command -2 with parameter 0 or any negative value applies fonts, appearance and notify.
// Parameters 1 to 3 apply one kind each. Parameter 10 reconnects, and 4 or the largest int apply
// nothing, yet all return 1.
TEST_F(PackageTest, SettingsCommandAppliesTheKindsAsked) {
    struct Case {
        int32_t Param;
        std::vector<std::string> Hooks;
    };
    const Case cases[] = {
        {0, {"fonts", "appearance", "notify"}},
        {-5, {"fonts", "appearance", "notify"}},
        {1, {"fonts"}},
        {2, {"appearance"}},
        {3, {"notify"}},
        {4, {}},
        {10, {"reconnect"}},
        {2147483647, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Param);
        SetUp();
        Connect();
        // Cleared after Connect, so the initialisation hooks do not count toward the case.
        TRecordingPackage::Hooks().clear();
        EXPECT_EQ(Run(-2, c.Param), 1);
        EXPECT_EQ(TRecordingPackage::Hooks(), c.Hooks);
        TearDown();
    }
}

// ApplyImeName reaches each editor kind through its own storage. The QLineEdit gets no "ImeName"
// dynamic property.
TEST_F(PackageTest, InputMethodNameReachesEditorsThatHaveOne) {
    TQvHostConfig config;
    config.ImeName = "搜狗拼音输入法";
    TRecordingPackage& package = Connect(config);
    QWidget container;
    auto* cx = new TcxTextEdit(&container);
    auto* plain = new TPlainImeEdit(&container);
    auto* line = new QLineEdit(&container);
    package.ApplyImeName(&container);
    EXPECT_EQ(cx->EditProperties()->FImeName, "搜狗拼音输入法");
    EXPECT_EQ(plain->FImeName, "搜狗拼音输入法");
    EXPECT_FALSE(line->property("ImeName").isValid());

    // Kind 9 gives every open window the host's current name; a new form gets it on creation.
    package.RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
    ASSERT_EQ(Run(8), 1);
    // This editor is added after the window was shown, so only kind 9 can give it the name.
    auto* edit = new TPlainImeEdit(package.OpenForms()[0]);
    // The name is changed on the host after the window opened. Kind 9 therefore reads the host's
    // current value rather than one cached at initialisation.
    Host->State().Config.ImeName = "微软拼音";
    EXPECT_EQ(Run(-2, 9), 1);
    EXPECT_EQ(edit->FImeName, "微软拼音");
}

// Kind 1 applies the host font to the window already open: FontStyle 3 gives both bold and italic,
// and the size becomes 15 points.
TEST_F(PackageTest, HostFontReachesOpenWindows) {
    TRecordingPackage& package = Connect();
    package.RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
    ASSERT_EQ(Run(8), 1);
    Host->State().Config.UseFont = true;
    Host->State().Config.FontSize = 15;
    Host->State().Config.FontStyle = 3;
    EXPECT_EQ(Run(-2, 1), 1);
    const QFont font = package.OpenForms()[0]->font();
    EXPECT_EQ(font.pointSize(), 15);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.italic());
}

// --- Teardown

TEST_F(PackageTest, ReleasingThePackageClosesItsWindowsAndDisconnects) {
    TRecordingPackage& package = Connect();
    package.RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
    ASSERT_EQ(Run(8), 1);
    // The handle is read before release, because the window is destroyed by it.
    const QvHandle handle = static_cast<QvHandle>(package.OpenForms()[0]->winId());
    // Cleared so that only hooks run during release are compared.
    TRecordingPackage::Hooks().clear();
    Package = nullptr;

    // The package cleared the global itself when it went.
    EXPECT_EQ(CasePackage, nullptr);
    EXPECT_EQ(Trace().back(), "destroyed");
    ASSERT_EQ(Host->State().FormNotices.size(), 1u);
    EXPECT_EQ(Host->State().FormNotices[0].Kind, 2);
    EXPECT_EQ(Host->State().FormNotices[0].Handle, handle);
    EXPECT_EQ(TRecordingPackage::Hooks(), std::vector<std::string>{"detach"});
    // Termination entry, the release entry, the facade's termination, in that order.
    std::vector<std::string> entries;
    for (const THostLogEntry& e : Host->State().Log)
        if (e.Title == "Terminated" || e.Title == "释放接口")
            entries.push_back(std::to_string(e.Level) + "|" + e.Source + "|" + e.Title + "|" + e.Detail);
    EXPECT_EQ(entries, (std::vector<std::string>{"2|Dll 接口|Terminated|准备终止DLL接口",
                                                 "0|CaseCore核心接口|释放接口|未释放的窗口：",
                                                 "2|QvApplication|Terminated|Terminated 终止应用程序接口"}));
    EXPECT_EQ(Phases().back(), QvPhaseDisconnecting);
    EXPECT_FALSE(QvApp->HasLibrary());
    EXPECT_TRUE(QvApp->Listeners().empty());
}

// The stray window is not on the open list, yet the release entry names its class followed by
// CRLF. The window outlives the package until the end of the test.
TEST_F(PackageTest, WindowsStillOnTheScreenAreNamedWhenThePackageGoes) {
    Connect();
    TTestWindow stray; // a plug-in window that is not on the package's list
    Package = nullptr;
    bool found = false;
    for (const THostLogEntry& e : Host->State().Log)
        if (e.Title == "释放接口") found = e.Detail.find("TTestWindow\r\n") != std::string::npos;
    EXPECT_TRUE(found);
}

// The facade is freed while a window is still open.
TEST_F(PackageTest, PackageReleasedAfterTheFacadeStillFreesItsWindows) {
    TRecordingPackage& package = Connect();
    package.RegisterForm(8, FormClassOf<TTestWindow>(), "窗口", true, "");
    ASSERT_EQ(Run(8), 1);
    FreeQvApp();
    // Without the facade every command is refused.
    EXPECT_EQ(Run(-10), 3);
    EXPECT_EQ(package.Message(), "加载核心接口失败。");
    const size_t logged = Host->State().Log.size();
    // Release still destroys the window, but the log stays the same size, so nothing is logged
    // without the facade.
    Package = nullptr;
    EXPECT_EQ(Trace().back(), "destroyed");
    EXPECT_EQ(Host->State().Log.size(), logged);
}

// Releasing an older package leaves CasePackage alone when it already points at a newer one.
TEST_F(PackageTest, ReleasingAnOlderPackageKeepsTheNewestAsCasePackage) {
    Connect();
    ComPtr<TRecordingPackage> older = Package;
    Package = TRecordingPackage::Create();
    CasePackage = Package.get();
    ASSERT_TRUE(Package->Initialized());
    // Releasing the older one must not clear or change the global.
    older = nullptr;
    EXPECT_EQ(CasePackage, Package.get());
}

// --- The command object

TEST_F(PackageTest, CommandObjectIsMadeOnceAndOutlivesThePackageWhileHeld) {
    Connect();
    ComPtr<IInterface> first, second;
    int32_t result = 0;
    EXPECT_EQ(Package->CreateObject(first.out(), 0, WideString("iqvclinicalpayment").c_bstr(), &result),
              S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Package->CreateObject(second.out(), 7, WideString("IQVCLINICALPAYMENT").c_bstr(), &result),
              S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(first, second);

    ComPtr<IQVClinicalPayment> command = first.As<IQVClinicalPayment>();
    ASSERT_TRUE(command);
    first = nullptr;
    second = nullptr;
    Package = nullptr;
    // The package let go of its cached reference; the host's keeps the command alive.
    command->AddRef();
    EXPECT_EQ(command->Release(), 1u);
    EXPECT_TRUE(command->IsEnabled());
}

} // namespace
