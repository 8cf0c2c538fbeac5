// The base forms: their log entries, the OK validation, the dialog style, the host's font
// and skin, and errors raised while a form is shown.
#include "FakeHost.h"
#include "QvScriptedUser.h"
#include "uMsgBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

using Step = TScriptStep;

// A dialog form as the plug-in's windows are built: caption and controls made in the
// constructor, buttons setting modal results.
class TFrmTestDialog : public TDForm {
    Q_OBJECT
public:
    // Built as the plug-in's dialogs are: 420 by 220, controls placed by absolute geometry, and
    // both buttons set a modal result through GuardedHandler, so an exception raised while closing
    // is shown rather than escaping the Qt slot.
    explicit TFrmTestDialog(QWidget* AOwner = nullptr) : TDForm(AOwner) {
        SetCaption("诊间结算");
        resize(420, 220);
        auto* label = new QLabel("应收金额：128.50 元", this);
        label->setObjectName("lbl_Amount");
        label->setGeometry(20, 20, 300, 24);
        auto* edit = new QLineEdit(this);
        edit->setObjectName("edt_Card");
        edit->setGeometry(20, 60, 200, 24);
        auto* ok = new QPushButton("确定(&O)", this);
        ok->setObjectName("btn_OK");
        // Top = 220 - 42 + 9 = 187, which places the button inside the 42-pixel bottom bar whose
        // height another test checks.
        ok->setGeometry(230, 220 - 42 + 9, 80, 25);
        connect(ok, &QPushButton::clicked, this,
                [this] { GuardedHandler([this] { SetModalResult(mrOk); }); });
        auto* cancel = new QPushButton("取消(&C)", this);
        cancel->setObjectName("btn_Cancel");
        cancel->setGeometry(320, 220 - 42 + 9, 80, 25);
        connect(cancel, &QPushButton::clicked, this,
                [this] { GuardedHandler([this] { SetModalResult(mrCancel); }); });
    }

    // Counters and hooks let each test watch or steer the overridden virtuals without writing its
    // own subclass.
    int Validations = 0;
    std::function<void(bool&)> OnValidate;
    std::function<void()> OnFirstShow;
    int ProgramChanges = 0;

    // Counts every call, lets the base class decide first, then lets the test's OnValidate change
    // the answer or throw; such an exception leaves ValidateOK for its caller to handle.
    void ValidateOK(bool& ACanClose) override {
        ++Validations;
        TDForm::ValidateOK(ACanClose);
        if (OnValidate) OnValidate(ACanClose);
    }
    // Only counted, so a test can tell how many program-id changes reached the form.
    void ProgramChanged() override { ++ProgramChanges; }

protected:
    // The base runs before the hook, so a throwing OnFirstShow fires after everything the base
    // class does on first show.
    void FirstShow() override {
        TDForm::FirstShow();
        if (OnFirstShow) OnFirstShow();
    }
};

// Reduces log entries to their titles for tests that check only the order of events.
std::vector<std::string> Titles(const std::vector<TFakeLogEntry>& ALog) {
    std::vector<std::string> r;
    for (const auto& e : ALog)
        r.push_back(e.Title);
    return r;
}

// Creation and first show are logged once, but each ShowModal logs its own close: the cancel step
// ends the first showing, the title-bar close ends the second.
TEST(BaseForms, LogCreationFirstShowAndEveryClose) {
    TFakeHost host;
    TScriptedUser user({Step::Press("btn_Cancel"), Step::Close()});
    {
        TFrmTestDialog form;
        EXPECT_EQ(form.ShowModal(), mrCancel);
        EXPECT_EQ(form.ShowModal(), mrCancel); // shown again: no second "显示窗体"
        EXPECT_TRUE(form.FirstShowDone());
        EXPECT_TRUE(form.FirstActivateDone());
        EXPECT_EQ(user.Windows()[0].ClassName, "TFrmTestDialog");
    }
    const std::vector<TFakeLogEntry> expected = {
        {0, "Quorvia", "TFrmTestDialog", "创建窗体", "诊间结算"},
        {0, "Quorvia", "TFrmTestDialog", "显示窗体", "诊间结算"},
        {0, "Quorvia", "TFrmTestDialog", "关闭窗体", "诊间结算"},
        {0, "Quorvia", "TFrmTestDialog", "关闭窗体", "诊间结算"},
    };
    // Compared after the inner scope, so the form's destruction has already happened and added
    // nothing beyond the two close entries.
    EXPECT_EQ(host.State.Log, expected);
}

