// The application object, the standard dialogs, the platform services and the root
// look-and-feel.
#include "QvForms.h"
#include "QvLookAndFeel.h"
#include "QvScriptedUser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace {

using Step = TScriptStep;

// Checks that the runtime adopts the QApplication the test process already created, the same
// pointer QCoreApplication::instance() gives, and that it reports not owning it, so it never
// deletes or replaces it.
TEST(Application, UsesTheProcessQApplicationAndNeverASecondOne) {
    QApplication* app = Application->EnsureQtApplication();
    EXPECT_EQ(app, QCoreApplication::instance());
    EXPECT_FALSE(Application->OwnsQtApplication());
}

// Each case throws a different kind of exception through GuardedHandler and expects exactly one
// TMessageForm: the caption comes from Application->Title, and the text from the exception
// message, what() for std::exception, or a fixed text for a thrown int.
TEST(Application, GuardedHandlerShowsAnyErrorInTheStandardErrorDisplay) {
    struct Case {
        const char* Name;
        std::function<void()> Handler;
        const char* Text;
    };
    const Case cases[] = {
        {"system error", [] { throw Exception("卡上余额不够本次扣费。"); }, "卡上余额不够本次扣费。"},
        {"standard error", [] { throw std::runtime_error("bad state"); }, "bad state"},
        {"anything else", [] { throw 42; }, "Unexpected exception"},
    };
    // Set once before the loop, so every case checks the caption taken from Title.
    Application->Title = "门诊医生站";
    for (const auto& c : cases) {
        // A fresh scripted user per case answers the single error box with OK; if no box or
        // several appear, the size assertion stops that case.
        TScriptedUser user({Step::Press("OK")});
        GuardedHandler(c.Handler);
        ASSERT_EQ(user.Windows().size(), 1u) << c.Name;
        const TScriptedWindow& w = user.Windows()[0];
        EXPECT_EQ(w.ClassName, "TMessageForm") << c.Name;
        EXPECT_EQ(w.Caption, "门诊医生站") << c.Name;
        EXPECT_EQ(w.Text, c.Text) << c.Name;
        // Closed shows the box was ended by the scripted OK, so GuardedHandler returned only after
        // the modal box finished.
        EXPECT_TRUE(w.Closed) << c.Name;
        EXPECT_TRUE(user.Failures().empty()) << c.Name;
    }
}

// With OnException set, GuardedHandler hands the message to the callback instead of showing a box,
// so a scripted user with no steps records no window.
TEST(Application, OnExceptionReplacesTheErrorDisplay) {
    std::optional<std::string> seen;
    Application->OnException = [&](const std::string& m) { seen = m; };
    TScriptedUser user;
    GuardedHandler([] { throw Exception("连接数据库失败"); });
    // Cleared at once because Application is process-wide; left set, it would keep error boxes
    // from showing in later tests and refer to the dead local seen.
    Application->OnException = nullptr;
    EXPECT_EQ(seen, "连接数据库失败");
    EXPECT_TRUE(user.Windows().empty());
}

// ShowMessage must give a box captioned with Application->Title that has exactly one button, named
// OK.
TEST(Application, ShowMessageIsAPlainBoxWithTheTitleAndOK) {
    Application->Title = "诊间收费";
    TScriptedUser user({Step::Press("OK")});
    ShowMessage("收费成功！");
    ASSERT_EQ(user.Windows().size(), 1u);
    const TScriptedWindow& w = user.Windows()[0];
    EXPECT_EQ(w.Caption, "诊间收费");
    EXPECT_EQ(w.Text, "收费成功！");
    ASSERT_EQ(w.Buttons.size(), 1u);
    EXPECT_EQ(w.Buttons[0].Name, "OK");
}

// Both answer the Windows code of OK (1) like every other dialog, however they are closed.
TEST(Application, ShowMessageAndTheErrorDisplayAnswerOK) {
    // One step per box, used in order: the three ShowMessage boxes are closed by OK, Escape and
    // the title bar, and the error display by OK.
    TScriptedUser user({Step::Press("OK"), Step::Escape(), Step::Close(), Step::Press("OK")});
    ShowMessage("收费成功！");
    ShowMessage("收费成功！");
    ShowMessage("收费成功！");
    Application->ShowException("连接数据库失败");
    ASSERT_EQ(user.Windows().size(), 4u);
    for (const TScriptedWindow& w : user.Windows())
        EXPECT_EQ(w.Result, 1) << w.Actions.front();
    EXPECT_TRUE(user.Failures().empty());
}

