// qvhost: the stand-in host program.
//
//   qvhost [--data DIR] [--log FILE] [--work DIR] load MODULE [COMMAND...]
//   qvhost run SCENARIO.json [--out TRANSCRIPT.json] [--work DIR] [--module FILE] [--shots DIR]
//   qvhost demo [--out DIR] [--module FILE]
//   qvhost soak [--rounds N] [--module FILE] [--work DIR]
//   qvhost gui [--work DIR] [--module FILE] [--script FILE] [--shots DIR]
//   qvhost serve-db [--port N] [--address A] [--db FILE] [--user U] [--password P]
#include "QvDoctorStation.h"
#include "QvHostLoad.h"
#include "QvHostPaths.h"
#include "QvHostSoak.h"
#include "QvScenario.h"
#include "TdsServer.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <cstring>
#include <iostream>

#include <QApplication>

namespace {

int Usage() {
    std::cerr << "用法：qvhost [--data 目录] [--log 文件] [--work 目录] load 模块 [命令...]\n"
                 "  命令写作 CMD[:PARAM][=DATA]，例如 -1 -3 -10 5\n"
                 "      qvhost run 场景.json [--out 记录.json] [--work 目录] [--module 模块] [--shots 目录]\n"
                 "      qvhost demo [--out 目录] [--module 模块]\n"
                 "      qvhost soak [--rounds 轮数] [--module 模块] [--work 目录]\n"
                 "      qvhost gui [--work 目录] [--module 模块] [--script 脚本.json] [--shots 目录]\n"
                 "      qvhost serve-db [--port 端口] [--address 地址] [--db 文件] [--user 用户] [--password 密码]\n";
    return QvLoadUsage;
}

// Exit codes of `qvhost run`.
enum : int {
    QvRunOk = 0,
    QvRunBadScenario = 2, // the scenario file is missing or malformed
    QvRunNotRun = 3,      // set-up failed: module, database, working folder
    QvRunUnmet = 4,       // the scenario ran; an expectation was not met
};

// Options after the subcommand's first argument: --name value pairs.
bool ReadOptions(int argc, char** argv, int AFirst, std::map<std::string, std::string>& AOptions,
                 std::initializer_list<const char*> AAllowed) {
    for (int i = AFirst; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc || std::find(AAllowed.begin(), AAllowed.end(), name) == AAllowed.end())
            return false;
        AOptions[name] = argv[i + 1];
    }
    return true;
}

int Run(int argc, char** argv, int AFirst, const TQvHostConfig& AConfig) {
    if (AFirst >= argc) return Usage();
    const std::filesystem::path file = argv[AFirst];
    std::map<std::string, std::string> options;
    if (!ReadOptions(argc, argv, AFirst + 1, options, {"--out", "--work", "--module", "--shots"}))
        return Usage();
    TScenario scenario;
    try {
        scenario = LoadScenario(file);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return QvRunBadScenario;
    }
    TScenarioRunOptions o = DefaultRunOptions();
    if (!AConfig.DataFolder.empty()) o.DataFolder = AConfig.DataFolder;
    const std::string out = options.count("--out") ? options["--out"] : std::string();
    std::filesystem::path base =
        out.empty() ? std::filesystem::path("qvhost-run") : std::filesystem::path(out);
    base.replace_extension();
    o.WorkFolder = options.count("--work") ? options["--work"] : base.string() + ".work";
    o.PrintFolder = base.string() + ".prints";
    if (options.count("--shots")) o.ShotFolder = options["--shots"];
    if (options.count("--module")) o.DefaultModule = options["--module"];
    nlohmann::json transcript;
    try {
        transcript = RunScenario(scenario, o);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return QvRunNotRun;
    }
    if (out.empty()) {
        std::cout << transcript.dump(2) << "\n";
    } else {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f << transcript.dump(2) << "\n";
        if (!f) {
            std::cerr << "错误：无法写入记录文件：" << out << "\n";
            return QvRunNotRun;
        }
        PrintTranscript(transcript, std::cout);
        std::cout << "记录：" << out << "\n";
    }
    return transcript.value("ok", false) ? QvRunOk : QvRunUnmet;
}

