// Typed wrappers over the setup server's objects. Each wrapper owns one interface
// pointer, turns every failing call into a CCException, and subscribes a sink to
// the object's notifications so that they reach the wrapper's handlers (which do
// nothing unless a derived class says otherwise). CCSSetup connects to the server
// and passes the system notifications on to its owner's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "SetupInterfaces.h"

// A failed call on the server, or a call on a wrapper that holds no object.
class CCException {
public:
    CCException(ccs::HRESULT status, std::string text) : m_status(status), m_text(std::move(text)) {}
    ccs::HRESULT GetStatus() const { return m_status; }
    const std::string& GetText() const { return m_text; }
    // The text, or the system's text for a status from outside the server's own range
    // or one raised without a text.
    std::string GetErrorMessage() const;

private:
    // The HRESULT of the failed call, or kWrapperNotValid when the wrapper held no object.
    ccs::HRESULT m_status;
    std::string m_text;
};

// The status Object() raises for an empty wrapper. GetErrorMessage compares statuses against it to
// choose between the stored text and the system text.
constexpr ccs::HRESULT kWrapperNotValid = static_cast<ccs::HRESULT>(0x80040200);

template <class I>
class CComWrapper {
public:
    // An empty wrapper: IsValid is false, and every call through Object() throws until an object
    // is taken.
    explicit CComWrapper(const char* name) : m_name(name) {}
    // With addRef false the wrapper adopts a reference the caller already owns, as with pointers a
    // server method returns. With true it adds one of its own.
    CComWrapper(I* object, bool addRef, const char* name) : m_name(name) { Take(object, addRef); }
    // Taking null releases the held reference, if any.
    virtual ~CComWrapper() { Take(nullptr, false); }
    CComWrapper(const CComWrapper&) = delete;
    CComWrapper& operator=(const CComWrapper&) = delete;

    // IsNull is virtual and used by Object(), so a derived class that overrides IsValid changes
    // when calls are refused.
    virtual bool IsValid() const { return m_object != nullptr; }
    virtual bool IsNull() const { return !IsValid(); }
    virtual const char* GetName() const { return m_name.c_str(); }
    // These notification hooks do nothing here; CCEventWrapper overrides them.
    virtual void Advise(bool, const ccs::GUID&) {}
    virtual bool IsAdvised(const ccs::GUID&) const { return false; }
    virtual void EnableEvents(bool) {}
    virtual bool EventsAdvised() const { return false; }

    I* GetInterface() const { return m_object; }

protected:
    // Every server call goes through this, so a call on an empty wrapper becomes a CCException
    // naming the wrapper instead of a null dereference.
    I* Object() const {
        if (IsNull()) throw CCException(kWrapperNotValid, std::string(GetName()) + ": COM wrapper object is not valid\r\n");
        return m_object;
    }
    // The result is read after the call, which an argument by value would not guarantee.
    static int32_t Check(ccs::HRESULT status, const int32_t& result) {
        // The exception has an empty text, so its message comes from the status.
        if (ccs::Failed(status)) throw CCException(status, std::string());
        return result;
    }
    // AddRef runs before Release, so taking the pointer already held does not free it when this
    // wrapper held its last reference.
    void Take(I* object, bool addRef) {
        if (object && addRef) object->AddRef();
        if (m_object) m_object->Release();
        m_object = object;
    }

    I* m_object = nullptr;
    std::string m_name;
};

// IUnknown of a notification sink.
template <class Owner, class Events>
class CCSWrapperComObject : public Events {
public:
    // The reference count starts at 1, held by the code that created the sink. The owner's cleanup
    // drops it with Release.
    CCSWrapperComObject(Owner* owner, const ccs::GUID& iid) : m_owner(owner), m_iid(iid) {}

