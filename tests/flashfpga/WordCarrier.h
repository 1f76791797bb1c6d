// A carrier's flash word port in front of a NOR model, for engine tests that
// open engines with FlashFpgaOpenPort.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "IFFlashFpga.h"
#include "NorFlash.h"

// A carrier's flash word port in front of a NOR model, as the carrier firmware
// runs it: pairs are bus writes, read requests queue answers.
struct Carrier {
    static rux::sim::NorTiming Fast() {
        rux::sim::NorTiming fast;
        fast.bufferProgramNs = 2'000;
        fast.sectorEraseNs = 100'000;
        fast.chipEraseNs = 1'000'000;
        return fast;
    }
    explicit Carrier(int id, rux::sim::NorTiming timing = Fast()) : id(id) {
        nor = rux::sim::NorFlash::CreateInMemory(24, timing);
    }

    static int Send(void* context, const uint32_t* words, int count) {
        auto& c = *static_cast<Carrier*>(context);
        if (c.beforeSend) c.beforeSend(words, count);
        if (c.nor->TakeTransfer(true) != 0) return 1;
        for (int i = 0; i < count;) {
            if (words[i] & FLASH_PORT_READ) {
                c.answers.push_back(c.nor->BusRead(words[i] & ~FLASH_PORT_READ));
                ++i;
            } else {
                c.nor->BusWrite(words[i], static_cast<uint8_t>(words[i + 1]));
                i += 2;
            }
        }
        return 0;
    }
    static int Receive(void* context, uint32_t* out, int count) {
        auto& c = *static_cast<Carrier*>(context);
        if (c.nor->TakeTransfer(false) != 0 || static_cast<size_t>(count) > c.answers.size()) {
            c.answers.clear();
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            out[i] = c.answers.front();
            c.answers.pop_front();
        }
        return 0;
    }
    static int Cancel(void* context) {
        auto& c = *static_cast<Carrier*>(context);
        ++c.cancels;
        c.nor->AbortTransfer();
        return 0;
    }
    static int Progress(int kind, int, int, void* context) {
        auto& c = *static_cast<Carrier*>(context);
        std::lock_guard lock(c.mutex);
        if (kind == 0) c.sinkContexts.insert(context);
        return 1;
    }

    IFFlashFpga* Open() {
        static const FlashPortFunctions port{&Carrier::Send, &Carrier::Receive, &Carrier::Cancel};
        engine = FlashFpgaOpenPort(&port, this);
        EXPECT_NE(engine, nullptr);
        engine->SetProgressCallback(&Carrier::Progress, this);
        return engine;
    }

    int id;
    std::unique_ptr<rux::sim::NorFlash> nor;
    // Sees every send before the carrier takes it (a test arms faults here).
    std::function<void(const uint32_t*, int)> beforeSend;
    std::deque<uint32_t> answers;
    std::atomic<int> cancels{0};
    std::mutex mutex;
    std::set<void*> sinkContexts;
    IFFlashFpga* engine = nullptr;
};

