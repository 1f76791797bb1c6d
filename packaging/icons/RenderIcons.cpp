// ruxicons FOLDER NAME SIZE...
// Draws the program's icon from its own artwork for the desktop: FOLDER/SIZExSIZE/apps/NAME.png
// for every size, and FOLDER/scalable/apps/NAME.svg. Runs on the offscreen platform.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

#include "Artwork.h"

namespace {

bool WriteScalable(const QString& file, int size) {
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setSize(QSize(size, size));
    svg.setViewBox(QRect(0, 0, size, size));
    svg.setTitle(QStringLiteral("RuxFlashUtil"));
    QPainter painter;
    if (!painter.begin(&svg)) return false;
    painter.setRenderHint(QPainter::Antialiasing);
    flashutil::DrawProgramIcon(painter, size);
    return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: ruxicons FOLDER NAME SIZE...\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !flashutil::ProgramIconPixmap(size).save(dir + "/" + name + ".png", "PNG")) {
            std::fprintf(stderr, "ruxicons: the %s picture cannot be written to %s\n", argv[i], qPrintable(dir));
            return 1;
        }
    }
    const QString scalable = folder + QStringLiteral("/scalable/apps");
    // The drawing is made for a 32-unit square; the viewbox lets it scale from there.
    if (!QDir().mkpath(scalable) || !WriteScalable(scalable + "/" + name + ".svg", 32)) {
        std::fprintf(stderr, "ruxicons: the scalable picture cannot be written to %s\n", qPrintable(scalable));
        return 1;
    }
    return 0;
}
