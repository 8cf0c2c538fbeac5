// The department material stock deduction and when the settlement calls it.
#include "SettleTestSupport.h"
#include "kbmMemTable.h"
#include "SettleLocal.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;

namespace {

// Tests DeductMaterialStock on its own and its use inside SettleLocal, through the fixture's
// database and host recorders. StartHost comes before the code under test so that wait notices
// land in Host->State().WaitCalls. Ctx.Db records each executed statement, and its Rules make a
// statement containing a given text fail with a given message. Results are read from three places:
// the statement list, the wait notices (flattened by Waits) and Ctx.Messages. The last test builds
// a fresh context for each case and ends each pass with StopHost, matching that pass's StartHost.
class StockDeduction : public TSettleFixture {
protected:
    // Wait notices as "kind:text".
    std::vector<std::string> Waits() const {
        std::vector<std::string> out;
        for (const THostWaitCall& w : Host->State().WaitCalls)
            out.push_back(std::to_string(w.Kind) + ":" + w.Text);
        return out;
    }
};

// The exact statement expected for the call DeductMaterialStock(Ctx, "1023,1024", name, 1, 11,
// 22). The call's last three numbers appear reversed, as 22, 11, 1. The patient name is not part
// of it. The 6, 7, operator and station values are not arguments of the call.
const char* const kDeduct = "exec QVStock_Deduct 22, 11, 1, 6, 7, '1023,1024', '李收费', 'QV-CLINIC-01'";

} // namespace

TEST_F(StockDeduction, RunsScriptWithVisitFirst) {
    StartHost();
    DeductMaterialStock(Ctx, "1023,1024", "王小明", 1, 11, 22);
    // Exactly one statement is run, and the database records it with a trailing CRLF.
    EXPECT_THAT(Ctx.Db->Statements, ElementsAre(std::string(kDeduct) + "\r\n"));
    // A kind 1 wait with its notice opens before the statement, and a kind 2 wait with empty text
    // closes it.
    EXPECT_THAT(Waits(), ElementsAre("1:正在冲减当前科室材料库存......", "2:"));
    EXPECT_TRUE(Ctx.Messages.empty());
}

TEST_F(StockDeduction, NothingForEmptyOrBadList) {
    struct TCase {
        const char* Name;
        const char* List;
        const char* Message; // empty: nothing shown
    };
    // Empty and blank lists are skipped silently. A list that is not comma-separated keys is
    // refused before any statement, with the raw list quoted in the message. This holds for quotes
    // and statement text, and for an empty key between commas.
    const TCase cases[] = {
        {"Empty", "", ""},
        {"Blank", "  ", ""},
        {"NotKeys", "1023');delete from DSK1;--",
         "发送【王小明】医嘱，冲减材料库存出现错误，详细信息：费用单据号无效：1023');delete from DSK1;--"},
        {"EmptyKeyBetween", "1,,2",
         "发送【王小明】医嘱，冲减材料库存出现错误，详细信息：费用单据号无效：1,,2"},
    };
    StartHost();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared per case so that the message count reflects only this case.
        Ctx.Messages.clear();
        DeductMaterialStock(Ctx, c.List, "王小明", 1, 11, 22);
        EXPECT_TRUE(Ctx.Db->Statements.empty());
        // A refused list opens no wait notice, so there is nothing left to close.
        EXPECT_TRUE(Host->State().WaitCalls.empty());
        if (*c.Message) {
            ASSERT_EQ(Ctx.Messages.size(), 1u);
            // The shown text may continue beyond this prefix.
            EXPECT_THAT(Ctx.Messages[0].Text, ::testing::StartsWith(c.Message));
        } else {
            EXPECT_TRUE(Ctx.Messages.empty());
        }
    }
}

