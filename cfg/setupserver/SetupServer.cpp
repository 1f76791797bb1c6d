// The setup server's objects. A system setup object reads the state file when it
// is created; its collections and items are live views of that configuration, so
// a board added through one wrapper is seen through every other. The objects are
// used by one thread at a time, as the setup writer does.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "SetupInterfaces.h"
#include "SetupState.h"

namespace ccs {

// Known codes map to fixed text; anything else is shown in hex, for example 0x80070005 becomes
// "Error 0x80070005". The cast to uint32_t keeps failure codes, which are negative as HRESULTs,
// from printing with a sign.
std::string StatusText(HRESULT hr) {
    switch (hr) {
    case S_OK: return "The operation completed successfully.";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case DISP_E_BADINDEX: return "Invalid index.";
    case CONNECT_E_NOCONNECTION: return "The connection point has no such connection.";
    case CONNECT_E_CANNOTCONNECT: return "The connection could not be made.";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case CO_E_OBJNOTCONNECTED: return "Object is not connected to server";
    case SETUP_E_BADSTATEFILE: return "The setup server's configuration file cannot be read.";
    case SETUP_E_BADDRIVERFILE: return "The driver description file cannot be read.";
    case SETUP_E_SAVEFAILED: return "The setup server's configuration file cannot be written.";
    default: break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<uint32_t>(hr));
    return text;
}

namespace {

// The four-iterator std::equal returns false when lengths differ, so "abc" never matches "abcd".
// The comparison goes byte by byte through std::tolower, with each char passed as unsigned char.
bool SameNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// One opened configuration, shared by the system setup object and every object
// reached from it.
struct System {
    // Taken from StateFilePath when the system is created; both Save and ReadState use it.
    std::string path;
    SetupState state;
    // Set by every change and by Clear, and cleared only by a successful Save or reload.
    bool modified = false;
    // Set by SystemSetup::Exit. Enter checks it, so from then on every wrapper sharing this System
    // refuses its methods.
    bool closed = false;
    ConnectionPoint<ISystemSetupEvents>* events = nullptr;  // null once the system setup object is gone

    // Wrappers call this after each edit, so sinks on the system setup object hear of changes made
    // through any collection or item. Nothing is fired once events has been nulled.
    void Changed() {
        modified = true;
        if (events) events->Fire([](ISystemSetupEvents* s) { s->OnChanged(); });
    }
    void Message(const std::string& text) {
        if (events) events->Fire([&](ISystemSetupEvents* s) { s->OnMessage(text); });
    }
    // Matches the file path exactly and case-sensitively, and returns the first driver registered
    // with that file, or null.
    const DriverRecord* DriverOfFile(const std::string& file) const {
        for (const auto& d : state.drivers)
            if (d->file == file) return d.get();
        return nullptr;
    }
};
using SystemRef = std::shared_ptr<System>;

// IUnknown, the connection point container and the one notification interface of
// every server object.
template <class I, class Events>
class Object : public I, public IConnectionPointContainer, private RefCount {
public:
    // m_iid and m_eventsIid pick the interface and the event interface this object answers to;
    // m_system is shared with the object that created it.
    Object(SystemRef system, const GUID& iid, const GUID& eventsIid)
        : m_system(std::move(system)), m_iid(iid), m_eventsIid(eventsIid), m_events(static_cast<I&>(*this), eventsIid) {}
    virtual ~Object() = default;

