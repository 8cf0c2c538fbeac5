// The frozen byte layout of every record that crosses the binary boundary, for both
// layouts the contract meets: 32-bit (the hosts in use, on Windows) and 64-bit (the
// stand-in host and the tests). One line per record size and per field offset; a change
// that moves a field fails the compile of whatever includes this header.
//
// Included by tests/contract/contract_checks.cpp, which is compiled by the normal build
// (64-bit), by g++ -m32 and by the 32-bit Windows cross compiler. A record added to the
// contract gets its lines here.
#pragma once

#include "QvHostIntf.h"

#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QV_LAYOUT(at32, at64) (at32)
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define QV_LAYOUT(at32, at64) (at64)
#else
#error "The contract has a 32-bit and a 64-bit layout only"
#endif

#define QV_RECORD_SIZE(Rec, at32, at64) static_assert(sizeof(Rec) == QV_LAYOUT(at32, at64), "size of " #Rec)
#define QV_FIELD_AT(Rec, Field, at32, at64)                                                                  \
    static_assert(offsetof(Rec, Field) == QV_LAYOUT(at32, at64), "offset of " #Rec "::" #Field)

// clang-format off
//             record           field               32-bit  64-bit
QV_RECORD_SIZE(IQvSystemInfo,                       20,     32);
QV_FIELD_AT(   IQvSystemInfo,   Title,               0,      0);
QV_FIELD_AT(   IQvSystemInfo,   MainWindow,          4,      8);
QV_FIELD_AT(   IQvSystemInfo,   Icon,                8,     16);
QV_FIELD_AT(   IQvSystemInfo,   Reserved12,         12,     24);
QV_FIELD_AT(   IQvSystemInfo,   Reserved16,         16,     28);

QV_RECORD_SIZE(IQvConfigInfo,                       54,     66);
QV_FIELD_AT(   IQvConfigInfo,   Reserved0,           0,      0);
QV_FIELD_AT(   IQvConfigInfo,   Reserved4,           4,      4);
QV_FIELD_AT(   IQvConfigInfo,   BorderFlag,          8,      8);
QV_FIELD_AT(   IQvConfigInfo,   ColorSchemeFlag,    10,     10);
QV_FIELD_AT(   IQvConfigInfo,   Reserved12,         12,     12);
QV_FIELD_AT(   IQvConfigInfo,   ImeName,            14,     14);
QV_FIELD_AT(   IQvConfigInfo,   Text18,             18,     22);
QV_FIELD_AT(   IQvConfigInfo,   Text22,             22,     30);
QV_FIELD_AT(   IQvConfigInfo,   WindowMode,         26,     38);
QV_FIELD_AT(   IQvConfigInfo,   SkinIndex,          30,     42);
QV_FIELD_AT(   IQvConfigInfo,   Reserved34,         34,     46);
QV_FIELD_AT(   IQvConfigInfo,   ColorSchemeIndex,   50,     62);

QV_RECORD_SIZE(IQvUserInfo,                         26,     38);
QV_FIELD_AT(   IQvUserInfo,     UserID,              0,      0);
QV_FIELD_AT(   IQvUserInfo,     Reserved4,           4,      4);
QV_FIELD_AT(   IQvUserInfo,     LoginTime,           6,      6);
QV_FIELD_AT(   IQvUserInfo,     UserCode,           14,     14);
QV_FIELD_AT(   IQvUserInfo,     UserName,           18,     22);
QV_FIELD_AT(   IQvUserInfo,     Text22,             22,     30);

QV_RECORD_SIZE(IQvPathInfo,                         16,     32);
QV_FIELD_AT(   IQvPathInfo,     FirstPath,           0,      0);
QV_FIELD_AT(   IQvPathInfo,     Path4,               4,      8);
QV_FIELD_AT(   IQvPathInfo,     WorkPath,            8,     16);
QV_FIELD_AT(   IQvPathInfo,     Path12,             12,     24);

QV_RECORD_SIZE(IQVFontInfo,                         14,     18);
QV_FIELD_AT(   IQVFontInfo,     Name,                0,      0);
QV_FIELD_AT(   IQVFontInfo,     UseFont,             4,      8);
QV_FIELD_AT(   IQVFontInfo,     Size,                6,     10);
QV_FIELD_AT(   IQVFontInfo,     Style,              10,     14);

QV_RECORD_SIZE(IQVMsgInfo,                          36,     60);
QV_FIELD_AT(   IQVMsgInfo,      Owner,               0,      0);
QV_FIELD_AT(   IQVMsgInfo,      Param3,              4,      8);
QV_FIELD_AT(   IQVMsgInfo,      Flags,               8,     12);
QV_FIELD_AT(   IQVMsgInfo,      Param4,             12,     16);
QV_FIELD_AT(   IQVMsgInfo,      Caption,            16,     20);
QV_FIELD_AT(   IQVMsgInfo,      Text,               20,     28);
QV_FIELD_AT(   IQVMsgInfo,      Text24,             24,     36);
QV_FIELD_AT(   IQVMsgInfo,      Text28,             28,     44);
QV_FIELD_AT(   IQVMsgInfo,      Text32,             32,     52);

QV_RECORD_SIZE(IQVFormInfo,                         16,     24);
QV_FIELD_AT(   IQVFormInfo,     Kind,                0,      0);
QV_FIELD_AT(   IQVFormInfo,     Handle,              4,      4);
QV_FIELD_AT(   IQVFormInfo,     Zero,                8,     12);
QV_FIELD_AT(   IQVFormInfo,     Text,               12,     16);

// The runtime's records that cross too: interface identifiers and the attribute values of
// host XML documents.
QV_RECORD_SIZE(GUID,                                16,     16);
QV_RECORD_SIZE(VARIANT,                             16,     16);
QV_FIELD_AT(   VARIANT,         vt,                  0,      0);
QV_FIELD_AT(   VARIANT,         lVal,                8,      8);
// clang-format on

#undef QV_FIELD_AT
#undef QV_RECORD_SIZE
#undef QV_LAYOUT
