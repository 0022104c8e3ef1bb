/*
 * Finds the processes running a given executable through /proc and ends them, first politely and
 * then by force. StopProgram takes the pids from FindProgramProcesses, opens a pidfd for each,
 * checks the process again and sends SIGTERM. It then polls until all have ended or the grace
 * period is over, and sends SIGKILL to the rest. Where the kernel has no pidfd support, plain pids
 * are used for signalling and waiting.
 */
#include "update/ProcessControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "update/DownloadFile.h"

namespace quendra::update {

namespace {

// A pidfd keeps naming the process it was opened for, so a pid reused after the checks never
// receives the signal.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

QString ExecutableOf(pid_t pid) {
    char buf[PATH_MAX + 1];
    QByteArray link = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    // readlink adds no terminating NUL, so the path is built from the returned length. An
    // unreadable link gives an empty path, which matches no wanted file.
    ssize_t n = ::readlink(link.constData(), buf, PATH_MAX);
    if (n <= 0) return {};
    QString path = QFile::decodeName(QByteArray(buf, static_cast<qsizetype>(n)));
    // A program whose file was replaced while it runs shows the old name with this suffix.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

// Real and effective user of the process both this user's.
bool SameUser(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("Uid:")) continue;
        // The line lists the real, effective, saved and file system ids, for example "1000 1000
        // 1000 1000" once simplified; the first two are compared. A missing or unreadable value
        // counts as another user.
        QList<QByteArray> f = line.mid(4).simplified().split(' ');
        if (f.size() < 2) return false;
        bool ok1 = false, ok2 = false;
        uint real = f[0].toUInt(&ok1), effective = f[1].toUInt(&ok2);
        return ok1 && ok2 && real == ::getuid() && effective == ::getuid();
    }
    return false;
}

// A zombie has ended; only its parent can still reap it.
bool Ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    QByteArray s = stat.readAll();
    // The program name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // is taken. In "42 (a) b) S 1" the state is the S two characters after it.
    qsizetype close = s.lastIndexOf(')');
    return close < 0 || close + 2 >= s.size() || s[close + 2] == 'Z' || s[close + 2] == 'X';
}

// A file that no longer exists has no canonical path; the absolute one then still allows a
// comparison with the name /proc reports.
QString Canonical(const QString& path) {
    QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

void Log(ReportTarget* log, const QString& text, uint8_t level = 0) {
    SendLog(log, kUpdateLogTitle, text.toStdString(), level);
}

struct Target {
    pid_t pid;
    int pidfd;
};

// A pidfd turns readable when its process has ended, even if the pid is reused meanwhile.
bool Ended(const Target& t) {
    if (t.pidfd < 0) return Ended(t.pid);
    // The timeout of 0 makes this a test that does not wait.
    pollfd p{t.pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

std::vector<pid_t> FindProgramProcesses(const QString& executablePath) {
    std::vector<pid_t> pids;
    const QString wanted = Canonical(executablePath);
    const pid_t self = ::getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        int pid = name.toInt(&ok);
        if (!ok || pid <= 0 || pid == self) continue;
        if (SameUser(pid) && ExecutableOf(pid) == wanted && !Ended(pid)) pids.push_back(pid);
    }
    return pids;
}

StopResult StopProgram(const QString& executablePath, int graceMs, ReportTarget* log) {
    StopResult result;
    std::vector<Target> targets;
    const QString wanted = Canonical(executablePath);
    for (pid_t pid : FindProgramProcesses(executablePath)) {
        int fd = PidfdOpen(pid);
        // Only a missing system call leads on to the plain pid, with fd at -1; other errors skip
        // the process.
        if (fd < 0 && errno != ENOSYS) continue;  // gone meanwhile
        // Checked again through the open pidfd's process, which can no longer be swapped.
        if (!SameUser(pid) || ExecutableOf(pid) != wanted) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        // A process that cannot be signalled is dropped, so found counts those that were actually
        // asked to end.
        int rc = fd >= 0 ? PidfdSignal(fd, SIGTERM) : ::kill(pid, SIGTERM);
        if (rc != 0) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        Log(log, QStringLiteral("Asked %1 (pid %2) to end").arg(wanted).arg(pid));
        targets.push_back({pid, fd});
        ++result.found;
    }
    // Returns true once all targets have ended, false when ms have passed. The state is tested
    // before the time, so even with 0 ms there is one full check.
    auto waitAll = [&](int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            bool any = false;
            for (const Target& tg : targets) any = any || !Ended(tg);
            if (!any || t.elapsed() >= ms) return !any;
            ::usleep(20000);
        }
    };
    if (!targets.empty() && !waitAll(graceMs)) {
        for (const Target& tg : targets) {
            if (Ended(tg)) continue;
            int rc = tg.pidfd >= 0 ? PidfdSignal(tg.pidfd, SIGKILL) : ::kill(tg.pid, SIGKILL);
            // Counts signals that were delivered, so a process that outlasts the final wait
            // appears in both killed and survived.
            if (rc == 0) {
                ++result.killed;
                Log(log, QStringLiteral("pid %1 did not end within %2 ms: killed").arg(tg.pid).arg(graceMs), 2);
            }
        }
        // SIGKILL takes effect with a delay, so the survivors are counted only after up to 5
        // seconds more.
        waitAll(5000);
    }
    for (const Target& tg : targets) {
        if (!Ended(tg)) {
            ++result.survived;
            Log(log, QStringLiteral("pid %1 could not be stopped").arg(tg.pid), 3);
        }
        // The pidfds stay open until here because the last Ended test still needs them.
        if (tg.pidfd >= 0) ::close(tg.pidfd);
    }
    return result;
}

}  // namespace quendra::update