    // Answers only for the object's own interface, IUnknown and IConnectionPointContainer, and
    // adds a reference on success.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == m_iid || iid == IID_IUnknown) *object = static_cast<I*>(this);
        else if (iid == IID_IConnectionPointContainer) *object = static_cast<IConnectionPointContainer*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override {
        uint32_t left = 0;
        if (DoRelease(&left)) delete this;
        return left;
    }
    // Only the one event interface is offered. The point returned is a member of this object and
    // gets AddRef before it is handed out.
    HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (!(iid == m_eventsIid)) return CONNECT_E_NOCONNECTION;
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

protected:
    // Every method starts here: a closed server answers nothing.
    HRESULT Enter(int32_t* result) const {
        if (!result) return E_POINTER;
        *result = 0;
        // *result is zeroed before the closed check, so every method reports 0 unless it writes
        // something else.
        return m_system->closed ? CO_E_OBJNOTCONNECTED : S_OK;
    }
    // Hands a newly built wrapper to the caller's out-pointer. Callers check the out-pointer for
    // null before they construct the wrapper.
    template <class Out>
    static HRESULT Give(Out* object, Out** out) {
        *out = object;
        return S_OK;
    }

    SystemRef m_system;
    GUID m_iid;
    GUID m_eventsIid;
    // Each wrapper has its own point. Events fired here reach only sinks connected to this wrapper
    // instance, not sinks on other wrappers for the same record.
    ConnectionPoint<Events> m_events;
};

// Returns from the calling method with Enter's code when the result pointer is null or the system
// is closed. The do/while(0) lets ENTER(x); be used as a single statement.
#define ENTER(result)                               \
    do {                                            \
        if (HRESULT hr_ = Enter(result); hr_ != S_OK) return hr_; \
    } while (0)

class ProcessorType final : public Object<IProcessorType, IProcessorTypeEvents> {
public:
    ProcessorType(SystemRef s, std::string name) : Object(std::move(s), IID_IProcessorType, IID_IProcessorTypeEvents), m_name(std::move(name)) {}
    HRESULT Name(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_name;
        return S_OK;
    }

private:
    std::string m_name;
};

class ProcessorTypes final : public Object<IProcessorTypes, IProcessorTypesEvents> {
public:
    ProcessorTypes(SystemRef s, std::shared_ptr<DriverRecord> d)
        : Object(std::move(s), IID_IProcessorTypes, IID_IProcessorTypesEvents), m_driver(std::move(d)) {}
    HRESULT DriverName(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_driver->name;
        return S_OK;
    }
    // Each call builds a new wrapper around the type name at that index, so two calls with the
    // same index give two distinct objects.
    HRESULT Item(int32_t index, IProcessorType** type, int32_t* result) override {
        ENTER(result);
        if (!type) return E_POINTER;
        // Negative indexes are rejected before the size_t cast, which would otherwise turn -1 into
        // a huge value.
        if (index < 0 || static_cast<size_t>(index) >= m_driver->types.size()) return DISP_E_BADINDEX;
        return Give<IProcessorType>(new ProcessorType(m_system, m_driver->types[size_t(index)]), type);
    }
    HRESULT Count(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_driver->types.size());
        return S_OK;
    }

private:
    std::shared_ptr<DriverRecord> m_driver;
};

class Processor final : public Object<IProcessor, IProcessorEvents> {
public:
    Processor(SystemRef s, std::shared_ptr<ProcessorRecord> p) : Object(std::move(s), IID_IProcessor, IID_IProcessorEvents), m_proc(std::move(p)) {}
    HRESULT Name(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_proc->name;
        return S_OK;
    }
    HRESULT Type(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_proc->type;
        return S_OK;
    }
    // Names must be non-empty and pass StorableText, so a name cannot carry a newline or edge
    // spaces that the state file could not read back.
    HRESULT Rename(const std::string& name, int32_t* result) override {
        ENTER(result);
        if (name.empty() || !StorableText(name)) return E_INVALIDARG;
        m_proc->name = name;
        // OnRenamed goes only to sinks on this wrapper; System::Changed then tells the system
        // setup's sinks.
        m_events.Fire([](IProcessorEvents* s) { s->OnRenamed(); });
        m_system->Changed();
        return S_OK;
    }

private:
    std::shared_ptr<ProcessorRecord> m_proc;
};

class Processors final : public Object<IProcessors, IProcessorsEvents> {
public:
    Processors(SystemRef s, std::shared_ptr<BoardRecord> b) : Object(std::move(s), IID_IProcessors, IID_IProcessorsEvents), m_board(std::move(b)) {}
    HRESULT BoardName(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_board->name;
        return S_OK;
    }
    // The new wrapper holds the same ProcessorRecord as the board, so a rename through it shows up
    // in every view of the board.
    HRESULT Item(int32_t index, IProcessor** processor, int32_t* result) override {
        ENTER(result);
        if (!processor) return E_POINTER;
        if (index < 0 || static_cast<size_t>(index) >= m_board->processors.size()) return DISP_E_BADINDEX;
        return Give<IProcessor>(new Processor(m_system, m_board->processors[size_t(index)]), processor);
    }
    HRESULT Count(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_board->processors.size());
        return S_OK;
    }
    // A processor must be of a type its board's driver supports.
    HRESULT Add(IProcessorType* type, const std::string& name, int32_t* result) override {
        ENTER(result);
        if (!type) return E_POINTER;
        std::string typeName;
        int32_t ignored = 0;
        if (HRESULT hr = type->Name(&typeName, &ignored); Failed(hr)) return hr;
        if (name.empty() || !StorableText(name)) return E_INVALIDARG;
        // The board's driver is found by its driver file, not its name. A driver removed after the
        // board was added leaves driver null, so no processor can then be added.
        const DriverRecord* driver = m_system->DriverOfFile(m_board->driverFile);
        // The type's name is compared without regard to case, but the processor stores it exactly
        // as the type object reported it.
        if (!driver || std::none_of(driver->types.begin(), driver->types.end(),
                                    [&](const std::string& t) { return SameNoCase(t, typeName); }))
            return E_INVALIDARG;
        // The record is added to the board before the event fires, so a sink calling Count inside
        // OnAdded already sees the new processor.
        auto record = std::make_shared<ProcessorRecord>(ProcessorRecord{name, typeName});
        m_board->processors.push_back(record);
        ComPtr<IProcessor> added(new Processor(m_system, record));
        m_events.Fire([&](IProcessorsEvents* s) { s->OnAdded(added.Get()); });
        m_system->Changed();
        return S_OK;
    }
    HRESULT Remove(int32_t index, int32_t* result) override {
        ENTER(result);
        if (index < 0 || static_cast<size_t>(index) >= m_board->processors.size()) return DISP_E_BADINDEX;
        // The wrapper copies the record's shared pointer before the erase, so the processor still
        // exists and can be read while OnRemoved runs.
        ComPtr<IProcessor> removed(new Processor(m_system, m_board->processors[size_t(index)]));
        m_board->processors.erase(m_board->processors.begin() + index);
        m_events.Fire([&](IProcessorsEvents* s) { s->OnRemoved(removed.Get()); });
        m_system->Changed();
        return S_OK;
    }

private:
    std::shared_ptr<BoardRecord> m_board;
};

