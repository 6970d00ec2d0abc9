// Message files of an indirect exchange are checked whole before anything of them is applied: one damaged or cut
// short on its way is refused, named, recorded and told, and nothing of it reaches the replica; one still arriving
// is waited for; one of the form before the check is still taken.
#include <QtTest>

#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QString panel4(const QString& path)
{
    return one(path, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4"));
}

// A field replica and a sibling, each with its synchronizer and drop box.
struct Laptops {
    QString master, field, sibling, fieldSync, siblingSync, fieldBox, siblingBox, log;
};

}  // namespace

class TstReplMessage : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

    // boxes: the folder the two drop boxes are made in (the test's folder when none is given).
    Laptops laptops(const QString& boxes = QString())
    {
        Laptops l;
        m_pairs.make(fivePanels, &l.master, &l.field);
        l.sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        if (makeReplica(l.master, l.sibling, QStringLiteral("Sibling"), 80, 0) != 0)
            qWarning("no sibling");
        l.fieldSync = QUuid::createUuid().toString().toUpper();
        l.siblingSync = QUuid::createUuid().toString().toUpper();
        const QDir at(boxes.isEmpty() ? m_pairs.dir.path() : boxes);
        l.fieldBox = at.filePath(QStringLiteral("fieldbox%1").arg(m_pairs.serial));
        l.siblingBox = at.filePath(QStringLiteral("siblingbox%1").arg(m_pairs.serial));
        l.log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(m_pairs.serial));
        QDir().mkpath(l.fieldBox);
        QDir().mkpath(l.siblingBox);
        if (!introduce(l.field, l.fieldSync, l.fieldBox, l.sibling, l.siblingSync, l.siblingBox))
            qWarning("no synchronizers");
        return l;
    }

    static QStringList messages(const QString& box) { return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files); }

