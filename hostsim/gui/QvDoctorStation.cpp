// The doctor station window and its session: the demo database in the station's folder,
// one payment run (the real module in the stand-in host) per "send orders".
#include "QvDoctorStation.h"

#include "QvForms.h"
#include "QvHostDb.h"
#include "QvText.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The plug-in's working folder (its clinic logs) and the runs' folder in the station's.
fs::path HostFolder(const fs::path& AWork) {
    // Send uses this folder as the host's WorkPath, Refresh looks in it for the clinic logs, and
    // RunDoctorStation creates it before the window opens.
    return AWork / "host";
}

// One payment: the orders of a patient sent with every device and the insurance component
// at hand, the clock of the demo hospital's day.
const char* const StationScenario = R"({
  "name": "医生站发送医嘱，诊间收费",
  "database": {"clock": "2024-03-05 09:30:00"},
  "components": {"Qv.Insurance": {},
                 "IQVNetPOSWeChat": {"device": "netpos"}, "IQVNetPOSAliPay": {"device": "netpos"},
                 "IQVPOSClient": {"device": "pos"}, "IQVIDCard": {"device": "idcard"}},
  "calls": [{"execute": 10000028, "text": ""}]
})";

// fromStdString reads the bytes as UTF-8, so text from other encodings must be converted first, as
// Refresh does for the log.
QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// Null becomes empty and a string loses its quotes; any other value is its JSON text, e.g. 12
// gives "12".
std::string Text(const json& AValue) {
    if (AValue.is_null()) return {};
    return AValue.is_string() ? AValue.get<std::string>() : AValue.dump();
}

