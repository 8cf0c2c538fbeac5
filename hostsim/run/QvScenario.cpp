// Running a scenario: host set-up, the real module, the calls, and the transcript.
#include "QvScenario.h"
#include "QvHostPaths.h"

#include "QvClinicalPayIntf.h"
#include "QvForms.h"
#include "QvPluginModule.h"
#include "QvText.h"
#include "QvHostDb.h"
#include "TdsServer.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Marks a working folder as made by a run, so that the next run may empty it.
const char* const WorkMarker = ".qvhost-run";
// Inside the working folder; not listed among the files the plug-in wrote.
const char* const HostFolder = ".qvhost";

// Empties an existing working folder only when it is already empty or carries the run marker, so a
// folder holding unrelated files stops the run with an Exception instead of losing them. A missing
// folder is simply created. Either way the folder ends up with the host folder and a fresh marker,
// and that marker is what lets the next run empty it again.
void PrepareWorkFolder(const fs::path& AFolder) {
    std::error_code ec;
    if (fs::exists(AFolder, ec)) {
        if (!fs::is_directory(AFolder, ec)) throw Exception("工作目录不是目录：" + AFolder.string());
        const bool empty = fs::is_empty(AFolder, ec);
        // An empty folder needs no marker because nothing in it could be lost; a folder holding
        // only "notes.txt" and no ".qvhost-run" throws here.
        if (!empty && !fs::exists(AFolder / WorkMarker, ec))
            throw Exception("工作目录不是空的，也不是以前运行留下的目录，不能清空：" + AFolder.string());
        // Every entry goes, the marker and the host folder included; both are made again below.
        for (const auto& entry : fs::directory_iterator(AFolder))
            fs::remove_all(entry.path());
    }
    // create_directories also makes the working folder itself when it did not exist yet.
    fs::create_directories(AFolder / HostFolder);
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // run goes on.
    std::ofstream(AFolder / WorkMarker) << "qvhost run\n";
}

} // namespace

// True only for a regular file with the marker's name inside AFolder; a file-system error through
// ec reads as false.
bool IsRunWorkFolder(const fs::path& AFolder) {
    std::error_code ec;
    return fs::is_regular_file(AFolder / WorkMarker, ec);
}

namespace {

// One file as seen at one moment. RunScenario decides whether a file changed by Content alone;
// Size is copied into the transcript.
struct TFileState {
    uintmax_t Size = 0;
    fs::file_time_type Time;
    std::string Content;
};

// Binary mode keeps line endings and ANSI bytes exactly as on disk, which the content comparison
// and the clinic log conversion rely on.
std::string ReadAll(const fs::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files of the working folder (without the host's own).
std::map<std::string, TFileState> ListFiles(const fs::path& AFolder) {
    // Keys are relative paths with forward slashes, so the map's order (plain string order) also
    // fixes the order of the transcript's file list and of the clinic log files.
    std::map<std::string, TFileState> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(AFolder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), AFolder, ec);
        const std::string name = rel.generic_string();
        // The marker, the host folder and everything under it belong to the host. For example
        // ".qvhost/hospital.db" begins with ".qvhost/" and is skipped, so the default database and
        // the default prints never count as the plug-in's files.
        if (name == WorkMarker || name == HostFolder || name.rfind(std::string(HostFolder) + "/", 0) == 0) {
            // Stops the iterator from descending into the host folder at all, instead of visiting
            // and skipping each file in it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Directories are still walked into; only regular files are recorded.
        if (!it->is_regular_file()) continue;
        // Each file is read whole, so both snapshots hold the working folder's entire content in
        // memory.
        files[name] = {it->file_size(), it->last_write_time(), ReadAll(it->path())};
    }
    return files;
}

// Removes what an earlier run wrote into an output folder (files named as a run names them,
// nothing else), so that the folder shows this run only.
void ClearRunFiles(const fs::path& AFolder, const std::string& APrefix, const std::string& AExtension) {
    std::error_code ec;
    // An output folder that is not named, or does not exist, is left alone without error.
    if (AFolder.empty() || !fs::is_directory(AFolder, ec)) return;
    for (const auto& entry : fs::directory_iterator(AFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // With no prefix a run's file name starts with two digits and a dash, as the screenshots
        // are named ("01-…"). With a prefix the name must start with it, e.g. "print-". The size
        // test guarantees that the first three characters exist and that something follows them.
        const bool numbered = APrefix.empty()
                                  ? name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0])) &&
                                        std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-'
                                  : name.rfind(APrefix, 0) == 0;
        // Name and extension must both fit: "01-TForm.png" is removed from the shot folder, while
        // "shot.png" and "01-notes.txt" stay.
        if (numbered && entry.path().extension() == AExtension && entry.is_regular_file())
            fs::remove(entry.path(), ec);
    }
}

