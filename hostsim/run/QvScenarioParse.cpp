// Reading scenario files: every fault names its place (JSON pointer) so that whoever wrote
// the file finds it at once.
#include "QvScenario.h"

#include "QvText.h"

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

using nlohmann::json;

namespace {

// Every parse fault ends here, so each message starts with the place of the fault. The root
// pointer is empty and is shown as "/". Because it is [[noreturn]], callers can use it inside an
// if and need no return after it.
[[noreturn]] void Fail(const std::string& APointer, const std::string& AMessage) {
    throw Exception("场景文件 " + (APointer.empty() ? std::string("/") : APointer) + "：" + AMessage);
}

// Builds the pointer of an object member. Each character is mapped only once, so "~" becomes "~0"
// and "/" becomes "~1" without escaping twice. For example, key "a/b~" under "/host/values" gives
// "/host/values/a~1b~0", which the user can paste into a JSON pointer.
std::string Child(const std::string& APointer, const std::string& AKey) {
    std::string escaped;
    for (char c : AKey) {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return APointer + "/" + escaped;
}

// Builds the pointer of an array element: "/calls" with index 2 gives "/calls/2".
std::string Child(const std::string& APointer, size_t AIndex) {
    return APointer + "/" + std::to_string(AIndex);
}

// An object whose keys are all among the allowed ones (a misspelt key would otherwise be
// ignored without a word).
const json& Object(const json& AValue, const std::string& APointer,
                   std::initializer_list<const char*> AKeys) {
    // The type is checked before the keys, so a non-object fails at its own pointer. The first
    // unknown key fails at that key's pointer. Required keys are not checked here; each caller
    // checks its own. The value is returned unchanged so calls can be chained.
    if (!AValue.is_object()) Fail(APointer, "应为对象");
    const std::set<std::string> allowed(AKeys.begin(), AKeys.end());
    for (const auto& [key, value] : AValue.items())
        if (!allowed.count(key)) Fail(Child(APointer, key), "未知的键");
    return AValue;
}

// Answers a pointer into AObject, valid only while AObject lives, or null when the key is absent.
// Callers use it both to test whether a key is present and to reach its value.
const json* Find(const json& AObject, const char* AKey) {
    const auto it = AObject.find(AKey);
    return it == AObject.end() ? nullptr : &*it;
}

// Only JSON strings are accepted. A number such as 5 is refused rather than turned into text.
std::string Text(const json& AValue, const std::string& APointer) {
    if (!AValue.is_string()) Fail(APointer, "应为文本");
    return AValue.get<std::string>();
}

// Needs a JSON integer, so 3.0, which parses as a float, is refused. After reading the value as 64
// bits, it refuses anything outside int32_t. For example, 2147483648 fails while 2147483647
// passes.
int32_t Int(const json& AValue, const std::string& APointer) {
    if (!AValue.is_number_integer()) Fail(APointer, "应为整数");
    const int64_t v = AValue.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) Fail(APointer, "整数超出范围");
    return static_cast<int32_t>(v);
}

// Integers and floats are both accepted and read as double.
double Number(const json& AValue, const std::string& APointer) {
    if (!AValue.is_number()) Fail(APointer, "应为数值");
    return AValue.get<double>();
}

// Only true and false are accepted. 0, 1 and "true" are refused.
bool Bool(const json& AValue, const std::string& APointer) {
    if (!AValue.is_boolean()) Fail(APointer, "应为 true 或 false");
    return AValue.get<bool>();
}

// Checks the type only and hands back the same value. Loops call it on every pass to get the size.
const json& Array(const json& AValue, const std::string& APointer) {
    if (!AValue.is_array()) Fail(APointer, "应为数组");
    return AValue;
}

// Reads an optional member into ATarget with the reader AReader.
template <class T, class F>
void Opt(const json& AObject, const std::string& APointer, const char* AKey, T& ATarget, F AReader) {
    // When the key is absent, ATarget keeps whatever it held. This is how defaults set before the
    // call survive. The reader gets the member's own pointer, so its faults name the member.
    if (const json* v = Find(AObject, AKey)) ATarget = AReader(*v, Child(APointer, AKey));
}

// A relative path is joined to the scenario's folder, for example "seed.db" with base "/s" gives
// "/s/seed.db". Absolute paths, and any path when there is no base (text parsed without a file),
// stay as given.
std::filesystem::path PathFrom(const std::string& AText, const std::filesystem::path& ABase) {
    std::filesystem::path p(AText);
    return p.is_relative() && !ABase.empty() ? ABase / p : p;
}

// Every value must be text. Entries are put in by assignment, so two keys that TQvNameLess holds
// equal end up as one entry holding the later value.
std::map<std::string, std::string, TQvNameLess> TextMap(const json& AValue, const std::string& APointer) {
    if (!AValue.is_object()) Fail(APointer, "应为对象");
    std::map<std::string, std::string, TQvNameLess> map;
    for (const auto& [key, value] : AValue.items())
        map[key] = Text(value, Child(APointer, key));
    return map;
}

// Reads the scripted user's steps in order. Each step must name a known action under "do". The
// rules that follow then check what each action needs; anything not given keeps the default of
// TScriptStep.
std::vector<TScriptStep> Steps(const json& AValue, const std::string& APointer) {
    std::vector<TScriptStep> steps;
    for (size_t i = 0; i < Array(AValue, APointer).size(); ++i) {
        const std::string ptr = Child(APointer, i);
        // The allowed keys are the same for every action. Whether a key fits the chosen action is
        // decided below.
        const json& s = Object(AValue[i], ptr, {"do", "target", "value", "index"});
        const json* kind = Find(s, "do");
        if (!kind)
            Fail(Child(ptr, "do"), "缺少动作（press、choose、type、focus、escape、enter、copy、close、expect-"
                                   "class、expect-caption、expect-text）");
        const std::string name = Text(*kind, Child(ptr, "do"));
        // KindFromName answers an empty optional for a name it does not know. That case is turned
        // into a fault that quotes the name.
        const auto k = TScriptStep::KindFromName(name);
        if (!k) Fail(Child(ptr, "do"), "未知的动作“" + name + "”");
        TScriptStep step;
        step.Kind = *k;
        Opt(s, ptr, "target", step.Target, Text);
        Opt(s, ptr, "value", step.Value, Text);
        Opt(s, ptr, "index", step.Index, Int);
        using K = TScriptStep::TKind;
        // Press, choose, type and focus act on a control. Target is empty both when it is absent
        // and when it is given as "", and both cases fail.
        const bool needsTarget =
            step.Kind == K::Press || step.Kind == K::Choose || step.Kind == K::Type || step.Kind == K::Focus;
        if (needsTarget && step.Target.empty()) Fail(Child(ptr, "target"), "动作“" + name + "”需要目标控件");
        // Only the presence of "value" is tested here, so an expectation step may expect the empty
        // text.
        if (step.IsExpectation() && !Find(s, "value")) Fail(Child(ptr, "value"), "动作“" + name + "”需要值");
        // The fault points at the step itself, because either key would satisfy the rule.
        if (step.Kind == K::Choose && !Find(s, "value") && !Find(s, "index"))
            Fail(ptr, "动作“choose”需要 value 或 index");
        steps.push_back(std::move(step));
    }
    return steps;
}

// Reads one scripted reply of a component or device. Every key is optional, and a missing one
// keeps the default of TScriptedReply.
TScriptedReply Reply(const json& AValue, const std::string& APointer) {
    const json& r = Object(AValue, APointer, {"command", "result", "reply", "fail"});
    TScriptedReply reply;
    if (const json* c = Find(r, "command")) reply.Command = Int(*c, Child(APointer, "command"));
    Opt(r, APointer, "result", reply.Result, Int);
    if (const json* t = Find(r, "reply")) reply.Reply = Text(*t, Child(APointer, "reply"));
    Opt(r, APointer, "fail", reply.Fail, Text);
    return reply;
}

// An amount the insurance component writes: a number, or any text (bad answers).
std::string AmountText(const json& AValue, const std::string& APointer) {
    // A number is turned into text with FloatToStr, so 12.5 is stored as its text form. A string
    // passes as written, which lets a scenario script malformed amounts. Any other type fails as
    // not text.
    if (AValue.is_number()) return FloatToStr(AValue.get<double>());
    return Text(AValue, APointer);
}

// The allowed keys come from the caller: an entry under "shares" may also carry vai01, while
// default_share may not. ias45 is required and ias46 is optional.
TInsuranceShare Share(const json& AValue, const std::string& APointer, std::initializer_list<const char*> AKeys) {
    const json& o = Object(AValue, APointer, AKeys);
    TInsuranceShare share;
    if (!Find(o, "ias45")) Fail(APointer, "需要 ias45");
    share.IAS45 = AmountText(o["ias45"], Child(APointer, "ias45"));
    if (const json* v = Find(o, "ias46")) share.IAS46 = AmountText(*v, Child(APointer, "ias46"));
    return share;
}

// Reads the Qv.Insurance settings. Shares are keyed by vai01, default_share is the fallback share,
// replies keep their order, and first_ias01 is optional.
TQvInsuranceSettings InsuranceSettings(const json& AValue, const std::string& P) {
    const json& o = Object(AValue, P, {"shares", "default_share", "replies", "first_ias01"});
    TQvInsuranceSettings settings;
    if (const json* sh = Find(o, "shares")) {
        const std::string sp = Child(P, "shares");
        for (size_t i = 0; i < Array(*sh, sp).size(); ++i) {
            const std::string ip = Child(sp, i);
            const json& e = (*sh)[i];
            // vai01 is required. Object is called again with the same keys inside Share, which
            // only repeats the same check.
            if (!Find(Object(e, ip, {"vai01", "ias45", "ias46"}), "vai01")) Fail(ip, "需要 vai01");
            // The map is keyed by the vai01 number, so a repeated vai01 replaces the earlier
            // share.
            settings.Shares[Int(e["vai01"], Child(ip, "vai01"))] = Share(e, ip, {"vai01", "ias45", "ias46"});
        }
    }
    if (const json* d = Find(o, "default_share"))
        settings.DefaultShare = Share(*d, Child(P, "default_share"), {"ias45", "ias46"});
    if (const json* r = Find(o, "replies")) {
        // Replies are appended in file order, and their order is kept as read.
        const std::string rp = Child(P, "replies");
        for (size_t i = 0; i < Array(*r, rp).size(); ++i) {
            const std::string ip = Child(rp, i);
            const json& e = Object((*r)[i], ip, {"command", "result", "reply", "fail", "message"});
            TInsuranceReply reply;
            if (const json* c = Find(e, "command")) reply.Command = Int(*c, Child(ip, "command"));
            Opt(e, ip, "result", reply.Result, Int);
            if (const json* t = Find(e, "reply")) reply.Reply = Text(*t, Child(ip, "reply"));
            Opt(e, ip, "fail", reply.Fail, Text);
            Opt(e, ip, "message", reply.Message, Text);
            settings.Replies.push_back(std::move(reply));
        }
    }
    Opt(o, P, "first_ias01", settings.FirstIAS01, Int);
    return settings;
}

// Reads "/host". It fills S.Host, and also the scenario-level MessageBoxDialog and
// MessageBoxAnswers, which this file places under "host". Members that are absent keep the
// defaults of TQvHostConfig.
void ParseHost(const json& AValue, const std::string& P, TScenario& S) {
    const json& h = Object(AValue, P,
                           {"name",
                            "version",
                            "message",
                            "title",
                            "library_name",
                            "library_version",
                            "connection_mode",
                            "connection_string",
                            "user",
                            "host_name",
                            "host_ip",
                            "host_mac",
                            "values",
                            "vars",
                            "resource_texts",
                            "sys_params",
                            "sql",
                            "scripts",
                            "failures",
                            "library_nil",
                            "message_box_answers",
                            "message_box_dialog",
                            "font"});
    TQvHostConfig& c = S.Host;
    Opt(h, P, "name", c.Name, Text);
    Opt(h, P, "version", c.Version, Number);
    Opt(h, P, "message", c.Message, Text);
    Opt(h, P, "title", c.Title, Text);
    Opt(h, P, "library_name", c.LibraryName, Text);
    Opt(h, P, "library_version", c.LibraryVersion, Number);
    Opt(h, P, "connection_mode", c.ConnectionMode, Int);
    Opt(h, P, "connection_string", c.ConnectionString, Text);
    Opt(h, P, "host_name", c.HostName, Text);
    Opt(h, P, "host_ip", c.HostIP, Text);
    Opt(h, P, "host_mac", c.HostMAC, Text);
    Opt(h, P, "library_nil", c.LibraryNil, Bool);
    // Object is called here only to check the keys; its return value is not needed because *u is
    // read directly.
    if (const json* u = Find(h, "user")) {
        const std::string up = Child(P, "user");
        Object(*u, up, {"id", "code", "name", "login_time"});
        Opt(*u, up, "id", c.UserID, Int);
        Opt(*u, up, "code", c.UserCode, Text);
        Opt(*u, up, "name", c.UserName, Text);
        Opt(*u, up, "login_time", c.LoginTime, Number);
    }
    if (const json* f = Find(h, "font")) {
        const std::string fp = Child(P, "font");
        Object(*f, fp, {"name", "use", "size", "style"});
        Opt(*f, fp, "name", c.FontName, Text);
        Opt(*f, fp, "use", c.UseFont, Bool);
        Opt(*f, fp, "size", c.FontSize, Int);
        Opt(*f, fp, "style", c.FontStyle, Int);
    }
    Opt(h, P, "values", c.Values, TextMap);
    Opt(h, P, "vars", c.Vars, TextMap);
    Opt(h, P, "resource_texts", c.ResourceTexts, TextMap);
    // Entries are copied one by one into c.Failures. An operation named again overwrites any entry
    // it already held.
    if (const json* f = Find(h, "failures")) {
        for (const auto& [op, msg] : TextMap(*f, Child(P, "failures")))
            c.Failures[op] = msg;
    }
    // Each entry is keyed by (system, param, kind, flag). Only param is required; the other
    // numbers default to 0 and the value defaults to empty text. A repeated key keeps the later
    // value.
    if (const json* sp = Find(h, "sys_params")) {
        const std::string ap = Child(P, "sys_params");
        for (size_t i = 0; i < Array(*sp, ap).size(); ++i) {
            const std::string ip = Child(ap, i);
            const json& r = Object((*sp)[i], ip, {"system", "param", "kind", "flag", "value"});
            int32_t sys = 0, param = 0, kind = 0, flag = 0;
            std::string value;
            // Presence is checked first because Opt would silently leave param at 0.
            if (!Find(r, "param")) Fail(Child(ip, "param"), "缺少参数编号");
            Opt(r, ip, "system", sys, Int);
            Opt(r, ip, "param", param, Int);
            Opt(r, ip, "kind", kind, Int);
            Opt(r, ip, "flag", flag, Int);
            Opt(r, ip, "value", value, Text);
            c.SysParams[{sys, param, kind, flag}] = value;
        }
    }
    // The SQL texts are numbered by object keys, so each number arrives as text. "12" stores into
    // SqlTexts[12], while "-1" and "abc" are refused.
    if (const json* sql = Find(h, "sql")) {
        const std::string sp = Child(P, "sql");
        if (!sql->is_object()) Fail(sp, "应为对象（编号 -> SQL文本）");
        for (const auto& [key, value] : sql->items()) {
            int32_t number = 0;
            if (!TryStrToInt(key, number) || number < 0) Fail(Child(sp, key), "SQL编号应为非负整数");
            c.SqlTexts[number] = Text(value, Child(sp, key));
        }
    }
    // Scripts are kept in file order. id and code are required, and text may be left out.
    if (const json* scripts = Find(h, "scripts")) {
        const std::string sp = Child(P, "scripts");
        for (size_t i = 0; i < Array(*scripts, sp).size(); ++i) {
            const std::string ip = Child(sp, i);
            const json& r = Object((*scripts)[i], ip, {"id", "code", "text"});
            TQvHostScript script;
            if (!Find(r, "id") || !Find(r, "code")) Fail(ip, "脚本需要 id 和 code");
            Opt(r, ip, "id", script.ID, Int);
            Opt(r, ip, "code", script.Code, Text);
            Opt(r, ip, "text", script.Text, Text);
            c.Scripts.push_back(std::move(script));
        }
    }
    Opt(h, P, "message_box_dialog", S.MessageBoxDialog, Bool);
    if (const json* a = Find(h, "message_box_answers")) {
        const std::string ap = Child(P, "message_box_answers");
        // Each answer must be an integer. They are appended in order and each fails at its own
        // index.
        for (size_t i = 0; i < Array(*a, ap).size(); ++i)
            S.MessageBoxAnswers.push_back(Int((*a)[i], Child(ap, i)));
    }
}

// The presence of "database" alone makes the run use a database. Seed has three states: the key
// absent leaves an empty path, which the run replaces with the default seed; null means no seed,
// so the database starts empty; text gives a path relative to the scenario's folder.
void ParseDatabase(const json& AValue, const std::string& P, const std::filesystem::path& ABase,
                   TScenario& S) {
    const json& d = Object(AValue, P, {"seed", "clock", "sql", "slave", "watch", "command_timeout", "tds"});
    TScenarioDatabase db;
    db.Seed = std::filesystem::path(); // the default seed, filled in by the run
    if (const json* seed = Find(d, "seed")) {
        if (seed->is_null())
            db.Seed.reset();
        else
            db.Seed = PathFrom(Text(*seed, Child(P, "seed")), ABase);
    }
    Opt(d, P, "clock", db.Clock, Text);
    Opt(d, P, "slave", db.Slave, Bool);
    Opt(d, P, "tds", db.Tds, Bool);
    // The range is checked after Int, so 0 is accepted as a timeout and -1 is refused.
    if (const json* t = Find(d, "command_timeout")) {
        db.CommandTimeout = Int(*t, Child(P, "command_timeout"));
        if (*db.CommandTimeout < 0) Fail(Child(P, "command_timeout"), "应为非负整数（秒）");
    }
    if (const json* sql = Find(d, "sql")) {
        const std::string sp = Child(P, "sql");
        for (size_t i = 0; i < Array(*sql, sp).size(); ++i)
            db.Sql.push_back(Text((*sql)[i], Child(sp, i)));
    }
    if (const json* w = Find(d, "watch")) {
        const std::string wp = Child(P, "watch");
        for (size_t i = 0; i < Array(*w, wp).size(); ++i) {
            // Because only letters, digits and underscores are allowed, a name such as "dbo.Fees"
            // is refused for its dot.
            std::string table = Text((*w)[i], Child(wp, i));
            // Table names go into SQL text: only plain names are accepted.
            if (table.empty() ||
                table.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                    std::string::npos)
                Fail(Child(wp, i), "表名只能包含字母、数字和下划线");
            db.Watch.push_back(std::move(table));
        }
    }
    // A second database object could only replace this one; the fields of the last one parsed
    // stand.
    S.Database = std::move(db);
}

// Dispatches on the component's name. Three reserved names are compared with SameText: Qv.Print,
// QV.System and Qv.Insurance. Any other object with a "device" key is a payment device, and
// everything else is a scripted library or interface component.
void ParseComponents(const json& AValue, const std::string& P, TScenario& S) {
    if (!AValue.is_object()) Fail(P, "应为对象（组件名 -> 设置）");
    for (const auto& [name, value] : AValue.items()) {
        const std::string cp = Child(P, name);
        if (SameText(name, "Qv.Print")) {
            // null removes a component that ParseScenario gives the host by default.
            if (value.is_null()) {
                S.Print.reset();
                continue;
            }
            // Any given settings object replaces the default whole: keys left out take the
            // defaults of TQvPrintSettings.
            const json& o = Object(value, cp, {"fail", "check_user", "print_succeeds", "no_object"});
            TQvPrintSettings print;
            Opt(o, cp, "fail", print.FailText, Text);
            Opt(o, cp, "check_user", print.CheckUser, Int);
            Opt(o, cp, "print_succeeds", print.PrintSucceeds, Bool);
            Opt(o, cp, "no_object", print.NoObject, Bool);
            S.Print = print;
        } else if (SameText(name, "QV.System")) {
            if (value.is_null()) {
                S.System.reset();
                continue;
            }
            const json& o = Object(value, cp, {"result", "reply"});
            TQvSystemSettings system;
            if (const json* r = Find(o, "result")) system.Result = Int(*r, Child(cp, "result"));
            if (const json* r = Find(o, "reply")) system.Reply = Text(*r, Child(cp, "reply"));
            S.System = system;
        } else if (SameText(name, "Qv.Insurance")) {
            // Insurance has no default, so null here only keeps it unset.
            if (value.is_null()) {
                S.Insurance.reset();
                continue;
            }
            S.Insurance = InsuranceSettings(value, cp);
        } else if (value.is_object() && Find(value, "device")) {
            const json& o = Object(value, cp,
                                   {"device", "create_fail", "open", "initialize", "member_consume",
                                    "balance", "ready", "ready_answers", "replies", "default"});
            TScenarioDevice device;
            device.Name = name;
            TQvDeviceSettings& d = device.Settings;
            // Object has already allowed the key "device", and the branch condition ensures it is
            // present. Text then refuses a non-string kind.
            const std::string kind = Text(o["device"], Child(cp, "device"));
            if (kind == "pos")
                d.Kind = TQvDeviceKind::POS;
            else if (kind == "idcard")
                d.Kind = TQvDeviceKind::IDCard;
            else if (kind == "netpos")
                d.Kind = TQvDeviceKind::NetPos;
            else
                Fail(Child(cp, "device"), "未知的设备（pos、idcard、netpos）");
            Opt(o, cp, "create_fail", d.CreateFail, Text);
            Opt(o, cp, "open", d.Open, Bool);
            Opt(o, cp, "initialize", d.Initialize, Int);
            Opt(o, cp, "member_consume", d.MemberConsume, Bool);
            if (const json* b = Find(o, "balance")) d.Balance = Number(*b, Child(cp, "balance"));
            Opt(o, cp, "ready", d.Ready, Bool);
            if (const json* r = Find(o, "ready_answers")) {
                const std::string rp = Child(cp, "ready_answers");
                for (size_t i = 0; i < Array(*r, rp).size(); ++i)
                    d.ReadyAnswers.push_back(Bool((*r)[i], Child(rp, i)));
            }
            // "default" is the fallback reply, while "replies" keeps its order. How the two are
            // consumed is decided by the device settings, not here.
            if (const json* r = Find(o, "default")) d.Default = Reply(*r, Child(cp, "default"));
            if (const json* r = Find(o, "replies")) {
                const std::string rp = Child(cp, "replies");
                for (size_t i = 0; i < Array(*r, rp).size(); ++i)
                    d.Replies.push_back(Reply((*r)[i], Child(rp, i)));
            }
            S.Devices.push_back(std::move(device));
        } else {
            // An ordinary component is read as a library component unless "interface" is true.
            // null is refused here because only the reserved names accept null.
            const json& o = Object(value, cp, {"interface", "version", "ready", "replies", "default"});
            TScenarioComponent comp;
            comp.Name = name;
            Opt(o, cp, "interface", comp.Interface, Bool);
            Opt(o, cp, "version", comp.Settings.Version, Number);
            Opt(o, cp, "ready", comp.Settings.Ready, Bool);
            if (const json* d = Find(o, "default")) comp.Settings.Default = Reply(*d, Child(cp, "default"));
            if (const json* r = Find(o, "replies")) {
                const std::string rp = Child(cp, "replies");
                for (size_t i = 0; i < Array(*r, rp).size(); ++i)
                    comp.Settings.Replies.push_back(Reply((*r)[i], Child(rp, i)));
            }
            S.Components.push_back(std::move(comp));
        }
    }
}

// A call names its kind by its one kind key: execute, command, create_instance,
// release_instance or unload.
TScenarioCall Call(const json& AValue, const std::string& P) {
    using K = TScenarioCall::TKind;
    // This table maps each kind key to its call kind. The key that appears in the call chooses the
    // kind.
    struct TKindKey {
        const char* Key;
        K Kind;
    };
    static const TKindKey kinds[] = {{"execute", K::Execute},
                                     {"command", K::Command},
                                     {"create_instance", K::CreateInstance},
                                     {"release_instance", K::ReleaseInstance},
                                     {"unload", K::Unload}};
    const json& c = Object(AValue, P,
                           {"execute", "command", "create_instance", "release_instance", "unload", "param",
                            "text", "user", "nil_application"});
    // Counts the kind keys present. The comma expression records the last key found and counts
    // every one, so two keys, or none, fail below.
    const TKindKey* kind = nullptr;
    int count = 0;
    for (const TKindKey& k : kinds)
        if (Find(c, k.Key)) kind = &k, ++count;
    if (count != 1)
        Fail(P, "一个调用需要 execute（命令对象）、command（框架命令）、create_instance、release_instance、"
                "unload 中的恰好一个");
    TScenarioCall call;
    call.Kind = kind->Kind;
    const std::string kp = Child(P, kind->Key);
    // Fails when a key is given to a call kind that does not take it. The message names the calls
    // the key belongs to.
    auto only = [&](const char* AKey, const char* AFor) {
        if (Find(c, AKey)) Fail(Child(P, AKey), std::string(AKey) + " 只用于 " + AFor);
    };
    // For execute and command, the value of the kind key is the command number, for example
    // {"command": 7, "param": 1}. Only command may carry param, while both may carry text.
    if (call.Kind == K::Execute || call.Kind == K::Command) {
        call.Number = Int(c[kind->Key], kp);
        if (call.Kind == K::Execute) only("param", "框架命令（command）");
        Opt(c, P, "param", call.Param, Int);
        Opt(c, P, "text", call.Text, Text);
    } else {
        // The step's key is only a marker: true.
        if (!Bool(c[kind->Key], kp)) Fail(kp, "应为 true");
        only("param", "框架命令（command）");
        only("text", "execute 和 command");
    }
    if (call.Kind == K::CreateInstance)
        Opt(c, P, "nil_application", call.NilApplication, Bool);
    else
        only("nil_application", "create_instance");
    // Steps given here are kept with the call, apart from the scenario-wide steps under "/user".
    if (const json* u = Find(c, "user")) call.User = Steps(*u, Child(P, "user"));
    return call;
}

// Injected faults: a database statement by its position in the run ("statement"), or by
// the procedure it calls or the host SQL text it was made from and the how-many-th of
// those ("call", default 1); or the how-many-th call of a component ("operation" counts
// one operation only).
std::vector<TQvFault> Faults(const json& AValue, const std::string& APointer) {
    // Every fault must name exactly one place. A statement's position comes from "statement"
    // itself; the others count matches with "call", which defaults to 1. The action must fit the
    // place: a component takes fail, refuse or raise, and a database takes fail,
    // drop-before-commit, drop-after-commit or slow.
    std::vector<TQvFault> faults;
    for (size_t i = 0; i < Array(AValue, APointer).size(); ++i) {
        const std::string ptr = Child(APointer, i);
        const json& o = Object(
            AValue[i], ptr,
            {"statement", "procedure", "sql", "component", "operation", "call", "do", "message", "delay_ms"});
        TQvFault f;
        const bool statement = Find(o, "statement"), procedure = Find(o, "procedure"), sql = Find(o, "sql"),
                   component = Find(o, "component");
        // The four bools add up as 0 or 1 each, so a sum other than 1 means no place or more than
        // one.
        if (statement + procedure + sql + component != 1)
            Fail(ptr, "应有且只有一个位置：statement、procedure、sql 或 component");
        if (statement) {
            f.Call = Int(o["statement"], Child(ptr, "statement"));
            // "call" would contradict the position already given, so it is refused here.
            if (Find(o, "call")) Fail(Child(ptr, "call"), "statement 已给出位置");
        } else {
            f.Call = 1;
            Opt(o, ptr, "call", f.Call, Int);
        }
        // Positions count from 1. The fault names the key that gave the number, for example
        // "/faults/0/statement" for 0.
        if (f.Call < 1) Fail(Child(ptr, statement ? "statement" : "call"), "位置从1开始");
        Opt(o, ptr, "procedure", f.Procedure, Text);
        Opt(o, ptr, "sql", f.Sql, Int);
        if (component) f.Target = Text(o["component"], Child(ptr, "component"));
        // "operation" narrows a component fault to one operation, so it is refused without
        // "component".
        if (Find(o, "operation") && !component) Fail(Child(ptr, "operation"), "只用于 component");
        Opt(o, ptr, "operation", f.Operation, Text);
        const json* action = Find(o, "do");
        if (!action)
            Fail(Child(ptr, "do"),
                 "缺少故障（fail、refuse、raise、drop-before-commit、drop-after-commit、slow）");
        const std::string name = Text(*action, Child(ptr, "do"));
        const auto a = TQvFaultPlan::ActionByName(name);
        using A = TQvFaultAction;
        // fail is valid for both a database and a component. For example,
        // {"component":"X","do":"slow"} and {"sql":3,"do":"raise"} both fail below.
        const bool dbAction =
            a && (*a == A::Fail || *a == A::DropBeforeCommit || *a == A::DropAfterCommit || *a == A::Slow);
        const bool componentAction = a && (*a == A::Fail || *a == A::Refuse || *a == A::Raise);
        if (!a || (component ? !componentAction : !dbAction))
            Fail(Child(ptr, "do"),
                 component ? "组件的故障应为 fail、refuse 或 raise"
                           : "数据库的故障应为 fail、drop-before-commit、drop-after-commit 或 slow");
        f.Action = *a;
        Opt(o, ptr, "message", f.Message, Text);
        Opt(o, ptr, "delay_ms", f.DelayMs, Int);
        // Only slow needs a delay above 0. A delay given with another action is stored as is.
        if (f.Action == A::Slow && f.DelayMs <= 0) Fail(Child(ptr, "delay_ms"), "slow 需要正的延迟（毫秒）");
        faults.push_back(std::move(f));
    }
    return faults;
}

} // namespace