// Takes a number or numeric text to two decimals, e.g. "12.5" gives "12.50"; text that is not a
// number gives "0.00".
std::string Money(const json& AValue) {
    const double v = AValue.is_number() ? AValue.get<double>() : StrToFloatDef(Text(AValue), 0);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The reply id ("reMsgID") in a command's reply text.
std::string ReplyId(const std::string& AText) {
    const TStringList reply(AText);
    return Trim(reply.Values("reMsgID"));
}

// A control with its object name (the name a script uses).
template <class W> W* Named(W* AWidget, const char* AName) {
    AWidget->setObjectName(QString::fromLatin1(AName));
    return AWidget;
}

// Refresh makes one per VAA01 value; Fees keeps the whole joined rows, so their ACF01 and VAI01
// are still at hand for Send.
struct TPatient {
    std::string Id, Number, Name, Category;
    std::vector<json> Fees; // pending fee records
    double Pending = 0;
};

// A modal dialog whose widgets Build makes in the constructor; Refresh must run before exec to
// fill them, and every later change (send, reset) ends in another Refresh.
class TDoctorStation : public QDialog {
public:
    TDoctorStation(const TDoctorStationOptions& AOptions, const TScenarioRunOptions& ARunDefaults,
                   TScriptedUser* AUser)
        : FOptions(AOptions), FRunDefaults(ARunDefaults), FUser(AUser) {
        setProperty(QV_CLASS_NAME_PROPERTY, QStringLiteral("QvDoctorStation"));
        setWindowTitle(QStringLiteral("诊间医生站（演示医院）"));
        setModal(true);
        Build();
    }

    // Reads the database into the views; raises Exception when it cannot be read.
    void Refresh();

protected:
    // Escape does not close the station by accident; the close button and the title bar do.
    void keyPressEvent(QKeyEvent* AEvent) override {
        if (AEvent->key() == Qt::Key_Escape) return;
        QDialog::keyPressEvent(AEvent);
    }

private:
    void Build();
    void ShowPatient();
    void Send();
    void Reset();
    void Failed(const std::string& AWhat, const std::exception& AError);
    json Query(const std::string& ASql) const;
    void UpdateText();

    // Cells are read-only and a click selects the whole row; the columns come from the headings
    // given.
    static QTableWidget* NewTable(QWidget* AParent, const char* AName, const QStringList& AHeads) {
        auto* t = Named(new QTableWidget(0, static_cast<int>(AHeads.size()), AParent), AName);
        t->setHorizontalHeaderLabels(AHeads);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->verticalHeader()->setVisible(false);
        t->horizontalHeader()->setStretchLastSection(true);
        return t;
    }
    // Any cell beyond the table's column count is dropped.
    static void Fill(QTableWidget* ATable, const std::vector<QStringList>& ARows) {
        ATable->setRowCount(static_cast<int>(ARows.size()));
        for (int r = 0; r < ATable->rowCount(); ++r)
            for (int c = 0; c < ARows[r].size() && c < ATable->columnCount(); ++c)
                ATable->setItem(r, c, new QTableWidgetItem(ARows[r][c]));
        ATable->resizeColumnsToContents();
    }

    TDoctorStationOptions FOptions;
    TScenarioRunOptions FRunDefaults;
    TScriptedUser* FUser;
    std::vector<TPatient> FPatients;
    // Kept across Refresh, so the outcome of the last send or reset is still shown after the views
    // are reloaded.
    std::string FLastResult = "尚未发送医嘱。";
    // Built by Refresh from the same rows as the two tables, for UpdateText.
    std::vector<std::string> FSettlementLines, FPaymentLines;

    QComboBox* FPatient = nullptr;
    QLabel* FPatientInfo = nullptr;
    QTableWidget* FFees = nullptr;
    QLabel* FPendingTotal = nullptr;
    QPushButton* FSend = nullptr;
    QLabel* FResult = nullptr;
    QTableWidget* FSettlements = nullptr;
    QTableWidget* FPayments = nullptr;
    QPlainTextEdit* FLog = nullptr;
};

void TDoctorStation::Build() {
    auto* main = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("患者："), this));
    FPatient = Named(new QComboBox(this), "cmbPatient");
    FPatient->setMinimumWidth(200);
    top->addWidget(FPatient);
    FPatientInfo = Named(new QLabel(this), "lblPatient");
    top->addWidget(FPatientInfo, 1);
    main->addLayout(top);

    auto* pending = new QGroupBox(QStringLiteral("待收费用"), this);
    auto* pendingLayout = new QVBoxLayout(pending);
    FFees = NewTable(pending, "tblFees",
                     {QStringLiteral("单据号"), QStringLiteral("单据编号"), QStringLiteral("单据"),
                      QStringLiteral("金额（元）")});
    FFees->setMinimumHeight(100);
    FFees->setMaximumHeight(140);
    pendingLayout->addWidget(FFees);
    FPendingTotal = Named(new QLabel(pending), "lblPending");
    pendingLayout->addWidget(FPendingTotal);
    main->addWidget(pending);

    auto* buttons = new QHBoxLayout;
    FSend = Named(new QPushButton(QStringLiteral("发送医嘱并收费"), this), "btnSend");
    auto* reset = Named(new QPushButton(QStringLiteral("重置演示数据库"), this), "btnReset");
    auto* close = Named(new QPushButton(QStringLiteral("关闭"), this), "btnClose");
    // With no auto-default button, Enter presses none of them, so it cannot start a payment
    // unasked.
    for (QPushButton* b : {FSend, reset, close})
        b->setAutoDefault(false);
    buttons->addWidget(FSend);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(close);
    main->addLayout(buttons);
    FResult = Named(new QLabel(this), "lblResult");
    FResult->setWordWrap(true);
    main->addWidget(FResult);

    auto* records = new QHBoxLayout;
    auto* settled = new QGroupBox(QStringLiteral("结算记录（VAK1）"), this);
    (new QVBoxLayout(settled))
        ->addWidget(FSettlements =
                        NewTable(settled, "tblSettlements",
                                 {QStringLiteral("结算号"), QStringLiteral("患者"), QStringLiteral("应收"),
                                  QStringLiteral("自付"), QStringLiteral("结算时间")}));
    auto* paid = new QGroupBox(QStringLiteral("支付记录（VBL1）"), this);
    (new QVBoxLayout(paid))
        ->addWidget(FPayments = NewTable(paid, "tblPayments",
                                         {QStringLiteral("结算号"), QStringLiteral("金额"),
                                          QStringLiteral("支付方式"), QStringLiteral("结算类型"),
                                          QStringLiteral("订单号/交易号")}));
    records->addWidget(settled, 1);
    records->addWidget(paid, 1);
    main->addLayout(records, 1);

    auto* log = new QGroupBox(QStringLiteral("当天的诊间日志"), this);
    FLog = Named(new QPlainTextEdit(log), "txtClinicLog");
    FLog->setReadOnly(true);
    FLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(log))->addWidget(FLog);
    main->addWidget(log, 1);

    resize(1040, 760);

    // Changing the patient only redraws from FPatients; it reads nothing from the database.
    connect(FPatient, &QComboBox::currentIndexChanged, this,
            [this] { GuardedHandler([this] { ShowPatient(); }); });
    connect(FSend, &QPushButton::clicked, this, [this] { GuardedHandler([this] { Send(); }); });
    connect(reset, &QPushButton::clicked, this, [this] { GuardedHandler([this] { Reset(); }); });
    // Accepting ends station.exec() in RunDoctorStation.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Each call opens its own TQvHostDatabase on the station's file, with the run defaults' seed in
