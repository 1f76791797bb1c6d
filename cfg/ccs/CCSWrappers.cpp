/*
 * Wraps the setup server's objects so that each accessor fetches its interface through Object(),
 * calls the server method with an out-parameter for the status result, and passes the HRESULT and
 * that result to Check, which throws CCException on failure and otherwise returns the result.
 * Child objects come back as raw interface pointers, which are wrapped without AddRef so the new
 * wrapper takes over the reference the server returned. CCSSetup creates the root system setup
 * object, subscribes to its notifications and forwards them to its owner's callback.
 */
#include "CCSWrappers.h"

using namespace ccs;

// Example: Object() raises kWrapperNotValid with a text, so that text comes back. Check raises
// with an empty text, so StatusText of the status is used. A status of 0 returns the stored text
// as it is, even when it is empty.
std::string CCException::GetErrorMessage() const {
    if (m_status != 0 && (m_status < kWrapperNotValid || m_text.empty())) return StatusText(m_status);
    return m_text;
}

// ---- Wrappers -----------------------------------------------------------------

CCProcessorType::CCProcessorType() : CComWrapper("CCProcessorType") {}
// Wrapping an object subscribes a fresh sink at once. The default constructor makes none, so a
// default instance gets no notifications until it is assigned.
CCProcessorType::CCProcessorType(IProcessorType* object, bool addRef) : CComWrapper(object, addRef, "CCProcessorType") {
    m_sink = new CCProcessorTypeEvents(this);
    m_sink->Subscribe(m_object);
}
// Copying delegates to the object constructor with AddRef, so the copy holds its own reference and
// its own sink.
CCProcessorType::CCProcessorType(const CCProcessorType& other) : CCProcessorType(other.m_object, true) {}
// The old sink is dropped before the new object is taken, so no subscription outlives the object
// it was made on. Self-assignment is skipped because it would drop and rebuild the sink on the
// same object.
CCProcessorType& CCProcessorType::operator=(const CCProcessorType& other) {
    if (this != &other) {
        DropSink();
        Take(other.m_object, true);
        m_sink = new CCProcessorTypeEvents(this);
        m_sink->Subscribe(m_object);
    }
    return *this;
}
CCProcessorType::~CCProcessorType() { DropSink(); }
// Order matters here. Unsubscribe stops new notifications, Detach makes any already under way
// reach no owner, and Release drops the creator's reference, which may delete the sink.
void CCProcessorType::DropSink() {
    if (!m_sink) return;
    m_sink->Unsubscribe();
    m_sink->Detach();
    m_sink->Release();
    m_sink = nullptr;
}
std::string CCProcessorType::Name() {
    std::string text;
    int32_t result = 0;
    // Check reads result only after the call has written it. A failing status throws before text
    // is returned.
    Check(Object()->Name(&text, &result), result);
    return text;
}

CCProcessorTypes::CCProcessorTypes() : CCEventWrapper("CCProcessorTypes", IID_IProcessorTypesEvents) {}
CCProcessorTypes::CCProcessorTypes(IProcessorTypes* o, bool addRef)
    : CCEventWrapper(o, addRef, "CCProcessorTypes", IID_IProcessorTypesEvents) {}
// The returned pointer is wrapped without AddRef in a temporary. Assigning it to type adds a
// reference, and the temporary's destructor drops the original one, so type ends up with one
// reference of its own.
int32_t CCProcessorTypes::Item(int32_t index, CCProcessorType& type) {
    IProcessorType* item = nullptr;
    int32_t result = 0;
    Check(Object()->Item(index, &item, &result), result);
    type = CCProcessorType(item, false);
    return result;
}
int32_t CCProcessorTypes::Count() {
    int32_t result = 0;
    return Check(Object()->Count(&result), result);
}

CCProcessor::CCProcessor() : CCEventWrapper("CCProcessor", IID_IProcessorEvents) {}
CCProcessor::CCProcessor(IProcessor* o, bool addRef) : CCEventWrapper(o, addRef, "CCProcessor", IID_IProcessorEvents) {}
std::string CCProcessor::Name() {
    std::string text;
    int32_t result = 0;
    Check(Object()->Name(&text, &result), result);
    return text;
}
std::string CCProcessor::Type() {
    std::string text;
    int32_t result = 0;
    Check(Object()->Type(&text, &result), result);
    return text;
}

