/*
 * Loads the board manager library by name, resolves its entry points and opens its system for the
 * life of one CarrierSession. Boards opened from that system are handed out by reference. The
 * system is closed before the library is released. ResultText cuts the board manager's multi-line
 * exception text down to the message a command line prints.
 */
#include "CarrierSession.h"

#include <stdexcept>

#include "DynLib.h"
#include "FixedText.h"

namespace ruxflash {

namespace {

// Resolves an entry point the session cannot do without, naming the missing one in the error.
void* Symbol(void* library, const char* name) {
    void* symbol = rux::GetLibrarySymbol(library, name);
    if (!symbol) throw std::runtime_error(std::string("RuxBoard.dll lacks ") + name + "()");
    return symbol;
}

}  // namespace

CarrierSession::CarrierSession() {
    m_library = rux::LoadLibraryByName("RuxBoard.dll");
    if (!m_library) throw std::runtime_error("cannot load RuxBoard.dll: " + rux::LastLibraryError());
    try {
        auto open = reinterpret_cast<PFN_RuxSystemOpen>(Symbol(m_library, "RuxSystemOpen"));
        auto error = reinterpret_cast<PFN_RuxSystemError>(Symbol(m_library, "RuxSystemError"));
        m_close = reinterpret_cast<PFN_RuxSystemClose>(Symbol(m_library, "RuxSystemClose"));
        m_readPartition = reinterpret_cast<PFN_RuxBoardReadPartition>(Symbol(m_library, "RuxBoardReadPartition"));
        m_verifyAt = reinterpret_cast<PFN_RuxBoardVerifyPartitionAt>(Symbol(m_library, "RuxBoardVerifyPartitionAt"));
        // The holder and open-error functions are looked up without Symbol, so a library lacking
        // them still loads and they stay null.
        m_holder = reinterpret_cast<PFN_RuxSystemCarrierHolder>(
            rux::GetLibrarySymbol(m_library, "RuxSystemCarrierHolder"));
        m_openError = reinterpret_cast<PFN_RuxSystemOpenError>(rux::GetLibrarySymbol(m_library, "RuxSystemOpenError"));
        m_system = open();
        // On failure the library's error record gives the reason when there is one, and close is
        // called with null before throwing.
        if (!m_system) {
            const RuxBoardExc* e = error();
            std::string why = e ? rux::FixedText(e->szMessage, sizeof e->szMessage) : "unknown reason";
            m_close(nullptr);
            throw std::runtime_error("no carriers can be reached: " + why);
        }
    } catch (...) {
        rux::FreeLibraryHandle(m_library);
        throw;
    }
}

// The system is closed before the library is freed, since the close function lives in that
// library.
CarrierSession::~CarrierSession() {
    m_close(m_system);
    rux::FreeLibraryHandle(m_library);
}

std::vector<SystemBoardRecord> CarrierSession::Carriers() {
    // A negative board count gives no carriers.
    std::vector<SystemBoardRecord> records(static_cast<size_t>(std::max(0, m_system->GetBoardCount())));
    if (!records.empty()) m_system->GetBoards(records.data(), static_cast<unsigned>(records.size()));
    return records;
}

IFRuxBoard& CarrierSession::Board(int index) {
    const int count = m_system->GetBoardCount();
    if (index < 0 || index >= count) {
        throw std::runtime_error("no carrier " + std::to_string(index) + " (" + std::to_string(count) +
                                 " found; see 'ruxflash carrier list')");
    }
    // When opening fails, the message names the carrier's holder if the library reports one
    // (return value 1), else the library's open-error text, else just that it cannot be opened.
    IFRuxBoard* board = m_system->OpenBoard(index);
    if (!board) {
        char holder[128] = {};
        if (m_holder && m_holder(m_system, index, holder, sizeof holder) == 1)
            throw std::runtime_error("carrier " + std::to_string(index) + " is in use by " + holder);
        char why[1024] = {};
        if (m_openError && m_openError(m_system, index, why, sizeof why) == 1)
            throw std::runtime_error("carrier " + std::to_string(index) + " cannot be opened: " + why);
        throw std::runtime_error("carrier " + std::to_string(index) + " cannot be opened");
    }
    return *board;
}

int CarrierSession::VerifyPartition(IFRuxBoard& board, int partition, const std::string& file,
                                    unsigned* firstDifference) {
    return m_verifyAt(&board, partition, file.c_str(), firstDifference);
}

std::vector<unsigned char> CarrierSession::ReadPartition(IFRuxBoard& board, int partition, unsigned* address) {
    unsigned count = 0;
    // Two calls: the first, with no buffer, only learns the byte count. The second fills a buffer
    // of that size and must return 0.
    int result = m_readPartition(&board, partition, nullptr, 0, address, &count);
    if (result < 0) throw std::runtime_error("reading partition back: " + ResultText(board, result));
    std::vector<unsigned char> data(count);
    result = m_readPartition(&board, partition, data.data(), count, address, &count);
    if (result != 0) throw std::runtime_error("reading partition back: " + ResultText(board, result));
    return data;
}

std::string ResultText(IFRuxBoard& board, int result) {
    std::string text = board.GetErrorText(result);
    // The board manager describes an exception over several lines (message, unit,
    // line, code): a command line says its message alone.
    static const std::string kMessage = "\tMessage: ";
    // Only text starting with that exact phrase is cut, to the part after "\tMessage: " up to the
    // next newline or the end. Any other text is kept whole, less its trailing newlines.
    if (text.rfind("An exception has occured:", 0) == 0) {
        const size_t at = text.find(kMessage);
        if (at != std::string::npos) {
            const size_t from = at + kMessage.size();
            text = text.substr(from, text.find('\n', from) - from);
        }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace ruxflash