// the connection string.
json TDoctorStation::Query(const std::string& ASql) const {
    const TQvHostDatabase db(
        "Provider=QvHospitalLite;Data Source=" + StationDatabaseFile(FOptions.WorkFolder).string() +
        ";Seed=" + FRunDefaults.DefaultSeed.string());
    return db.Query(ASql);
}

void TDoctorStation::Refresh() {
    // The LEFT JOIN keeps patients with no pending fee (VAI10 = 0) as one row with a null VAI01;
    // the ORDER BY groups each patient's rows together.
    const json fees = Query(
        "SELECT a.VAA01, a.VAA03, a.VAA05, a.BDP02, i.VAI01, i.ACF01, i.VAI04, i.VAI05, i.VAI23 FROM VAA1 a "
        "LEFT JOIN VAI1 i ON i.VAA01 = a.VAA01 AND i.VAI10 = 0 ORDER BY a.VAA01, i.VAI01");
    const json settlements = Query(
        "SELECT k.VAK01, a.VAA05, k.VAK07, k.VAK08, k.VAK13 FROM VAK1 k JOIN VAA1 a ON a.VAA01 = k.VAA01 "
        "ORDER BY k.VAK01 DESC");
    const json payments =
        Query("SELECT VAK01, VBL13, VBL14, VBL15, VBL11, FAF01 FROM VBL1 ORDER BY VBL01 DESC");

    // The chosen patient's id is taken before FPatients is rebuilt, so the same patient stays
    // selected after the reload; when that id is gone the first patient is chosen.
    const std::string chosen =
        FPatient->currentIndex() >= 0 && FPatient->currentIndex() < static_cast<int>(FPatients.size())
            ? FPatients[static_cast<size_t>(FPatient->currentIndex())].Id
            : std::string();
    FPatients.clear();
    for (const json& row : fees) {
        const std::string id = Text(row["VAA01"]);
        // A new patient starts whenever VAA01 changes, which relies on the ORDER BY: rows (1, fee
        // 101), (1, fee 102), (2, null) give patient 1 with two fees and patient 2 with none.
        if (FPatients.empty() || FPatients.back().Id != id)
            FPatients.push_back({id, Text(row["VAA03"]), Text(row["VAA05"]), Text(row["BDP02"]), {}, 0});
        if (!row["VAI01"].is_null()) {
            FPatients.back().Fees.push_back(row);
            // Each fee is first rounded to cents by Money, then summed: 12.5 and 3.25 give a
            // Pending of 15.75.
            FPatients.back().Pending += StrToFloatDef(Money(row["VAI23"]), 0);
        }
    }
    {
        // Blocking signals stops clear and addItem from calling ShowPatient on half-built data;
        // ShowPatient runs once at the end instead.
        const QSignalBlocker block(FPatient);
        FPatient->clear();
        int index = 0;
        for (size_t i = 0; i < FPatients.size(); ++i) {
            FPatient->addItem(Q(FPatients[i].Name + "（" + FPatients[i].Number + "）"));
            if (FPatients[i].Id == chosen) index = static_cast<int>(i);
        }
        // With no patients the index is -1, and ShowPatient then shows "no patient" and disables
        // sending.
        FPatient->setCurrentIndex(FPatients.empty() ? -1 : index);
    }

    std::vector<QStringList> rows;
    FSettlementLines.clear();
    for (const json& s : settlements) {
        rows.push_back({Q(Text(s["VAK01"])), Q(Text(s["VAA05"])), Q(Money(s["VAK07"])), Q(Money(s["VAK08"])),
                        Q(Text(s["VAK13"]))});
        FSettlementLines.push_back("结算 " + Text(s["VAK01"]) + " " + Text(s["VAA05"]) + " 应收 " +
                                   Money(s["VAK07"]) + " 自付 " + Money(s["VAK08"]));
    }
    Fill(FSettlements, rows);
    rows.clear();
    FPaymentLines.clear();
    for (const json& p : payments) {
        std::string reference = Text(p["VBL11"]);
        // When VBL11 is empty and FAF01 is anything but "0", the reference becomes "POS " followed
        // by FAF01.
        if (reference.empty() && Text(p["FAF01"]) != "0") reference = "POS " + Text(p["FAF01"]);
        rows.push_back({Q(Text(p["VAK01"])), Q(Money(p["VBL13"])), Q(Text(p["VBL14"])), Q(Text(p["VBL15"])),
                        Q(reference)});
        FPaymentLines.push_back("支付 结算 " + Text(p["VAK01"]) + " " + Text(p["VBL14"]) + " " +
                                Money(p["VBL13"]) + (reference.empty() ? "" : " " + reference));
    }
    Fill(FPayments, rows);

    // The day's clinic log: the newest log file of the plug-in's working folder.
    fs::path newest;
    std::error_code ec;
    // With an error code, a missing folder yields no entries instead of throwing; among names
    // beginning "qvClinicLog", the greatest name counts as the newest.
    for (const auto& entry : fs::directory_iterator(HostFolder(FOptions.WorkFolder), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qvClinicLog", 0) == 0 &&
            (newest.empty() || entry.path().filename() > newest.filename()))
            newest = entry.path();
    }
    std::string log;
    if (!newest.empty()) {
        std::ifstream in(newest, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        try {
            // The log file is ANSI text; if converting it fails, its bytes are shown as they are.
            log = AnsiToUtf8(text.str());
        } catch (const std::exception&) {
            log = text.str();
        }
    }
    FLog->setPlainText(newest.empty() ? QStringLiteral("（今天还没有诊间日志）")
                                      : Q(newest.filename().string() + "\n" + log));
    FLog->moveCursor(QTextCursor::End);
    ShowPatient();
}

void TDoctorStation::ShowPatient() {
    const int index = FPatient->currentIndex();
    std::vector<QStringList> rows;
    if (index >= 0 && index < static_cast<int>(FPatients.size())) {
        const TPatient& p = FPatients[static_cast<size_t>(index)];
        FPatientInfo->setText(Q("门诊号 " + p.Number + "　" + p.Category));
        for (const json& f : p.Fees)
            rows.push_back(
                {Q(Text(f["VAI01"])), Q(Text(f["VAI04"])), Q(Text(f["VAI05"])), Q(Money(f["VAI23"]))});
        char total[32];
        std::snprintf(total, sizeof total, "%.2f", p.Pending);
        FPendingTotal->setText(
            p.Fees.empty() ? QStringLiteral("没有待收费用。")
                           : Q("共 " + std::to_string(p.Fees.size()) + " 张单据，合计 " + total + " 元"));
        // Sending is enabled only while the chosen patient has a pending fee; this also re-enables
        // the button that Send turns off.
        FSend->setEnabled(!p.Fees.empty());
    } else {
        FPatientInfo->clear();
        FPendingTotal->setText(QStringLiteral("没有患者。"));
        FSend->setEnabled(false);
    }
    Fill(FFees, rows);
    FResult->setText(Q(FLastResult));
    UpdateText();
}

// What the station shows, as one text the scripted user reads (and checks).
void TDoctorStation::UpdateText() {
    // The patient line, the pending total, the last result, then one line per settlement and per
    // payment, newest first as the queries order them.
    std::string text = "患者：" + FPatient->currentText().toStdString() + "\n" +
                       FPendingTotal->text().toStdString() + "\n" + FLastResult + "\n";
    for (const std::string& l : FSettlementLines)
        text += l + "\n";
    for (const std::string& l : FPaymentLines)
        text += l + "\n";
    setProperty(QV_TEXT_PROPERTY, Q(text));
}

// The message box is modal, so exec returns only after OK is pressed; FLastResult keeps the error
// for the next ShowPatient.
void TDoctorStation::Failed(const std::string& AWhat, const std::exception& AError) {
    FLastResult = AWhat + "：" + AError.what();
    FResult->setText(Q(FLastResult));
    UpdateText();
    QMessageBox box(QMessageBox::Critical, windowTitle(), Q(FLastResult), QMessageBox::Ok, this);
    box.setProperty(QV_CLASS_NAME_PROPERTY, QStringLiteral("QvStationError"));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void TDoctorStation::Send() {
    const int index = FPatient->currentIndex();
    if (index < 0 || index >= static_cast<int>(FPatients.size())) return;
    // A copy, because the Refresh after the run replaces FPatients.
    const TPatient patient = FPatients[static_cast<size_t>(index)];
    if (patient.Fees.empty()) return;
    // One command per service object, as the host sends them: the records of the first
    // one's object now, any others with the next press.
    const std::string object = Text(patient.Fees.front()["ACF01"]);
    std::string keys;
    for (const json& f : patient.Fees)
        if (Text(f["ACF01"]) == object) keys += (keys.empty() ? "" : ",") + Text(f["VAI01"]);
    try {
        // The scenario is parsed afresh on each press and pointed at the station's own database
        // file and host folder, so every run works on the same demo data.
        TScenario s = ParseScenario(StationScenario);
        s.Database->File = StationDatabaseFile(FOptions.WorkFolder);
        s.Host.WorkPath = HostFolder(FOptions.WorkFolder).string() + "/";
        // For the example above the call text is "ACF01=A\r\nsVAI01=101,103".
        s.Calls.front().Text = "ACF01=" + object + "\r\nsVAI01=" + keys;
        for (TScenarioDevice& d : s.Devices)
            d.Settings.Ask = AskDevicePerson;
        s.Insurance->Ask = AskInsurancePerson;
        TScenarioRunOptions o = FRunDefaults;
        o.WorkFolder = FOptions.WorkFolder / "run";
        o.PrintFolder = FOptions.WorkFolder / "prints";
        o.User = FUser;
        // Without a scripted user, a person answers the run's questions.
        o.Person = FUser == nullptr;
        // Disabled for the length of the run; the following Refresh enables it again through
        // ShowPatient, depending on what is still pending.
        FSend->setEnabled(false);
        const json t = RunScenario(s, o);
        const json& call = t["calls"].front();
        FLastResult = "已发送 " + patient.Name + " 的医嘱（单据 " + keys + "）：";
        // A call record may carry a result, an error or both, and each is added to the line when
        // present.
        if (call.contains("result")) {
            const std::string text = Text(call.value("text", json()));
            FLastResult += "返回 " + call["result"].dump() + "，reMsgID " + ReplyId(text);
        }
        if (call.contains("error")) FLastResult += "；错误：" + Text(call["error"]);
        Refresh();
    } catch (const std::exception& e) {
        Failed("发送医嘱失败", e);
        // The error box has already been shown, so a failing Refresh here is ignored and the views
        // keep their old contents.
        try {
            Refresh();
        } catch (const std::exception&) {
        }
    }
}

void TDoctorStation::Reset() {
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QStringLiteral("重置演示数据库？所有结算和支付记录都会清除，患者的费用恢复为待收。"),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setProperty(QV_CLASS_NAME_PROPERTY, QStringLiteral("QvStationConfirm"));
    ask.button(QMessageBox::Yes)->setObjectName(QStringLiteral("btnYes"));
    ask.button(QMessageBox::Yes)->setText(QStringLiteral("重置"));
    ask.button(QMessageBox::No)->setObjectName(QStringLiteral("btnNo"));
    ask.button(QMessageBox::No)->setText(QStringLiteral("取消"));
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
    try {
        const fs::path db = StationDatabaseFile(FOptions.WorkFolder);
        // Removes the database file together with its journal, WAL and shared-memory files;
        // fs::remove simply answers false for a file that does not exist.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(db.string() + suffix);
        FLastResult = "演示数据库已重置。";
        // The next Query opens the now-missing file again, with the seed in its connection string.
        Refresh();
    } catch (const std::exception& e) {
        Failed("重置演示数据库失败", e);
    }
}

// Every character other than an ASCII letter, a digit, "-" or "_" becomes "_": "Qv Station.1"
// gives "Qv_Station_1".
std::string SafeFileName(std::string AText) {
    for (char& c : AText)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return AText;
}

} // namespace

// The steps are wrapped in a minimal scenario (a name, the steps and no calls), so ParseScenario
// checks them exactly as it checks a scenario's own; each error is prefixed with the file's path.
std::vector<TScriptStep> LoadStationScript(const fs::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) throw Exception("无法读取脚本文件：" + AFile.string());
    std::ostringstream text;
    text << in.rdbuf();
    json script;
    try {
        script = json::parse(text.str());
    } catch (const json::exception& e) {
        throw Exception(AFile.string() + "：不是有效的JSON：" + e.what());
    }
    // The top level must be an object that has a "user" key.
    if (!script.is_object() || !script.contains("user"))
        throw Exception(AFile.string() + "：应为对象 {\"user\": [步骤...]}");
    // The steps read as a scenario's own.
    const json scenario = {{"name", "医生站脚本"}, {"user", script["user"]}, {"calls", json::array()}};
    try {
        return ParseScenario(scenario.dump()).User;
    } catch (const std::exception& e) {
        throw Exception(AFile.string() + "：" + e.what());
    }
}

