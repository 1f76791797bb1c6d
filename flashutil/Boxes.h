// Message boxes owned by the main window, asked for from any thread. A box asked
// for by a manager thread is shown on the user-interface thread while the asking
// thread waits for the answer, as the manager expects of its questions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "MessageService.h"

class QMessageBox;
class QWidget;

namespace flashutil {

struct BoxRequest {
    std::string text;
    std::string caption;
    unsigned style = rux::MB_OK;
};

// Owner of every box (the main window); null: boxes without owner.
void SetBoxOwner(QWidget* owner);

// When set, called instead of showing a box (unattended runs and tests); its
// result is the answer.
using BoxInterceptor = std::function<int(const BoxRequest&)>;
void SetBoxInterceptor(BoxInterceptor interceptor);

// While the program closes, the user-interface thread waits for the manager's
// threads; a box they ask for then gets the cautious answer at once instead of
// waiting for a thread that cannot show it.
void SetBoxesClosing(bool closing);
bool BoxesClosing();

// The answer given without a person: No, Cancel or OK.
int CautiousAnswer(unsigned style);

// The box as it is shown, not yet shown.
std::unique_ptr<QMessageBox> MakeMessageBox(const BoxRequest& request, QWidget* owner);

int ShowBox(const std::string& text, const std::string& caption, unsigned style);

// Runs fn on the user-interface thread and waits for it; false when the program
// started closing before fn could run (fn then never runs).
bool RunOnUiThread(const std::function<void()>& fn);

// Routes the libraries' message service to real boxes owned by the main window.
void InstallMessageHandler();
void RemoveMessageHandler();

}  // namespace flashutil
