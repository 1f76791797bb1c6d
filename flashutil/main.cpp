// RuxFlashUtil: finds the FPGA modules on the carriers, shows and edits the
// contents of their flash, and writes them.
#include <QApplication>

#include "Boxes.h"
#include "Presentation.h"
#include "RuxExc.h"
#include "RuxFlashUtilDlg.h"

class CRuxFlashUtilApp : public QApplication {
public:
    CRuxFlashUtilApp(int& argc, char** argv) : QApplication(argc, argv) {
        setApplicationName(QStringLiteral("RuxFlashUtil"));
        setOrganizationName(QStringLiteral("Korvella"));
    }

    // Runs the main window modally; the program ends when it closes.
    int Run() {
        try {
            CRuxFlashUtilDlg dlg;
            if (!dlg.Initialise()) return 1;
            dlg.exec();
        } catch (const RUXExc& e) {
            // Without the module description library the program cannot run.
            std::string text = flashutil::Format("RuxFlashUtil cannot start.\n\n%s", e.szMessage);
            flashutil::ShowBox(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
            return 1;
        }
        flashutil::RemoveMessageHandler();
        return 0;
    }
};

int main(int argc, char** argv) {
    CRuxFlashUtilApp app(argc, argv);
    return app.Run();
}
