#include "ImageSession.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "Bench.h"
#include "NorStorage.h"

namespace fs = std::filesystem;
using rux::sim::ManualClock;
using rux::sim::NorFlash;
using rux::sim::NorStorage;
using rux::sim::NorTiming;

namespace ruxflash {

namespace {

// Offline there is no device to wait for: operations finish at once and time runs
// on a virtual clock that moves with every bus read (about one parallel bus cycle)
// and with the engine's pauses, so nothing costs real seconds.
constexpr NorTiming kInstant{0, 0, 0};
constexpr uint64_t kBusCycleNs = 100;

// The engine's callbacks are plain functions, so they reach the model through
// process-wide state; the watchdog thread may call the timeout callback.
std::atomic<NorFlash*> g_flash{nullptr};
const std::shared_ptr<ManualClock> g_clock = std::make_shared<ManualClock>(kBusCycleNs);

int WriteToImage(AddressValue* pairs, int byteCount) {
    NorFlash* flash = g_flash.load();
    if (flash == nullptr || byteCount < 0 || byteCount % sizeof(AddressValue) != 0) return 1;
    return flash->WriteTransfer(pairs, static_cast<size_t>(byteCount) / sizeof(AddressValue));
}

int ReadFromImage(unsigned address, unsigned char* buffer, int count) {
    NorFlash* flash = g_flash.load();
    if (flash == nullptr || count < 0) return 1;
    return flash->ReadTransfer(address, buffer, static_cast<size_t>(count));
}

int AbortImageTransfer() {
    if (NorFlash* flash = g_flash.load()) flash->AbortTransfer();
    return 0;
}

uint64_t VirtualNowMs() { return g_clock->NowNs() / 1'000'000; }
void VirtualSleepMs(unsigned ms) { g_clock->Advance(uint64_t{ms} * 1'000'000); }
const FlashFpgaClock kVirtualClock{VirtualNowMs, VirtualSleepMs};

int NoFlashWrite(AddressValue*, int) { return 1; }
int NoFlashRead(unsigned, unsigned char*, int) { return 1; }
int NoFlashTimeout() { return 0; }

// Every table write is kept in each journal of the flash.
void RecordInEvery(const unsigned char* current, unsigned currentSize, const unsigned char* next, unsigned nextSize,
                   void* context) {
    auto* session = static_cast<ImageSession*>(context);
    for (const rux::TableJournal* journal : session->Journals())
        if (journal != nullptr)
            rux::TableJournal::Hook(current, currentSize, next, nextSize, const_cast<rux::TableJournal*>(journal));
}

// The bench carrier whose module flash the image is, when RUX_BENCH names a bench
// that lists it: its index among the PCI carriers and its identity.
struct BenchCarrierRef {
    int index = -1;
    std::string identity;
};
BenchCarrierRef BenchCarrierOf(const fs::path& image) {
    const char* bench = std::getenv("RUX_BENCH");
    if (bench == nullptr || bench[0] == '\0') return {};
    try {
        const rux::sim::Bench loaded = rux::sim::LoadBench(bench);
        int pciIndex = 0;
        for (const rux::sim::BenchCarrier& carrier : loaded.carriers) {
            if (carrier.bus != rux::sim::BenchBus::Pci) continue;
            std::error_code ec;
            if (fs::equivalent(carrier.image, image, ec))
                return {pciIndex, rux::CarrierClaim::PciIdentity(static_cast<int>(carrier.type),
                                                                 static_cast<int>(carrier.boardNumber))};
            ++pciIndex;
        }
    } catch (const std::exception&) {
        // A bench that does not load drives no carrier either.
    }
    return {};
}

int ExponentOf(uint64_t size) {
    for (int n = kMinSizeExponent; n <= kMaxSizeExponent; ++n) {
        if (size == (uint64_t{1} << n)) return n;
    }
    return -1;
}

}  // namespace

std::unique_ptr<ImageSession> ImageSession::Open(const fs::path& image) {
    std::error_code ec;
    const fs::file_status status = fs::status(image, ec);
    if (!fs::exists(status)) {
        throw std::runtime_error(image.string() + ": no such image (make one with 'ruxflash image create')");
    }
    if (!fs::is_regular_file(status)) throw std::runtime_error(image.string() + ": not a regular file");
    const uint64_t size = fs::file_size(image, ec);
    const int exponent = ec ? -1 : ExponentOf(size);
    if (exponent < 0) {
        throw std::runtime_error(image.string() + ": " + std::to_string(size) +
                                 " bytes is not a flash size (a power of two from 128 KiB to 2 GiB)");
    }

    std::unique_ptr<ImageSession> session(new ImageSession);
    session->m_path = image;
    // Two writers on one image would interleave their tables; the lock goes with the process.
    session->m_lockFd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (session->m_lockFd < 0) {
        throw std::runtime_error(image.string() + ": " + std::strerror(errno));
    }
    if (::flock(session->m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error(image.string() + ": in use by another process");
    }
    // The module flash of a bench carrier: the bench's driver knows nothing of the
    // lock above, so the carrier is claimed as every program claims it.
    const BenchCarrierRef carrier = BenchCarrierOf(image);
    if (!carrier.identity.empty()) {
        session->m_claim = std::make_unique<rux::CarrierClaim>(carrier.identity);
        if (!session->m_claim->TryTake() && session->m_claim->Error().empty()) {
            throw std::runtime_error(image.string() + ": carrier " + std::to_string(carrier.index) +
                                     " is in use by " + session->m_claim->Holder());
        }
        const std::string shared = rux::TableJournal::SharedPath(carrier.identity, static_cast<int>(size >> 17));
        if (!shared.empty()) session->m_sharedJournal = std::make_unique<rux::TableJournal>(shared);
    }
    session->m_flash = NorFlash::OpenImage(image, exponent, kInstant, g_clock);
    g_flash = session->m_flash.get();
    FlashFpgaSetClock(&kVirtualClock);
    session->m_engine = FlashFpgaOpen(WriteToImage, ReadFromImage, AbortImageTransfer);
    if (session->m_engine == nullptr) throw std::runtime_error("cannot start the flash engine");
    session->m_journal = std::make_unique<rux::TableJournal>(image.string() + ".tables");
    FlashFpgaSetTableJournal(session->m_engine, &RecordInEvery, session.get());
    return session;
}

ImageSession::~ImageSession() {
    // The engine's watchdog may still call back while it closes.
    FlashFpgaClose(m_engine);
    FlashFpgaSetClock(nullptr);
    g_flash = nullptr;
    if (m_flash) m_flash->Flush();
    m_flash.reset();
    if (m_lockFd >= 0) ::close(m_lockFd);
}

void ImageSession::Create(const fs::path& image, int sizeExponent, bool replace) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(image, ec);
    if (fs::exists(status)) {
        if (!replace) throw std::runtime_error(image.string() + ": exists (use --force to replace it)");
        if (!fs::is_regular_file(status)) throw std::runtime_error(image.string() + ": not a regular file");
    }
    // The old image stays until the new one is complete; the new one is written
    // under a fresh name that nobody could have planted a link at.
    if (!NorStorage::CreateErased(image, size_t{1} << sizeExponent, replace))
        throw std::runtime_error(image.string() + ": exists (use --force to replace it)");
}

FileEngine::FileEngine() {
    m_engine = FlashFpgaOpen(NoFlashWrite, NoFlashRead, NoFlashTimeout);
    if (m_engine == nullptr) throw std::runtime_error("cannot start the flash engine");
}

FileEngine::~FileEngine() { FlashFpgaClose(m_engine); }

std::string Describe(const RUXExc& e, IFFlashFpga* engine) {
    std::string text(e.szMessage, strnlen(e.szMessage, sizeof e.szMessage));
    if (text.empty()) text = GetErrorText(e);
    const bool deviceOperation = e.nError == RuxErr::FlashWrite || e.nError == RuxErr::FlashErase ||
                                 e.nError == RuxErr::FlashEraseSector;
    if (engine != nullptr && deviceOperation) {
        text += " (flash status: ";
        text += engine->GetStatusText();
        text += ")";
    }
    return text;
}

}  // namespace ruxflash