// Validation runs only when closing with OK; a refusal keeps the form open for the next step, and
// cancel, title bar and Escape all end with mrCancel without validating.
TEST(BaseForms, ValidateOKRunsOnlyWhenClosingWithOK) {
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        bool Refuse;
        int Result;
        int Validations;
    };
    const Case cases[] = {
        {"OK, accepted", {Step::Press("btn_OK")}, false, mrOk, 1},
        {"OK, refused, then cancel", {Step::Press("btn_OK"), Step::Press("btn_Cancel")}, true, mrCancel, 1},
        {"cancel", {Step::Press("btn_Cancel")}, false, mrCancel, 0},
        {"title bar", {Step::Close()}, false, mrCancel, 0},
        {"escape", {Step::Escape()}, false, mrCancel, 0},
    };
    for (const auto& c : cases) {
        TFrmTestDialog form;
        // Captures c by reference, which is sound because form and its callback die within the
        // same loop iteration.
        form.OnValidate = [&](bool& can) { can = !c.Refuse; };
        TScriptedUser user(c.Steps);
        EXPECT_EQ(form.ShowModal(), c.Result) << c.Name;
        EXPECT_EQ(form.Validations, c.Validations) << c.Name;
        // RanOut false means the dialog closed before the script ran out of steps.
        EXPECT_FALSE(user.RanOut()) << c.Name;
    }
}

// An exception from validation goes to the fake host's message box rather than a Qt box, and the
// form stays open until the cancel step.
TEST(BaseForms, AValidationErrorKeepsTheFormOpenAndGoesToTheHostMessageBox) {
    TFakeHost host;
    TFrmTestDialog form;
    QvHandle formHandle = 0;
    form.OnValidate = [&](bool&) {
        // Taken inside validation, while the form is shown and active, to compare with the owner
        // handed to the host's box.
        formHandle = static_cast<QvHandle>(form.winId());
        throw Exception("请选择医保类别。");
    };
    TScriptedUser user({Step::Press("btn_OK"), Step::Press("btn_Cancel")});
    // The facade asks the UI layer for the owner through the hook table, as in the module.
    InstallQvHooks({.ActiveWindowHandle = &ActiveFormHandle});
    EXPECT_EQ(form.ShowModal(), mrCancel);
    ClearQvHooks();
    ASSERT_EQ(host.State.Messages.size(), 1u);
    const TFakeMessage& m = host.State.Messages[0];
    // The flags, text and caption built from the host's title are checked exactly as the host
    // received them.
    EXPECT_EQ(m.Flags, 16);
    EXPECT_EQ(m.Text, "请选择医保类别。");
    EXPECT_EQ(m.Caption, "Quorvia 门诊医生站");
    EXPECT_EQ(m.Owner, formHandle); // the active form owns the host's box
    EXPECT_EQ(form.Validations, 1);
}

// Without a TFakeHost, the same error goes to the standard TMessageForm display; ExpectClass fails
// the script if the next window is of another class.
TEST(BaseForms, WithoutAHostAValidationErrorIsShownByTheStandardDisplay) {
    TFrmTestDialog form;
    form.OnValidate = [](bool&) { throw Exception("请选择医保类别。"); };
    TScriptedUser user({Step::Press("btn_OK"), Step::ExpectClass("TMessageForm"), Step::Press("OK"),
                        Step::Press("btn_Cancel")});
    EXPECT_EQ(form.ShowModal(), mrCancel);
    // Window 0 is the dialog and window 1 the error box raised while it was open.
    ASSERT_EQ(user.Windows().size(), 2u);
    EXPECT_EQ(user.Windows()[1].Text, "请选择医保类别。");
    EXPECT_TRUE(user.Failures().empty());
}

