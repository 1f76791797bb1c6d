// RuxFlashUtil: finds the FPGA modules on the carriers, shows and edits the
// contents of their flash, and writes them.
#include <QApplication>

#include "Boxes.h"
#include "Presentation.h"
#include "RuxExc.h"
#include "RuxFlashUtilDlg.h"
#include "StartOptions.h"
#include "UtilSettings.h"
#include "WindowPicture.h"

class CRuxFlashUtilApp : public QApplication {
public:
    CRuxFlashUtilApp(int& argc, char** argv) : QApplication(argc, argv) {
        setApplicationName(QStringLiteral("RuxFlashUtil"));
        setOrganizationName(QStringLiteral("Korvella"));
        // Ties the window to the installed desktop entry and its icon.
        setDesktopFileName(QStringLiteral("korvella-ruxflashutil"));
    }

    // Runs the main window modally; the program ends when it closes.
    int Run(const flashutil::StartOptions& options) {
        // Nobody may be at a display that only gets its picture taken.
        if (!options.screenshot.empty()) flashutil::SetBoxInterceptor(&flashutil::AnswerUnattended);
        flashutil::SeedInstalledDefaults();
        bool pictureFailed = false;
        try {
            CRuxFlashUtilDlg dlg;
            CWindowPicture* picture = nullptr;
            if (!options.screenshot.empty())
                picture = new CWindowPicture(dlg, QString::fromLocal8Bit(options.screenshot.c_str()), options.quit);
            if (!dlg.Initialise()) return 1;
            dlg.exec();
            pictureFailed = picture && !picture->WrittenOk();
        } catch (const RUXExc& e) {
            // Without the module description library the program cannot run.
            std::string text = flashutil::Format("RuxFlashUtil cannot start.\n\n%s", e.szMessage);
            flashutil::ShowBox(text, "Error", rux::MB_OK | rux::MB_ICONERROR);
            return 1;
        }
        flashutil::RemoveMessageHandler();
        return pictureFailed ? 1 : 0;
    }
};

int main(int argc, char** argv) {
    if (int status = flashutil::AnswerBeforeDisplay(argc, argv); status >= 0) return status;
    CRuxFlashUtilApp app(argc, argv);
    // The toolkit has taken its own options (-platform ...) out of argv by now.
    const flashutil::StartOptions options = flashutil::ParseStartOptions({argv + 1, argv + argc});
    if (int status = flashutil::AnswerWithoutWindow(options); status >= 0) return status;
    return app.Run(options);
}