// One recorded window as a transcript object; AShots are the screenshot file names taken of it and
// may be empty.
json WindowJson(const TScriptedWindow& W, const std::vector<std::string>& AShots) {
    json buttons = json::array();
    for (const auto& b : W.Buttons)
        buttons.push_back({{"name", b.Name}, {"caption", b.Caption}, {"enabled", b.Enabled}});
    json combos = json::array();
    for (const auto& c : W.Combos)
        combos.push_back({{"name", c.Name}, {"index", c.Index}, {"text", c.Text}, {"enabled", c.Enabled}});
    json labels = json::array();
    for (const auto& l : W.Labels)
        labels.push_back({{"name", l.Name}, {"text", l.Text}, {"color", l.Color}});
    // An empty icon name becomes JSON null, so an expectation can tell "no icon" apart from a
    // named one.
    auto iconJson = [](const std::string& AName) { return AName.empty() ? json(nullptr) : json(AName); };
    return {{"class", W.ClassName},
            {"caption", W.Caption},
            {"text", W.Text},
            {"buttons", buttons},
            {"font", {{"family", W.Font.Family}, {"size", W.Font.Size}, {"style", W.Font.Style}}},
            {"size", {W.Width, W.Height}},
            {"icon", iconJson(W.Icon)},
            {"title_icon", iconJson(W.TitleIcon)},
            {"combos", combos},
            {"labels", labels},
            {"copied", W.Copied},
            {"actions", W.Actions},
            {"result", W.Result},
            {"closed", W.Closed},
            {"ran_out", W.RanOut},
            {"forced", W.Forced},
            {"failures", W.Failures},
            {"screenshots", AShots}};
}

// The entry's fields under short keys. RunScenario adds "call" only to the copies in the top-level
// host log.
json LogJson(const THostLogEntry& E) {
    return {{"level", E.Level},
            {"app", E.AppName},
            {"source", E.Source},
            {"title", E.Title},
            {"detail", E.Detail}};
}

// What the insurance component settled and cancelled.
json InsuranceJson(const TQvInsuranceRecord& R) {
    // Each settlement carries its links (IAS01, VAI01, cancelled); cancellations form a separate
    // list, kept in the record's order.
    json settlements = json::array();
    for (const auto& s : R.Settlements) {
        json links = json::array();
        for (const auto& l : s.Links)
            links.push_back({{"IAS01", l.IAS01}, {"VAI01", l.VAI01}, {"cancelled", l.Cancelled}});
        settlements.push_back({{"command", s.Command}, {"insurer", s.Insurer}, {"links", links}});
    }
    json cancellations = json::array();
    for (const auto& c : R.Cancellations)
        cancellations.push_back({{"command", c.Command},
                                 {"insurer", c.Insurer},
                                 {"refund_info", c.RefundInfo},
                                 {"refund_first", c.RefundFirst},
                                 {"IAS01", c.IAS01},
                                 {"result", c.Result},
                                 {"error", c.Error}});
    return {{"settlements", settlements}, {"cancellations", cancellations}};
}

// "error" is added only when the request recorded one, so an expectation can require {"$absent":
// true} for a clean request.
json RequestJson(const TComponentRequest& R) {
    json j = {{"component", R.Component}, {"operation", R.Operation}, {"command", R.Command},
              {"param", R.Param},         {"request", R.Request},     {"result", R.Result},
              {"reply", R.Reply}};
    if (!R.Error.empty()) j["error"] = R.Error;
    return j;
}

// The clinic log files (ANSI text) as UTF-8 lines, file by file in name order.
json ClinicLogLines(const std::map<std::string, TFileState>& AFiles) {
    json lines = json::array();
    for (const auto& [name, file] : AFiles) {
        const std::string base = fs::path(name).filename().string();
        // The test is on the file's own name, not its folder, so a clinic log in any subfolder of
        // the working folder counts.
        if (base.rfind("qvClinicLog", 0) != 0) continue;
        std::string text;
        // When the ANSI conversion throws, the file's bytes are kept as they are, so its lines
        // still reach the transcript.
        try {
            text = AnsiToUtf8(file.Content);
        } catch (const std::exception&) {
            text = file.Content;
        }
        const TStringList list(text);
        // The lines of all clinic log files form one flat list; nothing in the list marks where
        // one file ends.
        for (int i = 0; i < list.Count(); ++i)
            lines.push_back(list[i]);
    }
    return lines;
}

// Under the C locale every byte other than ASCII letters, digits, '-' and '_' becomes '_'. For
// example "Tq::Form 1" gives "Tq__Form_1", and each byte of a multi-byte character becomes its own
// '_'. An empty name gives "window".
std::string SafeFileName(std::string AText) {
    for (char& c : AText)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return AText.empty() ? std::string("window") : AText;
}

// Declared ahead because Matches and Meets call each other.
bool Meets(const json* AActual, const json& AExpected);

// An operator is an object with exactly one member whose key starts with '$'. {"$size": 2} is one;
// {"$size": 2, "x": 1} is a plain object and is compared member by member.
bool IsOperator(const json& AValue) {
    return AValue.is_object() && AValue.size() == 1 && AValue.begin().key().rfind('$', 0) == 0;
}