// An exception thrown from FirstShow is displayed and ShowModal carries on: the script meets the
// message box first, then the still-open form, which it closes from the title bar.
TEST(BaseForms, AnErrorWhileShowingIsDisplayedAndTheFormStaysOpen) {
    TFrmTestDialog form;
    form.OnFirstShow = [] {
        throw Exception("请先进行诊间支付场合支付方式设置(QV.Clinical.PaymentSet.01).");
    };
    TScriptedUser user({Step::ExpectClass("TMessageForm"), Step::Press("OK"),
                        Step::ExpectClass("TFrmTestDialog"), Step::Close()});
    EXPECT_EQ(form.ShowModal(), mrCancel);
    ASSERT_EQ(user.Windows().size(), 2u);
    EXPECT_EQ(user.Windows()[1].Text, "请先进行诊间支付场合支付方式设置(QV.Clinical.PaymentSet.01).");
    // The form is still listed first, and its only recorded action is the title-bar close.
    EXPECT_EQ(user.Windows()[0].Actions, (std::vector<std::string>{"close"}));
    EXPECT_TRUE(user.Failures().empty());
}

// The timer is held through a QPointer so that, once the form's scope ends, isNull shows it was
// deleted along with the form.
TEST(BaseForms, DialogStyleBottomBarAndBlinkingMarker) {
    QPointer<QTimer> timer;
    {
        TFrmTestDialog form;
        EXPECT_TRUE(form.DialogStyle());
        EXPECT_EQ(form.ExStyle(), 0x101u);
        EXPECT_FALSE(form.TitleBarIcon());
        const QImage icon = form.windowIcon().pixmap(16, 16).toImage();
        // Every pixel of the 16 by 16 window icon must be fully transparent; ASSERT stops at the
        // first visible pixel instead of reporting up to 256 failures.
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                ASSERT_EQ(qAlpha(icon.pixel(x, y)), 0); // nothing to see
        EXPECT_EQ(form.BottomBarHeight(), 42);
        EXPECT_TRUE(form.ShowBottomBar());

        TAnimateControl* marker = form.AnimateControl();
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->isHidden());
        // The marker starts hidden, not blinking and red, with a 500 ms timer that is not running.
        EXPECT_FALSE(marker->Blink());
        EXPECT_EQ(marker->Color(), QColor(255, 0, 0));
        timer = marker->Timer();
        EXPECT_EQ(timer->interval(), 500);
        EXPECT_FALSE(timer->isActive());
        // Tick is called directly instead of waiting for the timer, so the toggling is checked
        // without an event loop.
        marker->Tick(); // blink switch off: nothing
        EXPECT_TRUE(marker->isHidden());
        marker->SetBlink(true);
        EXPECT_TRUE(timer->isActive());
        // With blinking on, each Tick toggles visibility: hidden to shown, then back to hidden.
        marker->Tick();
        EXPECT_FALSE(marker->isHidden());
        marker->Tick();
        EXPECT_TRUE(marker->isHidden());
    }
    EXPECT_TRUE(timer.isNull()); // the timer went with the form
}

// The grip is the bottom-right rectangle as wide as a vertical scroll bar and as tall as a
// horizontal one; a point in it answers HTBOTTOMRIGHT only while the form is sizeable.
TEST(BaseForms, SizeGripAnswersTheSizingCornerOnlyForSizeableForms) {
    TQvForm form;
    form.resize(300, 200);
    form.show();
    // For a 300 by 200 form, (298, 198) falls in the grip whenever both scroll bar sizes are at
    // least 2 pixels; (150, 100) is the centre, always client area.
    const QPoint corner(298, 198), middle(150, 100);
    EXPECT_EQ(form.GripRect(), QRect(300 - VerticalScrollBarWidth(), 200 - HorizontalScrollBarHeight(),
                                     VerticalScrollBarWidth(), HorizontalScrollBarHeight()));
    EXPECT_EQ(form.HitTest(corner), HTBOTTOMRIGHT);
    EXPECT_EQ(form.HitTest(middle), HTCLIENT);
    form.SetBorderStyle(TFormBorderStyle::Dialog);
    EXPECT_EQ(form.HitTest(corner), HTCLIENT);
    form.hide();
}

