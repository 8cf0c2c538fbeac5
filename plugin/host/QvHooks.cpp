/*
 * Holds the single hook table: installing copies it in, clearing empties every entry.
 */
#include "QvHooks.h"

namespace {

TQvHooks GHooks;

} // namespace

const TQvHooks& QvHooks() {
    return GHooks;
}

void InstallQvHooks(const TQvHooks& AHooks) {
    GHooks = AHooks;
}

void ClearQvHooks() {
    GHooks = TQvHooks{};
}
