// The payment device interfaces the host hands out through its interface components
// (GetInterfaceComponent, then the component's CreateObject with the interface name):
// the card POS terminal, the ID-card device with member consumption and the scan-pay
// clients. All of them are implemented by the host's components; the plug-in only calls.
//
// Every operation here is direct: its result is a plain value, not a failure code. Slots
// the plug-in never calls are reserved so that each named operation sits at its slot.
// Texts go in and come back in the same BSTR (the device may free the one handed in and
// hand a new one back; the caller frees what it gets).
#pragma once

#include "QvHostIntf.h"

// The common device operations of the POS terminal and the ID-card device: fourteen
// operations after the three of IQVInterface (positions 1 to 14 are slots 6 to 19).
struct IQVDeviceBase : IQVInterface {
    QV_INTERFACE("{4B68FDB0-6652-4732-863A-3DCEAC0DA32C}", IQVInterface);
    virtual WordBool QV_STDCALL Open() = 0;                   // 6 (1): true when the device is open
    QV_RESERVED_SLOT(D2);                                     // 7 (2)
    QV_RESERVED_SLOT(D3);                                     // 8 (3)
    virtual void QV_STDCALL SetDeviceName(BSTR AName) = 0;    // 9 (4)
    QV_RESERVED_SLOT(D5);                                     // 10 (5)
    QV_RESERVED_SLOT(D6);                                     // 11 (6)
    QV_RESERVED_SLOT(D7);                                     // 12 (7)
    QV_RESERVED_SLOT(D8);                                     // 13 (8)
    QV_RESERVED_SLOT(D9);                                     // 14 (9)
    virtual int32_t QV_STDCALL Initialize() = 0;              // 15 (10): 1 = ready
    QV_RESERVED_SLOT(D11);                                    // 16 (11)
    QV_RESERVED_SLOT(D12);                                    // 17 (12)
    virtual int32_t QV_STDCALL SetParams(BSTR ASettings) = 0; // 18 (13): ".AppMode=5"
    // One transaction: the request in AText, the device's reply back in it; 1 = success.
    virtual int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) = 0; // 19 (14)
};

// The bank card POS terminal (interface name "IQVPOSClient", device "UnionPayPOS").
// Adds one operation the plug-in does not call.
struct IQVPOSClient : IQVDeviceBase {
    QV_INTERFACE("{77746132-489F-462F-A743-4CC8DFB67F1B}", IQVDeviceBase);
    QV_RESERVED_SLOT(POS1); // 20
};

// The ID-card device (interface name "IQVIDCard", device "CustomerCard"): the same device
// operations; member payments go through its member-consumption interface.
struct IQVIDCard : IQVDeviceBase {
    QV_INTERFACE("{6DAEB644-C53C-47BF-943F-A76B59749633}", IQVDeviceBase);
};

// The member-consumption interface, asked from the ID-card device. The plug-in calls only
// Trans, the 43rd operation of the table (slot 42, counting QueryInterface, AddRef and
// Release as 0 to 2): a consumption (command 1) or a receipt print (commands 7 and 8).
struct IQVMemberConsume : IInterface {
    QV_INTERFACE("{D051FD89-5A14-46A2-8F9A-81520A3F4CDA}", IInterface);
    QV_RESERVED_SLOT(M3);  // 3
    QV_RESERVED_SLOT(M4);  // 4
    QV_RESERVED_SLOT(M5);  // 5
    QV_RESERVED_SLOT(M6);  // 6
    QV_RESERVED_SLOT(M7);  // 7
    QV_RESERVED_SLOT(M8);  // 8
    QV_RESERVED_SLOT(M9);  // 9
    QV_RESERVED_SLOT(M10); // 10
    QV_RESERVED_SLOT(M11); // 11
    QV_RESERVED_SLOT(M12); // 12
    QV_RESERVED_SLOT(M13); // 13
    QV_RESERVED_SLOT(M14); // 14
    QV_RESERVED_SLOT(M15); // 15
    QV_RESERVED_SLOT(M16); // 16
    QV_RESERVED_SLOT(M17); // 17
    QV_RESERVED_SLOT(M18); // 18
    QV_RESERVED_SLOT(M19); // 19
    QV_RESERVED_SLOT(M20); // 20
    QV_RESERVED_SLOT(M21); // 21
    QV_RESERVED_SLOT(M22); // 22
    QV_RESERVED_SLOT(M23); // 23
    QV_RESERVED_SLOT(M24); // 24
    QV_RESERVED_SLOT(M25); // 25
    QV_RESERVED_SLOT(M26); // 26
    QV_RESERVED_SLOT(M27); // 27
    QV_RESERVED_SLOT(M28); // 28
    QV_RESERVED_SLOT(M29); // 29
    QV_RESERVED_SLOT(M30); // 30
    QV_RESERVED_SLOT(M31); // 31
    QV_RESERVED_SLOT(M32); // 32
    QV_RESERVED_SLOT(M33); // 33
    QV_RESERVED_SLOT(M34); // 34
    QV_RESERVED_SLOT(M35); // 35
    QV_RESERVED_SLOT(M36); // 36
    QV_RESERVED_SLOT(M37); // 37
    QV_RESERVED_SLOT(M38); // 38
    QV_RESERVED_SLOT(M39); // 39
    QV_RESERVED_SLOT(M40); // 40
    QV_RESERVED_SLOT(M41); // 41
    // The request in AText, the reply back in it; 1 = success.
    virtual int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) = 0; // 42
};

// A scan-pay client. The host hands one out per interface name: "IQVNetPOSWeChat"
// (WeChat), "IQVNetPOSAliPay" (Alipay), "IQVNetPOSWechatMPay" and "IQVNetPOSAlipayMPay"
// (the last two are not used by the payment paths).
struct IQVNetPosClient : IInterface {
    QV_INTERFACE("{E6507670-F3E8-4336-BB7A-491A53911D05}", IInterface);
    // One-byte Boolean: the component can take payments.
    virtual bool QV_STDCALL IsReady() = 0; // 3
    QV_RESERVED_SLOT(N4);                  // 4
    // The request in AText, the reply back in it; above 0 = success.
    virtual int32_t QV_STDCALL Trans(int32_t ACommand, BSTR* AText) = 0; // 5
};