class Board final : public Object<IBoard, IBoardEvents> {
public:
    Board(SystemRef s, std::shared_ptr<BoardRecord> b) : Object(std::move(s), IID_IBoard, IID_IBoardEvents), m_board(std::move(b)) {}
    // All four string properties share Text, which does the closed check and the null check.
    HRESULT Name(std::string* text, int32_t* result) override { return Text(m_board->name, text, result); }
    HRESULT DriverFile(std::string* text, int32_t* result) override { return Text(m_board->driverFile, text, result); }
    HRESULT DriverName(std::string* text, int32_t* result) override { return Text(m_board->driverName, text, result); }
    HRESULT ConfigFile(std::string* text, int32_t* result) override { return Text(m_board->configFile, text, result); }
    // The number is whatever the state file or SetNumber stored; SetNumber refuses values below 0.
    HRESULT Number(int32_t* result) override {
        ENTER(result);
        *result = m_board->number;
        return S_OK;
    }
    HRESULT ConfigEnabled(int32_t* result) override {
        ENTER(result);
        *result = m_board->configEnabled ? 1 : 0;
        return S_OK;
    }
    // Board names are not checked against each other, so two boards can end up with the same name.
    // Boards::Find then returns the first one in the list.
    HRESULT Rename(const std::string& name, int32_t* result) override {
        ENTER(result);
        if (name.empty() || !StorableText(name)) return E_INVALIDARG;
        m_board->name = name;
        m_system->Changed();
        return S_OK;
    }
    HRESULT Processors(IProcessors** processors, int32_t* result) override {
        ENTER(result);
        if (!processors) return E_POINTER;
        // The collection wraps this board's record, so processors added through it appear in
        // ProcessorCount here at once.
        return Give<IProcessors>(new class Processors(m_system, m_board), processors);
    }
    HRESULT ProcessorCount(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_board->processors.size());
        return S_OK;
    }
    // The position is looked up on each call. A board removed by Boards::Remove, or dropped by
    // Clear or a reload, is no longer in the list, and the result is -1.
    HRESULT Index(int32_t* result) override {
        ENTER(result);
        const auto& boards = m_system->state.boards;
        const auto it = std::find(boards.begin(), boards.end(), m_board);
        *result = it == boards.end() ? -1 : static_cast<int32_t>(it - boards.begin());
        return S_OK;
    }
    // Only the system-wide OnChanged fires here. A Processors collection for this board raises no
    // OnRemoved events for the cleared processors.
    HRESULT ClearProcessors(int32_t* result) override {
        ENTER(result);
        m_board->processors.clear();
        m_system->Changed();
        return S_OK;
    }
    HRESULT SetNumber(int32_t number, int32_t* result) override {
        ENTER(result);
        if (number < 0) return E_INVALIDARG;
        m_board->number = number;
        m_system->Changed();
        return S_OK;
    }
    HRESULT ClearConfigFile(int32_t* result) override {
        ENTER(result);
        m_board->configFile.clear();
        m_board->configEnabled = false;
        m_system->Changed();
        return S_OK;
    }
    // An empty path passes StorableText and is stored. Any VARIANT_BOOL value other than
    // VARIANT_FALSE enables the file.
    HRESULT SetConfigFile(VARIANT_BOOL enable, const std::string& path, int32_t* result) override {
        ENTER(result);
        if (!StorableText(path)) return E_INVALIDARG;
        m_board->configFile = path;
        m_board->configEnabled = enable != VARIANT_FALSE;
        m_system->Changed();
        return S_OK;
    }