// Style 1 is italic, 2 bold, 3 both; 0 and the unknown 7 are regular. With UseFont off, the host's
// family, size and style are ignored and the system message font is expected, so style 2 gives no
// bold.
TEST(BaseForms, HostFontStylesAndTheUseFontFlag) {
    struct Case {
        bool UseFont;
        int Style;
        bool Bold, Italic;
    };
    const Case cases[] = {
        {true, 0, false, false},  {true, 1, false, true},  {true, 2, true, false},
        {true, 3, true, true},    {true, 7, false, false}, // unknown style codes are regular
        {false, 2, false, false},                          // flag off: the system message font
    };
    for (const auto& c : cases) {
        // A fresh host per case keeps settings from carrying over; it is filled before the form
        // and box are built, so they read it on construction.
        TFakeHost host;
        host.State.UseFont = c.UseFont;
        host.State.FontStyle = c.Style;
        host.State.FontSize = 13;
        TFrmTestDialog form;
        TMsgBoxEx box;
        // The dialog form and the message box must end up with the same font.
        for (const QFont& f : {form.font(), box.font()}) {
            if (c.UseFont) {
                EXPECT_EQ(f.family(), QFont("WenQuanYi Micro Hei").family()) << c.Style;
                EXPECT_EQ(f.pointSize(), 13) << c.Style;
            } else {
                EXPECT_EQ(f, GetSystemMessageFont()) << c.Style;
            }
            EXPECT_EQ(f.bold(), c.Bold) << c.Style;
            EXPECT_EQ(f.italic(), c.Italic) << c.Style;
        }
    }
}

// TFakeHost(false) gives no host library, so the font settings are ignored and the form keeps the
// application font recorded before.
TEST(BaseForms, WithoutTheHostLibraryAFormKeepsItsOwnFont) {
    const QFont before = QApplication::font();
    TFakeHost host(false); // a host application that hands out no library
    host.State.UseFont = true;
    host.State.FontStyle = 3;
    TFrmTestDialog form;
    EXPECT_EQ(form.font(), before);
}

// Same reset as the runtime fixture, since these tests change the process-wide root look-and-feel.
class HostAppearanceTest : public ::testing::Test {
protected:
    void TearDown() override { RootLookAndFeel().Reset(); }
};

// Indices 0 to 3 give Flat, Office2003, Standard (the only native one) and UltraFlat; 4 and -1 are
// refused and keep the previous kind, which is why the cases must run in this order.
TEST_F(HostAppearanceTest, SkinIndexSelectsTheLookAndFeelKind) {
    struct Case {
        int Index;
        bool Accepted;
        TLookAndFeelKind Kind;
        bool Native;
    };
    const Case cases[] = {
        {0, true, TLookAndFeelKind::Flat, false},        {1, true, TLookAndFeelKind::Office2003, false},
        {2, true, TLookAndFeelKind::Standard, true},     {3, true, TLookAndFeelKind::UltraFlat, false},
        {4, false, TLookAndFeelKind::UltraFlat, false}, // changes nothing: still the kind of 3
        {-1, false, TLookAndFeelKind::UltraFlat, false},
    };
    for (const auto& c : cases) {
        TFakeHost host;
        host.State.SkinIndex = c.Index;
        // The host's SkinIndex holds the same value, so ApplyHostAppearance does not undo a
        // refused index either.
        EXPECT_EQ(SetSkinIndex(c.Index), c.Accepted) << c.Index;
        ApplyHostAppearance();
        EXPECT_EQ(RootLookAndFeel().Kind(), c.Kind) << c.Index;
        EXPECT_EQ(RootLookAndFeel().NativeStyle(), c.Native) << c.Index;
    }
}

