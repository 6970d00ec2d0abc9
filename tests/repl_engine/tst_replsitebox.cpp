// Drop boxes on a share of the users' group: a request one user sends is answered by another, and the
// first takes the answer; every message file and the log one user makes, the other may use.
#include <QtTest>

#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"
#include "siteusers.h"

#include <QUuid>

#include <sys/stat.h>

using namespace Varnock::Store;

namespace {

void fourPanels(const QString& path)
{
    fillTunnel(path, "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (1, 1, 1, 'P1'), (2, 1, 2, 'P2'), "
                     "(3, 1, 3, 'P3'), (4, 1, 4, 'P4');");
}

QString modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8) : QString();
}

QStringList messages(const QString& box) { return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files); }

}  // namespace

class TstReplSiteBox : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;
    std::unique_ptr<SiteUsers> m_users;

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        m_users = std::make_unique<SiteUsers>();
    }
    void cleanupTestCase() { m_users.reset(); }

    // A sends the field's change with a request; B applies it and answers into A's box (starting the log);
    // A applies the answer and appends to B's log. Each step as its user, with umask 022.
    void requestOfOneUserIsAnsweredByTheOther()
    {
        if (!m_users->ready())
            QSKIP(qPrintable(m_users->why()));
        QString master, field;
        m_pairs.make(fourPanels, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        const QString fieldSync = QUuid::createUuid().toString().toUpper();
        const QString siblingSync = QUuid::createUuid().toString().toUpper();
        const QString fieldBox = m_pairs.dir.filePath(QStringLiteral("fieldbox%1").arg(m_pairs.serial));
        const QString siblingBox = m_pairs.dir.filePath(QStringLiteral("siblingbox%1").arg(m_pairs.serial));
        const QString log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(fieldBox));
        QVERIFY(QDir().mkpath(siblingBox));
        QVERIFY(introduce(field, fieldSync, fieldBox, sibling, siblingSync, siblingBox));
        QCOMPARE(one(field, QStringLiteral("UPDATE Panels SET PanelName = 'field four value' WHERE PanelID = 4")), QString());
        QCOMPARE(one(sibling, QStringLiteral("UPDATE Panels SET PanelName = 'sibling two value' WHERE PanelID = 2")), QString());
        QVERIFY(m_users->giveToGroup(m_pairs.dir.path()));

        const QString sent = m_users->runAs(m_users->a(), [&]() -> QString {
            QString id, error;
            if (sendMessage(field, fieldSync, fieldBox, siblingSync, siblingBox, Direction::Both, &id, &error) != 0)
                return error;
            return QString();
        });
        QVERIFY2(sent.isEmpty(), qPrintable(sent));
        QCOMPARE(messages(siblingBox).size(), 1);
        const QString requestMode = modeOf(QDir(siblingBox).filePath(messages(siblingBox).first()));

        const QString answered = m_users->runAs(m_users->b(), [&]() -> QString {
            QString error;
            int applied = -1;
            if (applyMessages(siblingSync, siblingBox, {sibling}, log, &applied, &error) != 0)
                return error;
            return applied == 1 ? QString() : QStringLiteral("%1 messages applied").arg(applied);
        });
        QVERIFY2(answered.isEmpty(), qPrintable(answered));
        QVERIFY(messages(siblingBox).isEmpty());
        QCOMPARE(messages(fieldBox).size(), 1);
        const QString answerMode = modeOf(QDir(fieldBox).filePath(messages(fieldBox).first()));
        const QByteArray logByB = readAll(log);

        const QString taken = m_users->runAs(m_users->a(), [&]() -> QString {
            QString error;
            int applied = -1;
            if (applyMessages(fieldSync, fieldBox, {field}, log, &applied, &error) != 0)
                return error;
            return applied == 1 ? QString() : QStringLiteral("%1 answers applied").arg(applied);
        });
        QVERIFY2(taken.isEmpty(), qPrintable(taken));
        QVERIFY(messages(fieldBox).isEmpty());

        // Both replicas hold both changes, whole; the log kept B's lines and took A's.
        const QStringList tables{QStringLiteral("Panels"), QStringLiteral("Tunnels"), QStringLiteral("InspectionPeriod"),
                                 QStringLiteral("AvailableElements")};
        QCOMPARE(tableContent(field, tables), tableContent(sibling, tables));
        QCOMPARE(one(field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("field four value"));
        QCOMPARE(one(field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("sibling two value"));
        const QByteArray whole = readAll(log);
        QVERIFY(!logByB.isEmpty());
        QVERIFY(whole.startsWith(logByB));
        QVERIFY2(whole.size() > logByB.size(), whole.constData());
        // What each made is the group's.
        QCOMPARE(requestMode, QStringLiteral("664"));
        QCOMPARE(answerMode, QStringLiteral("664"));
        QCOMPARE(modeOf(log), QStringLiteral("664"));
    }
};

QTEST_GUILESS_MAIN(TstReplSiteBox)
#include "tst_replsitebox.moc"
