// The program's pictures, drawn at start-up so that no artwork file has to ship.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <vector>

namespace flashutil {

// Tree images, in the order of the image list.
enum TreeImage { kImageReady = 0, kImageModified = 1, kImageUnreadable = 2, kImageRoot = 3, kImageWriting = 4 };
QPixmap TreeImagePixmap(int index);  // 16 x 16

QIcon ProgramIcon();
// The program's icon on any painter (a pixmap, the desktop's scalable picture).
void DrawProgramIcon(QPainter& painter, qreal size);
QPixmap ProgramIconPixmap(int size);
QPixmap SplashPicture();  // 198 x 193
QPixmap FlashUsageIcon(int size);
QPixmap ModuleInfoIcon(int size);
// Frames 0..10 of the busy clip, each of the given size.
std::vector<QPixmap> BusyFrames(QSize size);

}  // namespace flashutil
