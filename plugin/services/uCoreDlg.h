// Device, print, report and drop-down services of the plug-in (unit uCoreDlg).
//
// - TCommonPOS: one bank card sale on the POS terminal ("IQVPOSClient", "UnionPayPOS").
// - CommonCardPOS: member-card consumption and receipt prints on the ID-card device
//   ("IQVIDCard", "CustomerCard") through its member-consumption interface.
// - TCommonNetPos, GetNetPos: the scan-pay clients (WeChat, Alipay), one cached per kind.
// - PrintSettlementReceipt, PrintFeeSummary: the receipts after a settlement.
// - TPrintPackage (global PrintPackage): the connection to the host's report component
//   "Qv.Print", the report list of a report code, the report variables, opening and
//   printing a report.
// - Report_Query: fetches the SQL text of a configured script through the host's system
//   component "QV.System".
// - LoadDropDown: fills a drop-down list's items from a SELECT.
// - The unit's phase listeners: phase 0 creates PrintPackage with the data-picker and
//   privileges wrappers, phase 1 frees them; the two cached-device-client listeners drop
//   their caches on phase 2.
//
// Statements reach the database through the data module (CoreDM), or through the runner a
// caller hands in for the call (the settlement window's context, tests).
#pragma once

#include "QvDeviceIntf.h"
#include "QvPrintIntf.h"
#include "QvText.h"
#include "kbmMemTable.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

class QObject;

// ---------------------------------------------------------------------------------------
// Opening a SELECT into an in-memory table (the table's fields are replaced by the
// statement's), on a new query without parameter checking. ALogged: through the data
// module's statement runner (script logged; rolled back on error only with
// ARollbackOnError, so a failing read leaves a transaction the host has open on a shared
// connection alone); otherwise directly on the query (no script log, no rollback).
using TQvOpenSQLProc =
    std::function<void(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError)>;
// Runs the statement on the data module; raises "数据库连接不可用。" when there is none.
void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged = true,
                    bool ARollbackOnError = false);
// Runs the statement through AOpen; an empty runner: the data module's, as above.
void OpenSQLToTable(const TQvOpenSQLProc& AOpen, const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                    bool ARollbackOnError);

// ---------------------------------------------------------------------------------------

class TPrintPackage {
public:
    TPrintPackage();
    ~TPrintPackage();
    TPrintPackage(const TPrintPackage&) = delete;
    TPrintPackage& operator=(const TPrintPackage&) = delete;

    // Connects when needed (or resets the held component) and empties both lists. True
    // when a print interface is held and, with ACheckUser, the component allows the user.
    bool Prepare(bool ACheckUser);
    // Fills a drop-down list (a QComboBox) with the reports of a report code: description
    // Name, value id. ADefaultID: the id of the last row marked xDefault = 1, else 0.
    // Anything that is not a drop-down list is left alone. AOpen runs the statement (empty:
    // the data module).
    void LoadReportList(QObject* AProperties, const std::string& AReportCode, int32_t& ADefaultID,
                        const TQvOpenSQLProc& AOpen = {});
    // Empties the variables and sets "ReportVar.0", "ReportVar.1", ... to the values.
    void SetReportVars(std::initializer_list<std::string> AValues);
    // Sets one variable; an empty value removes it.
    void SetVar(const std::string& AName, const std::string& AValue);
    // Opens the report code in the component with the current variables; a component
    // failure raises its last error text.
    void OpenReport(const std::string& AReportCode);
    // Hands the variables over ("SetVars " command) and prints the report; the component's
    // success flag. A component failure raises its last error text.
    bool Print(int32_t AReportID, bool AFlag1, bool AFlag2);

    IQVPrint* PrintIntf() const { return FPrint.get(); }
    IQVPrint2* PrintIntf2() const { return FPrint2.get(); }
    const TStringList& Variables() const { return FVariables; }
    const TStringList& DataList() const { return FData; }

private:
    void Connect();
    IQVPrint& NeedPrint() const;
    std::string LastError() const;

