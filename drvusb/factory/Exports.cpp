// The exported functions of libRuxDrvUsb.so: each is a thin call into the one
// board list, which lives from the library's load to its unload.
#include "FactoryUsb.h"
#include "RuxDrvUsb.h"

namespace {
rux::usb::CFactoryUsb& Factory() {
    static rux::usb::CFactoryUsb factory;
    return factory;
}

// Every list operation opens the library first, with its own notices.
rux::usb::CFactoryUsb& OpenedFactory() {
    if (!Factory().IsOpened()) Factory().Open(kRuxUsbOwnWindow);
    return Factory();
}
}  // namespace

RUX_EXTERN_C int RuxUsbOpen(intptr_t window) { return Factory().Open(window); }
RUX_EXTERN_C int RuxUsbClose() {
    Factory().Close();
    return 0;
}
RUX_EXTERN_C IFHwUsb* RuxUsbOpenBoard(unsigned index) { return OpenedFactory().OpenBoard(index); }
RUX_EXTERN_C void RuxUsbCloseBoard(unsigned index) { OpenedFactory().CloseBoard(index); }
RUX_EXTERN_C int RuxUsbGetBoardCount() { return OpenedFactory().BoardCount(); }
RUX_EXTERN_C int RuxUsbGetBoardIndex(int address) { return OpenedFactory().BoardIndex(address); }
RUX_EXTERN_C int RuxUsbGetBoardInfo(unsigned index, UsbBoardInfo* info) {
    return OpenedFactory().BoardInfo(index, info);
}
RUX_EXTERN_C const char* RuxUsbGetError(int code) { return rux::usb::UsbErrorText(code); }
RUX_EXTERN_C void RuxUsbSetRefreshCallback(RuxUsbRefreshCallback callback, void* context) {
    Factory().SetRefreshCallback(callback, context);
}
RUX_EXTERN_C void RuxUsbSetHWStatusCallback(RuxUsbHWStatusCallback callback, void* context) {
    Factory().SetHWStatusCallback(callback, context);
}
RUX_EXTERN_C int RuxUsbGetDLLVer(int* major, int* minor, int* third) {
    Factory().GetVersion(major, minor, third);
    return 0;
}
