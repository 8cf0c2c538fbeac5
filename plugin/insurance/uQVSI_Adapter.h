// The insurance component adapter (unit uQVSI_Adapter).
//
// The medical insurance settlement is done by the host's component "Qv.Insurance". The
// plug-in reaches it only through TQVSIAdapter: one module-wide object that obtains the
// component for each command, runs it with an XML text the component reads and rewrites,
// keeps the component's error text and writes a host log entry before and after the call.
#pragma once

#include "QvInsuranceIntf.h"

#include <cstdint>
#include <string>

// Host log source of both entries of a command.
inline constexpr const char* InsuranceLogSource = "医保处方审核命令方式";

class TQVSIAdapter {
public:
    // Runs one insurance command for the insurer AInsurer (IAA01); AXML carries the request
    // in and the component's answer out. Returns the command's result: 1 done, 3 failed
    // with ErrorText, anything else failed without text. Raises "启动组件Qv.Insurance失败！"
    // when the host hands out no component, and the component's failure when a call to it
    // fails (the second log entry is then not written). The component is released in
    // every case.
    int32_t Execute(int32_t ACommand, int32_t AInsurer, std::string& AXML);

    // The error text of the last command that answered 3; the host's message when the
    // component was obtained (normally empty); emptied when a command answers 1.
    std::string ErrorText;
};

// The one adapter, from load to unload (nil outside that time).
extern TQVSIAdapter* QVSIAdapter;
// Made and freed by the module's life (unit initialisation and finalisation).
void CreateQVSIAdapter();
void FreeQVSIAdapter() noexcept;
