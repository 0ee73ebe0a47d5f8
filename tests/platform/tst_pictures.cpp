#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include "platform/pictures.h"

namespace {

// The share of a square's pixels that are not transparent.
double coverage(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++covered;
    return double(covered) / (image.width() * image.height());
}

QByteArray where(const char* list, int index) { return list + QByteArray::number(index); }

}  // namespace

class TestPictures final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyImageIsDrawnAtTheSizeAskedFor_data();
    void everyImageIsDrawnAtTheSizeAskedFor();
    void eachSubjectHasOnePictureAndEachPictureOneSubject();
    void drawnPicturesFollowTheScreensScale();
};

void TestPictures::everyImageIsDrawnAtTheSizeAskedFor_data() {
    QTest::addColumn<QIcon>("icon");
    for (int i = 1; i <= 13; ++i)
        QTest::newRow(where("tree ", i).constData()) << platform::treeImage(i);
    for (int i = 1; i <= 6; ++i)
        QTest::newRow(where("toolbar ", i).constData()) << platform::toolbarImage(i);
    QTest::newRow("application") << platform::applicationIcon();
}

// A picture missing from the resource file, or read as a bitmap of one size
// (no SVG icon engine), would be empty or blurred when scaled up.
void TestPictures::everyImageIsDrawnAtTheSizeAskedFor() {
    QFETCH(QIcon, icon);
    for (const qreal scale : {1.0, 2.0, 3.0}) {
        for (const int size : {16, 22, 48}) {
            const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
            QCOMPARE(pixmap.size(), QSize(size, size) * scale);
            const double covered = coverage(pixmap.toImage());
            QVERIFY2(covered > 0.1 && covered < 1.0, qPrintable(QString::number(covered)));
        }
    }
}

void TestPictures::eachSubjectHasOnePictureAndEachPictureOneSubject() {
    auto image = [](const QIcon& icon) { return icon.pixmap(QSize(32, 32), 1.0).toImage(); };
    // The toolbar's play arrow, stop sign and person are the tree's; the
    // application icon is the network of three computers.
    QCOMPARE(image(platform::toolbarImage(1)), image(platform::treeImage(11)));
    QCOMPARE(image(platform::toolbarImage(2)), image(platform::treeImage(12)));
    QCOMPARE(image(platform::toolbarImage(3)), image(platform::treeImage(3)));
    QCOMPARE(image(platform::applicationIcon()), image(platform::treeImage(6)));
    // The sixteen subjects are sixteen different pictures.
    QList<QImage> subjects;
    for (int i = 1; i <= 13; ++i) subjects << image(platform::treeImage(i));
    for (int i = 4; i <= 6; ++i) subjects << image(platform::toolbarImage(i));
    for (qsizetype a = 0; a < subjects.size(); ++a)
        for (qsizetype b = a + 1; b < subjects.size(); ++b)
            QVERIFY2(subjects[a] != subjects[b], qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
    // No picture past either list.
    QVERIFY(platform::treeImage(0).isNull());
    QVERIFY(platform::treeImage(14).isNull());
    QVERIFY(platform::toolbarImage(0).isNull());
    QVERIFY(platform::toolbarImage(7).isNull());
}

// Run at scale 1 and, with QT_SCALE_FACTOR=2, at scale 2: the pictures drawn
// at run time keep their size on screen and have the screen's pixels.
void TestPictures::drawnPicturesFollowTheScreensScale() {
    const qreal scale = qGuiApp->devicePixelRatio();
    const QPixmap button =
        platform::buttonPicture(platform::ButtonPicture::Ok, QStringLiteral("确定"));
    const QPixmap banner = platform::bannerPicture(QStringLiteral("VPN"), QSize(465, 65));
    const QPixmap light = platform::stateLight(Qt::green, 12);
    for (const QPixmap& pixmap : {button, banner, light}) {
        QCOMPARE(pixmap.devicePixelRatio(), scale);
        QCOMPARE(pixmap.size(), (pixmap.deviceIndependentSize() * scale).toSize());
    }
    QCOMPARE(button.deviceIndependentSize(), QSizeF(85, 25));
    QCOMPARE(banner.deviceIndependentSize(), QSizeF(465, 65));
    QCOMPARE(light.deviceIndependentSize(), QSizeF(12, 12));
    // The button's mark is drawn left of its label.
    QVERIFY(coverage(button.toImage().copy(QRect(QPoint(0, 0), QSize(32, 25) * scale))) > 0.05);
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
