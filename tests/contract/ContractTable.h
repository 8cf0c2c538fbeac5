// The contract's interfaces as a table: one entry per interface, with each operation it
// declares and the slot the header gives it. Every operation the plug-in or the host calls
// is listed, and the last slot of each interface (reserved or not), which pins the length
// of its table. An interface added to contract/ gets one entry here.
//
// test_slots.cpp checks on this build that each operation sits at its slot; compiled for
// 32-bit Windows (contract_checks.cpp), the table itself checks that each one is __stdcall.
#pragma once

#include "QvClinicalPayIntf.h"
#include "QvDeviceIntf.h"
#include "QvHostIntf.h"
#include "QvInsuranceIntf.h"
#include "QvPrintIntf.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace qvcontract {

// The slot of a virtual operation in its interface's table, -1 for a function that is not
// virtual. With GCC's ABI a pointer to a virtual member function holds 1 + the byte offset
// of its slot.
template <auto Member> long SlotOf() {
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t));
    uintptr_t words[2];
    const auto member = Member;
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0) return -1;
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

#if defined(_WIN32) && !defined(_WIN64)
// Whether a pointer to member function is __stdcall; the default convention of a member
// function there is __thiscall, which a host would call wrongly.
template <class M> inline constexpr bool IsStdcall = false;
template <class R, class C, class... A> inline constexpr bool IsStdcall<R (__stdcall C::*)(A...)> = true;
#else
// Elsewhere there is one convention and QV_STDCALL is empty.
template <class M> inline constexpr bool IsStdcall = true;
#endif

// The reader of an operation's slot. On 32-bit Windows it checks the convention too: the
// compile stops at an operation the table lists that is declared without QV_STDCALL.
template <auto Member> constexpr long (*SlotReader())() {
    static_assert(IsStdcall<decltype(Member)>, "an operation of the contract is not QV_STDCALL");
    return &SlotOf<Member>;
}

struct TOperation {
    std::string_view Name;
    long Slot;        // as the header gives it
    long (*Actual)(); // the slot this build gives it
};

struct TInterface {
    static constexpr std::size_t MaxOperations = 16;
    std::string_view Name;
    GUID IID;
    std::array<TOperation, MaxOperations> Listed;
    std::size_t Count;

    constexpr std::span<const TOperation> Operations() const { return {Listed.data(), Count}; }
};

template <class Intf, class... Ops> constexpr TInterface Interface(std::string_view AName, Ops... AOps) {
    static_assert(sizeof...(Ops) <= TInterface::MaxOperations, "raise TInterface::MaxOperations");
    return {AName, Intf::IID, {AOps...}, sizeof...(Ops)};
}

} // namespace qvcontract

#define QV_OP(Intf, Op, Slot) (qvcontract::TOperation{#Op, Slot, qvcontract::SlotReader<&Intf::Op>()})
#define QV_INTF(Intf, ...) qvcontract::Interface<Intf>(#Intf __VA_OPT__(, ) __VA_ARGS__)