fs::path StationDatabaseFile(const fs::path& AWorkFolder) {
    return AWorkFolder / "hospital.db";
}

int RunDoctorStation(const TDoctorStationOptions& AOptions, const TScenarioRunOptions& ARunDefaults,
                     std::ostream& AErr) {
    std::error_code ec;
    // Without the plug-in module nothing can run, so the window is never opened.
    if (!fs::is_regular_file(ARunDefaults.DefaultModule, ec)) {
        AErr << "错误：找不到插件模块：" << ARunDefaults.DefaultModule.string() << "\n";
        return QvGuiNotRun;
    }
    // create_directories answers false both when the folder already exists and on failure, so only
    // a set error code counts as failure.
    if (!fs::create_directories(HostFolder(AOptions.WorkFolder), ec) && ec) {
        AErr << "错误：无法建立医生站目录 " << AOptions.WorkFolder.string() << "：" << ec.message() << "\n";
        return QvGuiNotRun;
    }
    AddProviderFolders({ARunDefaults.ProviderFolder, fs::absolute(ARunDefaults.DefaultModule).parent_path()});

    std::optional<TScriptedUser> user;
    int shots = 0;
    if (AOptions.Script) {
        user.emplace(*AOptions.Script);
        if (!AOptions.ShotFolder.empty()) {
            fs::create_directories(AOptions.ShotFolder, ec);
            // Screenshots are numbered in the order of actions ("01-", "02-"); the lambda refers
            // to shots and AOptions, both of which outlive user inside this function.
            user->OnBeforeAction = [&](QWidget* AWindow, const TScriptedWindow& ARecord) {
                char name[16];
                std::snprintf(name, sizeof name, "%02d-", ++shots);
                const fs::path file = AOptions.ShotFolder / (name + SafeFileName(ARecord.ClassName) + ".png");
                if (!AWindow->grab().save(Q(file.string()), "PNG"))
                    AErr << "错误：无法保存截图 " << file.string() << "\n";
            };
        }
    }

    TDoctorStation station(AOptions, ARunDefaults, user ? &*user : nullptr);
    try {
        // The database is read before the window opens; if it cannot be read, the station does not
        // start and tells how to get a fresh one.
        station.Refresh();
    } catch (const std::exception& e) {
        AErr << "错误：演示数据库无法读取：" << StationDatabaseFile(AOptions.WorkFolder).string() << "："
             << e.what() << "\n请删除该文件（或换一个 --work 目录），医生站会重新建立演示数据库。\n";
        return QvGuiNotRun;
    }
    station.exec();

    // Without a script, closing the window is success; with one, unmet steps, a script that ran
    // out and steps left over are all reported, and any of them makes the answer QvGuiUnmet.
    if (!user) return QvGuiOk;
    int code = QvGuiOk;
    for (const std::string& f : user->Failures()) {
        AErr << "脚本步骤未满足：" << f << "\n";
        code = QvGuiUnmet;
    }
    if (user->RanOut()) {
        AErr << "脚本已用完，有窗口从标题栏关闭。\n";
        code = QvGuiUnmet;
    }
    if (user->StepsLeft() > 0) {
        AErr << "脚本还剩 " << user->StepsLeft() << " 步没有执行。\n";
        code = QvGuiUnmet;
    }
    std::cout << "医生站：共 " << user->Windows().size() << " 个窗口"
              << (code == QvGuiOk ? "，脚本全部完成。" : "。") << "\n";
    return code;
}
