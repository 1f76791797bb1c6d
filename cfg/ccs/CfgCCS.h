// The Code Composer Studio setup writer: turns the stored board configuration and
// the PCI carriers found by RuxDrv into the setup server's configuration and one
// Wizard file per board, and tells whether the server still matches the store.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CCSWrappers.h"
#include "IFCfg.h"
#include "IFCfgCCS.h"
#include "RuxDrv.h"
#include "RuxDrvLoad.h"

class CCfgCCS : public IFCfgCCS {
public:
    // Binds RuxDrv (raising its binding errors) and opens its carriers.
    CCfgCCS(CfgCCSCallback callback, uint32_t value);
    ~CCfgCCS() override;
    CCfgCCS(const CCfgCCS&) = delete;
    CCfgCCS& operator=(const CCfgCCS&) = delete;

    // The opening sequence; raises RUXExc.
    void Open();

    int InvokeSetup() override;
    void WriteSetup() override;
    bool CheckSetup() override;

private:
    struct BoardRecord {
        std::FILE* wizard = nullptr;
        std::string wizardPath;
        bool opened = false;
        RuxBoardInfo info{};
        std::string chainDriver;
    };

    bool OpenSetup();
    void RequireSetup();
    bool CheckDriverTypes();
    std::string MasterCycle();
    void RegisterDrivers();
    void WriteWizardFiles();
    int AddBoard(const std::string& driverName, const std::string& boardName);
    int AddProcessors(const std::string& setupName, uint32_t board, bool master);
    std::string BoardSetupName(uint32_t board);
    bool IsChainMaster(uint32_t board);
    uint32_t ChainProcCount(uint32_t board);
    bool ChainPosition(uint32_t master, uint32_t k, std::string* name, std::string* type);
    bool FindBoardDriver(CCBoard& board, CCBoardDeviceDriver& driver);
    void ResetStore(uint32_t stored, uint32_t present);
    void CloseWizardFiles();

    uint32_t BoardCount();
    uint32_t ProcCount(uint32_t board);
    // A stored text through a getter with a buffer of `size` bytes; false when it fails.
    bool StoreText(int32_t (IFCfg::*get)(uint32_t, uint32_t, char*, uint32_t*), uint32_t board, uint32_t proc,
                   uint32_t size, std::string* text);
    uint32_t CarrierType(uint32_t board) const;
    int32_t BoardNumber(uint32_t board) const;

    CRuxDrvLoad m_drv;
    bool m_drvOpened = false;
    std::unique_ptr<CCSSetup> m_setup;
    std::vector<BoardRecord> m_boards;
    std::unique_ptr<IFCfg> m_cfg;
    CfgCCSCallback m_callback;
    uint32_t m_value;
};
