/*
 * Loads the flash-file manager library at construction, looks up its open, close and
 * carrier-holder functions, and forwards calls to them; a missing library or function leaves the
 * matching pointer null.
 */
#include "FFManagerLoad.h"

#include "Boxes.h"
#include "DynLib.h"

CRuxFFManagerLoad::CRuxFFManagerLoad() {
    m_hModule = rux::LoadLibraryByName("RuxFFManager.dll");
    // Returning here leaves every function pointer null, so Open throws LoadExc and Close does
    // nothing.
    if (!m_hModule) {
        flashutil::ShowBox("Could not find RuxFFManager.dll", "Error", rux::MB_OK | rux::MB_ICONERROR);
        return;
    }
    m_open = reinterpret_cast<PFN_RuxFFManagerOpen>(rux::GetLibrarySymbol(m_hModule, "RuxFFManagerOpen"));
    m_close = reinterpret_cast<PFN_RuxFFManagerClose>(rux::GetLibrarySymbol(m_hModule, "RuxFFManagerClose"));
    m_holder = reinterpret_cast<PFN_RuxFFManagerCarrierHolder>(
        rux::GetLibrarySymbol(m_hModule, "RuxFFManagerCarrierHolder"));
    // Only a missing open or close function is reported; a missing holder function only makes
    // CarrierHolder return an empty string.
    if (!m_open)
        flashutil::ShowBox("Could not locate RuxFFManagerOpen() function.", "Invalid DLL",
                           rux::MB_OK | rux::MB_ICONERROR);
    else if (!m_close)
        flashutil::ShowBox("Could not locate RuxFFManagerClose() function.", "Invalid DLL",
                           rux::MB_OK | rux::MB_ICONERROR);
}

CRuxFFManagerLoad::~CRuxFFManagerLoad() {
    if (m_hModule) rux::FreeLibraryHandle(m_hModule);
}

IFSystem* CRuxFFManagerLoad::Open(ScanStateCallback callback, intptr_t context, int timInfoArg) {
    if (!m_open) throw LoadExc{};
    return m_open(callback, context, timInfoArg);
}

void CRuxFFManagerLoad::Close(IFSystem* system) {
    if (m_close) m_close(system);
}

std::string CRuxFFManagerLoad::CarrierHolder(IFSystem* system, int bus, int index) {
    char text[128] = {};
    // A zero result from the holder function means no holder was named.
    if (!m_holder || m_holder(system, bus, index, text, sizeof text) == 0) return std::string();
    return text;
}