    // Answers only for the notification interface it was built with and for IUnknown. Any other
    // IID gets E_NOINTERFACE with the out pointer cleared.
    ccs::HRESULT QueryInterface(const ccs::GUID& iid, void** object) override {
        if (!object) return ccs::E_POINTER;
        if (iid == m_iid || iid == ccs::IID_IUnknown) {
            *object = static_cast<Events*>(this);
            AddRef();
            return ccs::S_OK;
        }
        *object = nullptr;
        return ccs::E_NOINTERFACE;
    }
    // The count is atomic, so concurrent AddRef and Release calls keep it consistent.
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        // The last Release deletes the sink. The destructor is protected, so nothing else may
        // delete it.
        if (left == 0) delete this;
        return left;
    }
    // The owner is going: notifications still in flight reach nobody.
    void Detach() { m_owner = nullptr; }

protected:
    virtual ~CCSWrapperComObject() = default;

    // Runs a handler of the owner; a failure inside never reaches the server.
    template <class Handler>
    ccs::HRESULT Deliver(Handler handler) {
        // After Detach the sink answers S_OK without running anything, since the owner may already
        // be gone.
        if (!m_owner) return ccs::S_OK;
        try {
            handler(*m_owner);
        } catch (const CCException&) {
            // Only CCException is turned into E_FAIL, so the server sees a failure code and never
            // the exception.
            return ccs::E_FAIL;
        }
        return ccs::S_OK;
    }

    // Non-owning, and set to null by Detach.
    Owner* m_owner;
    // The notification IID, used both by QueryInterface and to find the connection point.
    ccs::GUID m_iid;
    std::atomic<uint32_t> m_refs{1};
};

// Subscription of a sink to one server object.
template <class Owner, class Events>
class CComEventSink : public CCSWrapperComObject<Owner, Events> {
public:
    CComEventSink(Owner* owner, const ccs::GUID& iid) : CCSWrapperComObject<Owner, Events>(owner, iid) {}

    // An object without connection points is left without a subscription.
    void Subscribe(ccs::IUnknown* server) {
        // Any previous subscription is dropped first, so resubscribing never leaves two advises in
        // place.
        Unsubscribe();
        if (!server) return;
        ccs::ComPtr<ccs::IConnectionPointContainer> container;
        // Each failed step returns quietly and leaves the sink unsubscribed, so IsSubscribed
        // reports false.
        if (ccs::Failed(server->QueryInterface(ccs::IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()))))
            return;
        ccs::ComPtr<ccs::IConnectionPoint> point;
        if (ccs::Failed(container->FindConnectionPoint(this->m_iid, point.Out()))) return;
        uint32_t cookie = 0;
        // The sink is advised through its Events interface, the one QueryInterface hands out for
        // m_iid.
        if (ccs::Failed(point->Advise(static_cast<Events*>(this), &cookie))) return;
        // The ComPtr gives up its reference here, so m_point owns it until Unsubscribe.
        m_point = point.Detach();
        m_cookie = cookie;
    }
    // Unadvises with the saved cookie, then drops the connection point. When not subscribed it
    // does nothing.
    void Unsubscribe() {
        if (!m_point) return;
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
        m_cookie = 0;
    }
    bool IsSubscribed() const { return m_point != nullptr && m_cookie != 0; }

protected:
    // A sink destroyed through its last Release unsubscribes itself if it is still advised.
    ~CComEventSink() override { Unsubscribe(); }

    ccs::IConnectionPoint* m_point = nullptr;
    uint32_t m_cookie = 0;
};