// Whether AValue has every member of APattern (objects recursively; an operator checks
// as in an expectation; anything else equal).
bool Matches(const json& AValue, const json& APattern) {
    // An operator applies at any depth of a pattern. For example {"text": {"$contains": "失败"}}
    // matches an element whose text contains that word.
    if (IsOperator(APattern)) return Meets(&AValue, APattern);
    // Anything that is not object against object must be equal as a whole; arrays in a pattern are
    // compared whole, not as subsets.
    if (!APattern.is_object() || !AValue.is_object()) return AValue == APattern;
    // Members of AValue that the pattern does not name are ignored, so {"a":1,"b":2} matches
    // {"a":1}.
    for (const auto& [key, part] : APattern.items())
        if (!AValue.contains(key) || !Matches(AValue[key], part)) return false;
    return true;
}

// One expectation: a plain value must equal the transcript's; an object with one of the
// operators checks otherwise: {"$absent": true}, {"$size": n}, {"$contains": "text"},
// {"$has": pattern} (an array element has the pattern's members), {"$lacks": pattern}.
bool Meets(const json* AActual, const json& AExpected) {
    if (IsOperator(AExpected)) {
        const std::string op = AExpected.begin().key();
        const json& arg = AExpected.begin().value();
        // {"$absent": true} passes only when the pointer found nothing, and {"$absent": false}
        // only when it found something. get<bool> throws when the argument is not a boolean.
        if (op == "$absent") return (AActual == nullptr) == arg.get<bool>();
        // Every operator other than $absent fails on a missing value.
        if (!AActual) return false;
        // The count is compared through json equality. {"$size": 2} passes for a two-element array
        // or a two-member object and fails for a string of any length.
        if (op == "$size") return (AActual->is_array() || AActual->is_object()) && AActual->size() == arg;
        if (op == "$contains")
            return AActual->is_string() &&
                   AActual->get<std::string>().find(arg.get<std::string>()) != std::string::npos;
        // $has needs at least one matching element and $lacks needs none, so an empty array
        // "lacks" every pattern and "has" none.
        if (op == "$has" || op == "$lacks") {
            if (!AActual->is_array()) return false;
            bool found = false;
            for (const json& e : *AActual)
                found = found || Matches(e, arg);
            return op == "$has" ? found : !found;
        }
        // An unknown operator fails the check instead of being ignored.
        return false;
    }
    // A plain expected value needs an equal value at the pointer; a missing value fails.
    return AActual && *AActual == AExpected;
}

// Compares the expectations with the transcript.
json Checks(const json& AExpect, const json& ATranscript, bool& AOk) {
    // Each key of AExpect is a JSON pointer into the transcript with its expected value, e.g.
    // "/calls/0/result": 0. There is one check entry per key, in the order in which items() yields
    // them. AOk ends false as soon as any expectation fails; an empty AExpect gives an empty list
    // and AOk true.
    json checks = json::array();
    AOk = true;
    for (const auto& [pointer, expected] : AExpect.items()) {
        // A key that is not a valid JSON pointer (e.g. one that does not start with '/') throws
        // here, which ends RunScenario.
        const json::json_pointer ptr(pointer);
        // contains is asked before at because at throws for a missing path. A missing value is
        // reported as "missing": true in place of "actual".
        const bool present = ATranscript.contains(ptr);
        const json* actual = present ? &ATranscript.at(ptr) : nullptr;
        const bool ok = Meets(actual, expected);
        if (!ok) AOk = false;
        json c = {{"pointer", pointer}, {"expected", expected}, {"ok", ok}};
        if (present)
            c["actual"] = *actual;
        else
            c["missing"] = true;
        checks.push_back(std::move(c));
    }
    return checks;
}