TEST_F(StockDeduction, FailureShownWithNameAndWaitClosed) {
    StartHost();
    // Any statement containing QVStock_Deduct fails, with the given text as its error. The three
    // empty parts give no columns or rows.
    Ctx.Db->Rules.push_back({"QVStock_Deduct", {{}, {}, {}, "科室材料“纱布”库存不足：库存1，需要2。"}});
    DeductMaterialStock(Ctx, "1023,1024", "王小明", 1, 11, 22);
    ASSERT_EQ(Ctx.Messages.size(), 1u);
    EXPECT_EQ(Ctx.Messages[0].Text,
              "发送【王小明】医嘱，冲减材料库存出现错误，详细信息：科室材料“纱布”库存不足：库存1，需要2。");
    EXPECT_EQ(Ctx.Messages[0].Caption, "<app>");
    EXPECT_EQ(Ctx.Messages[0].Flags, 0);
    // The failed deduction rolls back exactly once.
    EXPECT_EQ(Ctx.Rollbacks, 1);
    // The wait notice is closed even though the statement failed.
    EXPECT_THAT(Waits(), ElementsAre("1:正在冲减当前科室材料库存......", "2:"));
}

// The settlement deducts stock once, only after it succeeded and only with parameter 97.
TEST_F(StockDeduction, SettleLocalDeductsOnlyAfterSuccessWithParameter97) {
    struct TCase {
        const char* Name;
        const char* Param97;
        const char* ParamError;
        bool ProcedureFails;
        int32_t Expected;
        size_t Deductions;
        size_t Messages;
    };
    // SettleLocal returns 1001 for a made settlement and 0 for a refused one. A deduction follows
    // only when parameter 97 reads "1" and the settlement succeeded. A refusal shows one message
    // and does no deduction. A parameter read error also shows one message and skips the
    // deduction, but the return stays 1001.
    const TCase cases[] = {
        {"SettledWith97", "1", "", false, 1001, 1, 0},
        {"SettledWithout97", "0", "", false, 1001, 0, 0},
        {"RefusedWith97", "1", "", true, 0, 0, 1},
        // A parameter that cannot be read never turns a made settlement into a failure.
        {"ParameterUnreadable", "1", "[DBNETLIB]一般性网络错误。", false, 1001, 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartHost();
        TTestSettleContext ctx;
        ctx.Params[97] = c.Param97;
        ctx.ParamError = c.ParamError;
        ctx.ServerTime = EncodeDateTime(2024, 3, 5, 8, 9, 10, 0);
        // Pay kinds 1 to 5 each answer with an empty result carrying the text columns BBP02 and
        // AAO01.
        for (int kind = 1; kind <= 5; ++kind)
            ctx.Db->Rules.push_back(
                {Format("PayKind = %d", {kind}), {{TextCol("BBP02"), TextCol("AAO01")}, {}}});
        // A failing rate update procedure makes the whole settlement refused.
        if (c.ProcedureFails)
            ctx.Db->Rules.push_back({"QVRate_VAK1_Update", {{}, {}, {}, "费用记录1023不存在。"}});
        AddSettleRules(*ctx.Db);

        // Fee rows 1023 and 1024 match the window's FSVAI01 list.
        TkbmMemTable fees;
        fees.AddField("VAI01", ftInteger);
        fees.CreateTable();
        for (int id : {1023, 1024}) {
            fees.Append();
            fees.FieldByName("VAI01").SetAsInteger(id);
            fees.Post();
        }
        TSettleWindowData window;
        window.FVAA01 = 11;
        window.FVAC01 = 22;
        window.FACF01 = 1;
        window.FSVAI01 = "1023,1024";
        window.FVAA05 = "王小明";
        window.FTotalMoney = 30.5;
        window.kbmVAI = &fees;

        EXPECT_EQ(SettleLocal(ctx, window, 3, 0, ""), c.Expected);
        EXPECT_EQ(ctx.Db->CountContaining("QVStock_Deduct"), c.Deductions);
        EXPECT_EQ(ctx.Messages.size(), c.Messages);
        if (c.Deductions) {
            // The deduction is the last statement, after all of the settlement's own statements.
            EXPECT_EQ(ctx.Db->Statements.back(), std::string(kDeduct) + "\r\n");
        }
        // Each pass starts its own host, so each pass stops it again.
        StopHost();
    }
}
