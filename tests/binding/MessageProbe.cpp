// A library with its own copy of the message service, as every deliverable has.
#include "MessageService.h"
#include "RuxExport.h"

RUX_EXTERN_C int ProbeShowMessage(const char* text, const char* caption, unsigned style) {
    return rux::ShowMessage(text, caption, style);
}
