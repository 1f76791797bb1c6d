// Another program on the bench of RUX_BENCH, for the claim tests:
//   carrier_holder manager INDEX MODULE   the flash-file manager's flash object of
//                                         PCI carrier INDEX, read and selected as MODULE;
//                                         then "add FILE POSITION" lines commit data blocks
//   carrier_holder board INDEX            the board manager's board INDEX
// Prints "held" once it has the carrier, or "refused HOLDER" (exit 3) when another
// program holds it; keeps the carrier until its standard input closes.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "DynLib.h"
#include "IFFlash.h"
#include "IFRuxSystem.h"
#include "IFSystem.h"
#include "MessageService.h"

namespace {

std::mutex g_scanLock;
std::condition_variable g_scanDone;
bool g_scanned = false;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void* Symbol(void* library, const char* name) {
    void* symbol = library ? rux::GetLibrarySymbol(library, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "carrier_holder: %s missing: %s\n", name, rux::LastLibraryError().c_str());
        std::exit(2);
    }
    return symbol;
}

// Message boxes of the manager go to standard error with their cautious answer.
int ToStandardError(const char* text, const char*, unsigned style, void*) {
    std::fprintf(stderr, "box: %s\n", text ? text : "");
    return rux::DefaultMessageAnswer(style);
}

int WithManager(int index, const char* module) {
    void* library = rux::LoadLibraryByName("RuxFFManager.dll");
    auto open = reinterpret_cast<PFN_RuxFFManagerOpen>(Symbol(library, "RuxFFManagerOpen"));
    auto close = reinterpret_cast<PFN_RuxFFManagerClose>(Symbol(library, "RuxFFManagerClose"));
    auto holder = reinterpret_cast<PFN_RuxFFManagerCarrierHolder>(Symbol(library, "RuxFFManagerCarrierHolder"));
    IFSystem* system = open(
        [](intptr_t, int state) {
            if (state != kScanFinished) return;
            std::lock_guard<std::mutex> lock(g_scanLock);
            g_scanned = true;
            g_scanDone.notify_all();
        },
        0, 0);
    if (!system) return 2;
    system->Refresh();
    {
        std::unique_lock<std::mutex> lock(g_scanLock);
        if (!g_scanDone.wait_for(lock, std::chrono::seconds(30), [] { return g_scanned; })) return 2;
    }
    IFFlash* flash = system->GetFlash(kBusPci, index);
    if (!flash) {
        char text[128] = {};
        holder(system, kBusPci, index, text, sizeof text);
        Say(std::string("refused ") + text);
        close(system);
        return 3;
    }
    // Without a callback every request waits for its result.
    if (flash->ReadFlashInfo() != kFlashResultDone || flash->SelectModule(module, nullptr) != kFlashResultDone) {
        close(system);
        return 2;
    }
    Say("held");
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        char file[1000];
        int position = 0;
        if (std::sscanf(line, "add %999s %d", file, &position) != 2) continue;
        flash->AddBlock(position, 1, 0, file, "from the other program", 1, 0, 0);
        Say("committed " + std::to_string(flash->Commit()));
    }
    close(system);
    return 0;
}

int WithBoardManager(int index) {
    void* library = rux::LoadLibraryByName("RuxBoard.dll");
    auto open = reinterpret_cast<PFN_RuxSystemOpen>(Symbol(library, "RuxSystemOpen"));
    auto close = reinterpret_cast<PFN_RuxSystemClose>(Symbol(library, "RuxSystemClose"));
    auto holder = reinterpret_cast<PFN_RuxSystemCarrierHolder>(Symbol(library, "RuxSystemCarrierHolder"));
    IFRuxSystem* system = open();
    if (!system) return 2;
    if (!system->OpenBoard(index)) {
        char text[128] = {};
        holder(system, index, text, sizeof text);
        Say(std::string("refused ") + text);
        close(system);
        return 3;
    }
    Say("held");
    while (std::getchar() != EOF) {
    }
    close(system);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    rux::SetMessageHandler(&ToStandardError);
    if (argc >= 4 && std::strcmp(argv[1], "manager") == 0) return WithManager(std::atoi(argv[2]), argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "board") == 0) return WithBoardManager(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: carrier_holder manager INDEX MODULE | board INDEX\n");
    return 2;
}
