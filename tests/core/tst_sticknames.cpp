// The names a stick can hold: what FAT and exFAT refuse, the name given instead, and the plan that
// gives each refused file of a year folder a free one (one name for both sides' file of a name).
#include "sticknames.h"

#include <QSet>
#include <QTest>

class TstStickNames : public QObject {
    Q_OBJECT
private slots:
    void nameGiven_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");  // "" when a stick holds it
        QTest::addColumn<QString>("given");
        QTest::newRow("plain") << "IMG_0001.JPG" << "" << "IMG_0001.JPG";
        QTest::newRow("time") << "2024-05-01 12:30:00.jpg" << "the character \":\"" << "2024-05-01 12-30-00.jpg";
        QTest::newRow("question") << "crack?.jpg" << "the character \"?\"" << "crack_.jpg";
        QTest::newRow("every one") << "a\"b*c<d>e|f\\g.png" << "the character \"\"\"" << "a_b_c_d_e_f_g.png";
        QTest::newRow("control") << "a\tb\x01.jpg" << "a control character" << "a_b_.jpg";
        QTest::newRow("trailing dots and blanks") << "photo.jpg. . " << "a blank at the end of the name" << "photo.jpg";
        QTest::newRow("trailing dot") << "photo." << "a dot at the end of the name" << "photo";
        QTest::newRow("nothing left") << " ." << "a dot at the end of the name" << "_";
        QTest::newRow("unicode kept") << "Tunnel Süd?.jpg" << "the character \"?\"" << "Tunnel Süd_.jpg";
    }
    void nameGiven()
    {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QFETCH(QString, given);
        QCOMPARE(StickRefusal(name), refusal);
        QCOMPARE(StickCanHold(name), refusal.isEmpty());
        QCOMPARE(StickName(name), given);
        QVERIFY(StickCanHold(StickName(name)));
    }

    // Free names are asked for in turn; a name both sides hold (whatever its case) takes one for both.
    void plan()
    {
        QSet<QString> used{"photo/crack_.jpg"};
        const auto take = [&](const QString& candidate) {
            if (used.contains(candidate.toCaseFolded()))
                return false;
            used.insert(candidate.toCaseFolded());
            return true;
        };
        const QVector<StickRename> plan = PlanStickNames(
            {"photo/crack?.jpg", "photo/Crack?.jpg", "photo/ok.jpg", "video/a:b.mp4"},
            {"photo/crack?.jpg", "sketch/s*.png", "video/A:B.mp4"}, take);
        QStringList got;
        for (const StickRename& r : plan)
            got << QStringLiteral("%1 %2 -> %3%4").arg(r.office ? "office" : "replica", r.from, r.to,
                                                      r.twin ? " (twin)" : "");
        QCOMPARE(got, (QStringList{"office photo/crack?.jpg -> photo/crack_ (2).jpg",
                                   "replica photo/crack?.jpg -> photo/crack_ (2).jpg (twin)",
                                   "office photo/Crack?.jpg -> photo/Crack_ (3).jpg",
                                   "replica sketch/s*.png -> sketch/s_.png",
                                   "office video/a:b.mp4 -> video/a-b.mp4",
                                   "replica video/A:B.mp4 -> video/a-b.mp4 (twin)"}));
        QCOMPARE(plan[0].why, QStringLiteral("a stick cannot hold the character \"?\""));
    }
};

QTEST_GUILESS_MAIN(TstStickNames)
#include "tst_sticknames.moc"
