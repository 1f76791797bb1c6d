// A module flash image worked on offline: the image file behind a NOR flash model,
// and the engine driving that model through its three transfer callbacks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CarrierClaim.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TableJournal.h"

namespace ruxflash {

// Image sizes the model can stand for: one sector up to a 2 GiB device.
constexpr int kMinSizeExponent = 17;
constexpr int kMaxSizeExponent = 31;

class ImageSession {
public:
    // Opens an existing image; its file size gives the device size. Only one
    // session may exist at a time: the engine's callbacks are process-wide.
    // Throws std::runtime_error with a message fit for the user.
    static std::unique_ptr<ImageSession> Open(const std::filesystem::path& image);
    // Creates an erased image of 2^sizeExponent bytes; an existing file is
    // replaced only when `replace` is set.
    static void Create(const std::filesystem::path& image, int sizeExponent, bool replace);

    ~ImageSession();
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    IFFlashFpga& Engine() { return *m_engine; }
    rux::sim::NorFlash& Flash() { return *m_flash; }
    const std::filesystem::path& Path() const { return m_path; }
    // The tables kept before every table write, in IMAGE.tables beside the image.
    rux::TableJournal& Journal() { return *m_journal; }
    // Where the image is a bench carrier's module flash, the journal every
    // program on the host keeps for it; null otherwise.
    const rux::TableJournal* SharedJournal() const { return m_sharedJournal.get(); }
    // Every journal of this flash, the image's own first.
    std::vector<const rux::TableJournal*> Journals() const { return {m_journal.get(), m_sharedJournal.get()}; }

private:
    ImageSession() = default;
    std::filesystem::path m_path;
    std::unique_ptr<rux::TableJournal> m_journal;
    std::unique_ptr<rux::TableJournal> m_sharedJournal;
    std::unique_ptr<rux::CarrierClaim> m_claim;
    int m_lockFd = -1;
    std::unique_ptr<rux::sim::NorFlash> m_flash;
    IFFlashFpga* m_engine = nullptr;
};

// An engine that reaches no flash, for work on files alone (their checksum).
class FileEngine {
public:
    FileEngine();
    ~FileEngine();
    FileEngine(const FileEngine&) = delete;
    FileEngine& operator=(const FileEngine&) = delete;
    IFFlashFpga& Engine() { return *m_engine; }

private:
    IFFlashFpga* m_engine = nullptr;
};

// "<engine text>", followed by the flash status where a device operation failed.
std::string Describe(const RUXExc& e, IFFlashFpga* engine);

}  // namespace ruxflash
