// The failure of saving or restoring the board configuration store's stack file.
// Raised by RuxCfg.dll and caught by its callers, so it is defined once here.
#pragma once

#include <string>
#include <utility>

#include "RuxExport.h"

class RUX_EXPORT CStackException {
public:
    explicit CStackException(std::string message) : m_message(std::move(message)) {}
    const std::string& GetMessage() const { return m_message; }

private:
    std::string m_message;
};
