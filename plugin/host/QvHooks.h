// The upward hooks of the plug-in: the few places where a lower unit calls a higher one.
//
// Units depend one way (entry -> framework -> window -> settlement -> services -> data ->
// ui -> host facade). Where a lower unit must reach a higher one it calls an entry of this
// one table, which the module entry fills at load and clears at unload. An empty entry
// (no table installed: a test that links only the lower units, or the module unloading)
// answers as written beside it. Test seams are not kept here: tests hand their contexts
// to the call (the settlement window's, the command's, the settlement unit's).
#pragma once

#include "QvHostIntf.h"

#include <cstdint>
#include <string>

class QIcon;
class QWidget;

// The system's message font: face name and size in points.
struct TMessageFont {
    std::string Name;
    int32_t Size = 0;
};

struct TQvHooks {
    // facade -> UI: the handle of the UI application's active form (or active window), the
    // owner of the host's message box. Empty: 0.
    QvHandle (*ActiveWindowHandle)() = nullptr;
    // facade -> UI: fills the system's message font; false when it cannot be read. Empty:
    // no font can be read.
    bool (*MessageFont)(TMessageFont& AFont) = nullptr;
    // base forms -> package: a new form takes the host's input-method name. Empty: nothing.
    void (*ApplyImeName)(QWidget* AForm) = nullptr;
    // base forms -> package: a form being destroyed leaves the open-window list. Empty:
    // nothing.
    void (*UnregisterForm)(QWidget* AForm) = nullptr;
    // base forms -> host resources: the host's numbered image ("I" + number) at the size,
    // into the icon; false when the host has none. Empty: false.
    bool (*LoadNumberedImage)(QIcon& AIcon, int ANumber, int ASize) = nullptr;
};

// The installed table; every entry empty while none is installed.
const TQvHooks& QvHooks();
// Installs the table (a copy); the module entry does so at load.
void InstallQvHooks(const TQvHooks& AHooks);
// Empties every entry; the module entry does so at unload.
void ClearQvHooks();
