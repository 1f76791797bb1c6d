// Exceptions thrown by the module description library.
#pragma once

#include <cstring>

#include "RuxExport.h"

class RUX_EXPORT TimExc {
public:
    TimExc() { m_szText[0] = '\0'; }
    explicit TimExc(const char* text) {
        std::strncpy(m_szText, text ? text : "", sizeof m_szText - 1);
        m_szText[sizeof m_szText - 1] = '\0';
    }
    TimExc(const TimExc&) = default;
    TimExc& operator=(const TimExc&) = default;
    virtual const char* GetErrorText() { return m_szText; }

    char m_szText[128];
};

// An integer key is missing from a module description.
struct RUX_EXPORT except_int_not_found {};
