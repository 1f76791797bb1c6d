// The object model shared by the setup server and its clients: status codes,
// interface identifiers, reference-counted objects and connection points through
// which an object notifies the sinks that subscribed to it. Texts travel as
// std::string (in/out texts as std::string*), booleans as -1/0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ccs {

using HRESULT = int32_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FD);
// The server's own failures: a state file or driver description file it cannot read,
// a state file it cannot write.
constexpr HRESULT SETUP_E_BADSTATEFILE = static_cast<HRESULT>(0x80040301);
constexpr HRESULT SETUP_E_BADDRIVERFILE = static_cast<HRESULT>(0x80040302);
constexpr HRESULT SETUP_E_SAVEFAILED = static_cast<HRESULT>(0x80040303);

inline bool Failed(HRESULT hr) { return hr < 0; }

// The system's text for a status, as a message box would show it.
std::string StatusText(HRESULT hr);

struct GUID {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
    bool operator==(const GUID&) const = default;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr GUID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const GUID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// Releases an interface pointer when it goes out of scope.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(I* p) : m_p(p) {}
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    I* Get() const { return m_p; }
    I** Out() {
        Reset();
        return &m_p;
    }
    I* Detach() {
        I* p = m_p;
        m_p = nullptr;
        return p;
    }
    I* operator->() const { return m_p; }

private:
    I* m_p = nullptr;
};

// The subscribers of one notification interface of one object. The owner forwards
// its reference count, so a subscriber that holds the point keeps the object alive.
template <class Events>
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown& owner, const GUID& iid) : m_owner(owner), m_iid(iid) {}
    ~ConnectionPoint() {
        for (auto& s : m_sinks) s.sink->Release();
    }

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IConnectionPoint || iid == IID_IUnknown) {
            *object = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return m_owner.AddRef(); }
    uint32_t Release() override { return m_owner.Release(); }

    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        void* events = nullptr;
        if (Failed(sink->QueryInterface(m_iid, &events)) || !events) return CONNECT_E_CANNOTCONNECT;
        *cookie = ++m_lastCookie;
        m_sinks.push_back({*cookie, static_cast<Events*>(events)});
        return S_OK;
    }
    HRESULT Unadvise(uint32_t cookie) override {
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
            if (it->cookie == cookie) {
                Events* sink = it->sink;
                m_sinks.erase(it);
                sink->Release();
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }

    // Calls every subscriber; one that unsubscribes meanwhile is still held.
    template <class Call>
    void Fire(Call call) {
        std::vector<Events*> now;
        for (auto& s : m_sinks) {
            s.sink->AddRef();
            now.push_back(s.sink);
        }
        for (Events* sink : now) {
            call(sink);
            sink->Release();
        }
    }

private:
    struct Subscriber {
        uint32_t cookie;
        Events* sink;
    };
    IUnknown& m_owner;
    GUID m_iid;
    std::vector<Subscriber> m_sinks;
    uint32_t m_lastCookie = 0;
};

// Reference counting for the server's objects.
class RefCount {
protected:
    uint32_t DoAddRef() { return ++m_refs; }
    bool DoRelease(uint32_t* left) {
        *left = --m_refs;
        return *left == 0;
    }

private:
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace ccs
