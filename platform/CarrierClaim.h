// The claim a program takes on a carrier before it writes to it, so that two
// programs never commit from two different lists to one flash. Each carrier is a
// lock file in the user's claim folder (ClaimFolder.h), locked with flock: the
// system drops the claim when its holder releases it, closes it, or dies. The
// holder writes its program name and process id into the file, so that a
// program refused can say who holds the carrier.
//
// A claim belongs to the handle that took it: a second handle on the same
// carrier is refused, also within one process.
#pragma once

#include <string>

namespace rux {

class CarrierClaim {
public:
    // The identity of a PCI carrier: its type and the number on its switches. On
    // the simulated bench (RUX_BENCH) the bench file is part of it, since each
    // bench stands for a machine of its own.
    static std::string PciIdentity(int type, int boardNumber);

    explicit CarrierClaim(std::string identity);
    ~CarrierClaim();
    CarrierClaim(const CarrierClaim&) = delete;
    CarrierClaim& operator=(const CarrierClaim&) = delete;

    // Takes the claim without waiting: false when another holds it, or when the
    // lock file cannot be made (Error() then says why).
    bool TryTake();
    // As a program that opens a carrier takes it: true when this handle holds
    // it, or when no claim can be made here at all (a carrier is not put out of
    // reach for want of a claim folder); false when another program holds it,
    // with *holder naming that program.
    bool TakeUnlessHeld(std::string* holder);
    void Release();
    bool Held() const { return m_held; }
    const std::string& Identity() const { return m_identity; }
    std::string Error() const { return m_error; }

    // "PROGRAM (pid P)" of the program holding the carrier as it recorded
    // itself; "another program" when it cannot be told.
    std::string Holder() const;

    // The lock file that stands for an identity.
    static std::string FileFor(const std::string& identity);

private:
    std::string m_identity;
    std::string m_error;
    int m_fd = -1;
    bool m_held = false;
};

}  // namespace rux
