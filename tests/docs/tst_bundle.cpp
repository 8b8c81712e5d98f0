// The installable bundle as a person meets it: ./kavo.sh package's script makes the archive, its
// install.sh installs into a fresh HOME with a desktop entry, the installed program starts and
// updates itself from a package served by nginx, and uninstall.sh takes away what install.sh
// made while the user's data stays.

#include "core/config.h"
#include "core/inivariants.h"
#include "core/fileversion.h"
#include "tests/updater/updatefixture.h"

#include <QSettings>

using namespace UpdateFixture;

class tst_Bundle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dist;
    QTemporaryDir m_unpacked;
    QTemporaryDir m_served;
    Nginx m_nginx;
    QTcpServer m_reports;
    QStringList m_requests;
    QString m_archive;
    QString m_pageUrl;
    QString m_key; // the update key the packaging script made, outside the bundle

    static QString source(const QString &path) { return qEnvironmentVariable("KAVO_SOURCE_DIR") + QLatin1Char('/') + path; }

    struct Result
    {
        int code = -1;
        QString output;
    };

    // A script run as the user of home would run it: no XDG folders unless given.
    static Result runAs(const QString &home, const QString &program, const QStringList &args,
                        const QStringList &env = {})
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            e.remove(QLatin1String(name));
        e.insert(QStringLiteral("HOME"), home);
        for (const QString &kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        Result result;
        if (p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit)
            result.code = p.exitCode();
        result.output = QString::fromUtf8(p.readAll());
        return result;
    }

    static QStringList archiveEntries(const QString &archive)
    {
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
        tar.waitForFinished(60000);
        return QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }


    QString installer() const { return m_unpacked.filePath(QStringLiteral("Demo-5.0.0.0/install.sh")); }

    // A file of a bundle archive, read without unpacking it.
    static QByteArray archiveFile(const QString &archive, const QString &entry)
    {
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xzOf"), archive, entry});
        tar.waitForFinished(60000);
        return tar.readAllStandardOutput();
    }

    static QString publicKeyOf(const QString &keyFile)
    {
        QProcess p;
        p.start(source(QStringLiteral("scripts/make-update-package.sh")), {QStringLiteral("--public-key"), keyFile});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(QLatin1Char('='), 1);
    }