    ComPtr<IQVPrint> FPrint;
    ComPtr<IQVPrint2> FPrint2;
    TStringList FVariables;
    TStringList FData; // handed to the component with a report; the plug-in never fills it
};

// The data-picker and privileges wrappers of the host: kept alive beside the print
// package; the plug-in uses no operation of theirs.
class TQVDataPicker {};
class TQVPrivileges {};

// Created by phase 0, freed by phase 1 (see the listeners below).
extern std::unique_ptr<TPrintPackage> PrintPackage;
extern std::unique_ptr<TQVDataPicker> DataPicker;
extern std::unique_ptr<TQVPrivileges> Privileges;

// ---------------------------------------------------------------------------------------

class Report_Query {
public:
    // Asks the host's system component for script AScriptID (command 23). With a result
    // other than 1 AResult is left unchanged; otherwise it becomes the whole reply (ARaw)
    // or the hex-decoded value of "$SQL" (empty when the reply has none). Raises the
    // host's message when the host has no system component.
    static void Run(int32_t AScriptID, bool ARaw, bool ANoDialog, const std::string& AParams,
                    std::string& AResult);
};

// Opens ASQL (logged, rollback on error) and fills a drop-down list's items: description
// = ADescField's text, value = AValueField's text. Raises "无效的下拉列表." for anything that
// is not a drop-down list (after the statement has run). AOpen runs the statement (empty:
// the data module).
void LoadDropDown(QObject* AProperties, const std::string& ASQL, const std::string& AValueField,
                  const std::string& ADescField, const TQvOpenSQLProc& AOpen = {});

// A host library component by name; nil with the host's message when it has none (or
// when no host is connected).
ComPtr<IQVExtention> GetLibraryComponent(const std::string& AName, std::string& AMessage);

// ---------------------------------------------------------------------------------------
// Card devices. Device texts are key=value lines joined by CR LF (none after the last);
// amounts are written with two decimals, memos as hex of their ANSI bytes.

class TCommonPOS {
public:
    // Asks the host for "IQVPOSClient", selects "UnionPayPOS", opens and initialises it.
    // Never fails: any failure leaves Ready false.
    TCommonPOS();
    ~TCommonPOS();
    TCommonPOS(const TCommonPOS&) = delete;
    TCommonPOS& operator=(const TCommonPOS&) = delete;

    bool Ready() const { return FReady; }
    // One device transaction; AText goes in and holds the device's reply afterwards (also
    // on failure). True when the device answered 1. Raises "设备不可以，打开或初始化失败。"
    // when the device is not ready.
    bool Call(int32_t ACommand, std::string& AText);
    // One card sale (command 1). AAmount becomes the amount taken (0 on failure); on
    // success ATransId and ATransText become the device's TransId and the decoded
    // TransHISNo; on failure ATransId is unchanged and ATransText holds the raw reply.
    bool Trans(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency& AAmount, const std::string& AMemo,
               const std::string& ABillNo, int32_t& ATransId, std::string& ATransText, Currency AMaxMoney,
               Currency AYJK);

private:
    ComPtr<IQVPOSClient> FDevice;
    bool FReady = false;
};

// The member-card device. ADevice may be nil: the call then takes the host's ID-card
// device, selects "CustomerCard", initialises it and lets it go at the end of the call.
// Every failure (no device, no member-consumption interface, a refusal) is a false
// result; nothing is raised or shown.
class CommonCardPOS {
public:
    static bool Call(IQVIDCard* ADevice, int32_t ACommand, int32_t AAppMode, std::string& AText);
    // One member-card payment (command 1); results as TCommonPOS::Trans.
    static bool Consume(IQVIDCard* ADevice, int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency& AAmount,
                        const std::string& AMemo, const std::string& ABillNo, int32_t& ATransId,
                        std::string& ATransText, Currency AMaxMoney, int32_t AAppMode);
    // A receipt print: type 7 the list of a fee record, 8 the recharge receipt; the type is
    // also the command. Any other type raises
    // "交易类型不正确，请传递打印交易类型(7=清单, 8=充值)。" before the device is touched.
    static bool Print(IQVIDCard* ADevice, int32_t ATransType, int32_t AVAA01, const std::string& ABillNo,
                      int32_t AAppMode, uint8_t APrintType, int32_t AVCA01);
};