// Setting Application->Handle from a widget's native id makes OwnerWidget map back to that widget;
// while a modal dialog runs, ActiveForm and ActiveFormHandle must answer the dialog instead.
TEST(Application, ActiveFormIsTheModalWindowAndElseTheOwner) {
    QWidget host;
    host.setWindowTitle("host");
    Application->Handle = static_cast<QvHandle>(host.winId());
    EXPECT_EQ(Application->OwnerWidget(), &host);

    QDialog dlg;
    // Parented to dlg, so it is deleted with the dialog; the object name is what the scripted step
    // presses.
    auto* b = new QPushButton("probe", &dlg);
    b->setObjectName("btn_Probe");
    QWidget* activeInside = nullptr;
    QvHandle handleInside = 0, dialogHandle = 0;
    // The checks run inside the click handler because the dialog is the modal window only while
    // exec() runs; accept() then ends exec().
    QObject::connect(b, &QPushButton::clicked, [&] {
        activeInside = Application->ActiveForm();
        handleInside = Application->ActiveFormHandle();
        dialogHandle = static_cast<QvHandle>(dlg.winId());
        dlg.accept();
    });
    TScriptedUser user({Step::Press("btn_Probe")});
    dlg.exec();
    EXPECT_EQ(activeInside, &dlg);
    EXPECT_EQ(handleInside, dialogHandle);
    // The owner fallback is checked only when no form is active after the dialog has closed:
    // ActiveFormHandle then answers Application->Handle.
    if (!Application->ActiveForm()) {
        EXPECT_EQ(Application->ActiveFormHandle(), Application->Handle);
    }
    // Clearing the handle must also clear the owner lookup, so later tests start without an owner.
    Application->Handle = 0;
    EXPECT_EQ(Application->OwnerWidget(), nullptr);
}

TEST(Platform, ClipboardKeepsChineseText) {
    // Full-width punctuation and a CRLF ending must survive the round trip unchanged.
    ClipboardSetText("消息创建时间：2024-01-02 03:04:05\r\n");
    EXPECT_EQ(ClipboardText(), "消息创建时间：2024-01-02 03:04:05\r\n");
}

// Each listed icon kind must yield a non-null 32 by 32 pixmap.
TEST(Platform, SystemIconsAre32Pixels) {
    for (TSystemIcon i : {TSystemIcon::Stop, TSystemIcon::Question, TSystemIcon::Exclamation,
                          TSystemIcon::Information, TSystemIcon::Application}) {
        const QPixmap pm = SystemIconPixmap(i);
        EXPECT_FALSE(pm.isNull());
        EXPECT_EQ(pm.size(), QSize(32, 32));
    }
}

