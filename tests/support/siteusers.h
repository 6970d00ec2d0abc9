#pragma once
// Two ordinary users of one site, members of the site's group (each with a private group of its
// own, as a Linux system gives them, and umask 022), to run the program's code as one user and
// then the other on one data folder. Made only where this process may add users (root with
// useradd); otherwise why() says so, for a QSKIP. The users and the group go with the object.
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

class SiteUsers {
public:
    struct User {
        QString name;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

    // members: how many users of the group (two, or three); one more outside it with outsider.
    explicit SiteUsers(int members = 2, bool outsider = false)
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("users can be made only as root");
            return;
        }
        const QString tag = QString::number(::getpid() % 100000);
        m_group = QStringLiteral("krvsite") + tag;
        if (!run(QStringLiteral("groupadd"), {m_group})) {
            m_why = QStringLiteral("groupadd refused: ") + m_last;
            return;
        }
        m_groupMade = true;
        const struct group* g = ::getgrnam(m_group.toLocal8Bit().constData());
        if (!g) {
            m_why = QStringLiteral("the new group is not known");
            return;
        }
        m_gid = g->gr_gid;
        const char* const names[] = {"krva", "krvb", "krvc", "krvx"};
        for (int i = 0; i < members + (outsider ? 1 : 0); ++i) {
            const bool member = i < members;
            const char* who = member ? names[i] : names[3];
            User u;
            u.name = QString::fromLatin1(who) + tag;
            QStringList args{QStringLiteral("-M"), QStringLiteral("-U")};
            if (member)
                args << QStringLiteral("-G") << m_group;
            args << QStringLiteral("-s") << QStringLiteral("/usr/sbin/nologin") << u.name;
            if (!run(QStringLiteral("useradd"), args)) {
                m_why = QStringLiteral("useradd refused: ") + m_last;
                return;
            }
            m_made << u.name;
            const passwd* p = ::getpwnam(u.name.toLocal8Bit().constData());
            if (!p) {
                m_why = QStringLiteral("the new user is not known");
                return;
            }
            u.uid = p->pw_uid;
            u.gid = p->pw_gid;
            u.groups = member ? std::vector<gid_t>{p->pw_gid, m_gid} : std::vector<gid_t>{p->pw_gid};
            m_users.push_back(u);
        }
        m_ready = true;
    }

    ~SiteUsers()
    {
        for (const QString& name : m_made)
            run(QStringLiteral("userdel"), {name});
        if (m_groupMade)
            run(QStringLiteral("groupdel"), {m_group});
    }

    SiteUsers(const SiteUsers&) = delete;
    SiteUsers& operator=(const SiteUsers&) = delete;

    bool ready() const { return m_ready; }
    QString why() const { return m_why; }
    QString group() const { return m_group; }
    gid_t gid() const { return m_gid; }
    const User& a() const { return m_users.at(0); }
    const User& b() const { return m_users.at(1); }
    // The i-th user made: the members first, then the one outside the group.
    const User& user(int i) const { return m_users.at(size_t(i)); }

    // folder given to the site's group as the README tells a site: its group, the group's
    // read and write, setgid on every folder.
    bool giveToGroup(const QString& folder)
    {
        return run(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("chgrp -R \"$1\" \"$2\" && chmod -R g+rwX \"$2\" && "
                                                         "find \"$2\" -type d -exec chmod g+s {} +"),
                    QStringLiteral("sh"), m_group, folder});
    }

    // Runs work in a child process as user (umask 022): "" when it succeeded, else what it said
    // went wrong (or how the child ended).
    QString runAs(const User& user, const std::function<QString()>& work)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return QStringLiteral("no pipe");
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            return QStringLiteral("no fork");
        if (pid == 0) {
            ::close(fds[0]);
            QString said;
            if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
                ::setuid(user.uid) != 0) {
                said = QStringLiteral("could not become %1").arg(user.name);
            } else {
                ::umask(022);
                try {
                    said = work();
                } catch (const std::exception& e) {
                    said = QStringLiteral("threw: ") + QString::fromLocal8Bit(e.what());
                } catch (...) {
                    said = QStringLiteral("threw");
                }
            }
            const QByteArray bytes = said.toUtf8();
            qsizetype at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::write(fds[1], bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            std::fflush(nullptr);
            ::_exit(said.isEmpty() ? 0 : 1);
        }
        ::close(fds[1]);
        QByteArray said;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            said.append(buffer, n);
        }
        ::close(fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!said.isEmpty())
            return QStringLiteral("%1: %2").arg(user.name, QString::fromUtf8(said));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return QStringLiteral("%1: the child ended with status %2").arg(user.name).arg(status);
        return QString();
    }

private:
    // Another test adding users at the same moment holds the user database's lock a while.
    bool run(const QString& program, const QStringList& args)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            QProcess p;
            p.start(program, args);
            if (!p.waitForFinished(30000)) {
                m_last = program + QStringLiteral(" did not run");
                return false;
            }
            m_last = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
            if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return true;
            if (!m_last.contains(QLatin1String("lock")))
                return false;
            ::usleep(250000);
        }
        return false;
    }

    bool m_ready = false;
    bool m_groupMade = false;
    QString m_why;
    QString m_last;
    QString m_group;
    gid_t m_gid = 0;
    QStringList m_made;
    std::vector<User> m_users;
};
