// Module descriptions: a description that loads answers every question about
// it (integer keys as numbers, records 0..n-1, texts cut to fit); one that does
// not is left out with a reason naming the file.
#include <cstring>

#include "FuzzSupport.h"
#include "RuxTimInfo.h"

namespace {

const char* const kIntegerKeys[] = {"TimType", "Flash_Addr", "Flash_Offset", "Bit_Offset", "Flash_SecSize",
                                    "ResetDelay"};

bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setenv("RUX_TIM_PATH", fuzz::ScratchFolder().c_str(), 1);
        return true;
    }();
    (void)ready;
    fuzz::WriteFile(fuzz::ScratchFolder() + "/FUZZ.tim", data, size);
    // A broken description is also said on standard error: millions of lines in
    // a long run. The reason stays available through GetLoadError.
    static const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int saved = dup(2);
    dup2(quiet, 2);
    IFTimInfo* info = RuxTimInfoOpen(0);
    dup2(saved, 2);
    close(saved);
    FUZZ_CHECK(info != nullptr, "no information object");
    const std::string error = info->GetLoadError();
    FUZZ_CHECK(info->GetModuleCount() == (error.empty() ? 1 : 0), "a module both loaded and failed");
    if (!error.empty()) FUZZ_CHECK(error.rfind("FUZZ.tim:", 0) == 0, "a load error that names no file");
    for (int m = 0; m < info->GetModuleCount(); ++m) {
        IFTimModule* module = info->GetModule(m);
        FUZZ_CHECK(module != nullptr && module->GetName() != nullptr, "a listed module without a name");
        FUZZ_CHECK(info->GetModuleByType(module->GetInt("TimType", 0)) == module, "its type does not find it");
        for (const char* key : kIntegerKeys) {
            if (!module->HasKey(key)) continue;
            try {
                module->GetInt(key, 0);
            } catch (...) {
                FUZZ_CHECK(false, "a loaded module raises on one of its integer keys");
            }
        }
        TIMRec record;
        int n = 0;
        for (; n < 100000; ++n) {
            std::memset(&record, 0x55, sizeof record);
            if (module->GetRecord("Memory", &record, n) != 0) break;
            FUZZ_CHECK(Terminated(record.szName, sizeof record.szName) && Terminated(record.szType, sizeof record.szType) &&
                           Terminated(record.szComment, sizeof record.szComment),
                       "a record text not terminated within its field");
        }
        FUZZ_CHECK(module->GetRecord("Memory", &record, n + 1) != 0, "a record after the first missing one");
    }
    RuxTimInfoClose(info);
    return 0;
}
