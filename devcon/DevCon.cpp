// Device control: devices chosen by an identifier pattern are disabled by
// unbinding them from their driver and enabled by letting the bus probe for a
// driver again. Every operation reads sysfs afresh and keeps nothing between calls.
#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "IFDevCon.h"
#include "IdPattern.h"
#include "SysfsDevices.h"

namespace {

using rux::devcon::Device;
using rux::devcon::IdPattern;

// Selects which driver operation ApplyStateChange runs.
enum class StateChange { Enable = 1, Disable = 2 };

// The operation plus the per-device report texts for each outcome.
struct StateChangeContext {
    StateChange change;
    const char* success;
    const char* restart;
    const char* failure;
};

constexpr StateChangeContext kEnable{StateChange::Enable, "Enabled", "Enabled on reboot", "Enable fail"};
constexpr StateChangeContext kDisable{StateChange::Disable, "Disabled", "Disabled on reboot", "Disable failed"};

// Results returned through IFDevCon: kNoArgument for a null identifier, and kListFailed when sysfs
// cannot be listed or a bus rescan fails.
constexpr int kDone = 0;
constexpr int kListFailed = 2;
constexpr int kNoArgument = 3;

// Declared ahead so DeviceStep can name the owner type.
class CDevCon;
using DeviceStep = int (*)(const std::filesystem::path& root, const Device& device, int index,
                           const StateChangeContext& context, CDevCon& owner);

// Pads the instance id to 60 columns, shows ? for an empty id, and flushes so each line appears as
// the device is handled.
void ReportDevice(const Device& device, const char* message) {
    std::printf("%-60s: %s\n", device.instanceId.empty() ? "?" : device.instanceId.c_str(), message);
    std::fflush(stdout);
}

// Instance patterns test only the instance id. Every other pattern tests each hardware id, then
// each compatible id. The first match anywhere returns true, and an empty pattern list matches
// nothing.
bool MatchesAny(const Device& device, const std::vector<IdPattern>& patterns) {
    for (const IdPattern& p : patterns) {
        if (p.instance) {
            if (rux::devcon::MatchPattern(device.instanceId, p)) return true;
            continue;
        }
        for (const std::string& id : device.hardwareIds)
            if (rux::devcon::MatchPattern(id, p)) return true;
        for (const std::string& id : device.compatibleIds)
            if (rux::devcon::MatchPattern(id, p)) return true;
    }
    return false;
}

// Linux has no separate "restart needed" outcome for a driver bind or unbind: a
// change either took effect or failed, so the restart message is never printed.
int ApplyStateChange(const std::filesystem::path& root, const Device& device, int /*index*/,
                     const StateChangeContext& context, CDevCon& /*owner*/) {
    const bool done = context.change == StateChange::Enable ? rux::devcon::ProbeDriver(root, device)
                                                            : rux::devcon::UnbindDriver(device);
    ReportDevice(device, done ? context.success : context.failure);
    // Always 0, so a failed device is reported and the walk goes on to the next one.
    return 0;
}

class CDevCon final : public IFDevCon {
public:
    int Enable(const char* id) override { return Run(id, kEnable); }
    int Disable(const char* id) override { return Run(id, kDisable); }
    // Takes no identifier; it passes the sysfs root to RescanBuses and maps the result to kDone or
    // kListFailed.
    int Rescan() override { return rux::devcon::RescanBuses(rux::devcon::SysfsRoot()) ? kDone : kListFailed; }

private:
    int Run(const char* id, const StateChangeContext& context) {
        // A null id becomes an empty argument list, which ForEachDevice answers with kNoArgument.
        if (!id) return ForEachDevice({}, &ApplyStateChange, context);
        return ForEachDevice({std::string(id)}, &ApplyStateChange, context);
    }

    int ForEachDevice(const std::vector<std::string>& args, DeviceStep step, const StateChangeContext& context) {
        if (args.empty()) return kNoArgument;
        size_t next = 0;
        std::string classFilter;
        bool all = false;
        // A leading =Class argument filters by class name, compared case-insensitively, and an
        // unknown class ends with kDone and changes nothing. An argument of =usb alone sets all,
        // so every device of that class is changed. A lone = is not a filter and is parsed as a
        // pattern instead.
        if (args[0].size() > 1 && args[0][0] == '=') {
            classFilter = args[0].substr(1);
            if (!rux::devcon::KnownClassName(classFilter)) return kDone;
            ++next;
            all = next == args.size();
        }
        if (next < args.size() && args[next] == "*") {
            all = true;
            ++next;
        }
        std::vector<IdPattern> patterns;
        bool search = false;
        for (; next < args.size(); ++next) {
            patterns.push_back(rux::devcon::ParseIdPattern(args[next]));
            // A search is needed once any pattern has firstWildcard set or is not an instance
            // pattern. Otherwise the patterns name instances directly and the list is already
            // exact.
            search = search || patterns.back().firstWildcard || !patterns.back().instance;
        }

        const std::filesystem::path root = rux::devcon::SysfsRoot();
        auto present = rux::devcon::ListDevices(root);
        if (!present) return kListFailed;
        std::vector<Device> list;
        for (Device& d : *present) {
            if (!classFilter.empty() && !SameClass(d.className, classFilter)) continue;
            // Without a search only the named instances are in the list.
            if (!all && !search) {
                bool named = false;
                for (const IdPattern& p : patterns) named = named || rux::devcon::MatchPattern(d.instanceId, p);
                if (!named) continue;
            }
            list.push_back(std::move(d));
        }
        // With all set, patterns after * are ignored and every listed device gets the step.
        if (all) search = false;
        for (size_t i = 0; i < list.size(); ++i) {
            if (search && !MatchesAny(list[i], patterns)) continue;
            // The index is the device's position in the filtered list, not in sysfs order.
            const int result = step(root, list[i], static_cast<int>(i), context, *this);
            // A nonzero step result stops the walk and becomes the call's result.
            if (result != 0) return result;
        }
        return kDone;
    }

    static bool SameClass(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

}  // namespace

// Nothrow new yields null instead of an exception when allocation fails, so no C++ exception
// crosses the C entry point.
RUX_EXTERN_C IFDevCon* RuxDevConOpen() { return new (std::nothrow) CDevCon(); }

// Deleting null has no effect, so closing the result of a failed open does nothing.
RUX_EXTERN_C void RuxDevConClose(IFDevCon* devcon) { delete devcon; }
