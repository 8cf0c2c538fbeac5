// Where qvhost finds the plug-in module, the database providers, the bank receipt library
// stand-ins and its data (numbered SQL texts, scripts, the hospital database seed).
#pragma once

#include <filesystem>

struct TQvHostPaths {
    std::filesystem::path ModuleFolder; // Plugin.QVClinicalPaymentCmd.so, qvprov_*.so, libqvcom
    std::filesystem::path DataFolder;   // sql/, scripts/
    std::filesystem::path Seed;         // the hospital database's schema and demo data
    std::filesystem::path BankReceiptModule;
    std::filesystem::path BankNoExportModule;
};

// An installed qvhost finds everything relative to its own executable (the install layout:
// bin/qvhost, lib/<name>/ for the modules, share/<name>/hospitaldb for the data); a qvhost
// in the build tree uses the build and source folders. No environment variable is needed;
// QV_MODULE_DIR and QV_HOST_DATA still override the module and data folders.
const TQvHostPaths& HostPaths();