// A wrapper with a sink for its object's notification interface.
template <class Self, class I, class Sink>
class CCEventWrapper : public CComWrapper<I> {
public:
    // No sink is made until an object is taken and events are enabled.
    CCEventWrapper(const char* name, const ccs::GUID& eventsIid) : CComWrapper<I>(name), m_eventsIid(eventsIid) {}
    // Advise is called qualified, so this class's version runs inside the constructor. A null
    // object still gets a sink, which is left unsubscribed.
    CCEventWrapper(I* object, bool addRef, const char* name, const ccs::GUID& eventsIid)
        : CComWrapper<I>(object, addRef, name), m_eventsIid(eventsIid) {
        CCEventWrapper::Advise(true, m_eventsIid);  // the sink subscribes at once
    }
    // The copy holds its own reference and subscribes its own sink; the source's sink is never
    // shared.
    CCEventWrapper(const CCEventWrapper& other)
        : CComWrapper<I>(other.m_object, true, other.m_name.c_str()), m_eventsIid(other.m_eventsIid) {
        CCEventWrapper::Advise(true, m_eventsIid);  // the sink subscribes at once
    }
    // The existing sink is kept and moved to the new object. This wrapper ends subscribed only
    // when the source was, so assigning from an unsubscribed wrapper leaves it unsubscribed. The
    // name and the events IID are not copied.
    CCEventWrapper& operator=(const CCEventWrapper& other) {
        if (this == &other) return *this;
        EnableEvents(false);
        this->Take(other.m_object, true);
        if (other.EventsAdvised()) EnableEvents(true);
        return *this;
    }
    // Detach comes before Release, so a notification still arriving through a reference the
    // connection point holds finds no owner.
    ~CCEventWrapper() override {
        if (m_sink) {
            m_sink->Unsubscribe();
            m_sink->Detach();
            m_sink->Release();
        }
    }

    // Requests for any other IID are ignored. The sink is created once, on the first enabling, and
    // reused. It is built with static_cast<Self*>(this), so its handlers reach the derived class's
    // overrides.
    void Advise(bool on, const ccs::GUID& iid) override {
        if (!(iid == m_eventsIid)) return;
        if (on) {
            if (!m_sink) m_sink = new Sink(static_cast<Self*>(this));
            m_sink->Subscribe(this->m_object);
        } else if (m_sink) {
            m_sink->Unsubscribe();
        }
    }
    void EnableEvents(bool on) override { Advise(on, m_eventsIid); }
    // True only when a sink exists and its advise succeeded.
    bool IsAdvised(const ccs::GUID& iid) const override { return iid == m_eventsIid && m_sink && m_sink->IsSubscribed(); }
    bool EventsAdvised() const override { return IsAdvised(m_eventsIid); }

protected:
    // Owned through its COM reference count and never deleted directly.
    Sink* m_sink = nullptr;
    ccs::GUID m_eventsIid;
};

class CCBoard;
class CCProcessor;
class CCProcessorType;
class CCBoardDeviceDriver;
class CCSystemSetupEvents;
class CCBoardsEvents;
class CCBoardEvents;
class CCProcessorsEvents;
class CCProcessorEvents;
class CCBoardDeviceDriversEvents;
class CCBoardDeviceDriverEvents;
class CCProcessorTypesEvents;
class CCProcessorTypeEvents;

// Unlike the other wrappers, this one keeps its own sink pointer instead of deriving from
// CCEventWrapper. That is why it declares its own copy, assignment and destructor.
class CCProcessorType : public CComWrapper<ccs::IProcessorType> {
public:
    CCProcessorType();
    CCProcessorType(ccs::IProcessorType* object, bool addRef);
    CCProcessorType(const CCProcessorType& other);
    CCProcessorType& operator=(const CCProcessorType& other);
    ~CCProcessorType() override;

    std::string Name();

private:
    void DropSink();
    CCProcessorTypeEvents* m_sink = nullptr;
};

// Copies use CCEventWrapper's copy operations, so each copy has its own subscription.
class CCProcessorTypes : public CCEventWrapper<CCProcessorTypes, ccs::IProcessorTypes, CCProcessorTypesEvents> {
public:
    CCProcessorTypes();
    CCProcessorTypes(ccs::IProcessorTypes* object, bool addRef);
    CCProcessorTypes(const CCProcessorTypes&) = default;
    CCProcessorTypes& operator=(const CCProcessorTypes&) = default;

    int32_t Item(int32_t index, CCProcessorType& type);
    int32_t Count();
};

