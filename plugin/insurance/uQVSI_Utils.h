// Insurance utilities (unit uQVSI_Utils): the log writer of the insurance subsystem.
#pragma once

#include <filesystem>
#include <string>

// Made when the plug-in is loaded: creates the folder "SIlog/" in the folder of the host's
// executable file (with any missing parent folders) and remembers the plug-in module's
// file name. Nothing in the plug-in writes into that folder.
class TLogWriter {
public:
    // The host's executable folder and the module's own file.
    TLogWriter();
    // For a given executable folder and module file (tests).
    TLogWriter(const std::filesystem::path& AExeFolder, std::string AModuleFileName);

    const std::filesystem::path& LogFolder() const { return FLogFolder; }
    const std::string& ModuleFileName() const { return FModuleFileName; }
    // Whether the folder exists after the attempt to create it.
    bool FolderReady() const { return FFolderReady; }

private:
    std::filesystem::path FLogFolder;
    std::string FModuleFileName;
    bool FFolderReady = false;
};

// The folder of the running program's executable file; empty when it cannot be read.
std::filesystem::path HostExecutableFolder();
// The file of the module holding this code (the plug-in when linked into it).
std::string OwnModuleFileName();

// The one log writer, from load to unload (nil outside that time).
extern TLogWriter* QVSILogWriter;
void CreateQVSILogWriter();
void FreeQVSILogWriter() noexcept;
