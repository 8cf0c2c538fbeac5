// The plug-in's message box: flags to icon and buttons, results, keys, layout, the text
// form and its log entry.
#include "TestHost.h"
#include "QvScriptedUser.h"
#include "uMsgBox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>

#include <cmath>

namespace {

using Step = TScriptStep;

// Tests TMsgBoxEx and the MsgBox and AppMsgBox wrappers. It covers how the flags value picks the
// icon group and button set, what each button and key returns, the pixel layout, the plain-text
// form with its clipboard copy, and the level 7 log entry. Modal boxes are driven by a
// TScriptedUser created before the box opens. It performs its steps in order on the windows that
// appear and records their caption, text and failures. A box built directly can be inspected
// without showing it, while TShownBox keeps one after ShowModal returns. Captions lists the button
// texts in their order.
std::vector<std::string> Captions(const TMsgBoxEx& ABox) {
    std::vector<std::string> r;
    for (QPushButton* b : ABox.Buttons())
        r.push_back(b->text().toStdString());
    return r;
}

// Shows a box modally, as MsgBoxDetails does, keeping it for inspection afterwards.
struct TShownBox {
    // Held by pointer so that the box outlives ShowModal and can be measured afterwards.
    std::unique_ptr<TMsgBoxEx> Box = std::make_unique<TMsgBoxEx>();
    int Result = -1;
    TShownBox(const std::string& AText, const std::string& ADetails, const std::string& ACaption, int AFlags,
              std::vector<TScriptStep> ASteps) {
        Box->SetMessageText(AText);
        Box->SetDetailsText(ADetails);
        Box->SetBoxCaption(ACaption);
        Box->SetBoxFlags(AFlags);
        // The scripted user must exist before ShowModal, because ShowModal blocks until one of its
        // steps closes the box.
        TScriptedUser user(std::move(ASteps));
        Result = Box->ShowModal();
        // RanOut means the box needed more steps than were scripted.
        EXPECT_FALSE(user.RanOut());
    }
};

TEST(MsgBox, FlagsChooseIconButtonsAndResults) {
    struct Case {
        int Flags;
        int IconGroup; // 0: the application's icon
        std::vector<std::string> Buttons;
        std::vector<int> Results; // of each button, pressed in turn
    };
    // The low values 0 to 5 pick the button set, and 16, 32, 48 and 64 pick the icon group. For
    // example, 36 = 32 + 4 gives icon group 32 with Yes and No, and 49 = 48 + 1 gives 48 with OK
    // and Cancel. Results follow the button: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No
    // 7. Flags 0 shows the information icon, yet 1 to 5 without an icon value and 128 show the
    // application icon.
    const Case cases[] = {
        {0, 64, {"确定(&O)"}, {1}},               // no icon value: information
        {1, 0, {"确定(&O)", "取消(&C)"}, {1, 2}}, // buttons without icon value: application icon
        {2, 0, {"终止(&A)", "重试(&R)", "忽略(&I)"}, {3, 4, 5}},
        {3, 0, {"是(&Y)", "否(&N)", "取消(&C)"}, {6, 7, 2}},
        {4, 0, {"是(&Y)", "否(&N)"}, {6, 7}},
        {5, 0, {"重试(&R)", "取消(&C)"}, {4, 2}},
        {16, 16, {"确定(&O)"}, {1}},
        {36, 32, {"是(&Y)", "否(&N)"}, {6, 7}},
        {49, 48, {"确定(&O)", "取消(&C)"}, {1, 2}},
        {64, 64, {"确定(&O)"}, {1}},
        {128, 0, {"确定(&O)"}, {1}},
        {292, 64, {"确定(&O)"}, {1}}, // 36 with a default-button bit: not interpreted
        {6, 64, {"确定(&O)"}, {1}},   // no such button set
    };
    for (const auto& c : cases) {
        TMsgBoxEx box;
        box.SetBoxFlags(c.Flags);
        EXPECT_EQ(box.IconGroup(), c.IconGroup) << c.Flags;
        EXPECT_EQ(Captions(box), c.Buttons) << c.Flags;
        // Every icon group, including the application icon, is drawn at 32 by 32.
        EXPECT_EQ(box.IconImage()->size(), QSize(32, 32));
        for (size_t i = 0; i < c.Buttons.size(); ++i) {
            // Each button is pressed in a fresh MsgBox call, after checking that the window that
            // opened is a TMsgBoxEx.
            TScriptedUser user({Step::ExpectClass("TMsgBoxEx"), Step::Press(c.Buttons[i])});
            EXPECT_EQ(MsgBox("确认进行诊间收费结算吗？", "询问", c.Flags), c.Results[i])
                << c.Flags << " " << i;
            EXPECT_TRUE(user.Failures().empty()) << c.Flags;
        }
    }
}

TEST(MsgBox, EscapeAndTheTitleBarGiveCancelAndEnterTheFirstButton) {
    struct Case {
        Step Key;
        int Flags;
        int Result;
    };
    // Escape and closing from the title bar return 2 even without a Cancel button, as in 36 (Yes
    // and No), 0 (OK) and 2 (Abort, Retry and Ignore). Enter presses the first button: 36 gives
    // Yes (6) and 5 gives Retry (4).
    const Case cases[] = {
        {Step::Escape(), 36, 2}, {Step::Escape(), 0, 2}, {Step::Escape(), 2, 2}, {Step::Close(), 36, 2},
        {Step::Close(), 4, 2},   {Step::Enter(), 36, 6}, {Step::Enter(), 5, 4},
    };
    for (const auto& c : cases) {
        TScriptedUser user({c.Key});
        EXPECT_EQ(MsgBox("继续吗？", "询问", c.Flags), c.Result) << c.Key.Describe() << " " << c.Flags;
        EXPECT_FALSE(user.RanOut());
    }
}

TEST(MsgBox, CaptionLosesItsLineBreaksAndAppMsgBoxUsesTheTitle) {
    // Global application state, which AppMsgBox uses as its caption; it is not restored here.
    Application->Title = "诊间收费";
    TScriptedUser user({Step::Press("确定"), Step::Press("确定")});
    // CRLF, a lone LF and a lone CR are all removed from the caption, not turned into spaces.
    MsgBox("文本", "第一行\r\n第二行\n第三行\r", 0);
    AppMsgBox("发送医嘱，冲减材料库存出现错误", 0);
    ASSERT_EQ(user.Windows().size(), 2u);
    EXPECT_EQ(user.Windows()[0].Caption, "第一行第二行第三行");
    EXPECT_EQ(user.Windows()[0].Text, "文本"); // the painted text, as the scripted user reads it
    EXPECT_EQ(user.Windows()[1].Caption, "诊间收费");
}

TEST(MsgBox, LayoutOfAnEmptyMessageWithAndWithoutDetails) {
    struct Case {
        const char* Details;
        int Width;
        int Height;     // 15 + icon 32 + bottom + 7 + 10
        int ButtonLeft; // centred, or right-aligned with details
        int ButtonTop;  // height - 40, or height - 33 with details
    };
    // Without details the box is 320 wide and 104 high, and its button sits at (122, 64). With
    // details it is 400 wide and 184 high, and the button is right-aligned at (310, 151).
    const Case cases[] = {
        {"", 320, 15 + 32 + 40 + 7 + 10, (320 - 75) / 2, 104 - 40},
        {"SQL: EXEC proc", 400, 15 + 32 + 120 + 7 + 10, 400 - 90, 184 - 33},
    };
    for (const auto& c : cases) {
        TShownBox shown("", c.Details, "提示", 0, {Step::Press("确定")});
        TMsgBoxEx& box = *shown.Box;
        EXPECT_EQ(shown.Result, 1);
        EXPECT_EQ(box.TextWidth(), 0);
        EXPECT_EQ(box.TextHeight(), 0);
        EXPECT_EQ(box.size(), QSize(c.Width, c.Height)) << c.Details;
        ASSERT_EQ(box.Buttons().size(), 1u);
        EXPECT_EQ(box.Buttons()[0]->geometry(), QRect(c.ButtonLeft, c.ButtonTop, 75, 25)) << c.Details;
        EXPECT_EQ(box.IconImage()->geometry(), QRect(15, 15, 32, 32));
        if (*c.Details) {
            // The details memo keeps 15 pixels from each side, is 80 high with its top 120 above
            // the bottom, and is read-only.
            EXPECT_EQ(box.DetailsMemo()->geometry(), QRect(15, c.Height - 120, c.Width - 30, 80));
            EXPECT_TRUE(box.DetailsMemo()->isReadOnly());
        } else {
            EXPECT_TRUE(box.DetailsMemo()->isHidden());
        }
    }
}

TEST(MsgBox, TextIsMeasuredWithTheBoxFontAndWrappedToTheScreen) {
    const std::string line = "卡上余额不够本次扣费，请先充费或用别的支付支付或到门诊收费处结账.";
    TShownBox one(line, "", "提示", 36, {Step::Press("否")});
    const QFontMetricsF fm(one.Box->font());
    // The width is the ceiling of the fractional QFontMetricsF advance in the box's own font, not
    // an integer metric.
    EXPECT_EQ(one.Box->TextWidth(),
              static_cast<int>(std::ceil(fm.horizontalAdvance(QString::fromStdString(line)))));
    EXPECT_GT(one.Box->TextHeight(), 0);
    // The width is the margin 15, icon 32, gap 15, text and margin 15, but never below 320.
    EXPECT_EQ(one.Box->width(), std::max(320, 15 + 32 + 15 + one.Box->TextWidth() + 15));
    EXPECT_EQ(one.Result, 7);

    // Many times that line wraps inside the work area beside the icon, and the box grows
    // downwards with the text, the buttons staying under it.
    std::string longText;
    for (int i = 0; i < 12; ++i)
        longText += line;
    TShownBox many(longText, "", "提示", 4, {Step::Press("是")});
    // The text may use the work area width less the 32 pixel icon and 45 pixels of margins.
    const int limit = ScreenWorkArea().width() - 32 - 45;
    EXPECT_LE(many.Box->TextWidth(), limit);
    EXPECT_GT(many.Box->TextHeight(), 3 * one.Box->TextHeight());
    EXPECT_EQ(many.Box->TextTop(), 15);
    // The taller text takes the place of the icon's 32 in the empty-message height formula, with
    // an added 15.
    EXPECT_EQ(many.Box->height(), 15 + many.Box->TextHeight() + 40 + 15 + 7 + 10);
    EXPECT_EQ(many.Box->Buttons()[0]->y(), many.Box->height() - 40);
}

TEST(MsgBox, TextFormHasItsExactLayout) {
    TShownBox shown("请选择支付方式", "", "提\r\n示", 1, {Step::Press("取消")});
    const TMsgBoxEx& box = *shown.Box;
    // The number of '-' characters that fit in TextWidth with integer metrics, rounded down by the
    // division.
    const int dashes = box.TextWidth() / QFontMetrics(box.font()).horizontalAdvance(QLatin1Char('-'));
    ASSERT_GT(dashes, 0);
    const std::string d = std::string(dashes, '-') + "\r\n";
    // Read from the box so that the expected text does not depend on the clock.
    const std::string created = FormatDateTime("yyyy-mm-dd hh:nn:ss", box.CreatedAt());
    // The caption loses its CRLF, missing details become a placeholder line, and each button text
    // drops its '&' and is followed by three spaces. Every section is framed by dash lines.
    EXPECT_EQ(box.TextForm(), d + "提示\r\n" + d + "请选择支付方式\r\n" + d + "无详细信息\r\n" + d +
                                  "消息创建时间：" + created + "\r\n" + d + "确定(O)   取消(C)   \r\n" + d);

    // Before the first layout the dash lines are empty.
    TMsgBoxEx fresh;
    fresh.SetMessageText("甲");
    fresh.SetDetailsText("乙");
    fresh.SetBoxCaption("丙");
    fresh.SetBoxFlags(4);
    const std::string c = FormatDateTime("yyyy-mm-dd hh:nn:ss", fresh.CreatedAt());
    EXPECT_EQ(fresh.TextForm(),
              "\r\n丙\r\n\r\n甲\r\n\r\n乙\r\n\r\n消息创建时间：" + c + "\r\n\r\n是(Y)   否(N)   \r\n\r\n");
}

TEST(MsgBox, CtrlCCopiesTheDetailsOrTheTextForm) {
    struct Case {
        const char* Name;
        const char* Details;
        std::vector<Step> Steps;
        bool DetailsOnly;
    };
    // Ctrl+C with focus in the details memo copies only the details. With focus elsewhere it
    // copies the whole text form, which carries the details or, when there are none, the
    // placeholder.
    const Case cases[] = {
        {"focus in the details",
         "错误号: 0x80004005",
         {Step::Focus("memDetails"), Step::Copy(), Step::Press("确定")},
         true},
        {"focus on a button",
         "错误号: 0x80004005",
         {Step::Focus("OK"), Step::Copy(), Step::Press("确定")},
         false},
        {"no details", "", {Step::Copy(), Step::Press("确定")}, false},
    };
    for (const auto& c : cases) {
        // Cleared first so that stale clipboard content cannot satisfy the check.
        ClipboardSetText("");
        TShownBox shown("保存失败", c.Details, "错误", 16, c.Steps);
        const std::string copied = ClipboardText();
        if (c.DetailsOnly) {
            EXPECT_EQ(copied, c.Details) << c.Name;
        } else {
            EXPECT_EQ(copied, shown.Box->TextForm()) << c.Name;
            EXPECT_NE(copied.find(*c.Details ? c.Details : "无详细信息"), std::string::npos) << c.Name;
        }
    }
}

TEST(MsgBox, EveryBoxIsLoggedAtLevel7WithItsTextForm) {
    TTestHost host;
    TScriptedUser user({Step::Press("是")});
    EXPECT_EQ(MsgBox("确认进行诊间收费结算吗？", "询问", 36), 6);
    ASSERT_EQ(host.State().Log.size(), 1u);
    const THostLogEntry& e = host.State().Log[0];
    EXPECT_EQ(e.Level, 7);
    EXPECT_EQ(e.AppName, "Quorvia");
    EXPECT_EQ(e.Source, "消息窗口");
    EXPECT_EQ(e.Title, "对话框");
    // Logged before the box is laid out: empty dash lines.
    EXPECT_EQ(
        e.Detail.rfind("\r\n询问\r\n\r\n确认进行诊间收费结算吗？\r\n\r\n无详细信息\r\n\r\n消息创建时间：", 0),
        0u);
    EXPECT_NE(e.Detail.find("是(Y)   否(N)   \r\n"), std::string::npos);
}

TEST(MsgBox, WithoutTheFacadeTheBoxStillShowsAndNothingIsLogged) {
    TTestHost host;
    // Removes the application facade for this call; CreateQvApp restores it right after the box,
    // before any check.
    FreeQvApp();
    TScriptedUser user({Step::Press("确定")});
    EXPECT_EQ(MsgBox("无主程序", "提示", 0), 1);
    CreateQvApp();
    EXPECT_EQ(user.Windows().size(), 1u);
    EXPECT_TRUE(host.State().Log.empty());
}

TEST(MsgBox, ScreenshotWithChineseText) {
    TMsgBoxEx box;
    // A fixed CJK font keeps the Chinese text renderable in the saved image.
    box.setFont(QFont("WenQuanYi Micro Hei", 10));
    box.SetMessageText("确认进行诊间收费结算吗？\r\n患者：张三  金额：128.50 元");
    box.SetDetailsText("处方号：20240102-0001\r\n科室：内科门诊");
    box.SetBoxCaption("询问");
    // 35 = 32 + 3, the question icon with Yes, No and Cancel.
    box.SetBoxFlags(35);
    // Shown without blocking, so no scripted user is needed; grab renders the visible widget into
    // the PNG.
    box.show();
    const QString file = QDir(QStringLiteral(QV_UI_SHOT_DIR)).filePath("msgbox.png");
    EXPECT_TRUE(box.grab().save(file));
    box.hide();
}

} // namespace
