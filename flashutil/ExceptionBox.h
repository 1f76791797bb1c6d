// The exception box: the record of a failed call, shown from any thread.
#pragma once

class CFlashExc;
struct RUXExc;

namespace flashutil {

void ShowException(CFlashExc& e);
void ShowException(const RUXExc& e);

}  // namespace flashutil