// The request texts, as the clients send them.
std::string POSSaleRequest(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency AAmount,
                           const std::string& AMemo, const std::string& ABillNo, int32_t ATransId,
                           Currency AMaxMoney, Currency AYJK, const std::string& ATransList);
std::string CardConsumeRequest(int32_t AVAA01, int32_t AVAA07, int32_t AACF01, Currency AAmount,
                               const std::string& AMemo, const std::string& ABillNo, int32_t ATransId,
                               Currency AMaxMoney);

// ---------------------------------------------------------------------------------------
// Scan-pay clients

// Kinds of GetNetPos: 0 WeChat, 1 Alipay, 2 and 3 the mobile-pay kinds (not used by the
// payment paths).
class TCommonNetPos {
public:
    // Asks the host for the kind's component; raises the host's message when it has none.
    explicit TCommonNetPos(int32_t APayKind);
    ~TCommonNetPos();
    TCommonNetPos(const TCommonNetPos&) = delete;
    TCommonNetPos& operator=(const TCommonNetPos&) = delete;

    // The component's readiness, asked once at creation.
    bool Ready() const { return FReady; }
    // One transaction: the request in AText, the reply back in it. True when the
    // component answered above 0; false without a component.
    bool Trans(int32_t ACommand, std::string& AText);

    // The host interface name of a kind; empty for any other kind.
    static std::string InterfaceName(int32_t APayKind);

private:
    ComPtr<IQVNetPosClient> FClient;
    bool FReady = false;
};

// The ready client of a kind, or nil. A client is made on the first request and kept in
// its kind's slot until the slots are dropped (phase 2 or 1); a kind the host has no
// component for is logged ("QVNetPay", "Create") and tried again on the next call.
TCommonNetPos* GetNetPos(int32_t APayKind);
// Drops every cached scan-pay client.
void DropNetPosClients();

// ---------------------------------------------------------------------------------------
// Settlement receipts, printed after a settlement as the system parameters choose:
// 139 (BLP05 > 0) the fee summary instead; 71 the receipt kind (BLP04 for pay kinds 1,
// 3, 4; BLP05 for pay kind 2): 1 the member-card device's list, 2 the bank receipt
// library named by 71's BLP03 in the host's first folder. Failures of the printing end
// in a clinic log line; database errors reading the parameters and texts are raised.

struct TReceiptContext {
    std::string SVAI01;            // the fee-record key text of the settlement window
    int32_t VAA01 = 0;             // patient id
    QObject* ReportList = nullptr; // the window's hidden report drop-down
    std::function<void(const std::string&)> WriteClinicLog;
};

void PrintSettlementReceipt(const TReceiptContext& AContext, int32_t APayKind, int32_t AVAK01);
void PrintFeeSummary(const TReceiptContext& AContext, const std::string& ASVAI01);

// ---------------------------------------------------------------------------------------
// Phase listeners of the unit, in their registration order.

// Data picker and print package (with the privileges wrapper).
void PrintPackageListener(uint8_t APhase);
// The card POS and member-card clients (nothing is cached: each payment makes its own)
// and the cached scan-pay clients, dropped on phase 2 (the host is idle) and phase 1.
void POSClientCacheListener(uint8_t APhase);
void NetPOSClientCacheListener(uint8_t APhase);
// Adds the unit's listeners to QvApp (adding again changes nothing).
void RegisterCoreDlgListeners();
