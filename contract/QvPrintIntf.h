// The report component's interfaces: the host's "Qv.Print" component hands them to the
// print package, which previews and prints reports through them. Declared as every
// interface of the contract is (see QvHostIntf.h).
#pragma once

#include "QvHostIntf.h"

// Reports: open, print, ask the component, reset. Implemented by the host. Fifteen own
// operations, slots 6 to 20; the component's own documentation counts them by position 1 to
// 15 (slot - 5), and the reserved ones are named after that position. Operations report
// failure by code unless marked direct.
struct IQVPrint : IQVInterface {
    QV_INTERFACE("{8E516F06-7594-4967-8ED8-C2975725E80E}", IQVInterface);
    QV_RESERVED_SLOT(P1);                                     // 6
    QV_RESERVED_SLOT(P2);                                     // 7
    virtual HRESULT QV_STDCALL GetLastError(BSTR* AText) = 0; // 8
    QV_RESERVED_SLOT(P4);                                     // 9
    QV_RESERVED_SLOT(P5);                                     // 10
    virtual HRESULT QV_STDCALL Print(int32_t AReportID, WordBool AFlag1, WordBool AFlag2,
                                     WordBool* ASuccess) = 0; // 11
    QV_RESERVED_SLOT(P7);                                     // 12
    QV_RESERVED_SLOT(P8);                                     // 13
    QV_RESERVED_SLOT(P9);                                     // 14
    QV_RESERVED_SLOT(P10);                                    // 15
    QV_RESERVED_SLOT(P11);                                    // 16
    virtual HRESULT QV_STDCALL OpenReport(BSTR AReportCode, BSTR AVariables, BSTR AData,
                                          int32_t* AValue) = 0; // 17
    // Direct: 1 = allowed for ".CheckUser".
    virtual int32_t QV_STDCALL Command(BSTR ACommand) = 0; // 18
    QV_RESERVED_SLOT(P14);                                 // 19
    virtual HRESULT QV_STDCALL Reset() = 0;                // 20
};

// The report component's second interface. Implemented by the host; the print package
// asks for it when connecting and keeps it, but calls no operation of its own.
struct IQVPrint2 : IQVPrint {
    QV_INTERFACE("{B4517C83-C7D7-44D8-A579-A12870C47BD9}", IQVPrint);
};
