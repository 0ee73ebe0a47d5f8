#include "platform/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>

namespace platform {

namespace {

enum class Art {
    Binoculars,
    Notepad,
    Person,
    Key,
    Gears,
    Network,
    LetterH,
    RedCross,
    InfoSheet,
    Warning,
    Play,
    Stop,
    Magnifier,
    Folder,
    GreenCross,
    Question
};

void gear(QPainter& p, QPointF c, double r, const QColor& color) {
    QPainterPath path;
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8;
        const double rr = (i % 2 == 0) ? r : r * 0.72;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    p.setBrush(color);
    p.setPen(QPen(color.darker(150), 0.5));
    p.drawPath(path);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r * 0.3, r * 0.3);
}

void person(QPainter& p, QRectF box, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double w = box.width();
    p.drawEllipse(QPointF(box.center().x(), box.top() + w * 0.3), w * 0.2, w * 0.2);
    p.drawRoundedRect(QRectF(box.left() + w * 0.2, box.top() + w * 0.55, w * 0.6, w * 0.42),
                      w * 0.15, w * 0.15);
}

void paint(QPainter& p, Art art, double s) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, s, s);
    const double u = s / 16.0;
    switch (art) {
        case Art::Binoculars:
            p.setPen(QPen(Qt::black, u));
            p.setBrush(QColor(60, 60, 70));
            p.drawEllipse(QPointF(4.5 * u, 10 * u), 3.5 * u, 3.5 * u);
            p.drawEllipse(QPointF(11.5 * u, 10 * u), 3.5 * u, 3.5 * u);
            p.drawRect(QRectF(6 * u, 3 * u, 4 * u, 5 * u));
            p.setBrush(QColor(120, 180, 240));
            p.drawEllipse(QPointF(4.5 * u, 10 * u), 2 * u, 2 * u);
            p.drawEllipse(QPointF(11.5 * u, 10 * u), 2 * u, 2 * u);
            break;
        case Art::Notepad:
            p.setPen(QPen(QColor(90, 90, 90), u * 0.8));
            p.setBrush(QColor(255, 250, 210));
            p.drawRect(QRectF(2 * u, 1 * u, 10 * u, 14 * u));
            for (int i = 0; i < 4; ++i)
                p.drawLine(QPointF(4 * u, (4 + 2.5 * i) * u), QPointF(10 * u, (4 + 2.5 * i) * u));
            gear(p, QPointF(12 * u, 12 * u), 3.8 * u, QColor(110, 110, 130));
            break;
        case Art::Person:
            person(p, box, QColor(40, 110, 200));
            break;
        case Art::Key:
            p.setPen(QPen(QColor(180, 140, 20), 2 * u, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(5 * u, 5 * u), 3 * u, 3 * u);
            p.drawLine(QPointF(7 * u, 7 * u), QPointF(14 * u, 14 * u));
            p.drawLine(QPointF(11 * u, 11 * u), QPointF(13 * u, 9 * u));
            p.drawLine(QPointF(13 * u, 13 * u), QPointF(15 * u, 11 * u));
            break;
        case Art::Gears:
            gear(p, QPointF(6 * u, 6 * u), 5 * u, QColor(120, 120, 140));
            gear(p, QPointF(11.5 * u, 11.5 * u), 4 * u, QColor(90, 140, 200));
            break;
        case Art::Network: {
            p.setPen(QPen(QColor(40, 40, 40), u * 0.8));
            const QPointF at[] = {{8 * u, 3.5 * u}, {3.5 * u, 12 * u}, {12.5 * u, 12 * u}};
            p.drawLine(at[0], at[1]);
            p.drawLine(at[0], at[2]);
            p.drawLine(at[1], at[2]);
            for (QPointF c : at) {
                p.setBrush(QColor(70, 130, 210));
                p.drawRect(QRectF(c.x() - 3 * u, c.y() - 2.5 * u, 6 * u, 4 * u));
                p.setBrush(QColor(150, 150, 150));
                p.drawRect(QRectF(c.x() - 2 * u, c.y() + 1.5 * u, 4 * u, 1.2 * u));
            }
            break;
        }
        case Art::LetterH: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 90, 200));
            p.drawEllipse(box.adjusted(u, u, -u, -u));
            QFont font;
            font.setBold(true);
            font.setPixelSize(static_cast<int>(10 * u));
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("H"));
            break;
        }
        case Art::RedCross:
            p.setPen(QPen(QColor(210, 30, 30), 3 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(3 * u, 3 * u), QPointF(13 * u, 13 * u));
            p.drawLine(QPointF(13 * u, 3 * u), QPointF(3 * u, 13 * u));
            break;
        case Art::InfoSheet:
            p.setPen(QPen(QColor(90, 90, 90), u * 0.8));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(2.5 * u, 1 * u, 11 * u, 14 * u));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 90, 200));
            p.drawEllipse(QPointF(8 * u, 4.5 * u), 1.3 * u, 1.3 * u);
            p.drawRect(QRectF(7 * u, 7 * u, 2 * u, 6 * u));
            break;
        case Art::Warning: {
            QPolygonF tri{{8 * u, 1 * u}, {15 * u, 14.5 * u}, {1 * u, 14.5 * u}};
            p.setPen(QPen(QColor(120, 90, 0), u * 0.8));
            p.setBrush(QColor(250, 200, 30));
            p.drawPolygon(tri);
            p.setPen(QPen(Qt::black, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8 * u, 5.5 * u), QPointF(8 * u, 10 * u));
            p.drawPoint(QPointF(8 * u, 12.5 * u));
            break;
        }
        case Art::Play: {
            QPolygonF tri{{3 * u, 1.5 * u}, {14 * u, 8 * u}, {3 * u, 14.5 * u}};
            p.setPen(QPen(QColor(0, 110, 0), u * 0.8));
            p.setBrush(QColor(40, 180, 40));
            p.drawPolygon(tri);
            break;
        }
        case Art::Stop: {
            QPolygonF oct;
            for (int i = 0; i < 8; ++i) {
                const double a = M_PI / 8 + i * M_PI / 4;
                oct << QPointF(8 * u + 7 * u * std::cos(a), 8 * u + 7 * u * std::sin(a));
            }
            p.setPen(QPen(Qt::white, u * 0.8));
            p.setBrush(QColor(210, 30, 30));
            p.drawPolygon(oct);
            p.setBrush(Qt::white);
            p.setPen(Qt::NoPen);
            p.drawRect(QRectF(4 * u, 7 * u, 8 * u, 2 * u));
            break;
        }
        case Art::Magnifier:
            p.setPen(QPen(QColor(90, 90, 90), u * 0.8));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5 * u, 1 * u, 9 * u, 12 * u));
            p.setPen(QPen(QColor(60, 60, 60), 1.5 * u));
            p.setBrush(QColor(180, 220, 250, 200));
            p.drawEllipse(QPointF(9 * u, 9 * u), 3.5 * u, 3.5 * u);
            p.setPen(QPen(QColor(60, 60, 60), 2.2 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(11.5 * u, 11.5 * u), QPointF(15 * u, 15 * u));
            break;
        case Art::Folder:
            p.setPen(QPen(QColor(150, 110, 10), u * 0.8));
            p.setBrush(QColor(240, 200, 80));
            p.drawRect(QRectF(1 * u, 4 * u, 14 * u, 10 * u));
            p.drawRect(QRectF(1 * u, 2.5 * u, 5 * u, 1.5 * u));
            gear(p, QPointF(8 * u, 9 * u), 3.5 * u, QColor(110, 110, 130));
            break;
        case Art::GreenCross:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 160, 60));
            p.drawEllipse(box.adjusted(u, u, -u, -u));
            p.setPen(QPen(Qt::white, 2 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5 * u, 5 * u), QPointF(11 * u, 11 * u));
            p.drawLine(QPointF(11 * u, 5 * u), QPointF(5 * u, 11 * u));
            break;
        case Art::Question: {
            QFont font;
            font.setBold(true);
            font.setPixelSize(static_cast<int>(15 * u));
            p.setFont(font);
            p.setPen(QColor(30, 90, 200));
            p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
    }
}