private:
    HRESULT Text(const std::string& value, std::string* text, int32_t* result) {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = value;
        return S_OK;
    }
    std::shared_ptr<BoardRecord> m_board;
};

class Driver final : public Object<IBoardDeviceDriver, IBoardDeviceDriverEvents> {
public:
    Driver(SystemRef s, std::shared_ptr<DriverRecord> d)
        : Object(std::move(s), IID_IBoardDeviceDriver, IID_IBoardDeviceDriverEvents), m_driver(std::move(d)) {}
    HRESULT Name(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_driver->name;
        return S_OK;
    }
    HRESULT File(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_driver->file;
        return S_OK;
    }
    HRESULT TypeCount(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_driver->types.size());
        return S_OK;
    }
    // Counts boards whose driver file equals this driver's file exactly. Boards whose name matches
    // but whose file differs are not counted.
    HRESULT BoardCount(int32_t* result) override {
        ENTER(result);
        const auto& boards = m_system->state.boards;
        *result = static_cast<int32_t>(
            std::count_if(boards.begin(), boards.end(), [&](const auto& b) { return b->driverFile == m_driver->file; }));
        return S_OK;
    }
    // Types are read into a local first, so a failed read leaves the old list in place and only
    // sends the error text through OnMessage.
    HRESULT Reload(int32_t* result) override {
        ENTER(result);
        std::vector<std::string> types;
        std::string error;
        if (!ReadDriverDescription(m_driver->file, &types, &error)) {
            m_system->Message(error);
            return SETUP_E_BADDRIVERFILE;
        }
        m_driver->types = std::move(types);
        m_system->Changed();
        return S_OK;
    }
    HRESULT ProcessorTypes(IProcessorTypes** types, int32_t* result) override {
        ENTER(result);
        if (!types) return E_POINTER;
        return Give<IProcessorTypes>(new class ProcessorTypes(m_system, m_driver), types);
    }

