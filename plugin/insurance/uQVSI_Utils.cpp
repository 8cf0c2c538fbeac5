#include "uQVSI_Utils.h"

#include <dlfcn.h>

#include <memory>
#include <system_error>

namespace {
// Made by the module's life object (priority 102) at load and freed by it at unload: the
// owner must exist before it and go after it, so its own construction runs earlier.
std::unique_ptr<TLogWriter> LogWriterInstance __attribute__((init_priority(101)));
} // namespace

TLogWriter* QVSILogWriter = nullptr;

std::filesystem::path HostExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

std::string OwnModuleFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnModuleFileName), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

TLogWriter::TLogWriter() : TLogWriter(HostExecutableFolder(), OwnModuleFileName()) {}

TLogWriter::TLogWriter(const std::filesystem::path& AExeFolder, std::string AModuleFileName)
    : FModuleFileName(std::move(AModuleFileName)) {
    if (AExeFolder.empty()) return;
    FLogFolder = AExeFolder / "SIlog";
    // Runs while the host loads the module: a folder that cannot be made (a read-only
    // program folder) must not stop the loading, and nothing writes into it anyway.
    std::error_code ec;
    std::filesystem::create_directories(FLogFolder, ec);
    FFolderReady = std::filesystem::is_directory(FLogFolder, ec);
}

void CreateQVSILogWriter() {
    if (!LogWriterInstance) LogWriterInstance = std::make_unique<TLogWriter>();
    QVSILogWriter = LogWriterInstance.get();
}

void FreeQVSILogWriter() noexcept {
    QVSILogWriter = nullptr;
    LogWriterInstance.reset();
}