// Parse errors report the byte offset nlohmann gives. Every other fault goes through Fail with a
// pointer rooted at the document.
TScenario ParseScenario(const std::string& AText, const std::filesystem::path& ABaseFolder) {
    json j;
    try {
        j = json::parse(AText);
    } catch (const json::parse_error& e) {
        throw Exception("场景文件不是有效的JSON（第 " + std::to_string(e.byte) + " 个字节附近）：" +
                        e.what());
    }
    // An empty pointer is the document root; Fail shows it as "/".
    const std::string P;
    Object(j, P,
           {"name", "module", "host", "database", "components", "bank_library", "faults", "user", "calls",
            "expect"});
    TScenario S;
    // A host has the report and system components unless the scenario takes them away.
    S.Print = TQvPrintSettings{};
    S.System = TQvSystemSettings{};
    Opt(j, P, "name", S.Name, Text);
    // A relative module path is resolved against the scenario's folder, like the seed.
    if (const json* m = Find(j, "module")) S.Module = PathFrom(Text(*m, "/module"), ABaseFolder);
    if (const json* h = Find(j, "host")) ParseHost(*h, "/host", S);
    if (const json* d = Find(j, "database")) ParseDatabase(*d, "/database", ABaseFolder, S);
    if (const json* c = Find(j, "components")) ParseComponents(*c, "/components", S);
    if (const json* b = Find(j, "bank_library")) {
        const json& o = Object(*b, "/bank_library", {"file", "kind", "result"});
        TScenarioBankLibrary bank;
        Opt(o, "/bank_library", "file", bank.File, Text);
        // The file name must be non-empty and free of "/"; an absent key fails too, because File
        // stays empty.
        if (bank.File.empty() || bank.File.find('/') != std::string::npos)
            Fail("/bank_library/file", "应为文件名");
        // When kind is absent the library stays a Receipt library.
        if (const json* k = Find(o, "kind")) {
            const std::string kind = Text(*k, "/bank_library/kind");
            if (kind == "receipt")
                bank.Kind = TScenarioBankLibrary::TKind::Receipt;
            else if (kind == "no_export")
                bank.Kind = TScenarioBankLibrary::TKind::NoExport;
            else if (kind == "not_a_library")
                bank.Kind = TScenarioBankLibrary::TKind::NotALibrary;
            else
                Fail("/bank_library/kind", "未知的种类（receipt、no_export、not_a_library）");
        }
        Opt(o, "/bank_library", "result", bank.Result, Int);
        S.BankLibrary = bank;
    }
    if (const json* f = Find(j, "faults")) S.Faults = Faults(*f, "/faults");
    if (const json* u = Find(j, "user")) S.User = Steps(*u, "/user");
    // "calls" is the only required member, though an empty array passes.
    const json* calls = Find(j, "calls");
    if (!calls) Fail("/calls", "缺少调用列表");
    for (size_t i = 0; i < Array(*calls, "/calls").size(); ++i)
        S.Calls.push_back(Call((*calls)[i], Child("/calls", i)));
    // Every key must parse as a JSON pointer. A value that is a single-key object whose key starts
    // with "$" is checked as an operator. Any other value is kept as a literal expected value.
    if (const json* e = Find(j, "expect")) {
        if (!e->is_object()) Fail("/expect", "应为对象（JSON指针 -> 期望值）");
        for (const auto& [pointer, value] : e->items()) {
            try {
                (void)json::json_pointer(pointer);
            } catch (const json::exception&) {
                Fail(Child("/expect", pointer), "不是有效的JSON指针");
            }
            // rfind('$', 0) == 0 tests whether the key starts with "$". A key such as "a$" is
            // therefore an ordinary member of a literal value.
            if (value.is_object() && value.size() == 1 && value.begin().key().rfind('$', 0) == 0) {
                const std::string op = value.begin().key();
                const json& arg = value.begin().value();
                const std::string at = Child(Child("/expect", pointer), op);
                if (op == "$absent") {
                    Bool(arg, at);
                } else if (op == "$size") {
                    // Non-negative integer literals parse as unsigned, so 0 and 3 pass while -1
                    // and 2.0 fail.
                    if (!arg.is_number_unsigned()) Fail(at, "应为非负整数");
                } else if (op == "$contains") {
                    Text(arg, at);
                } else if (op != "$has" && op != "$lacks") {
                    Fail(at, "未知的检查（$absent、$size、$contains、$has、$lacks）");
                }
            }
        }
        // The object is stored unchanged. Checking it against the transcript is left to the run.
        S.Expect = *e;
    }
    return S;
}

// Reads the whole file as bytes and resolves its relative paths against the file's own folder. Any
// Exception from parsing is raised again with the file name in front, so the user sees both the
// file and the pointer.
TScenario LoadScenario(const std::filesystem::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) throw Exception("无法读取场景文件：" + AFile.string());
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return ParseScenario(text.str(), AFile.parent_path());
    } catch (const Exception& e) {
        throw Exception(AFile.string() + "：" + e.what());
    }
}
