// The flash table sector, read by the engine through its public open call on
// the NOR flash model. The input is a hostile table sector and one operation:
// list, erase a listed block, or program a small file. Properties: listing stays
// within the table's slots and writes nothing (also when there is no block to
// erase); an erase changes only the sectors of the block it
// erases (and the table), never a sector another listed block uses when the
// table is consistent, and the table then lists the other blocks as before; a
// program whose erasures are all refused changes no byte of a listed block.
//
// A block uses the sectors from its address through address + last offset. A
// table is consistent when every block starts on a sector, its byte count fits
// its last offset and no two blocks share a sector: only then can an erase
// keep away from every other block.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"

namespace {

using rux::sim::NorFlash;

constexpr int kExponent = 19;  // 512 KiB: three data sectors and the table sector
constexpr uint32_t kSize = 1u << kExponent;
constexpr uint32_t kTableSector = kSize / kFlashSectorSize - 1;

std::atomic<NorFlash*> g_flash{nullptr};
const auto g_clock = std::make_shared<rux::sim::ManualClock>(100);

int Write(AddressValue* pairs, int byteCount) {
    return g_flash.load()->WriteTransfer(pairs, static_cast<size_t>(byteCount) / sizeof(AddressValue));
}
int Read(unsigned address, unsigned char* buffer, int count) {
    return g_flash.load()->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
int Abort() {
    g_flash.load()->AbortTransfer();
    return 0;
}
uint64_t NowMs() { return g_clock->NowNs() / 1'000'000; }
void SleepMs(unsigned ms) { g_clock->Advance(uint64_t{ms} * 1'000'000); }
const FlashFpgaClock kClock{NowMs, SleepMs};

int RefuseEveryErase(int kind, int, int, void*) { return kind == 1 ? 0 : 1; }

// Byte program through the chip's own command cycles.
void Preload(NorFlash& flash, uint32_t address, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0xFF) continue;
        flash.BusWrite(0xAAA, 0xAA);
        flash.BusWrite(0x555, 0x55);
        flash.BusWrite(0xAAA, 0xA0);
        flash.BusWrite(address + uint32_t(i), bytes[i]);
    }
}

std::vector<uint8_t> Contents(const NorFlash& flash) {
    std::vector<uint8_t> out(kSize);
    flash.PeekRange(0, out.data(), out.size());
    return out;
}

std::vector<FlashBlockEntry> List(IFFlashFpga& engine) {
    FlashTableHeader header{};
    engine.GetHeader(&header);
    std::vector<FlashBlockEntry> blocks;
    for (int i = 0;; ++i) {
        FlashBlockEntry e{};
        try {
            engine.GetBlock(i, &e);
        } catch (const RUXExc&) {
            break;
        }
        blocks.push_back(e);
        FUZZ_CHECK(blocks.size() <= kFlashSectorSize / sizeof(FlashBlockEntry), "more blocks than the table holds");
    }
    return blocks;
}

bool SameBlock(const FlashBlockEntry& a, const FlashBlockEntry& b) {
    return a.nPosition == b.nPosition && a.nAddress == b.nAddress && a.nByteCount == b.nByteCount && a.nCrc == b.nCrc;
}

uint64_t FirstSector(const FlashBlockEntry& b) { return b.nAddress / kFlashSectorSize; }
uint64_t LastSector(const FlashBlockEntry& b) { return (uint64_t{b.nAddress} + b.nLastOffset) / kFlashSectorSize; }

bool Consistent(const std::vector<FlashBlockEntry>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        const FlashBlockEntry& a = blocks[i];
        if (a.nAddress % kFlashSectorSize != 0 || uint64_t{a.nByteCount} > uint64_t{a.nLastOffset} + 1) return false;
        for (size_t j = 0; j < i; ++j)
            if (FirstSector(a) <= LastSector(blocks[j]) && FirstSector(blocks[j]) <= LastSector(a)) return false;
    }
    return true;
}

bool SectorUnchanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, uint64_t s) {
    return std::equal(before.begin() + s * kFlashSectorSize, before.begin() + (s + 1) * kFlashSectorSize,
                      after.begin() + s * kFlashSectorSize);
}

