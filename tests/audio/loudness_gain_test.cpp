// The gain that takes a sound to the target loudness: within its limits and never into
// clipping.
#include "audio/loudness_gain.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace lumetta::audio;

// Runs one table of loudness, peak and target figures through the gain rule, then checks the
// conversion from decibels to a sample multiplier on its own. Each row names the gain it expects,
// so the limits, the peak ceiling and the unusable inputs all pass through the same checks. The
// rows share no state and can run in any order.
class LoudnessGainTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gain_data() {
        QTest::addColumn<double>("lufs");
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("gain");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("raised to the target") << -20.0 << -10.0 << -16.0 << 4.0;
        QTest::newRow("lowered to the target") << -8.0 << -2.0 << -16.0 << -8.0;
        QTest::newRow("already there") << -16.0 << -6.0 << -16.0 << 0.0;
        QTest::newRow("raise held at +12") << -40.0 << -30.0 << -16.0 << 12.0;
        QTest::newRow("cut held at -24") << 2.0 << 0.0 << -30.0 << -24.0;
        QTest::newRow("peak reaches the ceiling exactly") << -20.0 << -5.0 << -16.0 << 4.0;
        // The target asks for +14 and the boost limit allows 12, but a peak at -3 has only 2 dB
        // left below the -1 ceiling.
        QTest::newRow("raise lowered by the peak") << -30.0 << -3.0 << -16.0 << 2.0;
        QTest::newRow("held raise lowered by the peak") << -40.0 << -9.0 << -16.0 << 8.0;
        QTest::newRow("quiet with sharp peaks is turned down") << -28.0 << 1.5 << -16.0 << -2.5;
        QTest::newRow("cut goes further for the peak") << -12.0 << 3.0 << -14.0 << -4.0;
        // The ceiling would need -41 dB, yet the cut limit wins and the peak ends at +16, which is
        // why the ceiling check below leaves out peaks of 20 and over.
        QTest::newRow("peak past what 16 bits hold: -24") << -20.0 << 40.0 << -16.0 << -24.0;
        QTest::newRow("silence") << -inf << -inf << -16.0 << 0.0;
        QTest::newRow("loudness not a number") << nan << -3.0 << -16.0 << 0.0;
        QTest::newRow("loudness infinite") << inf << -3.0 << -16.0 << 0.0;
        QTest::newRow("peak not a number") << -20.0 << nan << -16.0 << 0.0;
        QTest::newRow("peak infinite") << -20.0 << inf << -16.0 << 0.0;
        QTest::newRow("target not a number") << -20.0 << -10.0 << nan << 0.0;
    }
    void gain() {
        QFETCH(double, lufs);
        QFETCH(double, peak);
        QFETCH(double, target);
        QFETCH(double, gain);
        const double got = normalisation_gain_db(lufs, peak, target);
        // A NaN result fails here too, since comparing NaN with the tolerance is false.
        QVERIFY2(std::abs(got - gain) < 1e-9, qPrintable(QString::number(got)));
        QVERIFY(got <= MAX_BOOST_DB && got >= -MAX_CUT_DB);
        // Whatever the loudness asks, a finite peak never ends above the ceiling.
        if (std::isfinite(lufs) && std::isfinite(target) && peak < 20) QVERIFY(peak + got <= PEAK_CEILING_DBTP + 1e-9);
    }

    void factor() {
        QCOMPARE(gain_factor(0), 1.0);
        QVERIFY(std::abs(gain_factor(-20) - 0.1) < 1e-12);
        // The factor scales amplitude, not power: about 6.02 dB doubles it.
        QVERIFY(std::abs(gain_factor(20 * std::log10(2.0)) - 2.0) < 1e-12);
    }
};

QTEST_APPLESS_MAIN(LoudnessGainTest)
#include "loudness_gain_test.moc"