private slots:
    void initTestCase() { QVERIFY(m_pairs.dir.isValid()); }

    // The field renames panel 4 and sends a request to the sibling's drop box (or the sibling answers one of the
    // field's); the message is damaged on its way. The receiver refuses it with a message naming the file, applies
    // nothing, records the refusal in the exchange history and the log, and leaves the file; the same message
    // arriving whole is then applied as usual.
    void damagedMessageIsRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("answer");   // the sibling's answer is damaged on its way back, else the request
        for (const char* d : {"byte in a value", "cut to half", "cut to its first page", "header overwritten",
                              "check at its end cut off"})
            QTest::newRow(d) << QString::fromLatin1(d) << false;
        QTest::newRow("answer: byte in a value") << QStringLiteral("byte in a value") << true;
        QTest::newRow("answer: cut to half") << QStringLiteral("cut to half") << true;
    }
    void damagedMessageIsRefused()
    {
        QFETCH(QString, damage);
        QFETCH(bool, answer);
        const Laptops l = laptops();
        // The value travels in the field's request, and back in the sibling's answer.
        QCOMPARE(one(l.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four value' WHERE PanelID = 4")), QString());
        QString id, error;
        int applied = -1;
        QCOMPARE(sendMessage(l.field, l.fieldSync, l.fieldBox, l.siblingSync, l.siblingBox, Direction::Both, &id), 0);
        if (answer) {
            QCOMPARE(applyMessages(l.siblingSync, l.siblingBox, {l.sibling}, l.log, &applied), 0);
            QCOMPARE(applied, 1);
        }
        const QString receiver = answer ? l.field : l.sibling;
        const QString box = answer ? l.fieldBox : l.siblingBox;
        const QString sync = answer ? l.fieldSync : l.siblingSync;
        const QString before = tableContent(receiver, {QStringLiteral("Panels")}).join(QLatin1Char('\n'));
        QCOMPARE(messages(box).size(), 1);
        const QString file = QDir(box).filePath(messages(box).first());
        const QByteArray whole = readAll(file);
        QByteArray bytes = whole;
        const qint64 pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
        if (damage == QLatin1String("byte in a value")) {
            const qsizetype at = bytes.indexOf("field four value");
            QVERIFY(at > 0);
            bytes[at + 7] = 'X';   // "field fXur value"
        } else if (damage == QLatin1String("cut to half")) {
            bytes.truncate(bytes.size() / 2);
        } else if (damage == QLatin1String("cut to its first page")) {
            bytes.truncate(pageSize);
        } else if (damage == QLatin1String("header overwritten")) {
            for (int i = 0; i < 100; ++i)
                bytes[i] = char(0x5a);
        } else {
            bytes.truncate(bytes.size() - 56);
        }
        writeAll(file, bytes);
        settle(file);

        QCOMPARE(applyMessages(sync, box, {receiver}, l.log, &applied, &error), Result::DamagedMessage);
        QCOMPARE(applied, 0);
        QVERIFY2(error.contains(QDir::toNativeSeparators(file)) && error.contains(QLatin1String("damaged")), qPrintable(error));
        // Nothing applied, nothing dropped: the file waits in the drop box for the same message whole.
        QCOMPARE(tableContent(receiver, {QStringLiteral("Panels")}).join(QLatin1Char('\n')), before);
        QCOMPARE(messages(box).size(), 1);
        QVERIFY(readAll(l.log).contains(QDir::toNativeSeparators(file).toUtf8()));
        Exchange e;
        QCOMPARE(historyItem(receiver, id, &e), 0);
        QCOMPARE(e.status, int(Status::Failed));
        QCOMPARE(e.errorText, error);
        QCOMPARE(e.initiatedHere, answer);
        // Met again, it is told to the host again and written to the log once.
        QString again;
        QCOMPARE(applyMessages(sync, box, {receiver}, l.log, &applied, &again), Result::DamagedMessage);
        QCOMPARE(again, error);
        QCOMPARE(readAll(l.log).count(error.toUtf8()), 1);

        // Sent again whole, it is applied: the value as typed, everywhere, and no conflict.
        writeAll(file, whole);
        QCOMPARE(applyMessages(sync, box, {receiver}, l.log, &applied), 0);
        QCOMPARE(applied, 1);
        QVERIFY(messages(box).isEmpty());
        if (!answer) {
            QCOMPARE(applyMessages(l.fieldSync, l.fieldBox, {l.field}, l.log, &applied), 0);
            QCOMPARE(applied, 1);
        }
        QCOMPARE(historyItem(answer ? l.field : l.sibling, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        QCOMPARE(historyItem(l.field, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        for (const QString& f : {l.field, l.sibling}) {
            QCOMPARE(panel4(f), QStringLiteral("field four value"));
            QCOMPARE(one(f, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("0"));
        }
        QCOMPARE(tableContent(l.field, {QStringLiteral("Panels")}), tableContent(l.sibling, {QStringLiteral("Panels")}));
    }

    // Drop boxes reached through a link (a share mounted elsewhere and linked into place) are the user's own
    // road: a request, its answer and the acknowledgement go through them as through plain folders.
    void dropBoxesThroughALink_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<int>("direction");
        QTest::newRow("plain folders, answered") << false << Direction::Both;
        QTest::newRow("through a link, answered") << true << Direction::Both;
        QTest::newRow("plain folders, acknowledged") << false << Direction::Export;
        QTest::newRow("through a link, acknowledged") << true << Direction::Export;
    }
    void dropBoxesThroughALink()
    {
        QFETCH(bool, linked);
        QFETCH(int, direction);
        const QString real = m_pairs.dir.filePath(QStringLiteral("share%1").arg(m_pairs.serial + 1));
        const QString road = linked ? real + QStringLiteral(".link") : real;
        QVERIFY(QDir().mkpath(real));
        if (linked)
            QVERIFY(QFile::link(real, road));
        const Laptops l = laptops(road);
        QCOMPARE(one(l.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four value' WHERE PanelID = 4")), QString());
        QString id, error;
        int applied = -1;
        QCOMPARE(sendMessage(l.field, l.fieldSync, l.fieldBox, l.siblingSync, l.siblingBox, direction, &id), 0);
        for (const QString& box : {l.siblingBox, l.fieldBox})
            for (const QString& m : messages(box))
                settle(QDir(box).filePath(m));
        QCOMPARE(one(l.sibling, QStringLiteral("UPDATE Panels SET PanelName = 'sibling two' WHERE PanelID = 2")), QString());
        QCOMPARE(applyMessages(l.siblingSync, l.siblingBox, {l.sibling}, l.log, &applied, &error), 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(applied, 1);
        QCOMPARE(panel4(l.sibling), QStringLiteral("field four value"));
        for (const QString& m : messages(l.fieldBox))
            settle(QDir(l.fieldBox).filePath(m));
        QCOMPARE(applyMessages(l.fieldSync, l.fieldBox, {l.field}, l.log, &applied, &error), 0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(applied, 1);
        Exchange e;
        QCOMPARE(historyItem(l.field, id, &e), 0);
        QVERIFY2(e.errorText.isEmpty(), qPrintable(e.errorText));
        QCOMPARE(one(l.field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")),
                 direction == Direction::Both ? QStringLiteral("sibling two") : QStringLiteral("P2"));
        QCOMPARE(messages(l.fieldBox), QStringList());
    }

    // A message still being copied into the drop box (written a moment ago, or growing) is left for a later look,
    // neither applied nor refused; once whole, it is applied.
    void messageStillArrivingIsWaitedFor()
    {
        const Laptops l = laptops();
        QCOMPARE(one(l.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four value' WHERE PanelID = 4")), QString());
        QString id, error;
        int applied = -1;
        QCOMPARE(sendMessage(l.field, l.fieldSync, l.fieldBox, l.siblingSync, l.siblingBox, Direction::Export, &id), 0);
        const QString file = QDir(l.siblingBox).filePath(messages(l.siblingBox).first());
        const QByteArray whole = readAll(file);
        writeAll(file, whole.left(whole.size() / 3));

        QCOMPARE(applyMessages(l.siblingSync, l.siblingBox, {l.sibling}, l.log, &applied, &error), 0);
        QCOMPARE(applied, 0);
        QVERIFY(error.isEmpty());
        Exchange e;
        QCOMPARE(historyItem(l.sibling, id, &e), Result::UnknownExchange);
        QCOMPARE(panel4(l.sibling), QStringLiteral("P4"));

        writeAll(file, whole);
        QCOMPARE(applyMessages(l.siblingSync, l.siblingBox, {l.sibling}, l.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(panel4(l.sibling), QStringLiteral("field four value"));
    }

    // A message of the form before the check (no check at its end, no form in its own row), as an earlier version
    // left it in a drop box, is still applied; cut short, it is refused all the same.
    void messageOfTheEarlierFormIsTaken_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("whole") << false;
        QTest::newRow("cut to half") << true;
    }
    void messageOfTheEarlierFormIsTaken()
    {
        QFETCH(bool, cut);
        const Laptops l = laptops();
        QCOMPARE(one(l.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four value' WHERE PanelID = 4")), QString());
        QString id;
        int applied = -1;
        QCOMPARE(sendMessage(l.field, l.fieldSync, l.fieldBox, l.siblingSync, l.siblingBox, Direction::Export, &id), 0);
        const QString file = QDir(l.siblingBox).filePath(messages(l.siblingBox).first());
        writeAll(file, readAll(file).chopped(56));
        QCOMPARE(one(file, QStringLiteral("ALTER TABLE repl_message DROP COLUMN format")), QString());
        QCOMPARE(one(file, QStringLiteral("SELECT count(*) FROM pragma_table_info('repl_message') WHERE name = 'format'")),
                 QStringLiteral("0"));
        if (cut)
            writeAll(file, readAll(file).left(QFileInfo(file).size() / 2));
        settle(file);

        QCOMPARE(applyMessages(l.siblingSync, l.siblingBox, {l.sibling}, l.log, &applied), cut ? Result::DamagedMessage : 0);
        QCOMPARE(applied, cut ? 0 : 1);
        QCOMPARE(panel4(l.sibling), cut ? QStringLiteral("P4") : QStringLiteral("field four value"));
    }
};

QTEST_GUILESS_MAIN(TstReplMessage)
#include "tst_replmessage.moc"
