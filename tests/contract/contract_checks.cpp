// Compile-time checks of the binary boundary, compiled three ways: by the normal build
// (64-bit layout), by g++ -m32 (32-bit layout) and by the 32-bit Windows cross compiler
// (32-bit layout and the calling convention). A record whose layout drifts, or an
// operation or export that is not __stdcall on 32-bit Windows, fails the compile.
#include "ContractTable.h"
#include "QvRecordLayouts.h"

#include <type_traits>

#if defined(_WIN32) && !defined(_WIN64)

// ContractTable.h stops the compile at any operation it lists that is not __stdcall.

// The trait the table relies on tells the conventions apart.
namespace {
struct TConventions {
    void __stdcall Standard();
    void Default();
    void __cdecl C();
};
} // namespace
static_assert(qvcontract::IsStdcall<decltype(&TConventions::Standard)>);
static_assert(!qvcontract::IsStdcall<decltype(&TConventions::Default)>);
static_assert(!qvcontract::IsStdcall<decltype(&TConventions::C)>);

// A few operations and the exports spelled out with the convention itself.
static_assert(std::is_same_v<decltype(&IInterface::Release), uint32_t (__stdcall IInterface::*)()>);
static_assert(std::is_same_v<decltype(&IQVExtention::Execute),
                             HRESULT (__stdcall IQVExtention::*)(int32_t, int32_t, BSTR*, int32_t*)>);
static_assert(
    std::is_same_v<decltype(&IQVLibrary2::GetValue), int32_t (__stdcall IQVLibrary2::*)(BSTR, BSTR*)>);
static_assert(std::is_same_v<decltype(&IQVClinicalPayment::Execute),
                             int32_t (__stdcall IQVClinicalPayment::*)(int32_t, BSTR*)>);
static_assert(std::is_same_v<TCreateInstanceProc, void(__stdcall*)(IQVExtention**, IQvApplication*)>);
static_assert(std::is_same_v<TReleaseInstanceProc, int32_t(__stdcall*)()>);
static_assert(std::is_same_v<decltype(&SysAllocStringLen), BSTR(__stdcall*)(const OLECHAR*, uint32_t)>);
static_assert(std::is_same_v<decltype(&SysFreeString), void(__stdcall*)(BSTR)>);

#endif