private slots:
    void initTestCase()
    {
        const Result made = runAs(m_dist.path(), source(QStringLiteral("scripts/package-app.sh")),
                                  {binDir(), m_dist.path()});
        QVERIFY2(made.code == 0, qPrintable(made.output));
        QProcess uname;
        uname.start(QStringLiteral("uname"), {QStringLiteral("-m")});
        uname.waitForFinished();
        m_archive = m_dist.filePath(QStringLiteral("Demo-5.0.0.0-linux-%1.tar.gz")
                                        .arg(QString::fromUtf8(uname.readAllStandardOutput()).trimmed()));
        QVERIFY2(QFileInfo::exists(m_archive), qPrintable(made.output));
        // The key is made on first use, kept for the user alone, and its place is told.
        m_key = m_dist.filePath(QStringLiteral(".config/kavo/keys/Demo.pem"));
        QVERIFY2(made.output.contains(QStringLiteral("update key ") + m_key), qPrintable(made.output));
        // Mode 0600 (the "user" bits repeat the owner's for the file's owner).
        const QFile::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(m_key).permissions() & ~userBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(run(QStringLiteral("tar"), {QStringLiteral("-xzf"), m_archive, QStringLiteral("-C"), m_unpacked.path()}));

        recordRequestLines(m_reports, m_requests);
        QVERIFY(m_reports.listen(QHostAddress::LocalHost));
        QVERIFY(m_nginx.start(m_served.path()));

        // The installed program opens a page that announces version 5.0.0.1 and reports the end
        // of the update; the new version opens the same page.
        m_pageUrl = autoUpdatePageUrl();
        QTemporaryDir overlay;
        QVERIFY(writeOverlayConf(overlay.path(), m_pageUrl));
        // Signed with the bundle's key: the installed application takes nothing else.
        QVERIFY(makePackage(m_served.filePath(QStringLiteral("pkg.zip")), QStringLiteral("5.0.0.1"), overlay.path(),
                            {QStringLiteral("--sign"), m_key}));
        Nginx::makeReadable(m_served.path());
    }

    void bundleHoldsInstallationAndScripts()
    {
        const QStringList entries = archiveEntries(m_archive);
        for (const char *name : {"Demo-5.0.0.0/install.sh", "Demo-5.0.0.0/uninstall.sh",
                                 "Demo-5.0.0.0/installation/Kavo.V5", "Demo-5.0.0.0/installation/Kavo.Update",
                                 "Demo-5.0.0.0/installation/qt.conf", "Demo-5.0.0.0/installation/data.zip",
                                 "Demo-5.0.0.0/installation/data/Demo/icon.png"})
            QVERIFY2(entries.contains(QLatin1String(name)), name);
        // Its qt.conf carries the public key of the update key; no file of it holds the private key.
        const QString publicKey = publicKeyOf(m_key);
        QVERIFY(!publicKey.isEmpty());
        QCOMPARE(readUpdatePublicKey(m_unpacked.filePath(QStringLiteral("Demo-5.0.0.0/installation/qt.conf")),
                                     QStringLiteral("Demo")),
                 publicKey);
        const QByteArray privateKey = readFile(m_key);
        QVERIFY(privateKey.contains("PRIVATE KEY"));
        for (const QString &file : tree(m_unpacked.path())) {
            const QByteArray bytes = readFile(file);
            QVERIFY2(!bytes.contains("PRIVATE KEY") && !bytes.contains(privateKey.trimmed()), qPrintable(file));
        }
    }

    // An application folder in use: what the programs and pages wrote stays out of the bundle.
    void bundleLeavesOutUserState()
    {
        QTemporaryDir app;
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/qt.conf"), app.filePath(QStringLiteral("qt.conf"))));
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/data.zip"), app.filePath(QStringLiteral("data.zip"))));
        QVERIFY(copyTree(binDir() + QStringLiteral("/data/Demo"), app.filePath(QStringLiteral("data/Demo"))));
        for (const char *state : {"data/user.conf", "cookies.ini", "data/update/Demo/5.0.0.1/log.elf",
                                  "data/update/Demo/5.0.0.1/pkg.zip", "data/Demo/_pictures/picCache_0.png",
                                  "data/Databases.db", "data/http_localhost_58899/0000000000000001.db",
                                  "data/demo.db-journal", "data/demo.db-wal", "data/demo.db-shm"})
            QVERIFY(writeFile(app.filePath(QLatin1String(state)), "user state"));
        QVERIFY(writeFile(app.filePath(QStringLiteral("data/mine.db")), QByteArray("SQLite format 3\0", 16) + "my test rows"));
        // A link that stays inside the folder goes in as it is.
        QVERIFY(QFile::link(QStringLiteral("icon.png"), app.filePath(QStringLiteral("data/Demo/same.png"))));
        QTemporaryDir out;
        // Made without an update key: the application takes unsigned packages, as it did before keys.
        const Result made = runAs(out.path(), source(QStringLiteral("scripts/package-app.sh")),
                                  {binDir(), out.path(), app.path(), QStringLiteral("--unsigned-updates")});
        QVERIFY2(made.code == 0, qPrintable(made.output));
        const QString archive = QDir(out.path()).entryInfoList({"*.tar.gz"}).value(0).filePath();
        const QStringList entries = archiveEntries(archive);
        QVERIFY(entries.contains(QStringLiteral("Demo-5.0.0.0/installation/data/Demo/icon.png")));
        QVERIFY(entries.contains(QStringLiteral("Demo-5.0.0.0/installation/data/Demo/same.png")));
        const QByteArray conf = archiveFile(archive, QStringLiteral("Demo-5.0.0.0/installation/qt.conf"));
        QVERIFY(conf.contains("App=Demo"));
        QVERIFY2(!conf.contains("UpdatePublicKey"), conf.constData());
        QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral(".config/kavo/keys/Demo.pem"))));
        for (const QString &entry : entries) {
            for (const char *state : {"user.conf", "cookies.ini", "data/update", ".elf", "_pictures", "Databases.db",
                                      "http_localhost", "demo.db-"})
                QVERIFY2(!entry.contains(QLatin1String(state)), qPrintable(entry));
        }
        // Every file is told, packed or left out with its reason; a database goes in, with a warning.
        for (const char *said : {"packing data/Demo/icon.png\n", "packing qt.conf\n", "packing data/mine.db\n",
                                 "leaving out data/user.conf (user settings)\n", "leaving out cookies.ini (cookies)\n",
                                 "leaving out data/update/Demo/5.0.0.1/pkg.zip (update area)\n",
                                 "leaving out data/demo.db-wal (database journal)\n",
                                 "WARNING: data/mine.db is a SQLite database"})
            QVERIFY2(made.output.contains(QLatin1String(said)), said);
        QVERIFY(entries.contains(QStringLiteral("Demo-5.0.0.0/installation/data/mine.db")));
        QVERIFY2(!made.output.contains(QStringLiteral("WARNING: data/Demo/")), qPrintable(made.output));
    }

    void badApplicationFolderIsRefused_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("plant"); // what else the folder holds: "path" or "path -> link target"
        QTest::addColumn<QString>("message");
        QTest::newRow("no qt.conf") << QByteArray() << QString() << "qt.conf missing";
        QTest::newRow("no App") << QByteArray("[System]\nMode=\n") << QString() << "has no [System] App";
        QTest::newRow("App with a slash") << QByteArray("[System]\nApp=a/b\n") << QString() << "must be letters";
        QTest::newRow("bad version") << QByteArray("[System]\nApp=Shop\n[Shop]\nVersion=one\n") << QString() << "must be dotted numbers";
        QTest::newRow("missing icon") << QByteArray("[System]\nApp=Shop\n[Shop]\nVersion=1.0\nIcon=shop.png\n")
                                      << QString() << "Icon shop.png named in qt.conf is not in the application folder";
        // A file outside the folder would be looked for on the installing machine, where
        // install.sh would copy whatever that path holds there.
        QByteArray outside;
        for (int i = 0; i < 24; ++i)
            outside += "../";
        outside += source(QStringLiteral("demo/icon.png")).toUtf8().mid(1);
        QTest::newRow("icon outside the folder") << QByteArray("[System]\nApp=Shop\n[Shop]\nVersion=1.0\nIcon=" + outside + "\n")
                                                 << QString() << "named in qt.conf is not in the application folder";
        const QByteArray shop("[System]\nApp=Shop\n[Shop]\nVersion=1.0\n");
        QTest::newRow("link leaving the folder") << shop << "data/home -> /" << "data/home is a symbolic link leading out";
        QTest::newRow("link leaving by ..") << shop << "data/up -> ../.." << "data/up is a symbolic link leading out";
        QTest::newRow("pem file") << shop << "keys/update.pem" << "keys/update.pem is a *.pem file";
        QTest::newRow("private key by another name") << shop << "data/notes.txt" << "data/notes.txt holds a private key";
    }

    void badApplicationFolderIsRefused()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, plant);
        QFETCH(QString, message);
        QTemporaryDir app;
        QTemporaryDir out;
        if (!conf.isEmpty())
            QVERIFY(writeFile(app.filePath(QStringLiteral("qt.conf")), conf));
        const QStringList link = plant.split(QStringLiteral(" -> "));
        if (link.size() == 2) {
            QVERIFY(QDir().mkpath(QFileInfo(app.filePath(link.first())).path()));
            QVERIFY(QFile::link(link.last(), app.filePath(link.first())));
        } else if (!plant.isEmpty()) {
            QVERIFY(writeFile(app.filePath(plant), "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n"));
        }
        const Result made = runAs(out.path(), source(QStringLiteral("scripts/package-app.sh")),
                                  {binDir(), out.path(), app.path()});
        QCOMPARE(made.code, 1);
        QVERIFY2(made.output.contains(message), qPrintable(made.output));
        QVERIFY(QDir(out.path()).entryList({"*.tar.gz"}).isEmpty());
    }

    void installStartUpdateUninstall()
    {
        QTemporaryDir home;
        QTemporaryDir logs;
        const QString share = home.filePath(QStringLiteral(".local/share"));
        const QString target = share + QStringLiteral("/Demo");
        const InstallationReaper reaper{target};

        const Result installed = runAs(home.path(), installer(), {});
        QVERIFY2(installed.code == 0, qPrintable(installed.output));
        QVERIFY2(installed.output.contains(QStringLiteral("runtime packages present")), qPrintable(installed.output));
        const QString entry = share + QStringLiteral("/applications/kavo-demo.desktop");
        const QString icon = share + QStringLiteral("/icons/hicolor/64x64/apps/kavo-demo.png");
        QVERIFY(QFileInfo(target + QStringLiteral("/Kavo.V5")).isExecutable());
        QCOMPARE(sha(icon), sha(binDir() + QStringLiteral("/data/Demo/icon.png")));
        const Result valid = runAs(home.path(), QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(valid.code == 0 && valid.output.isEmpty(), qPrintable(valid.output));
        QSettings desktop(entry, QSettings::IniFormat);
        IniVariants::useUtf8(desktop);
        QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Exec")).toString(), target + QStringLiteral("/Kavo.V5"));
        QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Name")).toString(), QStringLiteral("卡沃演示应用"));
        QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Icon")).toString(), QStringLiteral("kavo-demo"));

        // The user agrees to the update the page announces; the restarted program reports its end.
        QVERIFY(writeAutoUpdatePage(target, m_nginx.url("pkg.zip"), m_reports.serverPort()));
        QVERIFY(setConf(target + QStringLiteral("/qt.conf"), QStringLiteral("Demo/Url"), m_pageUrl));

        QProcess main;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            e.remove(QLatin1String(name));
        e.insert(QStringLiteral("HOME"), home.path());
        e.insert(QStringLiteral("KAVO_TRACE_STARTUP"), QStringLiteral("1"));
        e.insert(QStringLiteral("KAVO_UPDATE_CONSENT"), QStringLiteral("yes"));
        main.setProcessEnvironment(e);
        const QString output = logs.filePath(QStringLiteral("main.log"));
        main.setStandardOutputFile(output);
        main.setStandardErrorFile(output);
        main.start(target + QStringLiteral("/Kavo.V5"), QStringList());
        QVERIFY(main.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(output).contains("KAVO_STARTUP loaded") || main.state() == QProcess::NotRunning,
                                 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!m_requests.isEmpty(), qPrintable(QString::fromUtf8(readFile(output))), 90000);
        QVERIFY2(m_requests.contains(QStringLiteral("GET /end?success=true&version=5.0.0.1 HTTP/1.1")),
                 qPrintable(m_requests.join('|')));
        QVERIFY(main.state() == QProcess::NotRunning || main.waitForFinished(10000));
        QCOMPARE(fileVersion(target + QStringLiteral("/Kavo.V5")), QStringLiteral("5.0.0.1"));
        // The signature was checked, and the new version still asks for signed packages.
        const QStringList updateLog = logLines(target + QStringLiteral("/data/update/Demo/5.0.0.1/log.elf"));
        QVERIFY2(updateLog.contains(QStringLiteral("INFO 升级包签名校验成功!")), qPrintable(updateLog.join('|')));
        QVERIFY2(!updateLog.join('|').contains(QStringLiteral("WARN")), qPrintable(updateLog.join('|')));
        QCOMPARE(readUpdatePublicKey(target + QStringLiteral("/qt.conf"), QStringLiteral("Demo")), publicKeyOf(m_key));
        // The restarted program ends before uninstalling, as a person would close it.
        killProcessByName(Kavo::mainExecutableName(), target);
        QTRY_VERIFY_WITH_TIMEOUT(!isProcessRunning(Kavo::mainExecutableName(), target), 10000);

        const Result removed = runAs(home.path(), target + QStringLiteral("/uninstall.sh"), {});
        QVERIFY2(removed.code == 0, qPrintable(removed.output));
        for (const QString &gone : {entry, icon, target + QStringLiteral("/Kavo.V5"), target + QStringLiteral("/Kavo.Update"),
                                    target + QStringLiteral("/qt.conf"),
                                    share + QStringLiteral("/applications"), share + QStringLiteral("/icons")})
            QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
        // The user's database and what the update wrote stay, with the script that purges them later.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/data/demo.db")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/data/update/Demo/5.0.0.1/log.elf")));
        QVERIFY(QFileInfo(target + QStringLiteral("/uninstall.sh")).isExecutable());
        QVERIFY2(removed.output.contains(target + QStringLiteral("/uninstall.sh --purge")), qPrintable(removed.output));
    }

    // Installing again keeps the user's database; --purge, at once or after a plain uninstall,
    // removes everything install.sh and the program made (the web cache and page storage too),
    // and nothing else.
    void reinstallKeepsDataAndPurgeRemovesIt_data()
    {
        QTest::addColumn<bool>("uninstallFirst");
        QTest::newRow("purge") << false;
        QTest::newRow("uninstall, then purge") << true;
    }

    void reinstallKeepsDataAndPurgeRemovesIt()
    {
        QFETCH(bool, uninstallFirst);
        QTemporaryDir home;
        // A data folder whose name needs quoting in the desktop entry.
        const QString share = home.filePath(QStringLiteral("my data $x 100%"));
        const QString target = share + QStringLiteral("/Demo");
        QVERIFY(writeFile(share + QStringLiteral("/applications/other.desktop"), "[Desktop Entry]\n"));
        const QStringList env{QStringLiteral("XDG_DATA_HOME=") + share};
        QCOMPARE(runAs(home.path(), installer(), {}, env).code, 0);
        const Result valid =
            runAs(home.path(), QStringLiteral("desktop-file-validate"), {share + QStringLiteral("/applications/kavo-demo.desktop")});
        QVERIFY2(valid.code == 0 && valid.output.isEmpty(), qPrintable(valid.output));
        QVERIFY(writeFile(target + QStringLiteral("/data/demo.db"),
                          QByteArray("SQLite format 3\0", 16) + QByteArray("the user's notes")));
        const Result again = runAs(home.path(), installer(), {}, env);
        QCOMPARE(again.code, 0);
        QVERIFY2(again.output.contains(QStringLiteral("keeping your data/demo.db")), qPrintable(again.output));
        QVERIFY(readFile(target + QStringLiteral("/data/demo.db")).endsWith("the user's notes"));
        // What the program keeps for this application in the user's folders, beside another's.
        const QString cache = home.filePath(QStringLiteral(".cache/Kavo/Kavo.V5"));
        const QString storage = share + QStringLiteral("/Kavo/Kavo.V5");
        for (const QString &file : {cache + QStringLiteral("/Demo/webengine/index"), cache + QStringLiteral("/Other/index"),
                                    storage + QStringLiteral("/Demo/webengine/Local Storage/leveldb/CURRENT"),
                                    storage + QStringLiteral("/Demo/cookies.ini")})
            QVERIFY(writeFile(file, "state"));

        if (uninstallFirst) {
            const Result removed = runAs(home.path(), target + QStringLiteral("/uninstall.sh"), {}, env);
            QVERIFY2(removed.code == 0, qPrintable(removed.output));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Kavo.V5")));
            QVERIFY(readFile(target + QStringLiteral("/data/demo.db")).endsWith("the user's notes"));
            QVERIFY(QFileInfo::exists(cache + QStringLiteral("/Demo/webengine/index")));
            QVERIFY(QFileInfo::exists(storage + QStringLiteral("/Demo/cookies.ini")));
        }
        const Result purged = runAs(home.path(), target + QStringLiteral("/uninstall.sh"), {QStringLiteral("--purge")}, env);
        QVERIFY2(purged.code == 0, qPrintable(purged.output));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(share + QStringLiteral("/icons")));
        QVERIFY(!QFileInfo::exists(share + QStringLiteral("/applications/kavo-demo.desktop")));
        QVERIFY(QFileInfo::exists(share + QStringLiteral("/applications/other.desktop")));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/Demo")));
        QVERIFY(!QFileInfo::exists(storage));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/Other/index")));
        QCOMPARE(runAs(home.path(), m_unpacked.filePath(QStringLiteral("Demo-5.0.0.0/uninstall.sh")), {}, env).code, 1);
    }

    // A running program is found however the data folder is written: install.sh and uninstall.sh
    // refuse to replace or remove its files.
    void runningProgramIsNotReplaced_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("data folder with a trailing slash") << "/";
        QTest::newRow("data folder through a link") << "-link";
    }

    void runningProgramIsNotReplaced()
    {
        QFETCH(QString, suffix);
        QTemporaryDir home;
        const QString share = home.filePath(QStringLiteral("share"));
        const QString target = share + QStringLiteral("/Demo");
        const InstallationReaper reaper{target};
        QCOMPARE(runAs(home.path(), installer(), {}, {QStringLiteral("XDG_DATA_HOME=") + share}).code, 0);
        QVERIFY(QFile::link(share, share + QStringLiteral("-link")));

        QProcess main;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), home.path());
        main.setProcessEnvironment(e);
        main.setProcessChannelMode(QProcess::ForwardedChannels);
        main.start(target + QStringLiteral("/Kavo.V5"), QStringList());
        QVERIFY(main.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(isProcessRunning(Kavo::mainExecutableName(), target), 10000);

        const QStringList env{QStringLiteral("XDG_DATA_HOME=") + share + suffix};
        const Result installed = runAs(home.path(), installer(), {}, env);
        QCOMPARE(installed.code, 1);
        QVERIFY2(installed.output.contains(QStringLiteral("close it and run install.sh again")), qPrintable(installed.output));
        const Result removed = runAs(home.path(), target + QStringLiteral("/uninstall.sh"), {}, env);
        QCOMPARE(removed.code, 1);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Kavo.V5")));
        main.kill();
        main.waitForFinished();
    }

    // What the installer says about the machine's packages: a machine without the SQLite driver
    // gets the package to install; a library installed for a second architecture as well (two
    // records from dpkg-query) is present.
    void missingPackageGivesTheAptGetLine_data()
    {
        QTest::addColumn<QByteArray>("queryScript");
        QTest::addColumn<QString>("said");
        // The SQLite driver of this build's Qt, loaded at run time.
        const QByteArray driver = QT_VERSION_MAJOR == 6 ? "libqt6sql6-sqlite" : "libqt5sql5-sqlite";
        QTest::newRow("driver missing")
            << QByteArray("for a in \"$@\"; do [ \"$a\" = " + driver + " ] && exit 1; done\n")
            << "sudo apt-get install " + QString::fromLatin1(driver) + "\n";
        QTest::newRow("libc6 of two architectures")
            << QByteArray("for a in \"$@\"; do [ \"$a\" = libc6 ] && /usr/bin/dpkg-query \"$@\"; done\n")
            << "runtime packages present\n";
    }

    void missingPackageGivesTheAptGetLine()
    {
        QFETCH(QByteArray, queryScript);
        QFETCH(QString, said);
        QTemporaryDir home;
        QTemporaryDir fake;
        const QString query = fake.filePath(QStringLiteral("dpkg-query"));
        QVERIFY(writeFile(query, "#!/bin/sh\n" + queryScript + "exec /usr/bin/dpkg-query \"$@\"\n"));
        QVERIFY(QFile::setPermissions(query, QFile::permissions(query) | QFileDevice::ExeOwner));
        const Result installed = runAs(home.path(), installer(), {},
                                       {QStringLiteral("PATH=") + fake.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")});
        QCOMPARE(installed.code, 0);
        QVERIFY2(installed.output.contains(said), qPrintable(installed.output));
        QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Demo/Kavo.V5"))));
    }
};

QTEST_MAIN(tst_Bundle)
#include "tst_bundle.moc"