// A standard icon is drawn once per style and then handed again: the same pixels as the
// style's own, the same icon the second time, and a style put in its place draws its own.
TEST(Platform, StandardIconsAreTheStylesAndKeptPerStyle) {
    Application->EnsureQtApplication();
    // Icons are compared by their rendered images, since two separate icons with the same pixels
    // are not equal as QIcon values.
    const auto pixels = [](const QIcon& AIcon) { return AIcon.pixmap(32, 32).toImage(); };
    QStyle* style = QApplication::style();
    // A null style stands for the application style, so this must match style->standardIcon and be
    // cached under that style.
    const QIcon first = StandardIcon(nullptr, QStyle::SP_DriveHDIcon);
    EXPECT_EQ(pixels(first), pixels(style->standardIcon(QStyle::SP_DriveHDIcon)));
    // Asking again with the same style and pixmap id hands back the cached icon, seen from the
    // equal cacheKey; another pixmap id gets its own entry.
    EXPECT_EQ(StandardIcon(style, QStyle::SP_DriveHDIcon).cacheKey(), first.cacheKey());
    EXPECT_NE(StandardIcon(style, QStyle::SP_ComputerIcon).cacheKey(), first.cacheKey());

    // QStyleFactory::create returns a new style the caller owns, or null if the key is unknown;
    // unique_ptr deletes it when the test ends.
    std::unique_ptr<QStyle> other(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_NE(other, nullptr);
    const QIcon fromOther = StandardIcon(other.get(), QStyle::SP_DriveHDIcon);
    // A different style object must not reuse the first cached icon, even for the same pixmap id,
    // and draws with its own pixels.
    EXPECT_NE(fromOther.cacheKey(), first.cacheKey());
    EXPECT_EQ(pixels(fromOther), pixels(other->standardIcon(QStyle::SP_DriveHDIcon)));
}

// Only positive values are required, since the real sizes depend on the screen and style in use.
TEST(Platform, ScreenAndMetricsAreUsable) {
    EXPECT_GT(ScreenWorkArea().width(), 0);
    EXPECT_GT(ScreenWorkArea().height(), 0);
    EXPECT_GT(VerticalScrollBarWidth(), 0);
    EXPECT_GT(HorizontalScrollBarHeight(), 0);
    EXPECT_GT(GetSystemMessageFont().pointSizeF(), 0);
    // Only the family is compared, checking that the setter keeps the family it was given.
    QFont f("WenQuanYi Micro Hei", 11);
    SetHintFont(f);
    EXPECT_EQ(HintFont().family(), f.family());
}

// The root look-and-feel is process-wide, so TearDown resets it after each test to keep kind and
// colour settings from carrying into the next.
class RootLookAndFeelTest : public ::testing::Test {
protected:
    void TearDown() override { RootLookAndFeel().Reset(); }
};

TEST_F(RootLookAndFeelTest, FormsFollowTheRootUntilTheyAreGone) {
    TRootLookAndFeel& root = RootLookAndFeel();
    int told = 0;
    {
        // Scoped so that own is destroyed at the closing brace, after which changes to the root
        // must no longer reach its callback.
        TLookAndFeel own([&] { ++told; });
        root.SetKind(TLookAndFeelKind::Office2003);
        // A new TLookAndFeel follows the root's kind without being set itself.
        EXPECT_EQ(own.Kind(), TLookAndFeelKind::Office2003);
        root.SetKind(TLookAndFeelKind::Office2003); // unchanged: nobody is told
        root.Refresh();
        // Two notifications: one for the kind change and one for Refresh.
        EXPECT_EQ(told, 2);
    }
    // own is gone, so the count stays at 2: the root must have dropped it on destruction rather
    // than call its callback.
    root.SetKind(TLookAndFeelKind::Flat);
    EXPECT_EQ(told, 2);
}

TEST_F(RootLookAndFeelTest, Office2003ColoursComeFromTheChosenScheme) {
    TRootLookAndFeel& root = RootLookAndFeel();
    // Baseline colour while the scheme switch is off.
    const QColor plain1 = root.Office2003DockColor1();
    root.SetOffice2003ColorIndex(1); // stored, but no scheme switched on
    EXPECT_EQ(root.Office2003DockColor1(), plain1);
    // Switching the scheme on makes the stored index 1 take effect, so the colour now differs from
    // the baseline.
    root.SetOffice2003ColorSwitch(true);
    const QColor olive = root.Office2003DockColor1();
    EXPECT_NE(olive, plain1);
    // While switched on, index 0 is a different scheme from index 1, and within one scheme the two
    // dock colours differ.
    root.SetOffice2003ColorIndex(0);
    EXPECT_NE(root.Office2003DockColor1(), olive);
    EXPECT_NE(root.Office2003DockColor1(), root.Office2003DockColor2());
}

TEST_F(RootLookAndFeelTest, OnlyTheNativeStandardKindKeepsQtsOwnButtons) {
    TRootLookAndFeel& root = RootLookAndFeel();
    // In the state Reset leaves, the button style sheet is empty, so Qt draws buttons itself; each
    // of the three other kinds must supply a sheet.
    EXPECT_TRUE(root.ButtonStyleSheet().isEmpty());
    for (auto k : {TLookAndFeelKind::Flat, TLookAndFeelKind::UltraFlat, TLookAndFeelKind::Office2003}) {
        root.SetKind(k);
        EXPECT_FALSE(root.ButtonStyleSheet().isEmpty());
    }
}

} // namespace