// The host's message box as a real dialog: the buttons of the flags' low four bits with
// object names as the plug-in's message box names them, answering the Windows codes.
int32_t ShowHostMessageBox(const THostMessageBox& ABox) {
    struct TButton {
        const char* Name;
        const char* Caption;
        int32_t Result;
    };
    static const TButton OK{"OK", "确定", 1}, Cancel{"Cancel", "取消", 2}, Abort{"Abort", "终止", 3},
        Retry{"Retry", "重试", 4}, Ignore{"Ignore", "忽略", 5}, Yes{"Yes", "是", 6}, No{"No", "否", 7};
    std::vector<TButton> buttons;
    // The low four bits pick the button set as the Windows MessageBox flags do. 0, and any value
    // above 5, give OK alone. For example flags 0x24 give Yes and No with the question icon.
    switch (ABox.Flags & 0x0F) {
    case 1:
        buttons = {OK, Cancel};
        break;
    case 2:
        buttons = {Abort, Retry, Ignore};
        break;
    case 3:
        buttons = {Yes, No, Cancel};
        break;
    case 4:
        buttons = {Yes, No};
        break;
    case 5:
        buttons = {Retry, Cancel};
        break;
    default:
        buttons = {OK};
        break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The next four bits pick the icon; 0x00 and values beyond 0x40 leave the box without one.
    switch (ABox.Flags & 0xF0) {
    case 0x10:
        icon = QMessageBox::Critical;
        break;
    case 0x20:
        icon = QMessageBox::Question;
        break;
    case 0x30:
        icon = QMessageBox::Warning;
        break;
    case 0x40:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox box(icon, QString::fromStdString(ABox.Caption), QString::fromStdString(ABox.Text));
    box.setProperty(QV_CLASS_NAME_PROPERTY, QStringLiteral("QvHostMessageBox"));
    std::vector<std::pair<QAbstractButton*, int32_t>> results;
    for (const TButton& b : buttons) {
        // Every button has the same role; the answer is read from which button was clicked, so
        // exec's return value is not used.
        QPushButton* button = box.addButton(QString::fromUtf8(b.Caption), QMessageBox::AcceptRole);
        button->setObjectName(QString::fromLatin1(b.Name));
        results.emplace_back(button, b.Result);
    }
    box.exec();
    for (const auto& [button, result] : results)
        if (box.clickedButton() == button) return result;
    // Closed from the title bar or with Escape: Cancel when offered, else OK alone, else the
    // last button (No, Ignore), as the system's box does.
    for (const TButton& b : buttons)
        if (b.Result == 2) return 2;
    // buttons is never empty, so back() always exists; a lone OK closed from the title bar answers
    // 1.
    return buttons.back().Result;
}

// Prefers the error text that the failing call left behind and falls back to the system's message
// for hr when there is none.
std::string Failure(HRESULT hr) {
    std::string message = GetErrorInfoText();
    if (message.empty()) message = SysErrorMessage(hr);
    return message;
}

// Puts the bank receipt library into the host's first folder under the configured name;
// its result goes beside it (the library reads "<file>.result").
void PlaceBankLibrary(const TScenarioBankLibrary& ABank, TQvHostState& AState) {
    // Without a configured FirstPath the library goes into the working folder.
    const std::string first = AState.Config.FirstPath.empty() ? AState.WorkFolder() : AState.Config.FirstPath;
    const fs::path target = fs::path(first) / ABank.File;
    // ABank.File may name a subfolder, so the folders along the path are made first.
    fs::create_directories(target.parent_path());
    switch (ABank.Kind) {
    case TScenarioBankLibrary::TKind::Receipt:
        // Overwriting lets a configured first folder already hold a library from an earlier run.
        fs::copy_file(HostPaths().BankReceiptModule, target, fs::copy_options::overwrite_existing);
        break;
    case TScenarioBankLibrary::TKind::NoExport:
        fs::copy_file(HostPaths().BankNoExportModule, target, fs::copy_options::overwrite_existing);
        break;
    case TScenarioBankLibrary::TKind::NotALibrary:
        // A plain text file under the library's name, so loading it as a library cannot succeed.
        std::ofstream(target, std::ios::binary) << "这不是动态链接库\n";
        break;
    }
    // The result file is written for every kind, as "<target>.result" with one line.
    std::ofstream(target.string() + ".result") << ABank.Result << "\n";
}

} // namespace

// Appends each folder to the colon-separated QV_PROVIDER_PATH unless it is empty or already
// listed; "/a" with folders {"/b", "/a"} gives "/a:/b".
void AddProviderFolders(const std::vector<fs::path>& AFolders) {
    std::string path = std::getenv("QV_PROVIDER_PATH") ? std::getenv("QV_PROVIDER_PATH") : "";
    for (const fs::path& folder : AFolders) {
        const std::string dir = folder.string();
        // Wrapping both sides in colons compares whole entries, so an existing "/ab" does not hide
        // a new "/a".
        if (dir.empty() || (":" + path + ":").find(":" + dir + ":") != std::string::npos) continue;
        path += (path.empty() ? "" : ":") + dir;
    }
    setenv("QV_PROVIDER_PATH", path.c_str(), 1);
}

// Runs one scenario from start to end. It prepares the working and output folders, opens the
// database and reads the watched tables, builds the host and its components, takes the user,
// snapshots the files, loads the module and makes the calls, then releases and unloads it.
// Afterwards it gathers windows, logs, requests, prints, file and table changes into the
// transcript, and checks the expectations against it. The order matters: snapshots come before the
// module loads, and checks come last.
json RunScenario(const TScenario& S, const TScenarioRunOptions& O) {
    auto progress = [&](const std::string& line) {
        if (O.Progress) O.Progress(line);
    };
    // The working folder is emptied below, so it has to be named explicitly.
    if (O.WorkFolder.empty()) throw Exception("没有指定工作目录。");
    const fs::path work = fs::absolute(O.WorkFolder);
    PrepareWorkFolder(work);
    // Printouts and screenshots of an earlier run are removed first, so these folders show this
    // run only.
    ClearRunFiles(O.PrintFolder, "print-", ".txt");
    ClearRunFiles(O.ShotFolder, "", ".png");

    // The host
    TQvHostConfig config = S.Host;
    // The scenario's own host settings win; only empty ones take the run options' values, and the
    // work path gets a trailing slash.
    if (config.DataFolder.empty()) config.DataFolder = O.DataFolder;
    if (config.WorkPath.empty()) config.WorkPath = work.string() + "/";

    const fs::path modulePath = S.Module.empty() ? O.DefaultModule : S.Module;
    json dbBefore = json::object();
    std::map<std::string, std::string> dbKeys;
    std::unique_ptr<TQvHostDatabase> db;
    std::unique_ptr<TTdsServer> tds; // stops after the host is gone
    fs::path databaseFile;
    if (S.Database) {
        // The host and the plug-in find the database providers: the built ones, then those
        // beside the module.
        AddProviderFolders(
            {O.ProviderFolder, modulePath.empty() ? fs::path() : fs::absolute(modulePath).parent_path()});
        // The default database file lies in the host folder, so it never appears among the files
        // the plug-in wrote.
        const fs::path dbFile =
            S.Database->File.empty() ? work / HostFolder / "hospital.db" : S.Database->File;
        databaseFile = dbFile;
        // Without a seed the database starts empty; the provider opens only existing files then.
        std::ofstream(dbFile, std::ios::app).close();
        std::string cs = "Provider=QvHospitalLite;Data Source=" + dbFile.string();
        if (S.Database->Seed) {
            // An empty seed entry means the options' default seed; when that is empty too, no Seed
            // is added.
            const fs::path seed = S.Database->Seed->empty() ? O.DefaultSeed : *S.Database->Seed;
            if (!seed.empty()) cs += ";Seed=" + fs::absolute(seed).string();
        }
        if (!S.Database->Clock.empty()) cs += ";Clock=" + S.Database->Clock;
        progress("打开数据库：" + cs);
        db = std::make_unique<TQvHostDatabase>(cs);
        // Scenario SQL runs in order before the host is built; a failing statement stops the run
        // naming its index, e.g. "/database/sql/2".
        for (size_t i = 0; i < S.Database->Sql.size(); ++i) {
            try {
                db->Execute(S.Database->Sql[i]);
            } catch (const std::exception& e) {
                throw Exception("场景文件 /database/sql/" + std::to_string(i) + "：" + e.what());
            }
        }
        if (S.Database->CommandTimeout) {
            const HRESULT hr = db->Connection()->SetCommandTimeout(*S.Database->CommandTimeout);
            if (Failed(hr)) throw Exception("场景文件 /database/command_timeout：" + Failure(hr));
        }
        // Attached to config before TQvHost is built from it below.
        db->Attach(config, S.Database->Slave);
        if (S.Database->Tds) {
            // The same database file behind the TDS listener; the plug-in opens its own
            // connection to it as to a hospital's SQL Server.
            TTdsServerOptions t;
            t.ConnectionString = cs;
            tds = std::make_unique<TTdsServer>(t);
            tds->Start();
            config.ConnectionMode = 0;
            config.ConnectionString = "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=" + t.User +
                                      ";Password=" + t.Password + ";Initial Catalog=" + t.Database +
                                      ";Data Source=127.0.0.1," + std::to_string(tds->Port());
            progress("数据库经TDS监听器提供：" + config.ConnectionString);
        }
        // Applied last, a scenario's own connection string wins over both the attached one and the
        // listener's.
        if (!S.Host.ConnectionString.empty()) config.ConnectionString = S.Host.ConnectionString;
        // Each watched table is read whole before the module loads; the difference after the run
        // becomes transcript["database"].
        for (const std::string& table : S.Database->Watch) {
            std::vector<std::string> columns;
            dbBefore[table] = db->Query("SELECT * FROM " + table, &columns);
            // Rows are matched by the table's first column, its key.
            if (!columns.empty()) dbKeys[table] = columns.front();
        }
    }

    TQvHost host(config);
    TQvHostState& state = host.State();
    // The scenario's answers are queued in order on the host state.
    for (int32_t answer : S.MessageBoxAnswers)
        state.MessageBoxAnswers.push_back(answer);
    if (S.MessageBoxDialog) state.MessageBoxHandler = ShowHostMessageBox;

    // One journal is shared by every component, so all requests land in a single list.
    auto journal = std::make_shared<TQvComponentJournal>();
    auto printRecord = std::make_shared<TQvPrintRecord>();
    if (S.Print) {
        TQvPrintSettings print = *S.Print;
        // Without a print folder in the options, printouts go into the host folder and are not
        // counted as plug-in files.
        print.OutputFolder = O.PrintFolder.empty() ? work / HostFolder / "prints" : O.PrintFolder;
        state.LibraryComponents["Qv.Print"] = NewPrintComponent(print, journal, printRecord);
    }
    if (S.System) {
        TQvSystemSettings system = *S.System;
        // The script lookup holds only a weak pointer; once the host state is gone it returns
        // nullopt instead of touching freed state.
        std::weak_ptr<TQvHostState> weak = host.SharedState();
        system.ScriptSql = [weak](int32_t id) -> std::optional<std::string> {
            const auto st = weak.lock();
            if (!st) return std::nullopt;
            const TQvHostScript* script = st->Sql.FindScriptByID(id);
            return script ? std::optional<std::string>(script->Text) : std::nullopt;
        };
        state.LibraryComponents["QV.System"] = NewSystemComponent(std::move(system), journal);
    }
    // The record exists even without insurance so the component and the transcript can share it;
    // it is reported only when S.Insurance is set.
    auto insuranceRecord = std::make_shared<TQvInsuranceRecord>();
    if (S.Insurance) state.LibraryComponents["Qv.Insurance"] = NewInsuranceComponent(*S.Insurance, journal, insuranceRecord);
    for (const TScenarioComponent& c : S.Components) {
        // A later component with the same name replaces an earlier one in the same map; devices
        // below go to the interface map and replace a scripted component of the same name.
        auto& target = c.Interface ? state.InterfaceComponents : state.LibraryComponents;
        target[c.Name] = NewScriptedComponent(c.Name, c.Settings, journal);
    }
    for (const TScenarioDevice& d : S.Devices)
        state.InterfaceComponents[d.Name] = NewDeviceComponent(d.Name, d.Settings, journal);
    if (S.BankLibrary) PlaceBankLibrary(*S.BankLibrary, state);

    // The user
    std::optional<TScriptedUser> ownUser;
    // A caller's user gets this scenario's steps appended. Without one, and without O.Person, the
    // run makes its own user. With O.Person and no user, user stays null and no windows are
    // recorded.
    TScriptedUser* user = O.User;
    if (user)
        user->AddSteps(S.User);
    else if (!O.Person)
        user = &ownUser.emplace(S.User);
    const std::vector<TScriptedWindow> noWindows;
    auto seen = [&]() -> const std::vector<TScriptedWindow>& { return user ? user->Windows() : noWindows; };
    // A caller's user may already hold windows from earlier runs; only windows from this index on
    // belong to this run.
    const size_t firstWindow = seen().size();
    std::map<size_t, std::vector<std::string>> shots;
    int shotCount = 0;
    // Screenshots are taken only of the run's own user.
    if (!O.ShotFolder.empty() && ownUser) {
        fs::create_directories(O.ShotFolder);
        ownUser->OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow& ARecord) {
            // The index is the record's place in Windows(), the same index used when the windows
            // are collected after the run.
            const size_t index = static_cast<size_t>(&ARecord - ownUser->Windows().data());
            char prefix[16];
            // The counter runs across all windows; the third screenshot, of a window of class
            // "TQvPayForm", becomes "03-TQvPayForm.png", a name the next run's clearing
            // recognises.
            std::snprintf(prefix, sizeof prefix, "%02d-", ++shotCount);
            const std::string name = prefix + SafeFileName(ARecord.ClassName) + ".png";
            if (AWindow->grab().save(QString::fromStdString((O.ShotFolder / name).string()), "PNG"))
                shots[index].push_back(name);
        };
    }

    // Taken before the module loads, so files written while loading count as the plug-in's.
    const auto filesBefore = ListFiles(work);

    // The module
    progress("加载模块：" + modulePath.string());
    TPluginModule module(modulePath.string());
    // create_instance stays null until the first CreateInstance, whether made by the run or by a
    // step.
    json transcript = {{"scenario", S.Name}, {"module", module.FileName()}, {"create_instance", nullptr}};
    json calls = json::array();
    // The host connection's command time-out now (null without a database).
    auto commandTimeout = [&]() -> json {
        int32_t seconds = 0;
        // Null without a database or when the connection cannot report its time-out.
        if (!db || Failed(db->Connection()->GetCommandTimeout(&seconds))) return nullptr;
        return seconds;
    };
    bool releasedByStep = false, unloadedByStep = false;
    {
        // Every package the run holds (newest last; nil when CreateInstance handed none) and
        // the command object each handed out; calls go to the newest package.
        std::vector<ComPtr<IQVExtention>> packages;
        std::vector<ComPtr<IQVClinicalPayment>> commands;
        // What the package says of itself: its message and whether it is initialised.
        auto packageState = [&]() -> json {
            // Null when there is no package or the newest one is nil.
            if (packages.empty() || !packages.back()) return nullptr;
            json p = json::object();
            BSTR message = nullptr;
            if (Succeeded(packages.back()->GetMessage(&message))) p["message"] = WideString::Attach(message).str();
            WordBool initialized = 0;
            if (Succeeded(packages.back()->GetInitialized(&initialized))) p["initialized"] = initialized != 0;
            return p;
        };
        auto createInstance = [&](bool ANil) {
            ComPtr<IQVExtention> ext;
            module.CreateInstance()(ext.out(), ANil ? nullptr : host.Application().get());
            const bool created = static_cast<bool>(ext);
            // Nil packages are kept as well, so later calls see the newest one as missing instead
            // of falling back to an older package.
            packages.push_back(std::move(ext));
            commands.emplace_back();
            // Only the first CreateInstance's outcome goes to the top-level "create_instance".
            if (transcript["create_instance"].is_null()) transcript["create_instance"] = created;
            return created;
        };
        // The host lets go of the command objects and packages before ReleaseInstance or
        // unloading (calling into an unloaded module would crash).
        auto letGo = [&] {
            // Command objects are released before their packages, and the packages newest first.
            for (auto& c : commands)
                c.reset();
            while (!packages.empty())
                packages.pop_back();
            commands.clear();
        };
        using K = TScenarioCall::TKind;
        // The run creates the package itself unless the scenario's first call does.
        if (S.Calls.empty() || S.Calls.front().Kind != K::CreateInstance) {
            createInstance(false);
            transcript["package"] = packageState();
        }
        static const char* const kindNames[] = {"execute", "command", "create_instance", "release_instance",
                                                "unload"};
        for (size_t i = 0; i < S.Calls.size(); ++i) {
            const TScenarioCall& call = S.Calls[i];
            if (user) user->AddSteps(call.User);
            const size_t windowsBefore = seen().size();
            const size_t logBefore = state.Log.size();
            // kindNames is indexed by the enum's value, so its order must match
            // TScenarioCall::TKind.
            json c = {{"kind", kindNames[static_cast<int>(call.Kind)]}};
            if (call.Kind == K::Execute || call.Kind == K::Command)
                c.update({{"number", call.Number}, {"text_in", call.Text}});
            const bool hasPackage = !packages.empty() && packages.back();
            // Once the module is unloaded every further call only records this error.
            if (!module.Loaded()) {
                c["error"] = "模块已卸载";
            } else if (call.Kind == K::CreateInstance) {
                progress(std::string("CreateInstance") + (call.NilApplication ? "（主应用程序接口为nil）" : ""));
                c["nil_application"] = call.NilApplication;
                c["result"] = createInstance(call.NilApplication);
            } else if (call.Kind == K::ReleaseInstance) {
                progress("ReleaseInstance");
                letGo();
                c["result"] = module.ReleaseInstance()();
                releasedByStep = true;
            } else if (call.Kind == K::Unload) {
                progress("卸载模块（不调用ReleaseInstance）");
                letGo();
                c["result"] = module.Unload();
                unloadedByStep = true;
            } else if (!hasPackage) {
                c["error"] = "模块没有返回扩展接口";
            } else if (call.Kind == K::Command) {
                c["param"] = call.Param;
                progress("框架命令 " + std::to_string(call.Number) + ":" + std::to_string(call.Param));
                BSTR data = Utf8ToBstr(call.Text);
                int32_t result = 0;
                const HRESULT hr = packages.back()->Execute(call.Number, call.Param, &data, &result);
                // The callee may replace the BSTR; Attach takes ownership of whatever came back.
                const WideString owned = WideString::Attach(data);
                c["result"] = result;
                c["text"] = owned.str();
                if (Failed(hr)) c["error"] = Failure(hr);
            } else {
                progress("命令对象 Execute(" + std::to_string(call.Number) + ")");
                ComPtr<IQVClinicalPayment>& command = commands.back();
                // The command object is created on the first Execute for the newest package and
                // kept in commands.back(), so later Execute calls reuse it until a new package
                // arrives.
                if (!command) {
                    ComPtr<IInterface> object;
                    int32_t result = 0;
                    const WideString name("IQVClinicalPayment");
                    const HRESULT hr = packages.back()->CreateObject(object.out(), 0, name.c_bstr(), &result);
                    if (Failed(hr)) c["error"] = "CreateObject(IQVClinicalPayment)：" + Failure(hr);
                    command = object.As<IQVClinicalPayment>();
                    if (!command && !c.contains("error"))
                        c["error"] = "模块没有交出命令对象IQVClinicalPayment";
                }
                if (command) {
                    BSTR data = Utf8ToBstr(call.Text);
                    // Clearing first means the error text read after the call comes from this call
                    // alone.
                    ClearErrorInfo();
                    // OnExecute is called with false just before the call and with true right
                    // after it.
                    if (O.OnExecute) O.OnExecute(false);
                    const int32_t result = command->Execute(call.Number, &data);
                    if (O.OnExecute) O.OnExecute(true);
                    const WideString owned = WideString::Attach(data);
                    c["result"] = result;
                    c["text"] = owned.str();
                    if (const std::string err = GetErrorInfoText(); !err.empty()) c["error"] = err;
                }
            }
            if (module.Loaded()) c["package"] = packageState();
            c["command_timeout"] = commandTimeout();
            // Filled in once the run is over (a window's record is complete when it closed).
            c["windows"] = json::array({windowsBefore - firstWindow, seen().size() - firstWindow});
            c["host_log"] = json::array({logBefore, state.Log.size()});
            calls.push_back(std::move(c));
        }
        // The packages are let go while the module is still loaded, before the final
        // ReleaseInstance and unload.
        if (module.Loaded()) letGo();
    }
    // What a host does at the end, unless a step of the scenario already did it.
    transcript["release_instance"] =
        releasedByStep || unloadedByStep || !module.Loaded() ? json(nullptr) : json(module.ReleaseInstance()());
    // Unload is always attempted at the end, even after a step already unloaded the module.
    transcript["unloaded"] = module.Unload();
    transcript["command_timeout"] = commandTimeout();
    progress("已卸载模块");

    json windows = json::array();
    // Window records are turned into JSON only now, because a record is complete only once its
    // window closed.
    for (size_t w = firstWindow; w < seen().size(); ++w)
        windows.push_back(WindowJson(seen()[w], shots[w]));
    std::vector<std::pair<size_t, size_t>> logRanges;
    // Each call carries copies of its own windows and host log entries, so that a check
    // can name them by their place within the call.
    for (json& c : calls) {
        // The index ranges stored during the calls are read back before being replaced.
        const size_t w0 = c["windows"][0], w1 = c["windows"][1];
        const size_t l0 = c["host_log"][0], l1 = c["host_log"][1];
        logRanges.emplace_back(l0, l1);
        c["windows"] = json::array();
        for (size_t w = w0; w < w1; ++w)
            c["windows"].push_back(windows[w]);
        c["host_log"] = json::array();
        for (size_t l = l0; l < l1; ++l)
            c["host_log"].push_back(LogJson(state.Log[l]));
    }
    transcript["calls"] = calls;
    transcript["windows"] = windows;
    // Zero when there was no user.
    transcript["steps_left"] = user ? user->StepsLeft() : 0;

    json boxes = json::array();
    for (const THostMessageBox& b : state.MessageBoxes)
        boxes.push_back({{"caption", b.Caption}, {"text", b.Text}, {"flags", b.Flags}, {"result", b.Result}});
    transcript["host_message_boxes"] = boxes;
    // Every entry, each with the call it came from (null: loading or unloading).
    json log = json::array();
    for (const THostLogEntry& e : state.Log)
        log.push_back(LogJson(e));
    for (json& l : log)
        l["call"] = nullptr;
    // Entries outside every call's range keep a null "call"; those came from loading or unloading.
    for (size_t i = 0; i < logRanges.size(); ++i)
        for (size_t l = logRanges[i].first; l < logRanges[i].second; ++l)
            log[l]["call"] = i;
    transcript["host_log"] = log;
    json waits = json::array();
    for (const THostWaitCall& w : state.WaitCalls)
        waits.push_back({{"text", w.Text}, {"kind", w.Kind}});
    transcript["wait_notices"] = waits;

    json requests = json::array();
    for (const TComponentRequest& r : journal->Requests)
        requests.push_back(RequestJson(r));
    transcript["requests"] = requests;
    json prints = json::array();
    for (const TPrintedReport& p : printRecord->Printed)
        prints.push_back({{"report_code", p.ReportCode},
                          {"report_id", p.ReportID},
                          {"flags", {p.Flag1, p.Flag2}},
                          {"variables", p.Variables},
                          {"file", p.File.string()}});
    transcript["prints"] = prints;
    if (S.Insurance) transcript["insurance"] = InsuranceJson(*insuranceRecord);

    const auto filesAfter = ListFiles(work);
    json files = json::array();
    for (const auto& [name, file] : filesAfter) {
        const auto it = filesBefore.find(name);
        // A file with unchanged content is skipped even when its time changed; files that
        // disappeared are not listed.
        if (it != filesBefore.end() && it->second.Content == file.Content) continue;
        json f = {
            {"path", name}, {"size", file.Size}, {"change", it == filesBefore.end() ? "added" : "changed"}};
        // Bank receipts (UTF-8 text) carry their text, so a check can read them.
        if (name.find("bank-receipts/") != std::string::npos && file.Size <= 4096) f["text"] = file.Content;
        files.push_back(std::move(f));
    }
    transcript["files"] = files;
    transcript["clinic_log"] = ClinicLogLines(filesAfter);

    json changes = json::object();
    if (db) {
        for (const std::string& table : S.Database->Watch)
            changes[table] =
                TableChanges(dbBefore[table], db->Query("SELECT * FROM " + table), dbKeys[table]);
    }
    transcript["database"] = changes;
    // The database as the run left it, for questions the watched tables do not answer.
    if (!databaseFile.empty()) transcript["database_file"] = databaseFile.string();

    bool ok = true;
    // Checks run last so every member can be checked; "checks" and "ok" themselves are not there
    // yet, so pointers into them report missing.
    transcript["checks"] = Checks(S.Expect, transcript, ok);
    transcript["ok"] = ok;
    return transcript;
}
