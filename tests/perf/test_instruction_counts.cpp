// A guard against slowdowns that a busy machine cannot fool: instructions counted by
// callgrind, for the program and for its floor in the same run, against a ratio each.
//
// Start-up: the whole program from exec to its first frame (BRIMLARK_EXIT_AFTER_FIRST_PAINT,
// reading the local service) against the floor program showing the same rows and trace
// lines in a window of the same size (bench/support/minimalqt.cpp); once more signed in to
// the local service's fediverse face, against the floor showing that face's rows. Reload: one reload of
// 50 pages (1,000 rows) in a shown main window (bench/support/reload_probe.cpp) against
// libcurl, libxml2 and the floor's list doing the same (bench/support/reload_floor.cpp);
// only the reloads are counted there.
//
// The limits (tests/perf/CMakeLists.txt) sit a little above the ratios measured when they
// were set, start-up 1.205x and reload 0.78x to 0.85x, which repeat within 1%: today's
// code passes, a change that adds a fiftieth to the start-up fails. Set BRIMLARK_PERF_REPORT=FILE to have the
// counts appended to FILE, BRIMLARK_PERF_KEEP=1 to keep the callgrind files.
#include "support/LocalService.h"

#include "http/BlockingHttpClient.h"
#include "service/FediverseRead.h"
#include "service/TimelineModel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr double kStartupLimit = BRIMLARK_PERF_STARTUP_LIMIT;
constexpr double kFediverseStartupLimit = BRIMLARK_PERF_FEDIVERSE_STARTUP_LIMIT;
constexpr double kReloadLimit = BRIMLARK_PERF_RELOAD_LIMIT;
constexpr int kPages = 50;

struct Counted {
    bool ok = false;
    qint64 instructions = 0;
    QString output;  // the process's stdout and stderr, for a failure's message
};

class Callgrind {
public:
    Callgrind(const QTemporaryDir& dir, const QString& name, const QStringList& command, bool wholeRun,
              const QProcessEnvironment& env)
        : m_file(dir.filePath(name + QStringLiteral(".callgrind")))
    {
        QStringList args{QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=") + m_file};
        if (!wholeRun)
            args << QStringLiteral("--collect-atstart=no");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("valgrind"), args + command);
    }

    Counted wait()
    {
        Counted c;
        c.ok = m_process.waitForFinished(180000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
        c.output = QString::fromLocal8Bit(m_process.readAll()).right(3000);
        QFile file(m_file);
        if (c.ok && file.open(QIODevice::ReadOnly)) {
            const QRegularExpression total(QStringLiteral("^totals: (\\d+)"), QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = total.match(QString::fromLatin1(file.readAll()));
            c.instructions = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        }
        c.ok = c.ok && c.instructions > 0;
        return c;
    }

private:
    QString m_file;
    QProcess m_process;
};

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

bool RunNative(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).right(3000);
    return ok;
}

void Report(const char* what, qint64 program, qint64 floor, double limit)
{
    const double ratio = static_cast<double>(program) / static_cast<double>(floor);
    std::printf("%s: program %lld, floor %lld instructions: %.3fx (limit %.2fx)\n", what, program, floor, ratio, limit);
    if (const QByteArray path = qgetenv("BRIMLARK_PERF_REPORT"); !path.isEmpty()) {
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::Append))
            file.write(QByteArray(what) + ' ' + QByteArray::number(program) + ' ' + QByteArray::number(floor) + ' '
                       + QByteArray::number(ratio, 'f', 3) + '\n');
    }
}

} // namespace