// clang-format off
inline constexpr qvcontract::TInterface kContractInterfaces[] = {
    QV_INTF(IInterface, QV_OP(IInterface, QueryInterface, 0), QV_OP(IInterface, AddRef, 1),
            QV_OP(IInterface, Release, 2)),
    QV_INTF(IQVInterface, QV_OP(IQVInterface, GetVersion, 3), QV_OP(IQVInterface, GetName, 4),
            QV_OP(IQVInterface, GetMessage, 5)),
    QV_INTF(IQVExtention, QV_OP(IQVExtention, GetModuleHandle, 6), QV_OP(IQVExtention, GetInitialized, 7),
            QV_OP(IQVExtention, Execute, 8), QV_OP(IQVExtention, CreateObject, 9)),
    QV_INTF(TQVXMLNode, QV_OP(TQVXMLNode, GetAttribute, 3), QV_OP(TQVXMLNode, SetAttribute, 4),
            QV_OP(TQVXMLNode, SetAttributeValue, 5), QV_OP(TQVXMLNode, SetText, 6), QV_OP(TQVXMLNode, GetXML, 7),
            QV_OP(TQVXMLNode, GetText, 8), QV_OP(TQVXMLNode, GetNodeName, 9)),
    QV_INTF(TQVXMLNodeList, QV_OP(TQVXMLNodeList, GetCount, 3), QV_OP(TQVXMLNodeList, GetItem, 4)),
    QV_INTF(TQVXMLDocument, QV_OP(TQVXMLDocument, NewDocument, 3), QV_OP(TQVXMLDocument, LoadXML, 4),
            QV_OP(TQVXMLDocument, GetDocumentElement, 5), QV_OP(TQVXMLDocument, SelectNode, 6),
            QV_OP(TQVXMLDocument, SelectNodes, 7), QV_OP(TQVXMLDocument, ForceNode, 8),
            QV_OP(TQVXMLDocument, AddChild, 9), QV_OP(TQVXMLDocument, GetXML, 10), QV_OP(TQVXMLDocument, Save, 11)),
    QV_INTF(IQVRecycledQuery, QV_OP(IQVRecycledQuery, SetSQL, 3), QV_OP(IQVRecycledQuery, Open, 4),
            QV_OP(IQVRecycledQuery, GetEof, 5), QV_OP(IQVRecycledQuery, Next, 6),
            QV_OP(IQVRecycledQuery, GetFieldValue, 7), QV_OP(IQVRecycledQuery, Close, 8)),
    // Payment devices: positions 1 to 14 of the device base follow IQVInterface.
    QV_INTF(IQVDeviceBase, QV_OP(IQVDeviceBase, Open, 6), QV_OP(IQVDeviceBase, SetDeviceName, 9),
            QV_OP(IQVDeviceBase, Initialize, 15), QV_OP(IQVDeviceBase, SetParams, 18),
            QV_OP(IQVDeviceBase, Trans, 19)),
    QV_INTF(IQVPOSClient, QV_OP(IQVPOSClient, Trans, 19), QV_OP(IQVPOSClient, ReservedPOS1, 20)),
    QV_INTF(IQVIDCard, QV_OP(IQVIDCard, Initialize, 15), QV_OP(IQVIDCard, Trans, 19)),
    // Trans is the 43rd operation of the member-consumption table.
    QV_INTF(IQVMemberConsume, QV_OP(IQVMemberConsume, ReservedM3, 3), QV_OP(IQVMemberConsume, Trans, 42)),
    QV_INTF(IQVNetPosClient, QV_OP(IQVNetPosClient, IsReady, 3), QV_OP(IQVNetPosClient, ReservedN4, 4),
            QV_OP(IQVNetPosClient, Trans, 5)),
    QV_INTF(IQVLibrary, QV_OP(IQVLibrary, Reserved10, 10), QV_OP(IQVLibrary, GetConnection, 12),
            QV_OP(IQVLibrary, GetConnectionMode, 13), QV_OP(IQVLibrary, GetConnectionString, 14),
            QV_OP(IQVLibrary, GetResourceModule, 20), QV_OP(IQVLibrary, CreateRecycledQuery, 21),
            QV_OP(IQVLibrary, CreateXMLDocument, 22), QV_OP(IQVLibrary, GetScript, 26),
            QV_OP(IQVLibrary, GetSysParam, 32), QV_OP(IQVLibrary, GetResourceText, 35),
            QV_OP(IQVLibrary, GetVar, 36), QV_OP(IQVLibrary, WriteLog, 37), QV_OP(IQVLibrary, Reserved40, 40)),
    QV_INTF(IQVLibrary2, QV_OP(IQVLibrary2, Reserved41, 41), QV_OP(IQVLibrary2, GetValue, 63),
            QV_OP(IQVLibrary2, GetHostName, 75), QV_OP(IQVLibrary2, GetHostIP, 76),
            QV_OP(IQVLibrary2, GetHostMAC, 77), QV_OP(IQVLibrary2, Reserved78, 78)),
    QV_INTF(IQVLibrary3, QV_OP(IQVLibrary3, Reserved79, 79), QV_OP(IQVLibrary3, GetSlaveConnection, 81)),
    QV_INTF(IQvApplication, QV_OP(IQvApplication, GetSystemInfo, 6), QV_OP(IQvApplication, GetConfigInfo, 7),
            QV_OP(IQvApplication, GetUserInfo, 8), QV_OP(IQvApplication, GetPathInfo, 9),
            QV_OP(IQvApplication, GetFontInfo, 10), QV_OP(IQvApplication, GetLibraryComponent, 13),
            QV_OP(IQvApplication, GetInterfaceComponent, 14), QV_OP(IQvApplication, GetLibrary, 17),
            QV_OP(IQvApplication, NotifyForm, 20), QV_OP(IQvApplication, Wait, 21),
            QV_OP(IQvApplication, ShowMessageBox, 22)),
    QV_INTF(IQVPrint, QV_OP(IQVPrint, ReservedP1, 6), QV_OP(IQVPrint, GetLastError, 8), QV_OP(IQVPrint, Print, 11),
            QV_OP(IQVPrint, OpenReport, 17), QV_OP(IQVPrint, Command, 18), QV_OP(IQVPrint, Reset, 20)),
    QV_INTF(IQVPrint2),
    // The insurance component adds no slots: the two it is called through, and its last.
    QV_INTF(IQVInsurance, QV_OP(IQVInsurance, GetMessage, 5), QV_OP(IQVInsurance, Execute, 8),
            QV_OP(IQVInsurance, CreateObject, 9)),
    QV_INTF(IQVClinicalPayment, QV_OP(IQVClinicalPayment, IsEnabled, 3), QV_OP(IQVClinicalPayment, Check, 4),
            QV_OP(IQVClinicalPayment, Execute, 5)),
};
// clang-format on
