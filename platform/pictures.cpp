/*
 * Turns the SVG files compiled into the console's resources into icons and pixmaps, and paints the
 * state light, picture buttons and banner. Every picture path goes through iconPath, which
 * registers the resource file on its first call, so no caller has to do that first. Icons hand the
 * SVG file to Qt's icon engine. The painted pictures draw on a canvas sized for the sharpest
 * screen, or on a plain pixmap for each tray size, and combine SVG drawing with the shaded disc
 * from drawLight.
 */
#include "platform/pictures.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <algorithm>

// The resource file is compiled into a static library: it is registered by
// name before its first use, since nothing else links its object in.
static void registerResources() { Q_INIT_RESOURCE(console); }

namespace platform {

namespace {

// A picture of resources/icons/ by its file name.
QString iconPath(QStringView name) {
    // A function-local static is initialised only once, on the first call, so the resource is
    // registered once however many pictures are asked for.
    static const bool registered = (registerResources(), true);
    (void)registered;
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

// Qt's SVG icon engine draws the file anew for every size and scale.
QIcon svgIcon(QStringView name) { return QIcon(iconPath(name)); }

// A transparent pixmap of `size` device-independent pixels at the scale of
// the sharpest screen.
QPixmap canvas(QSize size) {
    // The ratio is at least 1: without a QGuiApplication it is 1:1. At ratio 2, a 16x16 request
    // becomes 32x32 physical pixels that still lay out as 16x16.
    const qreal scale = std::max<qreal>(1, qGuiApp ? qGuiApp->devicePixelRatio() : 1);
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawSvg(QPainter& p, QStringView name, const QRectF& box) {
    QSvgRenderer renderer(iconPath(name));
    renderer.render(&p, box);
}

void drawLight(QPainter& p, const QRectF& box, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight's centre sits a fifth of the width and height up and left of the middle, with
    // a radius of 0.7 of the width, so the disc looks lit from its upper left.
    QRadialGradient shine(box.center() - QPointF(box.width() / 5, box.height() / 5),
                          box.width() * 0.7);
    shine.setColorAt(0, colour.lighter(160));
    shine.setColorAt(1, colour);
    p.setBrush(shine);
    // Pen and inset scale with the disc but have floors: a 24-pixel light gets a pen 2 wide and an
    // inset of 1; a 6-pixel light gets a pen of 1 and an inset of 0.5.
    p.setPen(QPen(colour.darker(170), std::max(1.0, box.width() / 12)));
    const double inset = std::max(0.5, box.width() / 24);
    p.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
}

}  // namespace

QIcon treeImage(int index) {
    static constexpr QStringView kNames[] = {
        u"binoculars", u"notepad",    u"person",  u"key",  u"gears", u"network",  u"letter-h",
        u"red-cross",  u"info-sheet", u"warning", u"play", u"stop",  u"magnifier"};
    // Indices are 1-based; outside 1..13 an empty QIcon comes back instead of a read past the
    // table.
    if (index < 1 || index > 13) return {};
    return svgIcon(kNames[index - 1]);
}

QIcon toolbarImage(int index) {
    static constexpr QStringView kNames[] = {u"play",   u"stop",        u"person",
                                             u"folder", u"green-cross", u"question"};
    if (index < 1 || index > 6) return {};
    return svgIcon(kNames[index - 1]);
}

QIcon applicationIcon() { return svgIcon(u"network"); }

QPixmap stateLight(const QColor& colour, int size) {
    QPixmap pixmap = canvas(QSize(size, size));
    QPainter p(&pixmap);
    drawLight(p, QRectF(0, 0, size, size), colour);
    return pixmap;
}

QIcon applicationIcon(const QColor& stateColour) {
    QIcon icon;
    // Each size is painted on its own. The light covers 55 percent of the side in the lower right
    // corner: on a 48-pixel icon it is 26.4 pixels wide and starts at 21.6.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawSvg(painter, u"network", QRectF(0, 0, size, size));
        const double light = size * 0.55;
        drawLight(painter, QRectF(size - light, size - light, light, light), stateColour);
        // The painter is ended before addPixmap takes the pixmap, so painting is finished when it
        // is stored.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap buttonPicture(ButtonPicture kind, const QString& label) {
    QPixmap pixmap = canvas(QSize(85, 25));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    drawSvg(p, kind == ButtonPicture::Ok ? u"ok-mark" : u"cancel-mark", QRectF(0, 0, 32, 25));
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(32, 0, 53, 25), Qt::AlignVCenter | Qt::AlignLeft, label);
    return pixmap;
}

QPixmap bannerPicture(const QString& product, QSize size) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(16, 64, 150));
    band.setColorAt(1, QColor(70, 150, 230));
    p.fillRect(QRect(QPoint(0, 0), size), band);
    // The icon is square with 8 pixels above and below it. A 300x64 banner gets a 48-pixel icon at
    // x 10 and text in a box from x 72 that is 222 wide.
    const int icon = size.height() - 16;
    drawSvg(p, u"network", QRectF(10, 8, icon, icon));
    QFont font;
    font.setBold(true);
    font.setPixelSize(size.height() / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(icon + 24, 0, size.width() - icon - 30, size.height()),
               Qt::AlignVCenter | Qt::AlignLeft, product);
    return pixmap;
}

}  // namespace platform
