// krv-newdb PATH: writes a new, empty tunnel database; krv-newdb --report PATH: a new report
// working database (ReportData.db), as a program folder needs beside the program. Never
// overwrites a file. What it writes is made as the program makes a file: in a folder of a site's
// group, the group's to use too. With --wizard NAME the new database gets its first user, with
// Wizard and Data entry rights, whose password is read from the standard input.
#include "dbusers.h"
#include "groupshare.h"
#include "passwords.h"
#include "schema.h"
#include "sitereach.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <cstdio>

namespace {

bool addWizard(const QString& path, const QString& name, const QString& password, QString* error)
{
    // The new file is opened again by name, in a folder others of the site may write.
    if (const QString side = DatabaseSideFileProblem(path); !side.isEmpty()) {
        *error = side;
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("krv-newdb"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO login (Username, Password, Wizard, DataEntry) VALUES (?, ?, 1, 1)"));
            q.addBindValue(name);
            q.addBindValue(HashPassword(password));
            ok = q.exec();
            if (!ok)
                *error = q.lastError().text();
            q.finish();
            db.close();
        } else {
            *error = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("krv-newdb"));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString wizard;
    if (const qsizetype at = args.indexOf(QStringLiteral("--wizard")); at >= 0 && at + 1 < args.size()) {
        wizard = args[at + 1];
        args.remove(at, 2);
    }
    const bool report = args.size() == 2 && args[0] == QLatin1String("--report");
    const QString path = args.value(report ? 1 : 0);
    if (!(args.size() == 1 || report) || path.startsWith('-') || wizard.startsWith('-') || (report && !wizard.isEmpty())) {
        std::fprintf(stderr, "usage: krv-newdb [--report] PATH\n       krv-newdb PATH --wizard NAME < password\n"
                             "Writes a new, empty tunnel database at PATH (with --report, a report working database;\n"
                             "with --wizard, its first user, with Wizard and Data entry rights).\n");
        return 2;
    }
    QString password;
    if (!wizard.isEmpty()) {
        password = QTextStream(stdin).readLine();
        // What the User Manager takes: a password, no longer than its boxes let a user type.
        if (password.isEmpty() || password.size() > kMaxPasswordLength) {
            std::fprintf(stderr, "krv-newdb: the password (read from the standard input) must have 1 to %d "
                                 "characters, as the program's password boxes take.\n", kMaxPasswordLength);
            return 2;
        }
    }
    QString error;
    if (!(report ? CreateReportDatabase(path, &error) : CreateTunnelDatabase(path, &error))) {
        std::fprintf(stderr, "krv-newdb: %s\n", qPrintable(error));
        return 1;
    }
    if (!wizard.isEmpty() && !addWizard(path, wizard, password, &error)) {
        QFile::remove(path);
        std::fprintf(stderr, "krv-newdb: the user %s could not be added: %s\n", qPrintable(wizard), qPrintable(error));
        return 1;
    }
    ShareWithFolderGroup(path);
    std::printf("krv-newdb: wrote %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
    return 0;
}
