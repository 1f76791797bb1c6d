// A picture of the main window, written once the module tree is filled: for a
// machine whose display nobody sees, and for documentation.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "Boxes.h"

class CRuxFlashUtilDlg;

namespace flashutil {
// A box nobody is there to see: its text goes to standard error, and it takes
// the cautious answer (No, Cancel, OK).
int AnswerUnattended(const BoxRequest& request);
}  // namespace flashutil

class CWindowPicture : public QObject {
    Q_OBJECT
public:
    // Until the picture is written, boxes are answered unattended: nobody may be
    // there to answer them. With quitAfter the window closes once it is written.
    CWindowPicture(CRuxFlashUtilDlg& window, QString file, bool quitAfter, int deadlineMs = 60000);
    ~CWindowPicture() override;

    // Every module found has been read and analysed (or failed to be).
    static bool TreeFilled(const CRuxFlashUtilDlg& window);

    bool Written() const { return m_written; }
    bool WrittenOk() const { return m_ok; }

signals:
    void pictureWritten(const QString& file, bool ok);

private:
    void Poll();
    void Write(bool filled);

    CRuxFlashUtilDlg& m_window;
    QString m_file;
    bool m_quitAfter;
    int m_deadlineMs;
    bool m_written = false;
    bool m_ok = false;
    int m_settled = 0;
    QTimer m_poll;
    QElapsedTimer m_clock;
};