// The cases share one host and one root and build on each other in order: index 5 leaves the
// stored 4, and skin 0 with the flag on keeps the switch off and the 1 stored by the case before.
TEST_F(HostAppearanceTest, ColourSchemeIsTakenOnlyForOffice2003AndIndicesBelow5) {
    struct Case {
        int Skin;
        bool Flag;
        int Index;
        bool Switch; // the colour configuration afterwards
        int StoredIndex;
        bool Refreshed;
    };
    const Case cases[] = {
        {1, true, 2, true, 2, true},    // switched on
        {1, true, 2, true, 2, false},   // the same again: nobody is told
        {1, true, 4, true, 4, true},    // another scheme
        {1, true, 5, true, 4, false},   // 5 or more: untouched
        {1, false, 4, false, 4, true},  // switched off
        {1, false, 1, false, 1, false}, // off either way: stored, nobody told
        {0, true, 3, false, 1, false},  // not Office 2003: untouched
    };
    int step = 0;
    TFakeHost host;
    for (const auto& c : cases) {
        host.State.SkinIndex = c.Skin;
        host.State.ColorSchemeFlag = c.Flag;
        host.State.ColorSchemeIndex = c.Index;
        SetSkinIndex(c.Skin); // the kind first, so only the scheme can cause a refresh
        const int before = RootLookAndFeel().ChangeCount();
        ApplyHostAppearance();
        EXPECT_EQ(RootLookAndFeel().Office2003ColorSwitch(), c.Switch) << step;
        EXPECT_EQ(RootLookAndFeel().Office2003ColorIndex(), c.StoredIndex) << step;
        // Only whether ChangeCount grew is compared, so any number of notifications counts as one
        // refresh.
        EXPECT_EQ(RootLookAndFeel().ChangeCount() > before, c.Refreshed) << step;
        ++step;
    }
}

// Inside the scope, the host's size 14 and style code 2 give a 14-point bold hint font; once the
// host is destroyed, ApplyHostAppearance falls back to the system message font.
TEST_F(HostAppearanceTest, HintFontFollowsTheHost) {
    {
        TFakeHost host;
        host.State.UseFont = true;
        host.State.FontStyle = 2;
        host.State.FontSize = 14;
        ApplyHostAppearance();
        EXPECT_EQ(HintFont().pointSize(), 14);
        EXPECT_TRUE(HintFont().bold());
    }
    ApplyHostAppearance(); // no host library: the system message font
    EXPECT_EQ(HintFont(), GetSystemMessageFont());
}

// After AfterConstruction the form's style sheet follows the root: empty for skin 2, the native
// kind, and the root's button sheet for skin 1.
TEST_F(HostAppearanceTest, FormsFollowTheRootLookAndFeel) {
    TFrmTestDialog form;
    form.AfterConstruction();
    SetSkinIndex(2);
    EXPECT_TRUE(form.styleSheet().isEmpty());
    SetSkinIndex(1);
    EXPECT_EQ(form.LookAndFeel().Kind(), TLookAndFeelKind::Office2003);
    EXPECT_EQ(form.styleSheet(), RootLookAndFeel().ButtonStyleSheet());
}

QIcon GLoadedIcon;
std::vector<std::pair<int, int>> GImageRequests;
// Installed through the hook table: it records each (number, size) request and answers a blue
// square of that size, so the form's icon is not null.
bool FakeLoadNumberedImage(QIcon& AIcon, int ANumber, int ASize) {
    GImageRequests.emplace_back(ANumber, ASize);
    QPixmap pm(ASize, ASize);
    pm.fill(Qt::blue);
    AIcon = QIcon(pm);
    return true;
}