CCProcessors::CCProcessors() : CCEventWrapper("CCProcessors", IID_IProcessorsEvents) {}
CCProcessors::CCProcessors(IProcessors* o, bool addRef) : CCEventWrapper(o, addRef, "CCProcessors", IID_IProcessorsEvents) {}
int32_t CCProcessors::Item(int32_t index, CCProcessor& processor) {
    IProcessor* item = nullptr;
    int32_t result = 0;
    Check(Object()->Item(index, &item, &result), result);
    // With a null pointer from the server the assignment is skipped, so processor keeps whatever
    // object it held before.
    if (item) processor = CCProcessor(item, false);
    return result;
}
int32_t CCProcessors::Count() {
    int32_t result = 0;
    return Check(Object()->Count(&result), result);
}
int32_t CCProcessors::Add(CCProcessorType& type, const std::string& name) {
    int32_t result = 0;
    // The type's raw interface goes to the server without an extra AddRef. The wrapper keeps its
    // own reference for the duration of the call.
    return Check(Object()->Add(type.GetInterface(), name, &result), result);
}

CCBoard::CCBoard() : CCEventWrapper("CCBoard", IID_IBoardEvents) {}
CCBoard::CCBoard(IBoard* o, bool addRef) : CCEventWrapper(o, addRef, "CCBoard", IID_IBoardEvents) {}
std::string CCBoard::Name() {
    std::string text;
    int32_t result = 0;
    Check(Object()->Name(&text, &result), result);
    return text;
}
std::string CCBoard::DriverFile() {
    std::string text;
    int32_t result = 0;
    Check(Object()->DriverFile(&text, &result), result);
    return text;
}
int32_t CCBoard::Number() {
    int32_t result = 0;
    return Check(Object()->Number(&result), result);
}
int32_t CCBoard::Processors(CCProcessors& processors) {
    IProcessors* object = nullptr;
    int32_t result = 0;
    Check(Object()->Processors(&object, &result), result);
    // The collection pointer is adopted without AddRef, as in Item.
    processors = CCProcessors(object, false);
    return result;
}
int32_t CCBoard::SetNumber(int32_t number) {
    // Object() is fetched before the range test. An empty wrapper therefore throws CCException
    // even for a negative number, while a valid one returns -1 without calling the server.
    ccs::IBoard* board = Object();
    if (number < 0) return -1;
    int32_t result = 0;
    return Check(board->SetNumber(number, &result), result);
}
int32_t CCBoard::SetConfigFile(bool enable, const std::string& path) {
    int32_t result = 0;
    // The bool is converted to VARIANT_TRUE or VARIANT_FALSE for the server.
    return Check(Object()->SetConfigFile(enable ? VARIANT_TRUE : VARIANT_FALSE, path, &result), result);
}

CCBoards::CCBoards() : CCEventWrapper("CCBoards", IID_IBoardsEvents) {}
CCBoards::CCBoards(IBoards* o, bool addRef) : CCEventWrapper(o, addRef, "CCBoards", IID_IBoardsEvents) {}
int32_t CCBoards::Item(int32_t index, CCBoard& board) {
    IBoard* item = nullptr;
    int32_t result = 0;
    Check(Object()->Item(index, &item, &result), result);
    board = CCBoard(item, false);
    return result;
}
int32_t CCBoards::Count() {
    int32_t result = 0;
    return Check(Object()->Count(&result), result);
}
int32_t CCBoards::Add(CCBoardDeviceDriver& driver, const std::string& name) {
    int32_t result = 0;
    // GetInterface does not go through Object(), so an empty driver wrapper passes null to the
    // server here instead of throwing.
    return Check(Object()->Add(driver.GetInterface(), name, &result), result);
}

CCBoardDeviceDriver::CCBoardDeviceDriver() : CCEventWrapper("CCBoardDeviceDriver", IID_IBoardDeviceDriverEvents) {}
CCBoardDeviceDriver::CCBoardDeviceDriver(IBoardDeviceDriver* o, bool addRef)
    : CCEventWrapper(o, addRef, "CCBoardDeviceDriver", IID_IBoardDeviceDriverEvents) {}