class CCProcessor : public CCEventWrapper<CCProcessor, ccs::IProcessor, CCProcessorEvents> {
public:
    CCProcessor();
    CCProcessor(ccs::IProcessor* object, bool addRef);
    CCProcessor(const CCProcessor&) = default;
    CCProcessor& operator=(const CCProcessor&) = default;

    std::string Name();
    std::string Type();

    // Handlers called by the sinks. They do nothing unless a derived class overrides them.
    virtual void OnRenamed() {}
};

class CCProcessors : public CCEventWrapper<CCProcessors, ccs::IProcessors, CCProcessorsEvents> {
public:
    CCProcessors();
    CCProcessors(ccs::IProcessors* object, bool addRef);
    CCProcessors(const CCProcessors&) = default;
    CCProcessors& operator=(const CCProcessors&) = default;

    // A null processor from the server leaves `processor` as it was.
    int32_t Item(int32_t index, CCProcessor& processor);
    int32_t Count();
    int32_t Add(CCProcessorType& type, const std::string& name);

    // The item is a wrapper built for the notification and destroyed after the handler returns, so
    // a handler that keeps it must copy it.
    virtual void OnAdded(CCProcessor&) {}
    virtual void OnRemoved(CCProcessor&) {}
};

class CCBoard : public CCEventWrapper<CCBoard, ccs::IBoard, CCBoardEvents> {
public:
    CCBoard();
    CCBoard(ccs::IBoard* object, bool addRef);
    CCBoard(const CCBoard&) = default;
    CCBoard& operator=(const CCBoard&) = default;

    std::string Name();
    std::string DriverFile();
    int32_t Number();
    int32_t Processors(CCProcessors& processors);
    // A negative number is not sent: -1.
    int32_t SetNumber(int32_t number);
    int32_t SetConfigFile(bool enable, const std::string& path);
};

class CCBoards : public CCEventWrapper<CCBoards, ccs::IBoards, CCBoardsEvents> {
public:
    CCBoards();
    CCBoards(ccs::IBoards* object, bool addRef);
    CCBoards(const CCBoards&) = default;
    CCBoards& operator=(const CCBoards&) = default;

    int32_t Item(int32_t index, CCBoard& board);
    int32_t Count();
    int32_t Add(CCBoardDeviceDriver& driver, const std::string& name);

    virtual void OnAdded(CCBoard&) {}
    virtual void OnRemoved(CCBoard&) {}
};

class CCBoardDeviceDriver : public CCEventWrapper<CCBoardDeviceDriver, ccs::IBoardDeviceDriver, CCBoardDeviceDriverEvents> {
public:
    CCBoardDeviceDriver();
    CCBoardDeviceDriver(ccs::IBoardDeviceDriver* object, bool addRef);
    CCBoardDeviceDriver(const CCBoardDeviceDriver&) = default;
    CCBoardDeviceDriver& operator=(const CCBoardDeviceDriver&) = default;

    std::string Name();
    std::string File();
    int32_t ProcessorTypes(CCProcessorTypes& types);
};

class CCBoardDeviceDrivers
    : public CCEventWrapper<CCBoardDeviceDrivers, ccs::IBoardDeviceDrivers, CCBoardDeviceDriversEvents> {
public:
    CCBoardDeviceDrivers();
    CCBoardDeviceDrivers(ccs::IBoardDeviceDrivers* object, bool addRef);
    CCBoardDeviceDrivers(const CCBoardDeviceDrivers&) = default;
    CCBoardDeviceDrivers& operator=(const CCBoardDeviceDrivers&) = default;

    int32_t Item(int32_t index, CCBoardDeviceDriver& driver);
    int32_t Count();
    int32_t Add(const std::string& file, const std::string& name);

    virtual void OnAdded(CCBoardDeviceDriver&) {}
    virtual void OnRemoved(CCBoardDeviceDriver&) {}
};

