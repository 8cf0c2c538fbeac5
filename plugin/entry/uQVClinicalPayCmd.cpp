// The module's two exports and its life in the host process.
//
// Load: the facade QvApp is made by its own unit's first initialiser; then this unit's
// initialiser runs the module initialisations of the other units in dependency order
// (their phase listeners, then the insurance objects), initialises COM for the loading
// thread, installs the hook table of the lower units and keeps the application object.
// Unload runs the detach hook first, then clears the hook table and runs the finalisations
// in reverse order; the facade goes last.
#include "CForms.h"
#include "CoreDataModule.h"
#include "QvForms.h"
#include "uCaseCore.h"
#include "uCoreDlg.h"
#include "uIApplication.h"
#include "uMain.h"
#include "uQvRes.h"
#include "uQVSI_Adapter.h"
#include "uQVSI_Utils.h"

#include <QApplication>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

// One unit's part in the module's life.
struct TModuleUnit {
    // Adds the unit's phase listeners to QvApp, in the unit's order; adding again what is
    // already registered changes nothing.
    void (*RegisterListeners)();
    // The unit's module-wide objects, made at load and freed at unload.
    void (*Initialize)();
    void (*Finalize)();
};

// The dialog services' listeners in their order: data picker and print package (with the
// privileges), the localizer, then the two that drop cached device clients.
void RegisterDialogServiceListeners() {
    if (!QvApp) return;
    QvApp->AddListener(&PrintPackageListener);
    QvApp->AddListener(&LocalizerPhaseListener);
    QvApp->AddListener(&POSClientCacheListener);
    QvApp->AddListener(&NetPOSClientCacheListener);
}

// The units in dependency order; listeners are told every phase in this registration
// order.
constexpr TModuleUnit ModuleUnits[] = {
    {&RegisterQvResListener, nullptr, nullptr},          // uQvRes: host resources
    {&RegisterCoreDMListener, nullptr, nullptr},         // CoreDataModule: the data module
    {&RegisterDialogServiceListeners, nullptr, nullptr}, // uCoreDlg
    {nullptr, &CreateQVSILogWriter, &FreeQVSILogWriter},  // uQVSI_Utils: "SIlog/" beside the host
    {nullptr, &CreateQVSIAdapter, &FreeQVSIAdapter},      // uQVSI_Adapter: the insurance adapter
};

void RegisterModuleListeners() {
    for (const TModuleUnit& unit : ModuleUnits)
        if (unit.RegisterListeners) unit.RegisterListeners();
}

// The application object kept at load; the detach hook puts it back.
TApplication* SavedApplication = nullptr;
bool DetachHookInstalled = false;
// True from the end of the module initialisations until their finalisation.
bool ModuleAlive = false;

struct TModuleLife {
    TModuleLife() {
        for (const TModuleUnit& unit : ModuleUnits) {
            if (unit.RegisterListeners) unit.RegisterListeners();
            if (unit.Initialize) unit.Initialize();
        }
        // The upward hooks of the lower units, in one table.
        InstallQvHooks(PluginHooks());
        (void)CoInitialize(nullptr); // a thread that already has COM works the same
        SavedApplication = Application;
        DetachHookInstalled = true;
        ModuleAlive = true;
    }
    ~TModuleLife() {
        ModuleAlive = false;
        ClearQvHooks();
        for (auto it = std::rbegin(ModuleUnits); it != std::rend(ModuleUnits); ++it)
            if (it->Finalize) it->Finalize();
    }
};

// After the facade (priority 101), before the default-priority objects of the runtime.
TModuleLife ModuleLife __attribute__((init_priority(102)));

// The detach hook: on unloading (dlclose) it runs before every finaliser of the module.
// At process exit the finalisers have already run and there is nothing left to do.
__attribute__((destructor)) void ModuleDetach() {
    if (!DetachHookInstalled || !ModuleAlive) return;
    DetachHookInstalled = false;
    // No window of the plug-in may outlive its code: one still there (closed with
    // free-on-close and waiting for its deletion, say) goes now.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::vector<QPointer<QWidget>> windows; // deleting one may delete others it owns
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TQvBaseForm*>(window)) windows.emplace_back(window);
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
    }
    // The application object goes back to the state it had before the host's main window
    // and icon were adopted: those handles belong to the host.
    if (SavedApplication) {
        SavedApplication->Handle = 0;
        SavedApplication->IconHandle = 0;
    }
    // A host that unloads without ReleaseInstance leaves the facade alive. It goes now,
    // while the objects its listeners free on phase 1 still exist: the module's other
    // finalisers run after this hook and would otherwise leave the facade to tell
    // listeners whose objects are already destroyed.
    FreeQvApp();
    CoUninitialize();
}

} // namespace

// Connects the host: the facade takes the host application, the package is made (it
// checks the host, connects the facade to the host library and adopts the host's
// settings) and handed to the host with one reference. Never raises; a failure is the
// package's message.
extern "C" QV_EXPORT void QV_STDCALL CreateInstance(IQVExtention** AExtension, IQvApplication* AApplication) {
    if (!AExtension) return;
    *AExtension = nullptr;
    try {
        // After ReleaseInstance (or a package teardown) the facade and its listener list
        // are made again, so a later connection works as the first one did.
        if (!QvApp) CreateQvApp();
        RegisterModuleListeners();
        QvApp->SetApplication(AApplication);
        ComPtr<TCasePackageQVClinicalPay> package =
            TCasePackageQVClinicalPay::Create(&TQVClinicalPayCmdAdapter::Create<TQVClinicalPayObject>,
                                              "Plugin.QVClinicalPayCmd", "Quorvia", 0);
        CasePackage = package.get();
        *AExtension = package.Detach();
    } catch (...) {
        // Nothing leaves the module; the host sees no extension.
    }
}

// Disconnects the host: destroys the facade. Always 0; a second call does nothing.
extern "C" QV_EXPORT int32_t QV_STDCALL ReleaseInstance() {
    FreeQvApp();
    return 0;
}

// The exports have the signatures the host looks them up with (contract/QvHostIntf.h).
static_assert(std::is_same_v<decltype(&CreateInstance), TCreateInstanceProc>);
static_assert(std::is_same_v<decltype(&ReleaseInstance), TReleaseInstanceProc>);
