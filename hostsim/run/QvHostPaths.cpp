/*
 * Works out, once per process, where the module, the data and the seed live. It starts from
 * compile-time build-tree defaults. It switches to the install layout when the running executable
 * sits beside both the plug-in and seed.sql. QV_MODULE_DIR and QV_HOST_DATA then override the two
 * folders when they are set and non-empty. HostPaths keeps the first result in a function-local
 * static, so later environment changes are not seen.
 */
#include "QvHostPaths.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path& APath) {
    std::error_code ec;
    return fs::is_regular_file(APath, ec);
}

TQvHostPaths Resolve() {
    TQvHostPaths p;
    p.ModuleFolder = QV_BUILD_MODULE_DIR;
    p.DataFolder = QV_HOST_DATA_DIR;
    p.Seed = QV_HOSPITAL_SEED;
    p.BankReceiptModule = QV_BANK_RECEIPT_MODULE;
    p.BankNoExportModule = QV_BANK_NOEXPORT_MODULE;

    // Installed: the modules and data sit at fixed places relative to bin/qvhost.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path bin = exe.parent_path();
        const fs::path modules = (bin / QV_INSTALL_MODULE_REL).lexically_normal();
        const fs::path data = (bin / QV_INSTALL_DATA_REL).lexically_normal();
        // Both files must be present; if either is absent, every field keeps its build-tree
        // default.
        if (IsFile(modules / "Plugin.QVClinicalPaymentCmd.so") && IsFile(data / "seed.sql")) {
            p.ModuleFolder = modules;
            p.DataFolder = data;
            p.Seed = data / "seed.sql";
            p.BankReceiptModule = modules / fs::path(QV_BANK_RECEIPT_MODULE).filename();
            p.BankNoExportModule = modules / fs::path(QV_BANK_NOEXPORT_MODULE).filename();
        }
    }
    // Only the two folders are overridden here; Seed and the bank module paths keep what the steps
    // above chose.
    if (const char* dir = std::getenv("QV_MODULE_DIR"); dir && *dir) p.ModuleFolder = dir;
    if (const char* data = std::getenv("QV_HOST_DATA"); data && *data) p.DataFolder = data;
    return p;
}

} // namespace

const TQvHostPaths& HostPaths() {
    static const TQvHostPaths paths = Resolve();
    return paths;
}