private:
    std::shared_ptr<DriverRecord> m_driver;
};

class Drivers final : public Object<IBoardDeviceDrivers, IBoardDeviceDriversEvents> {
public:
    explicit Drivers(SystemRef s) : Object(std::move(s), IID_IBoardDeviceDrivers, IID_IBoardDeviceDriversEvents) {}
    // Names are compared without regard to case. A miss is not an error: the call returns S_OK
    // with a null driver and *result set to 1.
    HRESULT Find(const std::string& name, IBoardDeviceDriver** driver, int32_t* result) override {
        ENTER(result);
        if (!driver) return E_POINTER;
        *driver = nullptr;
        for (const auto& d : m_system->state.drivers)
            if (SameNoCase(d->name, name)) return Give<IBoardDeviceDriver>(new Driver(m_system, d), driver);
        *result = 1;
        return S_OK;
    }
    // Indexes follow the order of state.drivers, which is the order SaveState writes and LoadState
    // reads back.
    HRESULT Item(int32_t index, IBoardDeviceDriver** driver, int32_t* result) override {
        ENTER(result);
        if (!driver) return E_POINTER;
        auto& drivers = m_system->state.drivers;
        if (index < 0 || static_cast<size_t>(index) >= drivers.size()) return DISP_E_BADINDEX;
        return Give<IBoardDeviceDriver>(new Driver(m_system, drivers[size_t(index)]), driver);
    }
    HRESULT Count(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_system->state.drivers.size());
        return S_OK;
    }
    // The description file says which processor types the driver supports. A driver
    // registered again under its name takes the new file, so registering the drivers
    // of every processor keeps one entry per driver.
    HRESULT Add(const std::string& file, const std::string& name, int32_t* result) override {
        ENTER(result);
        if (name.empty() || !StorableText(name) || !StorableText(file)) return E_INVALIDARG;
        std::vector<std::string> types;
        std::string error;
        if (!ReadDriverDescription(file, &types, &error)) {
            m_system->Message(error);
            return SETUP_E_BADDRIVERFILE;
        }
        // Every type name must be storable too, because it is written as a "type =" line in the
        // state file.
        for (const std::string& t : types)
            if (!StorableText(t)) return SETUP_E_BADDRIVERFILE;
        std::shared_ptr<DriverRecord> record;
        // The loop does not stop at a match, so if several drivers share a name without regard to
        // case, the last one is updated.
        for (const auto& d : m_system->state.drivers)
            if (SameNoCase(d->name, name)) record = d;
        const bool isNew = !record;
        if (isNew) {
            record = std::make_shared<DriverRecord>();
            m_system->state.drivers.push_back(record);
        }
        record->name = name;
        record->file = file;
        record->types = std::move(types);
        // OnAdded fires only for a new driver. Re-registering an existing name updates the record
        // in place and raises only OnChanged.
        if (isNew) {
            ComPtr<IBoardDeviceDriver> added(new Driver(m_system, record));
            m_events.Fire([&](IBoardDeviceDriversEvents* s) { s->OnAdded(added.Get()); });
        }
        m_system->Changed();
        return S_OK;
    }
    HRESULT Remove(int32_t index, int32_t* result) override {
        ENTER(result);
        auto& drivers = m_system->state.drivers;
        if (index < 0 || static_cast<size_t>(index) >= drivers.size()) return DISP_E_BADINDEX;
        // Boards that named this driver keep their driverFile and driverName strings after the
        // driver is removed.
        ComPtr<IBoardDeviceDriver> removed(new Driver(m_system, drivers[size_t(index)]));
        drivers.erase(drivers.begin() + index);
        m_events.Fire([&](IBoardDeviceDriversEvents* s) { s->OnRemoved(removed.Get()); });
        m_system->Changed();
        return S_OK;
    }
};

