/*
 * Paints each picture the utility shows with QPainter at run time: the tree-state images, the
 * program icon, the splash picture, two small icons and the busy animation frames. Most of them
 * start from a transparent pixmap and share DrawChip, which draws a pinned package at any size, so
 * the same shape scales from a 15-pixel tree image up to the splash board.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace flashutil {

namespace {

QPixmap Blank(int w, int h) {
    QPixmap p(w, h);
    // Unpainted pixels stay see-through; a bare QPixmap starts with undefined contents.
    p.fill(Qt::transparent);
    return p;
}

// A square package with pins on all four sides.
void DrawChip(QPainter& g, QRectF r, QColor body) {
    qreal pin = r.width() / 8.0;
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(170, 170, 175));
    // Three pins per side, at a quarter, half and three quarters of the side, each drawn as a bar
    // across the whole chip. The body drawn next covers the bar middles and leaves only the pin
    // ends. For a 15-pixel chip a pin is 1.875 wide and the first starts at 2.8125.
    for (int i = 0; i < 3; ++i) {
        qreal off = r.width() * (0.25 + 0.25 * i) - pin / 2;
        g.drawRect(QRectF(r.left() + off, r.top(), pin, r.height()));
        g.drawRect(QRectF(r.left(), r.top() + off, r.width(), pin));
    }
    // The body is inset by 17% on every side, which is how long the visible pin ends are.
    QRectF inner = r.adjusted(r.width() * 0.17, r.height() * 0.17, -r.width() * 0.17, -r.height() * 0.17);
    g.setBrush(body);
    g.setPen(QPen(body.darker(160), qMax<qreal>(1.0, r.width() / 24)));
    g.drawRoundedRect(inner, r.width() / 20, r.width() / 20);
    g.setBrush(body.lighter(150));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QPointF(inner.left() + inner.width() * 0.22, inner.top() + inner.height() * 0.22),
                  inner.width() * 0.08, inner.width() * 0.08);
}

void DrawChevron(QPainter& g, qreal top, QColor c) {
    QPainterPath p;
    // The coordinates fit the 16-pixel tree image: a peak 12 pixels wide and 4 high, with its apex
    // at top.
    p.moveTo(2, top + 4);
    p.lineTo(8, top);
    p.lineTo(14, top + 4);
    g.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    g.drawPath(p);
}

}  // namespace

QPixmap TreeImagePixmap(int index) {
    QPixmap pm = Blank(16, 16);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case kImageReady: {
        QPainterPath p;
        p.moveTo(2.5, 8.5);
        p.lineTo(6.5, 12.5);
        p.lineTo(13.5, 3.5);
        g.setPen(QPen(QColor(20, 150, 40), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.drawPath(p);
        break;
    }
    case kImageModified: {
        // Spanner: a ring with a notch on a handle, drawn diagonally.
        g.translate(8, 8);
        g.rotate(45);
        g.setPen(QPen(QColor(150, 110, 0), 1));
        g.setBrush(QColor(240, 200, 30));
        QPainterPath p;
        p.addRoundedRect(QRectF(-1.8, -1, 3.6, 8.5), 1.5, 1.5);
        p.addEllipse(QPointF(0, -3.5), 4, 4);
        // Winding fill followed by simplified merges handle and ring into one outline, so no pen
        // line crosses the overlap.
        p.setFillRule(Qt::WindingFill);
        g.drawPath(p.simplified());
        g.setBrush(Qt::transparent);
        // Clear mode erases whatever it paints. It cuts the notch, y -8 to -3.5, out of the top of
        // the ring, which reaches up to y -7.5.
        g.setCompositionMode(QPainter::CompositionMode_Clear);
        g.drawRect(QRectF(-1.5, -8, 3, 4.5));
        break;
    }
    case kImageUnreadable:
        g.setPen(QPen(QColor(200, 20, 20), 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        g.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case kImageRoot: DrawChip(g, QRectF(0.5, 0.5, 15, 15), QColor(50, 60, 80)); break;
    case kImageWriting:
        DrawChevron(g, 1.5, QColor(210, 30, 30));
        DrawChevron(g, 6, QColor(230, 190, 0));
        DrawChevron(g, 10.5, QColor(20, 150, 40));
        break;
    default: break;
    }
    return pm;
}

void DrawProgramIcon(QPainter& g, qreal size) {
    DrawChip(g, QRectF(0, 0, size, size), QColor(30, 80, 150));
    // A lightning stroke: the chip being programmed.
    qreal s = size / 32.0;
    QPainterPath bolt;
    bolt.moveTo(17 * s, 8 * s);
    bolt.lineTo(11 * s, 17 * s);
    bolt.lineTo(15.5 * s, 17 * s);
    bolt.lineTo(13.5 * s, 24 * s);
    bolt.lineTo(21 * s, 14 * s);
    bolt.lineTo(16.5 * s, 14 * s);
    bolt.closeSubpath();
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(255, 210, 40));
    g.drawPath(bolt);
}

QPixmap ProgramIconPixmap(int size) {
    QPixmap pm = Blank(size, size);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    DrawProgramIcon(g, size);
    return pm;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int s : {16, 32, 48, 64}) icon.addPixmap(ProgramIconPixmap(s));
    return icon;
}

QPixmap SplashPicture() {
    QPixmap pm(198, 193);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 193);
    sky.setColorAt(0, QColor(20, 40, 90));
    sky.setColorAt(1, QColor(60, 110, 180));
    // The gradient covers the whole pixmap, so no transparent start is needed.
    g.fillRect(pm.rect(), sky);
    // A carrier board holding one module.
    g.setPen(QPen(QColor(10, 60, 20), 2));
    g.setBrush(QColor(30, 120, 50));
    g.drawRoundedRect(QRectF(14, 60, 170, 100), 6, 6);
    g.setPen(QPen(QColor(200, 170, 60), 1.2));
    // Nine pins, 16 pixels apart from x 30 to 158, are drawn along the board's bottom edge between
    // y 150 and 160.
    for (int i = 0; i < 9; ++i) g.drawLine(QPointF(30 + i * 16, 150), QPointF(30 + i * 16, 160));
    DrawChip(g, QRectF(40, 72, 56, 56), QColor(40, 40, 50));
    DrawChip(g, QRectF(112, 84, 40, 40), QColor(90, 40, 40));
    g.setPen(QPen(QColor(220, 200, 80), 1.5));
    // Four traces join the first chip's right edge, x 40 + 56 = 96, to the second chip's left edge
    // at 112, each dropping 4 pixels.
    for (int i = 0; i < 4; ++i) g.drawLine(QPointF(96, 88 + i * 8), QPointF(112, 92 + i * 8));
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(22);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRectF(0, 12, 198, 30), Qt::AlignCenter, QStringLiteral("RUX8002"));
    f.setBold(false);
    f.setPixelSize(12);
    g.setFont(f);
    g.drawText(QRectF(0, 164, 198, 24), Qt::AlignCenter, QStringLiteral("FPGA module flash"));
    return pm;
}

QPixmap FlashUsageIcon(int size) {
    QPixmap pm = Blank(size, size);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    // On a 20-unit grid, the blue fill covers the lower 8 of the 18 outlined units.
    qreal s = size / 20.0;
    g.setPen(QPen(QColor(60, 60, 60), s));
    g.setBrush(QColor(230, 230, 230));
    g.drawRect(QRectF(3 * s, 1 * s, 14 * s, 18 * s));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(40, 110, 200));
    g.drawRect(QRectF(4 * s, 10 * s, 12 * s, 8 * s));
    return pm;
}

QPixmap ModuleInfoIcon(int size) {
    QPixmap pm = Blank(size, size);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(30, 90, 190));
    // The circle is inset by half a pixel so its antialiased edge stays inside the pixmap. The
    // letter is two thirds of size in whole pixels, so 10 for a size of 16.
    g.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(size * 2 / 3);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("i"));
    return pm;
}

std::vector<QPixmap> BusyFrames(QSize size) {
    // Packets travel from the host (left) to the module flash (right).
    std::vector<QPixmap> frames;
    const int w = size.width(), h = size.height();
    for (int f = 0; f <= 10; ++f) {
        QPixmap pm = Blank(w, h);
        QPainter g(&pm);
        g.setRenderHint(QPainter::Antialiasing);
        qreal side = h - 2;
        g.setPen(QPen(QColor(60, 60, 70), 1));
        g.setBrush(QColor(200, 210, 230));
        g.drawRect(QRectF(1, 1, side * 1.2, side));
        DrawChip(g, QRectF(w - side - 1, 1, side, side), QColor(40, 40, 50));
        qreal left = side * 1.2 + 6, right = w - side - 6;
        qreal span = right - left;
        for (int k = 0; k < 3; ++k) {
            // Because f only reaches 10, f/11 leaves frame 10 one step short of frame 0, so the
            // cycle repeats without a doubled frame. The three packets stay a third of the track
            // apart, and fmod wraps each one back to the left.
            qreal t = std::fmod(f / 11.0 + k / 3.0, 1.0);
            // Subtracting the packet width keeps the 6-pixel square inside the track: as t nears
            // 1, its right side reaches right.
            qreal x = left + t * (span - 6);
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(40, 130, 220));
            g.drawRect(QRectF(x, h / 2.0 - 3, 6, 6));
        }
        frames.push_back(pm);
    }
    return frames;
}

}  // namespace flashutil
