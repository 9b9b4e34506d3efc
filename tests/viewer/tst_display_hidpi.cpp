// The window on a screen scaled by 2: the label's picture is made at the label's size in
// device pixels and carries that ratio, so one picture pixel is one screen pixel, and its
// pixels are Qt 5's smooth scaling of the frame at that size.
#include "literalpath.h"
#include "referencepictures.h"
#include "support.h"

#include <QLabel>

class TestDisplayHiDpi : public QObject
{
    Q_OBJECT

private slots:
    void devicePixels_data();
    void devicePixels();
};

void TestDisplayHiDpi::devicePixels_data()
{
    QTest::addColumn<uint>("bpp");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");

    // A binned frame, enlarged; a full one, reduced.
    QTest::newRow("16-bit grey 960x540") << 16u << 1u << 960u << 540u;
    QTest::newRow("8-bit colour 960x540") << 8u << 3u << 960u << 540u;
    QTest::newRow("16-bit colour 1920x1080") << 16u << 3u << 1920u << 1080u;
}

void TestDisplayHiDpi::devicePixels()
{
    QFETCH(uint, bpp);
    QFETCH(uint, channels);
    QFETCH(uint, width);
    QFETCH(uint, height);

    support::Window window;
    QLabel *label = support::widget<QLabel>(*window, "label_Image");
    QCOMPARE(label->devicePixelRatioF(), 2.0);
    const QSize device = label->size() * 2;

    const QByteArray ramp = reference::rampFrame(width, height, bpp, channels, 0);
    support::publish(ramp, width, height, bpp, channels);
    QVERIFY(QMetaObject::invokeMethod(&*window, "processImageData"));

    const QPixmap pixmap = support::labelPixmap(*window);
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.size(), device);
    const QImage shown = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage literal
        = literal::scaledFrame(reinterpret_cast<const uint8_t *>(ramp.constData()), width, height,
                               bpp, channels, device.width(), device.height())
              .convertToFormat(QImage::Format_RGB32);
    // Qt 6 scales the binned frame's literal image to other pixels; at 1920 x 1080 it
    // agrees with Qt 5.
    if (width < 1920)
        reference::compare(reference::deviceName("x2", channels, width, height), shown, literal);
    else
        QVERIFY(shown == literal);
}

int main(int argc, char **argv)
{
    // Before the application exists: Qt reads it when the screens are set up.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestDisplayHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_display_hidpi.moc"
