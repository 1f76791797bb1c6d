// The waits of the library (a carrier restarting after a partition switch).
#pragma once

namespace rux::board {

void Sleep(unsigned ms);

}  // namespace rux::board
