// A file put back from its own backup, on the drop-box road: what is written into it afterwards reaches its partner
// through messages as it does at a direct exchange, whichever side was put back and whether its lost history went by
// messages or directly. The out-of-order rule (an older message of a sender is only behind) never swallows a write
// the receiver never applied. Both files are compared whole after exchanging until quiet.
#include <QtTest>

#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

QString write(const QString& path, const QString& sql)
{
    Plain db(path);
    return db.exec(sql) == SQLITE_OK ? QString() : db.error();
}

// Every user table of a file, in a fixed order (the versions set aside are compared apart: a conflict decided where
// an answer is applied is kept in that file only).
QStringList userData(const QString& path)
{
    QStringList whole = wholeData(path);
    whole.erase(std::remove_if(whole.begin(), whole.end(),
                               [](const QString& r) { return r.startsWith(QLatin1String("set aside:")); }),
                whole.end());
    return whole;
}

int setAsideNamed(const QString& path, const QString& name)
{
    return one(path, QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = 'Panels' AND "
                                    "json_extract(row_data, '$.PanelName') = '%1'")
                         .arg(name))
        .toInt();
}

// One synchronizer and its replica.
struct Party {
    QString file, sync, box;
};

}  // namespace

class TstReplPutBackBox : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;
    QString m_log;

    // from sends a request to to; to looks at its box, then from at its own. False, told, where a step fails.
    bool round(const Party& from, const Party& to)
    {
        QString id, error;
        if (sendMessage(from.file, from.sync, from.box, to.sync, to.box, Direction::Both, &id, &error) != 0) {
            qWarning("send: %s", qPrintable(error));
            return false;
        }
        return look(to) && look(from);
    }
    bool look(const Party& p)
    {
        int applied = 0;
        QString error;
        if (applyMessages(p.sync, p.box, {p.file}, m_log, &applied, &error) != 0) {
            qWarning("look: %s", qPrintable(error));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase() { QVERIFY(m_pairs.dir.isValid()); }

    // The office and a laptop exchange through their boxes. One file is backed up; both write, and the lost history
    // goes on (by messages or directly), with the file put back renaming panel 4 there too where asked. The file is
    // put back, writes a new panel and renames panel 4; it sends (or its partner does), and it writes once more before
    // the answer comes. The partner has the new panel after that one round; after rounds until quiet both files hold
    // the same rows, panel 4's new name is kept or set aside (never lost), and a direct exchange finds them alike.
    void putBackSendsThroughTheBoxes_data()
    {
        QTest::addColumn<bool>("office");       // the office's file is put back, else the laptop's
        QTest::addColumn<bool>("lostDirect");   // the lost history went by direct exchanges, else by messages
        QTest::addColumn<bool>("lostRename");   // the lost history renamed panel 4 as well
        QTest::addColumn<bool>("partnerAsks");  // the partner sends first after the put-back
        for (const bool office : {false, true})
            for (const bool lostDirect : {false, true})
                for (const bool lostRename : {false, true}) {
                    const QString name = QStringLiteral("%1, lost history %2%3")
                                             .arg(office ? QLatin1String("office") : QLatin1String("laptop"),
                                                  lostDirect ? QLatin1String("direct") : QLatin1String("by messages"),
                                                  lostRename ? QLatin1String(", panel 4 renamed there too") : QLatin1String(""));
                    QTest::newRow(qPrintable(name)) << office << lostDirect << lostRename << false;
                    if (!lostRename)
                        QTest::newRow(qPrintable(name + QStringLiteral(", the partner asks first")))
                            << office << lostDirect << lostRename << true;
                }
    }
    void putBackSendsThroughTheBoxes()
    {
        QFETCH(bool, office);
        QFETCH(bool, lostDirect);
        QFETCH(bool, lostRename);
        QFETCH(bool, partnerAsks);
        Party o, l;
        m_pairs.make(fivePanels, &o.file, &l.file);
        const QString n = QString::number(m_pairs.serial);
        o.sync = QUuid::createUuid().toString().toUpper();
        l.sync = QUuid::createUuid().toString().toUpper();
        o.box = m_pairs.dir.filePath(QStringLiteral("officebox") + n);
        l.box = m_pairs.dir.filePath(QStringLiteral("laptopbox") + n);
        m_log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(n));
        QVERIFY(QDir().mkpath(o.box) && QDir().mkpath(l.box));
        QVERIFY(introduce(o.file, o.sync, o.box, l.file, l.sync, l.box));
        const Party& restored = office ? o : l;
        const Party& partner = office ? l : o;
        const QString backup = restored.file + QStringLiteral(".bak");

        QCOMPARE(write(restored.file, QStringLiteral("UPDATE Panels SET PanelName = 'one changed' WHERE PanelID = 1")), QString());
        QVERIFY(round(l, o));
        QVERIFY(QFile::copy(restored.file, backup));

        // The history the backup does not hold.
        QCOMPARE(write(restored.file, QStringLiteral("UPDATE Panels SET PanelName = 'two lost' WHERE PanelID = 2")), QString());
        QCOMPARE(write(partner.file, QStringLiteral("UPDATE Panels SET PanelName = 'three by the partner' WHERE PanelID = 3")),
                 QString());
        for (int i = 0; i < 2; ++i) {
            if (lostDirect)
                QCOMPARE(synchronize(l.file, o.file, Direction::Both), 0);
            else
                QVERIFY(round(i == 0 ? l : o, i == 0 ? o : l));
            if (i == 0 && lostRename)
                QCOMPARE(write(restored.file, QStringLiteral("UPDATE Panels SET PanelName = 'four lost' WHERE PanelID = 4")),
                         QString());
        }
        QCOMPARE(one(partner.file, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("two lost"));

        // Put back, then written.
        QVERIFY(QFile::remove(restored.file));
        QVERIFY(QFile::copy(backup, restored.file));
        QCOMPARE(write(restored.file, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                                     "VALUES (500, 1, 500, 'P500');"
                                                     "UPDATE Panels SET PanelName = 'four renamed' WHERE PanelID = 4")),
                 QString());
        const Party& asker = partnerAsks ? partner : restored;
        const Party& asked = partnerAsks ? restored : partner;
        QString id;
        QCOMPARE(sendMessage(asker.file, asker.sync, asker.box, asked.sync, asked.box, Direction::Both, &id), 0);
        QVERIFY(look(asked));
        // Written after the request went, before its answer is applied.
        QCOMPARE(write(restored.file, QStringLiteral("UPDATE Panels SET PanelNum = 55 WHERE PanelID = 5")), QString());
        QVERIFY(look(asker));
        Exchange e;
        QCOMPARE(historyItem(asker.file, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        if (!partnerAsks)
            QCOMPARE(one(partner.file, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 500")), QStringLiteral("P500"));

        // Until quiet, by messages only.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(round(restored, partner));
            QVERIFY(round(partner, restored));
        }
        QCOMPARE(userData(partner.file), userData(restored.file));
        QCOMPARE(one(partner.file, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 500")), QStringLiteral("P500"));
        QCOMPARE(one(partner.file, QStringLiteral("SELECT PanelNum FROM Panels WHERE PanelID = 5")), QStringLiteral("55"));
        QCOMPARE(one(restored.file, QStringLiteral("SELECT PanelName || PanelNum FROM Panels WHERE PanelID = 3")),
                 QStringLiteral("three by the partner3"));
        QCOMPARE(one(restored.file, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 1")), QStringLiteral("one changed"));
        // Panel 4's new name is kept, or set aside as a conflict with the lost history's: never dropped.
        const QString four = one(partner.file, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4"));
        if (!lostRename)
            QCOMPARE(four, QStringLiteral("four renamed"));
        else
            QVERIFY2(four == QLatin1String("four renamed") ||
                         setAsideNamed(partner.file, QStringLiteral("four renamed")) +
                                 setAsideNamed(restored.file, QStringLiteral("four renamed")) > 0,
                     qPrintable(four));

        // A direct exchange finds nothing the boxes left behind.
        const QStringList before = userData(partner.file);
        QCOMPARE(synchronize(l.file, o.file, Direction::Both), 0);
        QCOMPARE(userData(o.file), before);
        QCOMPARE(userData(l.file), before);
        QVERIFY(QDir(o.box).entryList({QStringLiteral("*.vmsg")}, QDir::Files).isEmpty());
        QVERIFY(QDir(l.box).entryList({QStringLiteral("*.vmsg")}, QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstReplPutBackBox)
#include "tst_replputbackbox.moc"
