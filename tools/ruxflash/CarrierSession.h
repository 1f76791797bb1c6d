// The carriers of this machine as the board manager library sees them: the
// library loaded by name, its system opened for the length of one command.
#pragma once

#include <string>
#include <vector>

#include "IFRuxSystem.h"

namespace ruxflash {

class CarrierSession {
public:
    // Throws std::runtime_error with the library's reason when it cannot be used.
    CarrierSession();
    ~CarrierSession();
    CarrierSession(const CarrierSession&) = delete;
    CarrierSession& operator=(const CarrierSession&) = delete;

    std::vector<SystemBoardRecord> Carriers();
    // The carrier's board manager; throws when there is no such carrier or it
    // cannot be opened.
    IFRuxBoard& Board(int index);
    // VerifyPartition that also gives the first differing flash address from
    // the same read (RuxBoardVerifyPartitionAt).
    int VerifyPartition(IFRuxBoard& board, int partition, const std::string& file, unsigned* firstDifference);
    // The block's data as the carrier returns it (RuxBoardReadPartition).
    std::vector<unsigned char> ReadPartition(IFRuxBoard& board, int partition, unsigned* address);

private:
    void* m_library = nullptr;
    PFN_RuxSystemClose m_close = nullptr;
    PFN_RuxBoardReadPartition m_readPartition = nullptr;
    PFN_RuxBoardVerifyPartitionAt m_verifyAt = nullptr;
    PFN_RuxSystemCarrierHolder m_holder = nullptr;  // optional: older libraries lack it
    PFN_RuxSystemOpenError m_openError = nullptr;    // optional, as m_holder
    IFRuxSystem* m_system = nullptr;
};

// The board manager's text for a result, without its trailing newline.
std::string ResultText(IFRuxBoard& board, int result);

}  // namespace ruxflash