struct Engine {
    IFFlashFpga* engine = FlashFpgaOpen(Write, Read, Abort);
    ~Engine() { FlashFpgaClose(engine); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t operation = data[0] % 3;
    const uint8_t argument = data[1];
    data += 2;
    size -= 2;
    size = std::min<size_t>(size, kFlashSectorSize);

    auto flash = NorFlash::CreateInMemory(kExponent, rux::sim::NorTiming{0, 0, 0}, g_clock);
    // Every data sector holds marks, so that an erase of it shows.
    for (uint32_t s = 0; s < kTableSector; ++s)
        for (uint32_t off = 0; off < kFlashSectorSize; off += 0x1000) {
            const uint8_t mark[2] = {uint8_t(s), uint8_t(off >> 12)};
            Preload(*flash, s * kFlashSectorSize + off, mark, 2);
        }
    Preload(*flash, kTableSector * kFlashSectorSize, data, size);
    g_flash = flash.get();
    FlashFpgaSetClock(&kClock);

    const std::vector<uint8_t> before = Contents(*flash);
    std::vector<FlashBlockEntry> listed;
    {
        Engine e;
        FUZZ_CHECK(e.engine != nullptr, "no engine");
        listed = List(*e.engine);
        if (operation == 0 || (operation == 1 && listed.empty())) {
            // Reading a table, however damaged, writes nothing to the flash.
            FUZZ_CHECK(Contents(*flash) == before, "listing the table changed the flash");
        } else if (operation == 1) {
            const int index = argument % int(listed.size());
            const FlashBlockEntry erased = listed[size_t(index)];
            bool done = true;
            try {
                e.engine->EraseBitstream(index);
            } catch (const RUXExc&) {
                done = false;
            }
            const std::vector<uint8_t> after = Contents(*flash);
            const uint64_t firstSector = erased.nAddress / kFlashSectorSize;
            const uint64_t lastSector =
                erased.nByteCount == 0 ? firstSector : (uint64_t{erased.nAddress} + erased.nByteCount - 1) / kFlashSectorSize;
            for (uint32_t s = 0; s < kTableSector; ++s) {
                // A block without data still owns its first sector.
                if (s >= firstSector && s <= lastSector) continue;
                FUZZ_CHECK(SectorUnchanged(before, after, s), "an erase changed a sector outside the erased block");
            }
            if (Consistent(listed)) {
                for (size_t i = 0; i < listed.size(); ++i) {
                    if (int(i) == index) continue;
                    for (uint64_t s = FirstSector(listed[i]); s <= LastSector(listed[i]) && s < kTableSector; ++s)
                        FUZZ_CHECK(SectorUnchanged(before, after, s), "an erase touched a sector another block uses");
                }
            }
            if (done && lastSector < kTableSector) {
                Engine fresh;
                const std::vector<FlashBlockEntry> left = List(*fresh.engine);
                FUZZ_CHECK(left.size() == listed.size() - 1, "the erase lost or kept other blocks");
                for (size_t i = 0, j = 0; i < listed.size(); ++i) {
                    if (int(i) == index) continue;
                    FUZZ_CHECK(SameBlock(left[j++], listed[i]), "another block changed in the table");
                }
            }
        } else if (operation == 2) {
            static const std::string file = [] {
                const std::string path = fuzz::ScratchFolder() + "/block.dat";
                std::vector<uint8_t> bytes(3000);
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
                fuzz::WriteFile(path, bytes.data(), bytes.size());
                return path;
            }();
            FlashBlockEntry entry{};
            entry.nType = 1;
            entry.nPosition = argument % 8;
            entry.nAddrMode = (argument >> 3) % 3;
            entry.nAddress = uint32_t(argument >> 5) * kFlashSectorSize;
            std::snprintf(entry.szFileName, sizeof entry.szFileName, "%s", file.c_str());
            e.engine->SetProgressCallback(RefuseEveryErase, nullptr);
            e.engine->SetPositionStep(kFlashSectorSize);
            try {
                e.engine->Program(&entry, 0);
            } catch (const RUXExc&) {
            }
            const std::vector<uint8_t> after = Contents(*flash);
            for (const FlashBlockEntry& b : listed) {
                const uint64_t end =
                    std::min<uint64_t>(uint64_t{b.nAddress} + b.nLastOffset + 1, uint64_t{kTableSector} * kFlashSectorSize);
                for (uint64_t a = b.nAddress; a < end; ++a)
                    FUZZ_CHECK(before[a] == after[a], "a program changed a listed block it was refused to erase");
            }
        }
    }
    FlashFpgaSetClock(nullptr);
    g_flash = nullptr;
    return 0;
}