// One test: the four counted runs share the service, its timeline and what the program
// showed, and run two at a time.
TEST(InstructionCounts, StartupAndReloadStayNearTheirFloors)
{
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
        GTEST_SKIP() << "valgrind is not installed: the instruction counts are not checked";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // BRIMLARK_PERF_KEEP=1 leaves the callgrind files and the rows behind, for a look.
    if (qEnvironmentVariableIsSet("BRIMLARK_PERF_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("kept in %s\n", qPrintable(dir.path()));
    }
    LocalService::Options options;
    options.seed = true;
    LocalService service(options);
    ASSERT_TRUE(service.isRunning()) << service.errorString().toStdString();
    const QString url = QString::fromUtf8(service.baseUrl());
    QString output;
    // The seed has some hundreds of statuses; 50 pages want 1,000.
    ASSERT_TRUE(RunNative(QStringLiteral(BRIMLARK_RELOADPROBE), {QStringLiteral("fill"), url, QStringLiteral("700")}, &output))
        << output.toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its own offline copy and post copy: nothing from the user's cache folder is read.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    // The program's reload under callgrind; it also writes what its window showed, for the floors.
    Callgrind programReload(dir, QStringLiteral("program-reload"),
                            {QStringLiteral(BRIMLARK_RELOADPROBE), QStringLiteral("reload"), url, QString::number(kPages),
                             QStringLiteral("1"), dir.path()},
                            false, env);
    const Counted programReloadCount = programReload.wait();
    ASSERT_TRUE(programReloadCount.ok) << programReloadCount.output.toStdString();
    const QString size = ReadFile(dir.filePath(QStringLiteral("size.txt")));
    ASSERT_FALSE(size.isEmpty());

    QFile ini(dir.filePath(QStringLiteral("brimlark.ini")));
    // "demo" scrambled with the key 0x5A is ">?75".
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly) && ini.write("[App]\nUSR=>?75\nPWD=>?75\n") > 0);
    ini.close();
    QProcessEnvironment hookEnv = env;
    hookEnv.insert(QStringLiteral("BRIMLARK_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    const QString exe = qEnvironmentVariable("BRIMLARK_EXE");
    ASSERT_FALSE(exe.isEmpty());

    Callgrind programStartup(dir, QStringLiteral("program-startup"),
                             {exe, QStringLiteral("--settings"), ini.fileName(), QStringLiteral("--api"), url}, true, hookEnv);
    Callgrind floorStartup(dir, QStringLiteral("floor-startup"),
                           {QStringLiteral(BRIMLARK_MINIMALQT), dir.filePath(QStringLiteral("startup-rows.tsv")),
                            QStringLiteral("--size"), size, QStringLiteral("--trace"),
                            dir.filePath(QStringLiteral("startup-trace.txt")), QStringLiteral("--first-paint-exit")},
                           true, env);
    const Counted programStartupCount = programStartup.wait();
    const Counted floorStartupCount = floorStartup.wait();

    // The same start-up signed in to a fediverse server: the local service's Mastodon face,
    // a token in the settings, against the same floor.
    LocalService::Options fediverseOptions = options;
    fediverseOptions.extraArgs = {QStringLiteral("--flavour"), QStringLiteral("mastodon"), QStringLiteral("--token"),
                                  QStringLiteral("demo:perf-token-0123456789")};
    LocalService fediverse(fediverseOptions);
    ASSERT_TRUE(fediverse.isRunning()) << fediverse.errorString().toStdString();
    const QByteArray fediverseUrl = fediverse.baseUrl();
    QByteArray scrambledToken = "perf-token-0123456789";
    for (char& c : scrambledToken)
        c = char(c ^ 0x5A);
    QFile fediverseIni(dir.filePath(QStringLiteral("fediverse.ini")));
    ASSERT_TRUE(fediverseIni.open(QIODevice::WriteOnly)
                && fediverseIni.write("[App]\nFediverse=" + fediverseUrl + "\nToken=" + scrambledToken + "\n") > 0);
    fediverseIni.close();
    // Its floor shows the rows its window shows first: the home page as the list names them.
    QByteArray fediverseRows;
    {
        TBlockingHttpClient client;
        client.Request().Headers = {{"Authorization", "Bearer perf-token-0123456789"}};
        const QByteArray page = client.FetchText(fediverseUrl + "/api/v1/timelines/home?limit=40");
        for (const TTimelineStatus& row : FediversePageRows(page, TTimeline::Friends).Rows)
            fediverseRows += row.Name.simplified().toUtf8() + '\t' + TTimelineModel::RowText(row).simplified().toUtf8() + '\n';
    }
    QFile rowsFile(dir.filePath(QStringLiteral("fediverse-rows.tsv")));
    ASSERT_TRUE(rowsFile.open(QIODevice::WriteOnly) && rowsFile.write(fediverseRows) > 0);
    rowsFile.close();
    Callgrind fediverseFloor(dir, QStringLiteral("fediverse-floor"),
                             {QStringLiteral(BRIMLARK_MINIMALQT), rowsFile.fileName(), QStringLiteral("--size"), size,
                              QStringLiteral("--trace"), dir.filePath(QStringLiteral("startup-trace.txt")),
                              QStringLiteral("--first-paint-exit")},
                             true, env);
    const Counted fediverseFloorCount = fediverseFloor.wait();
    ASSERT_TRUE(fediverseFloorCount.ok) << fediverseFloorCount.output.toStdString();
    QProcessEnvironment fediverseEnv = hookEnv;
    fediverseEnv.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("fediverse-cache")));
    Callgrind fediverseStartup(dir, QStringLiteral("fediverse-startup"),
                               {exe, QStringLiteral("--settings"), fediverseIni.fileName(), QStringLiteral("--api"),
                                QString::fromLatin1(fediverseUrl)},
                               true, fediverseEnv);
    const Counted fediverseStartupCount = fediverseStartup.wait();
    Callgrind floorReload(dir, QStringLiteral("floor-reload"),
                          {QStringLiteral(BRIMLARK_RELOADFLOOR), url, QString::number(kPages),
                           dir.filePath(QStringLiteral("prereload-rows.tsv")), QStringLiteral("--size"), size,
                           QStringLiteral("--trace"), dir.filePath(QStringLiteral("prereload-trace.txt")),
                           QStringLiteral("--reload-trace"), dir.filePath(QStringLiteral("reload-trace.txt"))},
                          false, env);
    const Counted floorReloadCount = floorReload.wait();
    ASSERT_TRUE(programStartupCount.ok) << programStartupCount.output.toStdString();
    ASSERT_TRUE(floorStartupCount.ok) << floorStartupCount.output.toStdString();
    ASSERT_TRUE(floorReloadCount.ok) << floorReloadCount.output.toStdString();
    ASSERT_TRUE(fediverseStartupCount.ok) << fediverseStartupCount.output.toStdString();

    Report("startup", programStartupCount.instructions, floorStartupCount.instructions, kStartupLimit);
    Report("startup-fediverse", fediverseStartupCount.instructions, fediverseFloorCount.instructions, kFediverseStartupLimit);
    Report("reload", programReloadCount.instructions, floorReloadCount.instructions, kReloadLimit);
    EXPECT_LE(static_cast<double>(programStartupCount.instructions),
              kStartupLimit * static_cast<double>(floorStartupCount.instructions));
    EXPECT_LE(static_cast<double>(fediverseStartupCount.instructions),
              kFediverseStartupLimit * static_cast<double>(fediverseFloorCount.instructions));
    EXPECT_LE(static_cast<double>(programReloadCount.instructions),
              kReloadLimit * static_cast<double>(floorReloadCount.instructions));
}