std::string CCBoardDeviceDriver::Name() {
    std::string text;
    int32_t result = 0;
    Check(Object()->Name(&text, &result), result);
    return text;
}
std::string CCBoardDeviceDriver::File() {
    std::string text;
    int32_t result = 0;
    Check(Object()->File(&text, &result), result);
    return text;
}
int32_t CCBoardDeviceDriver::ProcessorTypes(CCProcessorTypes& types) {
    IProcessorTypes* object = nullptr;
    int32_t result = 0;
    Check(Object()->ProcessorTypes(&object, &result), result);
    types = CCProcessorTypes(object, false);
    return result;
}

CCBoardDeviceDrivers::CCBoardDeviceDrivers() : CCEventWrapper("CCBoardDeviceDrivers", IID_IBoardDeviceDriversEvents) {}
CCBoardDeviceDrivers::CCBoardDeviceDrivers(IBoardDeviceDrivers* o, bool addRef)
    : CCEventWrapper(o, addRef, "CCBoardDeviceDrivers", IID_IBoardDeviceDriversEvents) {}
int32_t CCBoardDeviceDrivers::Item(int32_t index, CCBoardDeviceDriver& driver) {
    IBoardDeviceDriver* item = nullptr;
    int32_t result = 0;
    Check(Object()->Item(index, &item, &result), result);
    driver = CCBoardDeviceDriver(item, false);
    return result;
}
int32_t CCBoardDeviceDrivers::Count() {
    int32_t result = 0;
    return Check(Object()->Count(&result), result);
}
int32_t CCBoardDeviceDrivers::Add(const std::string& file, const std::string& name) {
    int32_t result = 0;
    return Check(Object()->Add(file, name, &result), result);
}

CCSystemSetup::CCSystemSetup() : CCEventWrapper("CCSystemSetup", IID_ISystemSetupEvents) {}
CCSystemSetup::CCSystemSetup(ISystemSetup* o, bool addRef)
    : CCEventWrapper(o, addRef, "CCSystemSetup", IID_ISystemSetupEvents) {}
// show is passed as a VARIANT_BOOL, and the server's result code is returned unchanged.
int32_t CCSystemSetup::InvokeSetup(bool show) {
    int32_t result = 0;
    return Check(Object()->Invoke(show ? VARIANT_TRUE : VARIANT_FALSE, &result), result);
}
int32_t CCSystemSetup::Boards(CCBoards& boards) {
    IBoards* object = nullptr;
    int32_t result = 0;
    Check(Object()->Boards(&object, &result), result);
    boards = CCBoards(object, false);
    return result;
}
int32_t CCSystemSetup::Drivers(CCBoardDeviceDrivers& drivers) {
    IBoardDeviceDrivers* object = nullptr;
    int32_t result = 0;
    Check(Object()->Drivers(&object, &result), result);
    drivers = CCBoardDeviceDrivers(object, false);
    return result;
}
int32_t CCSystemSetup::Save() {
    int32_t result = 0;
    return Check(Object()->Save(&result), result);
}
int32_t CCSystemSetup::Clear() {
    int32_t result = 0;
    return Check(Object()->Clear(&result), result);
}

// Unsubscribes while the object is still a CCSSetup, so no notification runs its Notify overrides
// during destruction. The base destructor then detaches and releases the sink.
CCSSetup::~CCSSetup() { EnableEvents(false); }

void CCSSetup::Open() {
    // Repeat calls while connected do nothing.
    if (m_open) return;
    try {
        void* object = nullptr;
        // A failing HRESULT is raised with an empty text, so GetErrorMessage reports the system
        // text, and it is caught below. On success the temporary wrapper adopts the creation
        // reference; the base assignment adds this object's reference and the temporary's
        // destructor releases the creation one.
        if (HRESULT hr = CreateSystemSetup(CLSID_SystemSetup, IID_ISystemSetup, &object); Failed(hr))
            throw CCException(hr, std::string());
        *static_cast<CCSystemSetup*>(this) = CCSystemSetup(static_cast<ISystemSetup*>(object), false);
        // The base assignment already subscribed this object's sink if the temporary was
        // subscribed. Enabling again unsubscribes and re-advises, which still leaves a single
        // subscription.
        EnableEvents(true);
        // Set only after every step succeeded, because a throw above skips this line.
        m_open = true;
    } catch (const CCException&) {
        // Not open: the next request tries again.
    }
}

// The server has closed the setup. Clearing m_open makes the next OpenSetup replace this
// connection with a new CCSSetup, and the owner is told.
void CCSSetup::OnClosed() {
    m_open = false;
    Notify();
}