QIcon iconOf(Art art) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, art, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon treeImage(int index) {
    static const Art arts[] = {Art::Binoculars, Art::Notepad, Art::Person,  Art::Key,
                               Art::Gears,      Art::Network, Art::LetterH, Art::RedCross,
                               Art::InfoSheet,  Art::Warning, Art::Play,    Art::Stop,
                               Art::Magnifier};
    if (index < 1 || index > 13) return {};
    return iconOf(arts[index - 1]);
}

QIcon toolbarImage(int index) {
    static const Art arts[] = {Art::Play,   Art::Stop,       Art::Person,
                               Art::Folder, Art::GreenCross, Art::Question};
    if (index < 1 || index > 6) return {};
    return iconOf(arts[index - 1]);
}

QIcon applicationIcon() { return iconOf(Art::Network); }

namespace {
void drawLight(QPainter& p, const QRectF& box, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shine(box.center() - QPointF(box.width() / 5, box.height() / 5),
                          box.width() * 0.7);
    shine.setColorAt(0, colour.lighter(160));
    shine.setColorAt(1, colour);
    p.setBrush(shine);
    p.setPen(QPen(colour.darker(170), std::max(1.0, box.width() / 12)));
    const double inset = std::max(0.5, box.width() / 24);
    p.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
}
}  // namespace

QPixmap stateLight(const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawLight(p, QRectF(0, 0, size, size), colour);
    return pixmap;
}

QIcon applicationIcon(const QColor& stateColour) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, Art::Network, size);
        const double light = size * 0.55;
        drawLight(painter, QRectF(size - light, size - light, light, light), stateColour);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap buttonPicture(ButtonPicture kind, const QString& label) {
    QPixmap pixmap(85, 25);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == ButtonPicture::Ok) {
        p.setPen(QPen(QColor(30, 160, 40), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{{10, 13}, {15, 19}, {25, 6}});
    } else {
        p.setPen(QPen(QColor(210, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 6), QPointF(23, 19));
        p.drawLine(QPointF(23, 6), QPointF(11, 19));
    }
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(32, 0, 53, 25), Qt::AlignVCenter | Qt::AlignLeft, label);
    return pixmap;
}

QPixmap bannerPicture(const QString& product, QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(16, 64, 150));
    band.setColorAt(1, QColor(70, 150, 230));
    p.fillRect(pixmap.rect(), band);
    const int icon = size.height() - 16;
    p.translate(10, 8);
    paint(p, Art::Network, icon);
    p.resetTransform();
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