class Boards final : public Object<IBoards, IBoardsEvents> {
public:
    explicit Boards(SystemRef s) : Object(std::move(s), IID_IBoards, IID_IBoardsEvents) {}
    // Unlike Drivers::Find, this compares names exactly, with case, and returns the first board
    // with that name. A miss gives S_OK, a null board and *result set to 1.
    HRESULT Find(const std::string& name, IBoard** board, int32_t* result) override {
        ENTER(result);
        if (!board) return E_POINTER;
        *board = nullptr;
        for (const auto& b : m_system->state.boards)
            if (b->name == name) return Give<IBoard>(new Board(m_system, b), board);
        *result = 1;
        return S_OK;
    }
    HRESULT Item(int32_t index, IBoard** board, int32_t* result) override {
        ENTER(result);
        if (!board) return E_POINTER;
        auto& boards = m_system->state.boards;
        if (index < 0 || static_cast<size_t>(index) >= boards.size()) return DISP_E_BADINDEX;
        return Give<IBoard>(new Board(m_system, boards[size_t(index)]), board);
    }
    HRESULT Count(int32_t* result) override {
        ENTER(result);
        *result = static_cast<int32_t>(m_system->state.boards.size());
        return S_OK;
    }
    // The new board starts with no processors and no config file, and its number keeps the
    // BoardRecord default.
    HRESULT Add(IBoardDeviceDriver* driver, const std::string& name, int32_t* result) override {
        ENTER(result);
        if (!driver) return E_POINTER;
        if (name.empty() || !StorableText(name)) return E_INVALIDARG;
        auto record = std::make_shared<BoardRecord>();
        int32_t ignored = 0;
        // The driver's name and file are copied through its interface methods into the new record.
        // If either call fails, nothing has been added yet.
        if (HRESULT hr = driver->Name(&record->driverName, &ignored); Failed(hr)) return hr;
        if (HRESULT hr = driver->File(&record->driverFile, &ignored); Failed(hr)) return hr;
        record->name = name;
        // Appended at the end, so the new board's index is the old Count.
        m_system->state.boards.push_back(record);
        ComPtr<IBoard> added(new Board(m_system, record));
        m_events.Fire([&](IBoardsEvents* s) { s->OnAdded(added.Get()); });
        m_system->Changed();
        return S_OK;
    }
    HRESULT Remove(int32_t index, int32_t* result) override {
        ENTER(result);
        auto& boards = m_system->state.boards;
        if (index < 0 || static_cast<size_t>(index) >= boards.size()) return DISP_E_BADINDEX;
        ComPtr<IBoard> removed(new Board(m_system, boards[size_t(index)]));
        boards.erase(boards.begin() + index);
        m_events.Fire([&](IBoardsEvents* s) { s->OnRemoved(removed.Get()); });
        m_system->Changed();
        return S_OK;
    }
};

// The root object. Its connection point becomes the system-wide one used by System::Changed and
// System::Message.
class SystemSetup final : public Object<ISystemSetup, ISystemSetupEvents> {
public:
    explicit SystemSetup(SystemRef s) : Object(std::move(s), IID_ISystemSetup, IID_ISystemSetupEvents) {
        // Every wrapper built from this System fires change and message events through this
        // pointer.
        m_system->events = &m_events;
    }
    // Nulled here so wrappers that outlive this object stop firing through a point that no longer
    // exists.
    ~SystemSetup() override { m_system->events = nullptr; }