class CCSystemSetup : public CCEventWrapper<CCSystemSetup, ccs::ISystemSetup, CCSystemSetupEvents> {
public:
    CCSystemSetup();
    CCSystemSetup(ccs::ISystemSetup* object, bool addRef);
    CCSystemSetup(const CCSystemSetup&) = default;
    CCSystemSetup& operator=(const CCSystemSetup&) = default;

    int32_t InvokeSetup(bool show);                          // position 2
    int32_t Boards(CCBoards& boards);                        // 3
    int32_t Drivers(CCBoardDeviceDrivers& drivers);          // 4
    int32_t Save();                                          // 5
    int32_t Clear();                                         // 9

    // CCSSetup overrides every one of these except OnMessage, so server messages reach no
    // callback.
    virtual void OnClosed() {}
    virtual void OnCleared() {}
    virtual void OnSaved() {}
    virtual void OnReloaded(const std::string&) {}
    virtual void OnMessage(const std::string&) {}
    virtual void OnChanged() {}
};

// The connection to the setup server, telling its owner of the system notifications.
class CCSSetup : public CCSystemSetup {
public:
    // Called with the value given at construction each time the system configuration is cleared,
    // saved, reloaded, changed or closed.
    typedef void (*Callback)(uint32_t value);
    CCSSetup(Callback callback, uint32_t value) : m_callback(callback), m_value(value) {}
    ~CCSSetup() override;
    CCSSetup(const CCSSetup&) = delete;
    CCSSetup& operator=(const CCSSetup&) = delete;

    // Creates the server's system setup object and subscribes to it; a failure
    // leaves the connection closed, to be tried again.
    void Open();
    bool IsOpen() const { return m_open; }

    void OnClosed() override;
    void OnCleared() override { Notify(); }
    void OnSaved() override { Notify(); }
    void OnReloaded(const std::string&) override { Notify(); }
    void OnChanged() override { Notify(); }

private:
    // A null callback makes every notification a no-op.
    void Notify() {
        if (m_callback) m_callback(m_value);
    }
    // Set by Open after connecting and cleared by OnClosed.
    bool m_open = false;
    Callback m_callback;
    uint32_t m_value;
};

// ---- Notification sinks: defined after the wrappers whose handlers they call ----

// The server passes the added or removed object; the handler gets it wrapped.
template <class Owner, class Events, class Item, class ItemI>
class CCCollectionSink : public CComEventSink<Owner, Events> {
public:
    // itemIid is the interface queried on each added or removed object before it is wrapped.
    CCCollectionSink(Owner* owner, const ccs::GUID& iid, const ccs::GUID& itemIid)
        : CComEventSink<Owner, Events>(owner, iid), m_itemIid(itemIid) {}
    ccs::HRESULT OnAdded(ccs::IUnknown* item) override {
        return Wrap(item, [](Owner& o, Item& i) { o.OnAdded(i); });
    }
    ccs::HRESULT OnRemoved(ccs::IUnknown* item) override {
        return Wrap(item, [](Owner& o, Item& i) { o.OnRemoved(i); });
    }

private:
    template <class Handler>
    ccs::HRESULT Wrap(ccs::IUnknown* item, Handler handler) {
        // A null item is reported to the server as E_FAIL without calling the handler.
        if (!item) return ccs::E_FAIL;
        void* typed = nullptr;
        // A failed QueryInterface returns its own HRESULT to the server.
        if (ccs::HRESULT hr = item->QueryInterface(m_itemIid, &typed); ccs::Failed(hr)) return hr;
        // The wrapper adopts the reference QueryInterface added and releases it when Wrap returns.
        // Constructing it also subscribes it to the item's own notifications.
        Item wrapped(static_cast<ItemI*>(typed), false);
        return this->Deliver([&](Owner& o) { handler(o, wrapped); });
    }
    ccs::GUID m_itemIid;
};

