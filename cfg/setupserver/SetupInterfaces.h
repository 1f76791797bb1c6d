// The setup server's interfaces. Callers reach a method by its position: the
// order of the virtual functions below is the interface (position 1 is the first
// method after those of IUnknown). Never reorder, never insert. Every method ends
// with a pointer to its 32-bit result value: the count or number a getter asks for,
// else 0.
#pragma once

#include "SetupCom.h"

namespace ccs {

// The interfaces name one another in their signatures; IBoards::Add takes an IBoardDeviceDriver,
// which is defined only after it, so these declarations must stay ahead of the definitions.
class IProcessorType;
class IProcessorTypes;
class IProcessor;
class IProcessors;
class IBoard;
class IBoards;
class IBoardDeviceDriver;
class IBoardDeviceDrivers;

// The server's own class and interfaces.
constexpr GUID CLSID_SystemSetup = {0x3620D2F0, 0xF091, 0x11D1, {0x8B, 0xE4, 0x00, 0x20, 0x18, 0x2A, 0xBD, 0xCA}};
// QueryInterface implementations compare the asked identifier with these values through GUID's
// defaulted ==, which checks every field, so all bytes must match for a request to succeed.
constexpr GUID IID_ISystemSetup = {0x70C6A465, 0xFFCD, 0x11D1, {0x8B, 0xE4, 0x00, 0x20, 0x18, 0x2A, 0xBD, 0xCA}};
constexpr GUID IID_IBoard = {0x8CE84A65, 0x006B, 0x11D2, {0x8B, 0xE4, 0x00, 0x20, 0x18, 0x2A, 0xBD, 0xCA}};
constexpr GUID IID_IProcessor = {0x9B012588, 0x012F, 0x11D2, {0x8B, 0xE4, 0x00, 0x20, 0x18, 0x2A, 0xBD, 0xCA}};
constexpr GUID IID_IBoardDeviceDriver = {0x77FA4B92, 0x57CC, 0x11D2, {0xA8, 0x41, 0x00, 0x00, 0xE8, 0x1B, 0x3F, 0x80}};
// The collections and the processor type are ours.
constexpr GUID IID_IBoards = {0x4B6F7201, 0x0C1A, 0x4E51, {0x9A, 0x31, 0x52, 0x55, 0x58, 0x43, 0x46, 0x01}};
// Keep each value unique among all identifiers here; lookups compare identifiers only, so two
// interfaces sharing one could not be told apart.
constexpr GUID IID_IProcessors = {0x4B6F7202, 0x0C1A, 0x4E51, {0x9A, 0x31, 0x52, 0x55, 0x58, 0x43, 0x46, 0x02}};
constexpr GUID IID_IBoardDeviceDrivers = {0x4B6F7203, 0x0C1A, 0x4E51, {0x9A, 0x31, 0x52, 0x55, 0x58, 0x43, 0x46, 0x03}};
constexpr GUID IID_IProcessorTypes = {0x4B6F7204, 0x0C1A, 0x4E51, {0x9A, 0x31, 0x52, 0x55, 0x58, 0x43, 0x46, 0x04}};
constexpr GUID IID_IProcessorType = {0x4B6F7205, 0x0C1A, 0x4E51, {0x9A, 0x31, 0x52, 0x55, 0x58, 0x43, 0x46, 0x05}};

// Notification interfaces.
constexpr GUID IID_ISystemSetupEvents = {0x18072ADA, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
// A ConnectionPoint is built with one of these; its Advise asks the sink for that identifier and
// returns CONNECT_E_CANNOTCONNECT when the sink does not answer, so a sink must recognise the
// exact identifier of the notification interface it implements.
constexpr GUID IID_IBoardsEvents = {0x18072ADB, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IBoardEvents = {0x18072ADD, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IProcessorsEvents = {0x18072ADE, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IProcessorEvents = {0x18072ADF, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IBoardDeviceDriversEvents = {0x18072AE0, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IBoardDeviceDriverEvents = {0x18072AE1, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IProcessorTypesEvents = {0x18072AE2, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};
constexpr GUID IID_IProcessorTypeEvents = {0x18072AE3, 0x5EF9, 0x11D2, {0x9D, 0x7C, 0x00, 0x40, 0x05, 0x5C, 0x19, 0x53}};

class IProcessorType : public IUnknown {
public:
    virtual HRESULT Name(std::string* text, int32_t* result) = 0;                         // 1
};

class IProcessorTypes : public IUnknown {
public:
    virtual HRESULT DriverName(std::string* text, int32_t* result) = 0;                   // 1
    virtual HRESULT Item(int32_t index, IProcessorType** type, int32_t* result) = 0;       // 2
    // Count has no other out parameter, so the size is the value written to result; the returned
    // status only tells S_OK from a failure code.
    virtual HRESULT Count(int32_t* result) = 0;                                           // 3
};

class IProcessor : public IUnknown {
public:
    virtual HRESULT Name(std::string* text, int32_t* result) = 0;                         // 1
    virtual HRESULT Type(std::string* text, int32_t* result) = 0;                         // 2
    // Rename hands back no text; callers learn the outcome from the returned status, where Failed
    // treats any negative value as failure.
    virtual HRESULT Rename(const std::string& name, int32_t* result) = 0;                 // 3
};

class IProcessors : public IUnknown {
public:
    virtual HRESULT BoardName(std::string* text, int32_t* result) = 0;                    // 1
    virtual HRESULT Item(int32_t index, IProcessor** processor, int32_t* result) = 0;      // 2
    virtual HRESULT Count(int32_t* result) = 0;                                           // 3
    // The type is passed as an object, not a name; IProcessorTypes::Item, reached through
    // IBoardDeviceDriver::ProcessorTypes, yields such an object.
    virtual HRESULT Add(IProcessorType* type, const std::string& name, int32_t* result) = 0;  // 4
    virtual HRESULT Remove(int32_t index, int32_t* result) = 0;                           // 5
};

class IBoard : public IUnknown {
public:
    virtual HRESULT Name(std::string* text, int32_t* result) = 0;                         // 1
    virtual HRESULT DriverFile(std::string* text, int32_t* result) = 0;                   // 2
    virtual HRESULT DriverName(std::string* text, int32_t* result) = 0;                   // 3
    virtual HRESULT ConfigFile(std::string* text, int32_t* result) = 0;                   // 4
    // Number, ConfigEnabled, ProcessorCount and Index have no other out parameter, so their answer
    // is the value written to result.
    virtual HRESULT Number(int32_t* result) = 0;                                          // 5
    virtual HRESULT ConfigEnabled(int32_t* result) = 0;                                   // 6
    virtual HRESULT Rename(const std::string& name, int32_t* result) = 0;                 // 7
    // Object getters write an interface pointer; receiving it through ComPtr::Out has it released
    // when the holder goes out of scope.
    virtual HRESULT Processors(IProcessors** processors, int32_t* result) = 0;            // 8
    virtual HRESULT ProcessorCount(int32_t* result) = 0;                                  // 9
    virtual HRESULT Index(int32_t* result) = 0;                                           // 10
    virtual HRESULT ClearProcessors(int32_t* result) = 0;                                 // 11
    virtual HRESULT SetNumber(int32_t number, int32_t* result) = 0;                       // 12
    virtual HRESULT ClearConfigFile(int32_t* result) = 0;                                 // 13
    // enable travels as VARIANT_BOOL, whose true is -1; pass VARIANT_TRUE or VARIANT_FALSE, since
    // a C++ bool converts to 1.
    virtual HRESULT SetConfigFile(VARIANT_BOOL enable, const std::string& path, int32_t* result) = 0;  // 14
};

class IBoards : public IUnknown {
public:
    virtual HRESULT Find(const std::string& name, IBoard** board, int32_t* result) = 0;   // 1
    virtual HRESULT Item(int32_t index, IBoard** board, int32_t* result) = 0;             // 2
    virtual HRESULT Count(int32_t* result) = 0;                                           // 3
    // The board is created from a driver object taken from IBoardDeviceDrivers::Find or Item, not
    // from a driver name.
    virtual HRESULT Add(IBoardDeviceDriver* driver, const std::string& name, int32_t* result) = 0;  // 4
    virtual HRESULT Remove(int32_t index, int32_t* result) = 0;                           // 5
};

class IBoardDeviceDriver : public IUnknown {
public:
    virtual HRESULT Name(std::string* text, int32_t* result) = 0;                         // 1
    virtual HRESULT File(std::string* text, int32_t* result) = 0;                         // 2
    virtual HRESULT TypeCount(int32_t* result) = 0;                                       // 3
    virtual HRESULT BoardCount(int32_t* result) = 0;                                      // 4: setup boards using it
    virtual HRESULT Reload(int32_t* result) = 0;                                          // 5: reread its description
    virtual HRESULT ProcessorTypes(IProcessorTypes** types, int32_t* result) = 0;         // 6
};

class IBoardDeviceDrivers : public IUnknown {
public:
    virtual HRESULT Find(const std::string& name, IBoardDeviceDriver** driver, int32_t* result) = 0;  // 1
    virtual HRESULT Item(int32_t index, IBoardDeviceDriver** driver, int32_t* result) = 0;            // 2
    virtual HRESULT Count(int32_t* result) = 0;                                                       // 3
    // Unlike IBoards::Add, a driver is added from two texts, its file and its name, rather than
    // from an object.
    virtual HRESULT Add(const std::string& file, const std::string& name, int32_t* result) = 0;       // 4
    virtual HRESULT Remove(int32_t index, int32_t* result) = 0;                                       // 5
};

class ISystemSetup : public IUnknown {
public:
    virtual HRESULT Exit(int32_t* result) = 0;                                  // 1: the server shuts down
    // reread is a VARIANT_BOOL as well, so pass VARIANT_TRUE or VARIANT_FALSE rather than a bool.
    virtual HRESULT Invoke(VARIANT_BOOL reread, int32_t* result) = 0;           // 2: bring in the saved configuration
    virtual HRESULT Boards(IBoards** boards, int32_t* result) = 0;              // 3
    virtual HRESULT Drivers(IBoardDeviceDrivers** drivers, int32_t* result) = 0;  // 4
    virtual HRESULT Save(int32_t* result) = 0;                                  // 5: write the state file
    virtual HRESULT Reload(int32_t* result) = 0;                                // 6: drop unsaved changes
    // Modified reports through result alone, like the other getters without an out parameter.
    virtual HRESULT Modified(int32_t* result) = 0;                              // 7
    virtual HRESULT StateFile(std::string* text, int32_t* result) = 0;          // 8
    virtual HRESULT Clear(int32_t* result) = 0;                                 // 9: no boards, no drivers
};

// Notifications. Object arguments are the added or removed item.
class ISystemSetupEvents : public IUnknown {
public:
    // The trailing numbers are dispatch positions as in the interfaces above;
    // ConnectionPoint::Fire holds a reference to each sink for the length of its call, so a
    // handler may Unadvise itself.
    virtual HRESULT OnClosed() = 0;                              // 1
    virtual HRESULT OnCleared() = 0;                             // 2
    virtual HRESULT OnSaved() = 0;                               // 3
    // OnReloaded and OnMessage are the only notifications here that carry an argument.
    virtual HRESULT OnReloaded(const std::string& file) = 0;     // 4
    virtual HRESULT OnMessage(const std::string& text) = 0;      // 5
    virtual HRESULT OnChanged() = 0;                             // 6
};

class ICollectionEvents : public IUnknown {
public:
    // item arrives as IUnknown, so a sink calls QueryInterface with IID_IBoard, IID_IProcessor or
    // IID_IBoardDeviceDriver to use it.
    virtual HRESULT OnAdded(IUnknown* item) = 0;                 // 1
    virtual HRESULT OnRemoved(IUnknown* item) = 0;               // 2
};
// These add no methods, so each sink offers just OnAdded and OnRemoved at positions 1 and 2; the
// separate types and identifiers let ConnectionPoint cast a sink to its own collection's
// interface.
class IBoardsEvents : public ICollectionEvents {};
class IProcessorsEvents : public ICollectionEvents {};
class IBoardDeviceDriversEvents : public ICollectionEvents {};

class IProcessorEvents : public IUnknown {
public:
    // OnRenamed carries no name; a sink reads the new one through IProcessor::Name on a processor
    // it holds.
    virtual HRESULT OnRenamed() = 0;                             // 1
};
// These four have no methods, so Fire on their connection points has nothing to call; Advise still
// requires the sink to answer QueryInterface for the matching identifier.
class IBoardEvents : public IUnknown {};
class IBoardDeviceDriverEvents : public IUnknown {};
class IProcessorTypesEvents : public IUnknown {};
class IProcessorTypeEvents : public IUnknown {};

// Creates the server's system setup object (the class above) and returns the
// interface asked for. Fails with SETUP_E_BADSTATEFILE when the state file cannot
// be read; the file is then left as it is.
HRESULT CreateSystemSetup(const GUID& clsid, const GUID& iid, void** object);

}  // namespace ccs