    // Once closed, every object sharing this System returns CO_E_OBJNOTCONNECTED, including this
    // one, so a second Exit fails. OnClosed fires after the flag is set.
    HRESULT Exit(int32_t* result) override {
        ENTER(result);
        m_system->closed = true;
        m_events.Fire([](ISystemSetupEvents* s) { s->OnClosed(); });
        return S_OK;
    }
    // When reread is anything but VARIANT_FALSE, the file is read again first. A read failure
    // returns its code and leaves *result at 0; otherwise *result is the board count.
    HRESULT Invoke(VARIANT_BOOL reread, int32_t* result) override {
        ENTER(result);
        if (reread != VARIANT_FALSE)
            if (HRESULT hr = ReadState(); Failed(hr)) return hr;
        *result = static_cast<int32_t>(m_system->state.boards.size());
        return S_OK;
    }
    HRESULT Boards(IBoards** boards, int32_t* result) override {
        ENTER(result);
        if (!boards) return E_POINTER;
        return Give<IBoards>(new class Boards(m_system), boards);
    }
    HRESULT Drivers(IBoardDeviceDrivers** drivers, int32_t* result) override {
        ENTER(result);
        if (!drivers) return E_POINTER;
        return Give<IBoardDeviceDrivers>(new class Drivers(m_system), drivers);
    }
    // The modified flag is cleared only after the write succeeds. On failure, the error text goes
    // out through OnMessage.
    HRESULT Save(int32_t* result) override {
        ENTER(result);
        std::string error;
        if (!SaveState(m_system->path, m_system->state, &error)) {
            m_system->Message(error);
            return SETUP_E_SAVEFAILED;
        }
        m_system->modified = false;
        m_events.Fire([](ISystemSetupEvents* s) { s->OnSaved(); });
        return S_OK;
    }
    HRESULT Reload(int32_t* result) override {
        ENTER(result);
        return ReadState();
    }
    HRESULT Modified(int32_t* result) override {
        ENTER(result);
        *result = m_system->modified ? 1 : 0;
        return S_OK;
    }
    HRESULT StateFile(std::string* text, int32_t* result) override {
        ENTER(result);
        if (!text) return E_POINTER;
        *text = m_system->path;
        return S_OK;
    }
    // Wrappers made earlier still hold the old records, so they keep working, but they no longer
    // appear in any collection. OnCleared fires instead of OnChanged, yet Modified still reports
    // 1.
    HRESULT Clear(int32_t* result) override {
        ENTER(result);
        m_system->state = SetupState{};
        m_system->modified = true;
        m_events.Fire([](ISystemSetupEvents* s) { s->OnCleared(); });
        return S_OK;
    }

private:
    // LoadState replaces the state only after a whole file parses. A bad file keeps the current
    // state, and only the error text goes out. After a good read, every record is new, so earlier
    // wrappers are cut off from the lists.
    HRESULT ReadState() {
        std::string error;
        if (!LoadState(m_system->path, &m_system->state, &error)) {
            m_system->Message(error);
            return SETUP_E_BADSTATEFILE;
        }
        m_system->modified = false;
        m_events.Fire([&](ISystemSetupEvents* s) { s->OnReloaded(m_system->path); });
        return S_OK;
    }
};

}  // namespace

// A missing state file loads as an empty configuration. A file that cannot be parsed fails the
// call and no object is created.
HRESULT CreateSystemSetup(const GUID& clsid, const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_SystemSetup)) return CLASS_E_CLASSNOTAVAILABLE;
    auto system = std::make_shared<System>();
    system->path = StateFilePath();
    std::string error;
    // The file is left as it is; LoadState tells a caller who asks what is wrong with it.
    if (!LoadState(system->path, &system->state, &error)) return SETUP_E_BADSTATEFILE;
    ComPtr<ISystemSetup> setup(new SystemSetup(std::move(system)));
    // When the requested interface is not supported, the caller gets E_NOINTERFACE, and the
    // wrapper is dropped when setup goes out of scope.
    return setup->QueryInterface(iid, object);
}

}  // namespace ccs