// Notification interfaces without methods: their sinks only hold the subscription.
#define RUX_PLAIN_SINK(Name, Owner, Events, Iid)                                   \
    class Name : public CComEventSink<Owner, Events> {                             \
    public:                                                                        \
        explicit Name(Owner* owner) : CComEventSink<Owner, Events>(owner, Iid) {} \
    };

RUX_PLAIN_SINK(CCBoardEvents, CCBoard, ccs::IBoardEvents, ccs::IID_IBoardEvents)
RUX_PLAIN_SINK(CCBoardDeviceDriverEvents, CCBoardDeviceDriver, ccs::IBoardDeviceDriverEvents, ccs::IID_IBoardDeviceDriverEvents)
RUX_PLAIN_SINK(CCProcessorTypesEvents, CCProcessorTypes, ccs::IProcessorTypesEvents, ccs::IID_IProcessorTypesEvents)
RUX_PLAIN_SINK(CCProcessorTypeEvents, CCProcessorType, ccs::IProcessorTypeEvents, ccs::IID_IProcessorTypeEvents)
#undef RUX_PLAIN_SINK

class CCBoardsEvents : public CCCollectionSink<CCBoards, ccs::IBoardsEvents, CCBoard, ccs::IBoard> {
public:
    // The third IID is the item interface each added or removed board is queried for.
    explicit CCBoardsEvents(CCBoards* owner) : CCCollectionSink(owner, ccs::IID_IBoardsEvents, ccs::IID_IBoard) {}
};

class CCProcessorsEvents : public CCCollectionSink<CCProcessors, ccs::IProcessorsEvents, CCProcessor, ccs::IProcessor> {
public:
    explicit CCProcessorsEvents(CCProcessors* owner) : CCCollectionSink(owner, ccs::IID_IProcessorsEvents, ccs::IID_IProcessor) {}
};

class CCBoardDeviceDriversEvents
    : public CCCollectionSink<CCBoardDeviceDrivers, ccs::IBoardDeviceDriversEvents, CCBoardDeviceDriver, ccs::IBoardDeviceDriver> {
public:
    explicit CCBoardDeviceDriversEvents(CCBoardDeviceDrivers* owner)
        : CCCollectionSink(owner, ccs::IID_IBoardDeviceDriversEvents, ccs::IID_IBoardDeviceDriver) {}
};

class CCProcessorEvents : public CComEventSink<CCProcessor, ccs::IProcessorEvents> {
public:
    explicit CCProcessorEvents(CCProcessor* owner) : CComEventSink(owner, ccs::IID_IProcessorEvents) {}
    // A rename notification runs the processor's OnRenamed through Deliver.
    ccs::HRESULT OnRenamed() override {
        return Deliver([](CCProcessor& o) { o.OnRenamed(); });
    }
};

// Each system notification is forwarded through Deliver to the CCSystemSetup handler of the same
// name, which CCSSetup may override.
class CCSystemSetupEvents : public CComEventSink<CCSystemSetup, ccs::ISystemSetupEvents> {
public:
    explicit CCSystemSetupEvents(CCSystemSetup* owner) : CComEventSink(owner, ccs::IID_ISystemSetupEvents) {}
    ccs::HRESULT OnClosed() override {
        return Deliver([](CCSystemSetup& o) { o.OnClosed(); });
    }
    ccs::HRESULT OnCleared() override {
        return Deliver([](CCSystemSetup& o) { o.OnCleared(); });
    }
    ccs::HRESULT OnSaved() override {
        return Deliver([](CCSystemSetup& o) { o.OnSaved(); });
    }
    // The string is captured by reference; it stays alive because the handler runs inside this
    // call.
    ccs::HRESULT OnReloaded(const std::string& file) override {
        return Deliver([&](CCSystemSetup& o) { o.OnReloaded(file); });
    }
    ccs::HRESULT OnMessage(const std::string& text) override {
        return Deliver([&](CCSystemSetup& o) { o.OnMessage(text); });
    }
    ccs::HRESULT OnChanged() override {
        return Deliver([](CCSystemSetup& o) { o.OnChanged(); });
    }
};

