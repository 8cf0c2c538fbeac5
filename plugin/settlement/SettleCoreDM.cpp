/*
 * Implements the settlement context by forwarding: data-module calls go to the global CoreDM
 * through DataModule, user calls to QVUserInfo, and messages to MsgBox and AppMsgBox. No state is
 * kept, so each call reads the current CoreDM.
 */
#include "SettleCoreDM.h"

#include "CoreDataModule.h"
#include "uMsgBox.h"
#include "uQvRes.h"

namespace {

// Checked on every call, so a context used before CoreDM exists raises this message instead of
// dereferencing null.
TCoreDM& DataModule() {
    if (!CoreDM) throw Exception("数据模块尚未创建，不能访问数据库。");
    return *CoreDM;
}

} // namespace

std::unique_ptr<TADOQuery> TQvSettleContext::NewQuery() {
    return DataModule().NewQuery(true);
}

void TQvSettleContext::ExecuteQuery(TADOQuery& AQuery, bool AOpen) {
    ::ExecuteQuery(AQuery, AOpen, 0, "", true, true, false);
}

// Besides setting the text, differs from ExecuteQuery only in NewQuery(false) and the sixth
// argument passed to ::ExecuteQuery.
std::unique_ptr<TADOQuery> TQvSettleContext::OpenRows(const std::string& ASQL) {
    std::unique_ptr<TADOQuery> query = DataModule().NewQuery(false);
    query->SQL().SetText(ASQL);
    ::ExecuteQuery(*query, true, 0, "", true, false, false);
    return query;
}

TDateTime TQvSettleContext::GetServerTime() {
    return DataModule().GetServerTime();
}

// The result starts empty and is filled through the out parameter; left untouched it stays empty,
// which SettleLocal's comparison with "1" treats as not set.
std::string TQvSettleContext::ParamExists(int32_t AParamNo) {
    std::string result;
    DataModule().ParamExists(AParamNo, result);
    return result;
}

int32_t TQvSettleContext::RateMode() {
    return QVUserInfo::RateMode();
}

void TQvSettleContext::WriteOperInfo(TQVXMLDocument& ADocument) {
    ::WriteOperInfo(&ADocument);
}

int32_t TQvSettleContext::UserID() {
    return QVUserInfo::UserID();
}

std::string TQvSettleContext::UserName() {
    return QVUserInfo::UserName();
}

std::string TQvSettleContext::HostName() {
    return QVUserInfo::HostName();
}

int TQvSettleContext::ShowMsgBox(const std::string& AText, const std::string& ACaption, int AFlags) {
    return MsgBox(AText, ACaption, AFlags);
}

int TQvSettleContext::ShowAppMsgBox(const std::string& AText, int AFlags) {
    return AppMsgBox(AText, AFlags);
}