// Exit codes of `qvhost demo` and `qvhost soak`: 0 as expected, 1 a run or round ended
// otherwise (or usage), 3 nothing ran (module, output or working folder).
int Demo(int argc, char** argv, int AFirst) {
    std::map<std::string, std::string> options;
    if (!ReadOptions(argc, argv, AFirst, options, {"--out", "--module"})) return Usage();
    const std::string out = options.count("--out") ? options["--out"] : std::string("demo");
    TScenarioRunOptions o = DefaultRunOptions();
    if (options.count("--module")) o.DefaultModule = options["--module"];
    try {
        return RunDemo(out, o, std::cout);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "错误：" << e.what() << "\n";
        return QvRunNotRun;
    }
}

int Soak(int argc, char** argv, int AFirst) {
    std::map<std::string, std::string> options;
    if (!ReadOptions(argc, argv, AFirst, options, {"--rounds", "--module", "--work"})) return Usage();
    TSoakOptions o;
    o.Run = DefaultRunOptions();
    if (options.count("--rounds")) {
        const std::string& r = options["--rounds"];
        if (r.empty() || r.size() > 7 || r.find_first_not_of("0123456789") != std::string::npos || std::stoi(r) < 1) {
            std::cerr << "错误：轮数“" << r << "”无效。\n";
            return Usage();
        }
        o.Rounds = std::stoi(r);
    }
    if (options.count("--module")) o.Run.DefaultModule = options["--module"];
    // Without --work a folder of its own in the temporary folder, removed at the end.
    const bool temporary = !options.count("--work");
    o.WorkFolder = temporary ? std::filesystem::temp_directory_path() / ("qvhost-soak-" + std::to_string(getpid()))
                             : std::filesystem::path(options["--work"]);
    int rc = QvRunNotRun;
    try {
        CheckPluginModule(o.Run.DefaultModule);
        rc = RunSoak(o, std::cout);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "错误：" << e.what() << "\n";
    }
    if (temporary) {
        std::error_code ec;
        std::filesystem::remove_all(o.WorkFolder, ec);
    }
    return rc;
}