// From the host value "3;1116" for program 12 the form takes 1116 as its icon number and loads it
// at size 16; repeating 12 changes nothing, while 13, unknown to the host, keeps 1116 yet counts
// as a change and loads again.
TEST(BaseForms, ProgramIdTakesTheHostsIconNumber) {
    TFakeHost host;
    host.State.Values[".Programs Quorvia;12"] = "3;1116";
    InstallQvHooks({.LoadNumberedImage = &FakeLoadNumberedImage});
    GImageRequests.clear();
    TFrmTestDialog form;
    form.SetProgramID(12);
    form.SetProgramID(12); // unchanged: nothing
    form.SetProgramID(13); // the host knows nothing of 13: the icon number stays
    ClearQvHooks();
    EXPECT_EQ(form.ProgramID(), 13);
    EXPECT_EQ(form.ProgramIcon(), 1116);
    EXPECT_EQ(form.ProgramChanges, 2);
    EXPECT_EQ(GImageRequests, (std::vector<std::pair<int, int>>{{1116, 16}, {1116, 16}}));
    EXPECT_FALSE(form.Icon().isNull());
    EXPECT_EQ(form.GetSQL(7307), "SELECT 7307");
}

std::vector<std::string> GHookCalls;
// Records the form's class and whether its line edit already exists, showing the hook fires after
// the constructor has built the controls.
void ImeHook(QWidget* AForm) {
    // Called once the form's controls exist.
    GHookCalls.push_back("ime " + std::string(AForm->metaObject()->className()) + " " +
                         (AForm->findChild<QLineEdit*>("edt_Card") ? "with controls" : "empty"));
}
void UnregisterHook(QWidget* AForm) {
    GHookCalls.push_back("unregister");
}

// The shown form and the never-shown one each get the IME hook, with their controls present, and
// then the unregister hook on destruction.
TEST(BaseForms, ThePackageSeesEveryFormCreatedAndDestroyed) {
    InstallQvHooks({.ApplyImeName = &ImeHook, .UnregisterForm = &UnregisterHook});
    GHookCalls.clear();
    {
        TFrmTestDialog modalForm;
        TScriptedUser user({Step::Press("btn_Cancel")});
        modalForm.ShowModal();
    }
    {
        TFrmTestDialog neverShown;
        // Delivering this form's posted events is enough for the IME hook to fire, even though the
        // form is never shown.
        QCoreApplication::sendPostedEvents(&neverShown); // the event loop reaches it
    }
    ClearQvHooks();
    EXPECT_EQ(GHookCalls, (std::vector<std::string>{"ime TFrmTestDialog with controls", "unregister",
                                                    "ime TFrmTestDialog with controls", "unregister"}));
}

// Closing a non-modal form schedules its deletion; flushing DeferredDelete events deletes it, as
// the QPointer shows, and the log holds one create, one show and one close.
TEST(BaseForms, ANonModalFormFreesItselfOnClose) {
    TFakeHost host;
    QPointer<TFrmTestDialog> form = new TFrmTestDialog;
    form->show();
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(Titles(host.State.Log), (std::vector<std::string>{"创建窗体", "显示窗体", "关闭窗体"}));
}

// Writes a picture into QV_UI_SHOT_DIR using the Office2003 kind, colour scheme 0 and a visible
// marker; only the success of the save is checked.
TEST_F(HostAppearanceTest, ScreenshotOfADialogFormWithChineseText) {
    SetSkinIndex(1);
    RootLookAndFeel().SetOffice2003ColorSwitch(true);
    RootLookAndFeel().SetOffice2003ColorIndex(0);
    TFrmTestDialog form;
    form.setFont(QFont("WenQuanYi Micro Hei", 10));
    form.AnimateControl()->setGeometry(16, 16, 308, 32);
    form.AnimateControl()->show();
    form.show();
    const QString file = QDir(QStringLiteral(QV_UI_SHOT_DIR)).filePath("dform.png");
    EXPECT_TRUE(form.grab().save(file));
    form.hide();
}

} // namespace

#include "test_forms.moc"
