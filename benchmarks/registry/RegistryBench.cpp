// How the registry file scales: importing a .reg and a later query, each a whole
// load of the file, for a key of 1e5 and of 1e6 values and for one 5 MB binary
// value in the continued-hex form exports use. Both must stay linear: the goal
// is under a second per 10 MB of file for each ("..._s_per_10MB" below).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Registry.h"

namespace fs = std::filesystem;

namespace {

const char* const kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\Bench";

std::string ManyValues(int count) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[" + std::string(kKey) + "]\n";
    char line[96];
    for (int i = 0; i < count; ++i) {
        if (i % 2)
            std::snprintf(line, sizeof line, "\"Value%07d\"=dword:%08x\n", i, unsigned(i));
        else
            std::snprintf(line, sizeof line, "\"Value%07d\"=\"text of value %d\"\n", i, i);
        text += line;
    }
    return text;
}

// A file that adds 1e5 values and 1e5 keys and deletes every one of them again,
// one line each: deletions must not cost the size of the registry each time.
std::string AddAndDelete(int count) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[" + std::string(kKey) + "]\n";
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "\"Value%07d\"=dword:%08x\n", i, unsigned(i));
        text += line;
    }
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "[%s\\Sub%07d]\n", kKey, i);
        text += line;
    }
    text += "[" + std::string(kKey) + "]\n";
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "\"Value%07d\"=-\n", i);
        text += line;
    }
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "[-%s\\Sub%07d]\n", kKey, i);
        text += line;
    }
    text += "[" + std::string(kKey) + "]\n\"Last\"=\"kept\"\n";
    return text;
}

std::string BigBinary(size_t bytes) {
    rux::RegistryData data;
    std::vector<uint8_t> blob(bytes);
    for (size_t i = 0; i < bytes; ++i) blob[i] = uint8_t(i * 131 + 7);
    data.SetValue(kKey, rux::RegValue::Binary("Blob", blob));
    return data.Serialize();  // the export form: 25 bytes a line, continued
}

// A registry file of its own in a fresh folder, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "rux-regbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string File() const { return (dir / "registry.reg").string(); }
};

// Processor time of this process: on a shared machine the wall clock also
// counts the waits for a core, which say nothing about the registry.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

void Run(benchmark::State& state, const std::string& text, const char* lastValue) {
    for (auto _ : state) {
        Scratch scratch;
        rux::RegistryStore store(scratch.File());
        auto start = std::chrono::steady_clock::now();
        double cpu = CpuSeconds();
        if (!store.Import(text)) state.SkipWithError(store.LastError().c_str());
        const double importWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double importCpu = CpuSeconds() - cpu;

        start = std::chrono::steady_clock::now();
        cpu = CpuSeconds();
        const auto value = store.GetValue(kKey, lastValue);
        const double queryWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double queryCpu = CpuSeconds() - cpu;
        if (!value) state.SkipWithError("the last value is missing");
        state.SetIterationTime(importWall + queryWall);

        // Per 10 MB of the larger of the two files: an import that deletes what it
        // adds leaves a small registry behind.
        const double per10MB = 10e6 / double(std::max<size_t>(fs::file_size(scratch.File()), text.size()));
        state.counters["MB"] = 1.0 / per10MB * 10;
        state.counters["import_cpu_s_per_10MB"] = importCpu * per10MB;
        state.counters["query_cpu_s_per_10MB"] = queryCpu * per10MB;
        state.counters["import_wall_s_per_10MB"] = importWall * per10MB;
        state.counters["query_wall_s_per_10MB"] = queryWall * per10MB;
    }
}

void BM_Import_And_Query_1e5_Values(benchmark::State& state) {
    static const std::string text = ManyValues(100000);
    Run(state, text, "Value0099999");
}
void BM_Import_And_Query_1e6_Values(benchmark::State& state) {
    static const std::string text = ManyValues(1000000);
    Run(state, text, "Value0999999");
}
void BM_Import_And_Query_1e5_Added_And_Deleted(benchmark::State& state) {
    static const std::string text = AddAndDelete(100000);
    Run(state, text, "Last");
}
void BM_Import_And_Query_5MB_Binary(benchmark::State& state) {
    static const std::string text = BigBinary(5u << 20);
    Run(state, text, "Blob");
}

}  // namespace

// Seconds per 10 MB of registry file for the import and for the query, in
// processor time and in wall time; the goal of each is under 1.0.
BENCHMARK(BM_Import_And_Query_1e5_Values)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_And_Query_1e6_Values)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_And_Query_1e5_Added_And_Deleted)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_And_Query_5MB_Binary)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
