// A bank receipt library that lacks NewBankTrans: loads, but offers nothing to call.
extern "C" __attribute__((visibility("default"))) int QvBankLibraryVersion() {
    return 1;
}