// Qt ends the process when it cannot open the display; the station says so in its own
// words and exits with its own code instead of aborting.
void DisplayFailed(QtMsgType AType, const QMessageLogContext&, const QString& AMessage) {
    if (AType != QtFatalMsg) {
        std::cerr << AMessage.toStdString() << "\n";
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::cerr << "错误：无法打开显示器（DISPLAY=" << (display ? display : "") << "）："
              << AMessage.toStdString() << "\n";
    std::_Exit(QvGuiNotRun);
}

// The doctor station for a person at a display (`make gui`).
int Gui(int argc, char** argv, int AFirst) {
    std::map<std::string, std::string> options;
    if (!ReadOptions(argc, argv, AFirst, options, {"--work", "--module", "--script", "--shots"}))
        return Usage();
    TDoctorStationOptions o;
    o.WorkFolder = options.count("--work") ? options["--work"] : std::string("qvhost-gui");
    if (options.count("--shots")) o.ShotFolder = options["--shots"];
    TScenarioRunOptions run = DefaultRunOptions();
    if (options.count("--module")) run.DefaultModule = options["--module"];
    if (options.count("--script")) {
        try {
            o.Script = LoadStationScript(options["--script"]);
        } catch (const std::exception& e) {
            std::cerr << "错误：" << e.what() << "\n";
            return QvRunBadScenario;
        }
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!platform || !*platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "错误：没有可用的显示器（没有设置DISPLAY）。医生站需要图形桌面；"
                     "也可以在Xvfb下运行（xvfb-run qvhost gui），或设置QT_QPA_PLATFORM=offscreen（不显示窗口）。\n";
        return QvGuiNotRun;
    }
    qInstallMessageHandler(DisplayFailed);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    try {
        return RunDoctorStation(o, run, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return QvGuiNotRun;
    }
}

// The hospital database stand-in behind a TDS listener until SIGINT or SIGTERM. Without
// --db it serves a new database file from the seed, removed when it stops.
int ServeDb(int argc, char** argv, int AFirst) {
    std::map<std::string, std::string> options;
    if (!ReadOptions(argc, argv, AFirst, options, {"--port", "--address", "--db", "--user", "--password"}))
        return Usage();
    TTdsServerOptions o;
    o.Port = 1433;
    if (options.count("--port")) {
        const std::string& p = options["--port"];
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 65535) {
            std::cerr << "错误：端口“" << p << "”无效。\n";
            return Usage();
        }
        o.Port = std::stoi(p);
    }
    if (options.count("--address")) o.Address = options["--address"];
    if (options.count("--user")) o.User = options["--user"];
    if (options.count("--password")) o.Password = options["--password"];
    std::filesystem::path db;
    bool temporary = false;
    if (options.count("--db")) {
        db = options["--db"];
    } else {
        db = std::filesystem::temp_directory_path() / ("qvhost-serve-db-" + std::to_string(getpid()) + ".db");
        std::filesystem::remove(db);
        temporary = true;
    }
    o.ConnectionString = "Provider=QvHospitalLite;Data Source=" + db.string() + ";Seed=" + HostPaths().Seed.string();

    // Signals are taken by this thread only: the server's threads start with them blocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int rc = 0;
    try {
        TTdsServer server(o);
        server.Start();
        std::cout << "正在监听 " << o.Address << ":" << server.Port() << "，数据库 " << db.string() << std::endl;
        int sig = 0;
        sigwait(&stop, &sig);
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        rc = QvRunNotRun;
    }
    if (temporary) {
        std::error_code ec;
        std::filesystem::remove(db, ec);
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    TQvHostConfig config;
    config.DataFolder = HostPaths().DataFolder;

    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--data")
            config.DataFolder = value;
        else if (option == "--log")
            config.LogFile = value;
        else if (option == "--work")
            config.WorkPath = value;
        else
            return Usage();
    }
    const std::string sub = i < argc ? argv[i] : "";
    if (sub == "serve-db") return ServeDb(argc, argv, i + 1);
    if (sub == "gui") return Gui(argc, argv, i + 1);
    if (sub == "run" || sub == "demo" || sub == "soak") {
        // The host owns the process's QApplication; without a display it runs headless.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        try {
            if (sub == "soak") return Soak(argc, argv, i + 1);
            return sub == "run" ? Run(argc, argv, i + 1, config) : Demo(argc, argv, i + 1);
        } catch (const std::exception& e) {
            std::cerr << "错误：" << e.what() << "\n";
            return 3;
        }
    }
    if (i + 1 >= argc || sub != "load") return Usage();
    const std::string module = argv[i + 1];
    std::vector<TLoadCommand> commands;
    try {
        for (int k = i + 2; k < argc; ++k)
            commands.push_back(ParseLoadCommand(argv[k]));
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return Usage();
    }

    // The host owns the process's QApplication; without a display it runs headless.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    // The host hands the plug-in a connection string to the hospital database stand-in (in
    // memory, from its seed); the plug-in opens it when a statement first runs.
    if (config.ConnectionString.empty()) {
        config.ConnectionMode = 0;
        config.ConnectionString = "Provider=QvHospitalLite;Data Source=:memory:";
        config.ConnectionString += ";Seed=" + HostPaths().Seed.string();
    }
    try {
        TQvHost host(config);
        return RunLoad(host, module, commands, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return QvLoadFailed;
    }
}
