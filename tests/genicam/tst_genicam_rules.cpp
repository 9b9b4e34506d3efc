// The GenICam camera library's pure rules, without a camera: ranges, the choice of pixel
// format, the SDK's frame length, listed ids, the interface list and the conversion of
// frames.

// Before any Qt header: GLib names a struct member "signals", which Qt defines as a macro.
#include <arv.h>

#include "config.h"
#include "convert.h"
#include "mapping.h"
#include "registry.h"
#include "tarnix.h"

#include <QtTest>

#include <vector>

using namespace tarnixgenicam;

// Feeds literal inputs to the library's range, link share, format, length, id, interface list and
// frame conversion functions and compares the results with values worked out by hand. Qt Test
// calls a slot ending in _data first and then runs the slot it is named after once per row, so the
// column names and types must match the QFETCH lines. The tests share no members and can run in
// any order. Where a call can refuse its input, the output is filled with a marker beforehand, so
// a result can be told from a buffer left alone.
class TestGenicamRules : public QObject
{
    Q_OBJECT

private slots:
    // A step of 0 marks a continuous range, where a value inside it is kept as given. In rows that
    // are refused the last column is only a filler and is not compared.
    void clampToRange_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("written");
        QTest::newRow("inside") << 5.0 << 0.0 << 10.0 << 1.0 << true << 5.0;
        QTest::newRow("above: the viewer's gain 20 on 0..10")
            << 20.0 << 0.0 << 10.0 << 1.0 << true << 10.0;
        QTest::newRow("below") << -3.0 << 0.0 << 10.0 << 1.0 << true << 0.0;
        QTest::newRow("nearest step") << 4.6 << 0.0 << 10.0 << 1.0 << true << 5.0;
        // Steps count from min, not from 0: (13 - 2) / 4 = 2.75 rounds to 3, and 2 + 3 * 4 = 14.
        QTest::newRow("steps from min") << 13.0 << 2.0 << 20.0 << 4.0 << true << 14.0;
        // The value equals max but lies on no step: (20 - 2) / 4 = 4.5. The result must be a step
        // that does not pass max, so 2 + 4 * 4 = 18; rounding up would give 22.
        QTest::newRow("last step under max") << 20.0 << 2.0 << 20.0 << 4.0 << true << 18.0;
        QTest::newRow("float keeps its value") << 20000.5 << 10.0 << 1e7 << 0.0 << true << 20000.5;
        QTest::newRow("float above") << 3.6e9 << 10.0 << 1e7 << 0.0 << true << 1e7;
        QTest::newRow("infinity refused") << qInf() << 10.0 << 1e7 << 0.0 << false << 0.0;
        QTest::newRow("-infinity refused") << -qInf() << 10.0 << 1e7 << 0.0 << false << 0.0;
        QTest::newRow("NaN refused") << qQNaN() << 0.0 << 10.0 << 1.0 << false << 0.0;
        // With min above max no value can fit, so the call refuses even a finite value.
        QTest::newRow("empty range refused") << 1.0 << 5.0 << 4.0 << 1.0 << false << 0.0;
    }

    void clampToRange()
    {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        QFETCH(bool, accepted);
        QFETCH(double, written);
        double out = -999;
        // The namespace is spelled out because inside this class the plain name finds the test
        // slot itself, which takes no arguments.
        QCOMPARE(tarnixgenicam::clampToRange(value, min, max, step, out), accepted);
        if (accepted)
            QCOMPARE(out, written);
    }

    // Traffic 0..100 on the simulated camera's scale: the share of the link kept, and the
    // GigE Vision packet delay that leaves it (a gigabit link; a packet of 1462 bytes is
    // 1500 on the wire, 12 us; ticks of 1 ns and of 8 ns).
    void traffic_data()
    {
        QTest::addColumn<double>("traffic");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("packetBytes");
        QTest::addColumn<double>("tickHz");
        QTest::addColumn<double>("delayTicks");
        QTest::newRow("0: the whole link, no delay") << 0.0 << 1.0 << 1462.0 << 1e9 << 0.0;
        // The share falls by 1/200 per unit of traffic: 1 - 50 / 200 = 0.75. The delay is the
        // packet's wire time times (1 / share - 1): 12 us * 1/3 = 4 us, or 4000 ticks of 1 ns.
        QTest::newRow("50, the viewer's start: three quarters")
            << 50.0 << 0.75 << 1462.0 << 1e9 << 4000.0;
        QTest::newRow("100: half, a packet's time between packets")
            << 100.0 << 0.5 << 1462.0 << 1e9 << 12000.0;
        // The same 12 us gap as in the row above, counted in 8 ns ticks: 12000 / 8 = 1500.
        QTest::newRow("100 in 125 MHz ticks") << 100.0 << 0.5 << 1462.0 << 125e6 << 1500.0;
        // The wire adds 38 bytes whatever the packet size: 8962 + 38 = 9000 bytes take 72 us at
        // 125e6 bytes per second.
        QTest::newRow("100, jumbo packets") << 100.0 << 0.5 << 8962.0 << 1e9 << 72000.0;
    }

    void traffic()
    {
        QFETCH(double, traffic);
        QFETCH(double, share);
        QFETCH(double, packetBytes);
        QFETCH(double, tickHz);
        QFETCH(double, delayTicks);
        QCOMPARE(trafficLinkShare(traffic), share);
        // The share comes from the row, not from trafficLinkShare, so an error in one function
        // does not hide in the other. 125e6 is a gigabit link in bytes per second.
        const double ticks = packetDelayTicks(share, packetBytes, 125e6, tickHz);
        // The tolerance is relative, with a floor of 1e-6 ticks: in the row that expects 0 a
        // purely relative one would be 0, and the strict comparison would fail even on an exact
        // result.
        QVERIFY2(qAbs(ticks - delayTicks) < 1e-6 * qMax(1.0, delayTicks),
                 qPrintable(QString::number(ticks, 'g', 12)));
    }

    void choosePixelFormat_data()
    {
        QTest::addColumn<QString>("formats");
        // The column is unsigned, so the rows write 16u and 8u: Qt Test checks the type of each
        // value streamed into a row.
        QTest::addColumn<uint>("bits");
        QTest::addColumn<bool>("debayer");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("chosen");
        const QString fakes = "BayerBG8,BayerGB8,BayerGR8,BayerRG8,Mono8,RGB8,Mono16";
        // Mono16 is deeper and also listed, but a raw frame of a colour sensor keeps its mosaic.
        // The pattern picks one of the four Bayer formats.
        QTest::newRow("fake raw16: 8-bit mosaic") << fakes << 16u << false << "BG"
                                                  << "BayerBG8";
        QTest::newRow("fake raw8 keeps the mosaic") << fakes << 8u << false << "RG"
                                                    << "BayerRG8";
        QTest::newRow("fake rgb24") << fakes << 8u << true << "BG"
                                    << "RGB8";
        // No 16-bit colour format is offered, so RGB8 is taken and the conversion widens it.
        QTest::newRow("fake rgb48 from RGB8") << fakes << 16u << true << "BG"
                                              << "RGB8";
        // BGR8 wins although it is listed second: it already has the frame's byte order, while
        // RGB8 needs its channels swapped.
        QTest::newRow("BGR8 preferred") << "RGB8,BGR8" << 8u << true << ""
                                        << "BGR8";
        QTest::newRow("16-bit mosaic") << "BayerRG8,BayerRG12,BayerRG16" << 16u << false << "RG"
                                       << "BayerRG16";
        QTest::newRow("12 over 8 for 16") << "BayerGR8,BayerGR12" << 16u << false << "GR"
                                          << "BayerGR12";
        QTest::newRow("8 exact") << "BayerGR8,BayerGR12" << 8u << false << "GR"
                                 << "BayerGR8";
        // For 8 bits an exact match comes first, as in the row above; a deeper format is taken
        // when nothing else fits, and is then cut down.
        QTest::newRow("deeper for 8") << "BayerGR12" << 8u << false << "GR"
                                      << "BayerGR12";
        QTest::newRow("colour raw from mono") << "Mono8,RGB8" << 8u << false << ""
                                              << "Mono8";
        // A mosaic or mono format cannot stand in for a debayered frame, so the answer is an empty
        // name.
        QTest::newRow("no rgb: nothing") << "BayerRG8,Mono8" << 8u << true << "RG"
                                         << "";
        QTest::newRow("packed skipped") << "BayerRG12p,BayerRG8" << 16u << false << "RG"
                                        << "BayerRG8";
    }

    void choosePixelFormat()
    {
        QFETCH(QString, formats);
        QFETCH(uint, bits);
        QFETCH(bool, debayer);
        QFETCH(QString, pattern);
        QFETCH(QString, chosen);
        std::vector<std::string> list;
        for (const QString &f : formats.split(','))
            list.push_back(f.toStdString());
        // The colour decision is tested here and passed to the chooser below as a fixed true, so
        // rows added to this table need a list that counts as colour.
        QVERIFY(isColourSensor(list));
        QCOMPARE(QString::fromStdString(tarnixgenicam::choosePixelFormat(list, bits, debayer, true,
                                                                         pattern.toStdString())),
                 chosen);
    }

    void chooseMonoFormat_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("16") << "Mono8,Mono16" << 16u << "Mono16";
        QTest::newRow("8") << "Mono8,Mono16" << 8u << "Mono8";
        QTest::newRow("12 for 16") << "Mono8,Mono12" << 16u << "Mono12";
        QTest::newRow("8 in a container") << "Mono8" << 16u << "Mono8";
        QTest::newRow("10 for 8") << "Mono10" << 8u << "Mono10";
        // Both spellings of a packed format, the "p" ending and "Packed", are passed over, which
        // leaves an empty name.
        QTest::newRow("packed only: nothing") << "Mono12p,Mono10Packed" << 8u << "";
    }

    void chooseMonoFormat()
    {
        QFETCH(QString, formats);
        QFETCH(uint, bits);
        QFETCH(QString, chosen);
        std::vector<std::string> list;
        for (const QString &f : formats.split(','))
            list.push_back(f.toStdString());
        QVERIFY(!isColourSensor(list));
        // Debayering asks nothing of a mono sensor.
        for (bool debayer : {false, true})
            QCOMPARE(QString::fromStdString(
                         tarnixgenicam::choosePixelFormat(list, bits, debayer, false, "")),
                     chosen);
    }

    // The length takes no bit depth and allows two bytes per channel, so one buffer holds 8-bit
    // and 16-bit frames alike. With the flag set there are three channels, 6 bytes per pixel:
    // 25165824 bytes for 2048 x 2048, against 8388608 without it.
    void memLengthRule()
    {
        QCOMPARE(tarnixgenicam::memLength(2048, 2048, true), 2048u * 2048 * 6);
        QCOMPARE(tarnixgenicam::memLength(2048, 2048, false), 2048u * 2048 * 2);
        QCOMPARE(tarnixgenicam::memLength(65536, 65536, false), 0u); // over 32 bits
    }

    // An id that fits is listed unchanged. A long one must stay below TARNIX_TEXT_LENGTH, which
    // leaves room for the terminating zero, and the number passed with it must keep two otherwise
    // equal ids apart.
    void listedIds()
    {
        QCOMPARE(listedId("Fake_1", 0), std::string("Fake_1"));
        const std::string longId(60, 'x');
        const std::string listed = listedId(longId, 3);
        QVERIFY(listed.size() < TARNIX_TEXT_LENGTH);
        QVERIFY(listed != listedId(longId, 4));
    }

    void interfaceList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("one") << "Fake" << true << "Fake";
        QTest::newRow("two") << "GigEVision,USB3Vision" << true << "GigEVision|USB3Vision";
        QTest::newRow("empty") << "" << false << "";
        // An empty part refuses the whole list; the valid name before the comma is not kept.
        QTest::newRow("trailing comma") << "Fake," << false << "";
    }

    void interfaceList()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, parsed);
        // The marker shows both outcomes: a refused text must leave the list as it was, and an
        // accepted one must replace its contents rather than add to them.
        std::vector<std::string> list = {"unchanged"};
        QCOMPARE(parseInterfaces(text.toStdString(), list), ok);
        QStringList got;
        for (const std::string &s : list)
            got << QString::fromStdString(s);
        QCOMPARE(got.join('|'), ok ? parsed : QString("unchanged"));
    }

    void convert_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QByteArray>("expected");
        // Takes ints because values such as 0xff do not fit a signed char inside braces; the cast
        // in the loop narrows them explicitly.
        const auto b = [](std::initializer_list<int> bytes) {
            QByteArray a;
            for (int v : bytes)
                a.append(char(v));
            return a;
        };
        // Samples are little-endian, so 0x12 becomes 0x1200 and is stored as 0, 0x12.
        QTest::newRow("Mono8 to 16: high byte")
            << "Mono8" << b({0x12, 0xff}) << 16u << b({0, 0x12, 0, 0xff});
        QTest::newRow("Mono8 to 8") << "Mono8" << b({0x12, 0xff}) << 8u << b({0x12, 0xff});
        QTest::newRow("Mono16 passes")
            << "Mono16" << b({0x34, 0x12, 0xcd, 0xab}) << 16u << b({0x34, 0x12, 0xcd, 0xab});
        QTest::newRow("Mono16 to 8: high byte")
            << "Mono16" << b({0x34, 0x12, 0xcd, 0xab}) << 8u << b({0x12, 0xab});
        // The 12 bits sit at the low end of the source word and move up by four: 0x0f21 becomes
        // 0xf210, stored as 0x10, 0xf2.
        QTest::newRow("Mono12 left-aligned")
            << "Mono12" << b({0x21, 0x0f, 0xff, 0x0f}) << 16u << b({0x10, 0xf2, 0xf0, 0xff});
        // The top 8 of the 12 bits are kept: 0x0f21 >> 4 = 0xf2 and 0x0800 >> 4 = 0x80.
        QTest::newRow("Mono12 to 8")
            << "Mono12" << b({0x21, 0x0f, 0x00, 0x08}) << 8u << b({0xf2, 0x80});
        QTest::newRow("RGB8 to BGR")
            << "RGB8" << b({1, 2, 3, 4, 5, 6}) << 8u << b({3, 2, 1, 6, 5, 4});
        // Channels are swapped within each pixel and then widened: 1, 2, 3 becomes 3, 2, 1, each
        // value behind a zero low byte.
        QTest::newRow("RGB8 to BGR 16")
            << "RGB8" << b({1, 2, 3, 4, 5, 6}) << 16u << b({0, 3, 0, 2, 0, 1, 0, 6, 0, 5, 0, 4});
        QTest::newRow("BGR8 as is")
            << "BGR8" << b({1, 2, 3, 4, 5, 6}) << 8u << b({1, 2, 3, 4, 5, 6});
        QTest::newRow("Bayer8 to RAW8") << "BayerRG8" << b({9, 8}) << 8u << b({9, 8});
        QTest::newRow("Bayer8 to RAW16") << "BayerGB8" << b({9, 8}) << 16u << b({0, 9, 0, 8});
        QTest::newRow("Bayer16 passes") << "BayerRG16" << b({1, 2, 3, 4}) << 16u << b({1, 2, 3, 4});
    }

    // Two pixels in a row.
    void convert()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, source);
        QFETCH(uint, bits);
        QFETCH(QByteArray, expected);
        SourceLayout layout;
        QVERIFY(sourceLayout(format.toStdString(), layout));
        // Larger than the longest expected frame, 12 bytes, so there is a filler byte behind the
        // frame to look at.
        QByteArray out(64, char(0x5a));
        const auto *src = reinterpret_cast<const uint8_t *>(source.constData());
        auto *dst = reinterpret_cast<uint8_t *>(out.data());
        QCOMPARE(
            toSdkFrame(src, size_t(source.size()), 2, 1, layout, bits, dst, size_t(out.size())),
            size_t(expected.size()));
        QCOMPARE(out.left(expected.size()), expected);
        QCOMPARE(out.at(expected.size()), char(0x5a)); // nothing past the frame
    }

    void convertRefuses()
    {
        SourceLayout mono16;
        QVERIFY(sourceLayout("Mono16", mono16));
        // Two by two pixels of Mono16 need exactly 8 bytes, so 7 on either side is one too few.
        // Source and destination hold different values, so a copied byte would show.
        std::vector<uint8_t> src(8, 1), dst(8, 0x5a);
        // A source shorter than its geometry, a destination too small, a depth not offered.
        QCOMPARE(toSdkFrame(src.data(), 7, 2, 2, mono16, 16, dst.data(), dst.size()), size_t(0));
        QCOMPARE(toSdkFrame(src.data(), 8, 2, 2, mono16, 16, dst.data(), 7), size_t(0));
        QCOMPARE(toSdkFrame(src.data(), 8, 2, 2, mono16, 12, dst.data(), dst.size()), size_t(0));
        // Checked after all three refusals: each must return 0 before it writes anything, not
        // after part of a frame.
        QCOMPARE(dst, std::vector<uint8_t>(8, 0x5a));
        SourceLayout none;
        QVERIFY(!sourceLayout("Mono12p", none));
        QVERIFY(!sourceLayout("YUV422_8", none));
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestGenicamRules)
#include "tst_genicam_rules.moc"
