/*
 * Turns a script of steps into actions on modal windows. An application-wide event filter reports
 * each modal top-level window that is shown or hidden. WindowShown gives the window a record in
 * FWindows and an entry on the FOpen stack, then ScheduleStep queues RunStep into that window's
 * event loop. RunStep refreshes the record with Snapshot, checks any leading expectation steps,
 * calls OnBeforeAction, performs one action through Perform, and queues itself again while the
 * window stays open. Only the newest FOpen entry takes steps; an older window whose step arrives
 * early is marked Waiting, and WindowHidden resumes it once the windows above it are gone.
 */
#include "QvScriptedUser.h"

#include "QvForms.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <utility>

namespace {

struct TKindName {
    TScriptStep::TKind Kind;
    std::string_view Name;
};

// KindName and KindFromName both search this one table, so a kind missing here is described as "?"
// and cannot be read by name.
constexpr std::array<TKindName, 11> KindNames{{
    {TScriptStep::TKind::Press, "press"},
    {TScriptStep::TKind::Choose, "choose"},
    {TScriptStep::TKind::Type, "type"},
    {TScriptStep::TKind::Focus, "focus"},
    {TScriptStep::TKind::Escape, "escape"},
    {TScriptStep::TKind::Enter, "enter"},
    {TScriptStep::TKind::Copy, "copy"},
    {TScriptStep::TKind::Close, "close"},
    {TScriptStep::TKind::ExpectClass, "expect-class"},
    {TScriptStep::TKind::ExpectCaption, "expect-caption"},
    {TScriptStep::TKind::ExpectText, "expect-text"},
}};

std::string S(const QString& s) {
    return s.toStdString();
}
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A caption without its mnemonic markers: "确定(&O)" -> "确定(O)".
QString WithoutAmpersands(QString s) {
    return s.remove(QLatin1Char('&'));
}
// A caption without its mnemonic suffix: "确定(&O)" -> "确定", "&Yes" -> "Yes".
QString WithoutMnemonic(const QString& s) {
    QString r = s;
    const qsizetype open = r.lastIndexOf(QStringLiteral("(&"));
    // The suffix is cut only when it is exactly "(&", one character and ")" at the very end. For
    // "确定(&O)" the size is 6 and "(&" is at 2, so 6 - 2 = 4 and the suffix is cut. "OK (&O)"
    // becomes "OK " with its space kept. Any other caption only loses its '&'s.
    if (open >= 0 && r.endsWith(QLatin1Char(')')) && r.size() - open == 4) r.truncate(open);
    return WithoutAmpersands(r);
}

// The widgets of one window (not of windows nested in it) that a person can see.
template <class W> QList<W*> VisibleChildren(QWidget* AWindow) {
    QList<W*> r;
    // findChildren searches all descendants, so the window() check drops widgets of nested
    // top-level windows. isVisibleTo judges visibility relative to this window, so a control
    // counts as visible even while the window itself is hidden.
    for (W* c : AWindow->findChildren<W*>())
        if (c->window() == AWindow && c->isVisibleTo(AWindow)) r.push_back(c);
    return r;
}

template <class W> W* ChildByName(QWidget* AWindow, const std::string& AName) {
    // When two visible widgets share a name, the first one findChildren yields is returned.
    for (W* c : VisibleChildren<W>(AWindow))
        if (c->objectName() == Q(AName)) return c;
    return nullptr;
}

void SendKey(QWidget* AWindow, int AKey, Qt::KeyboardModifiers AMods, const QString& AText) {
    QWidget* target = AWindow->focusWidget();
    // Keys go to the focused control when it belongs to this window, as a person's keystroke
    // would, and otherwise to the window itself.
    if (!target || target->window() != AWindow) target = AWindow;
    // Handling the press may destroy the target, so the release is sent only while the guarded
    // pointer is still alive.
    QPointer<QWidget> guard(target);
    QKeyEvent press(QEvent::KeyPress, AKey, AMods, AText);
    QCoreApplication::sendEvent(target, &press);
    if (guard) {
        QKeyEvent release(QEvent::KeyRelease, AKey, AMods, AText);
        QCoreApplication::sendEvent(guard, &release);
    }
}

QImage Argb(const QPixmap& APixmap, QSize ASize) {
    QPixmap pm = APixmap;
    // Scaling keeps the aspect ratio, so a non-square image ends up with a size other than ASize
    // and then compares unequal to any image of exactly ASize.
    if (pm.size() != ASize) pm = pm.scaled(ASize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pm.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Which of the system's message icons (or the application's icon) an image is, compared
// pixel by pixel at the system's icon size; "other" for an image of its own, empty for no
// image or a fully transparent one.
std::string IconName(const QPixmap& APixmap) {
    if (APixmap.isNull()) return {};
    // The Information icon's size serves as the system icon size; the image and every candidate
    // are brought to it before comparing.
    const QSize size = SystemIconPixmap(TSystemIcon::Information).size();
    const QImage image = Argb(APixmap, size);
    bool visible = false;
    // The scan stops at the first pixel with non-zero alpha, so only an image transparent
    // everywhere yields an empty name.
    for (int y = 0; y < image.height() && !visible; ++y)
        for (int x = 0; x < image.width() && !visible; ++x)
            visible = qAlpha(image.pixel(x, y)) != 0;
    if (!visible) return {};
    struct TKnown {
        TSystemIcon Icon;
        const char* Name;
    };
    static const TKnown known[] = {{TSystemIcon::Stop, "stop"},
                                   {TSystemIcon::Question, "question"},
                                   {TSystemIcon::Exclamation, "exclamation"},
                                   {TSystemIcon::Information, "information"},
                                   {TSystemIcon::Application, "application"}};
    // QImage equality needs the same size, format and pixels, so only an exact match names the
    // icon. The first match in table order wins.
    for (const TKnown& k : known)
        if (Argb(SystemIconPixmap(k.Icon), size) == image) return k.Name;
    return "other";
}

std::string MessageIcon(QWidget* AWindow) {
    if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
        switch (box->icon()) {
        case QMessageBox::Critical:
            return "stop";
        case QMessageBox::Question:
            return "question";
        case QMessageBox::Warning:
            return "exclamation";
        case QMessageBox::Information:
            return "information";
        default:
            return {};
        }
    }
    // Windows other than a QMessageBox are judged by the pixmap of a visible label named
    // "imgIcon", or show no icon.
    if (QLabel* icon = ChildByName<QLabel>(AWindow, "imgIcon")) return IconName(icon->pixmap());
    return {};
}

std::string ColorName(const QColor& AColor) {
    // HexRgb drops alpha and gives a lowercase "#rrggbb".
    return AColor.name(QColor::HexRgb).toStdString();
}

} // namespace

std::string_view TScriptStep::KindName(TKind AKind) {
    for (const auto& k : KindNames)
        if (k.Kind == AKind) return k.Name;
    return "?";
}

std::optional<TScriptStep::TKind> TScriptStep::KindFromName(std::string_view AName) {
    for (const auto& k : KindNames)
        if (k.Name == AName) return k.Kind;
    return std::nullopt;
}

std::string TScriptStep::Describe() const {
    std::string r(KindName(Kind));
    // ChooseIndex("cmb_Pay", 2) gives "choose cmb_Pay=#2", and Choose("cmb_Pay", "Cash") gives
    // "choose cmb_Pay=Cash". Expectations show only Value, and the key and close steps show only
    // their kind name.
    switch (Kind) {
    case TKind::Press:
    case TKind::Focus:
        return r + " " + Target;
    case TKind::Choose:
        return r + " " + Target + "=" + (Index >= 0 ? "#" + std::to_string(Index) : Value);
    case TKind::Type:
        return r + " " + Target + "=" + Value;
    case TKind::ExpectClass:
    case TKind::ExpectCaption:
    case TKind::ExpectText:
        return r + " " + Value;
    default:
        return r;
    }
}

// ---------------------------------------------------------------------------------------

TScriptedUser::TScriptedUser(std::vector<TScriptStep> ASteps) : FSteps(ASteps.begin(), ASteps.end()) {
    // An application filter sees events of every object, which is how windows created by any code
    // are noticed.
    Application->EnsureQtApplication()->installEventFilter(this);
}

TScriptedUser::~TScriptedUser() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void TScriptedUser::AddSteps(const std::vector<TScriptStep>& ASteps) {
    // Steps are taken from the front, so appended steps run after those still pending, even during
    // a run.
    FSteps.insert(FSteps.end(), ASteps.begin(), ASteps.end());
}

bool TScriptedUser::RanOut() const {
    return std::any_of(FWindows.begin(), FWindows.end(), [](const TScriptedWindow& w) { return w.RanOut; });
}

std::vector<std::string> TScriptedUser::Failures() const {
    std::vector<std::string> r;
    for (const auto& w : FWindows)
        for (const auto& f : w.Failures)
            r.push_back(w.ClassName + ": " + f);
    return r;
}

bool TScriptedUser::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type t = AEvent->type();
    // A Show event starts a record only for a modal window not already in FOpen, so a window shown
    // again while open keeps its one record. A Hide event counts only for a tracked window.
    // Non-modal windows are ignored, and events are never swallowed.
    if ((t == QEvent::Show || t == QEvent::Hide) && AWatched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(AWatched);
        if (w->isWindow()) {
            if (t == QEvent::Show && w->isModal() && !FindOpen(w))
                WindowShown(w);
            else if (t == QEvent::Hide && FindOpen(w))
                WindowHidden(w);
        }
    }
    return false;
}

TScriptedUser::TOpenWindow* TScriptedUser::FindOpen(QWidget* AWindow) {
    for (auto& o : FOpen)
        if (o.Window == AWindow) return &o;
    return nullptr;
}

void TScriptedUser::WindowShown(QWidget* AWindow) {
    // An index into FWindows is stored rather than a pointer, since later emplace_back calls may
    // move the records.
    FWindows.emplace_back();
    Snapshot(AWindow, FWindows.back());
    FOpen.push_back({AWindow, FWindows.size() - 1, false});
    // A window destroyed while shown leaves the list as well.
    connect(AWindow, &QObject::destroyed, this, [this] { WindowHidden(nullptr); });
    // The first step runs from a queued call, once the window's own event loop is running, not
    // inside the Show event.
    ScheduleStep(AWindow);
}

void TScriptedUser::WindowHidden(QWidget* AWindow) {
    for (auto it = FOpen.begin(); it != FOpen.end();) {
        // Entries whose guarded pointer has gone null are dropped too; this is how the destroyed
        // connection's call with nullptr removes a deleted window.
        if (it->Window == AWindow || it->Window.isNull()) {
            TScriptedWindow& rec = FWindows[it->Record];
            rec.Closed = true;
            // Result is read only while the dialog still exists; a destroyed window keeps the
            // record's default.
            if (auto* d = qobject_cast<QDialog*>(it->Window.data())) rec.Result = d->result();
            // Disconnecting keeps a later destruction of the hidden window from calling
            // WindowHidden again.
            if (it->Window) disconnect(it->Window, &QObject::destroyed, this, nullptr);
            it = FOpen.erase(it);
        } else {
            ++it;
        }
    }
    // The window below goes on when it was waiting for this one.
    if (!FOpen.empty() && FOpen.back().Waiting && FOpen.back().Window) {
        FOpen.back().Waiting = false;
        ScheduleStep(FOpen.back().Window);
    }
}

void TScriptedUser::ScheduleStep(QWidget* AWindow) {
    // AWindow is the call's context, so Qt drops the call if the window is destroyed first. The
    // guarded self covers this object being destroyed while the call is pending.
    QPointer<TScriptedUser> self(this);
    QPointer<QWidget> window(AWindow);
    QMetaObject::invokeMethod(
        AWindow,
        [self, window] {
            if (self) self->RunStep(window);
        },
        Qt::QueuedConnection);
}

void TScriptedUser::RunStep(QPointer<QWidget> AWindow) {
    // A call arriving after the window was hidden, destroyed or dropped from FOpen does nothing
    // and schedules nothing.
    if (!AWindow || !AWindow->isVisible()) return;
    TOpenWindow* open = FindOpen(AWindow);
    if (!open) return;
    if (FOpen.back().Window != AWindow) {
        // A window opened above this one takes the steps first.
        open->Waiting = true;
        // Nothing is scheduled here; WindowHidden schedules the window again once it is back on
        // top.
        return;
    }
    // An index is kept rather than a reference, because the observer or the action may open
    // windows whose records are appended and move FWindows.
    const size_t recIndex = open->Record;
    Snapshot(AWindow, FWindows[recIndex]);

    // Expectations look at the window as it is now and take no time.
    while (!FSteps.empty() && FSteps.front().IsExpectation()) {
        // Every expectation at the head of the script is consumed in this one call. With
        // [ExpectCaption "Pay", ExpectText "total", Press "OK"], both checks run and then the
        // press happens.
        const TScriptStep step = FSteps.front();
        FSteps.pop_front();
        const TScriptedWindow& rec = FWindows[recIndex];
        bool met = true;
        std::string seen;
        switch (step.Kind) {
        case TScriptStep::TKind::ExpectClass:
            met = rec.ClassName == step.Value, seen = rec.ClassName;
            break;
        case TScriptStep::TKind::ExpectCaption:
            met = rec.Caption == step.Value, seen = rec.Caption;
            break;
        default:
            // Only ExpectText reaches the default. It is a substring test, so an empty Value is
            // always met.
            met = rec.Text.find(step.Value) != std::string::npos, seen = rec.Text;
            break;
        }
        // For example "expect-caption Pay (was: Payment)".
        if (!met) FWindows[recIndex].Failures.push_back(step.Describe() + " (was: " + seen + ")");
    }

    if (OnBeforeAction) {
        try {
            OnBeforeAction(AWindow, FWindows[recIndex]);
        } catch (...) {
            FWindows[recIndex].Failures.push_back("the observer of the run failed");
        }
        // The observer may have closed the window, so it is checked again before acting.
        if (!AWindow || !AWindow->isVisible() || !FindOpen(AWindow)) return;
    }

    if (FSteps.empty()) {
        // With no step left, the window is closed or forced shut and is not scheduled again.
        FWindows[recIndex].RanOut = true;
        FWindows[recIndex].Actions.push_back("close (ran out)");
        CloseOrForce(AWindow, recIndex);
        return;
    }

    const TScriptStep step = FSteps.front();
    FSteps.pop_front();
    // The step is listed in Actions before it runs, so failed steps appear there too.
    FWindows[recIndex].Actions.push_back(step.Describe());
    std::string failure;
    bool ok = false;
    try {
        ok = Perform(AWindow, step, failure);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unexpected exception";
    }
    if (!ok) FWindows[recIndex].Failures.push_back(step.Describe() + ": " + failure);
    if (ok && step.Kind == TScriptStep::TKind::Copy)
        FWindows[recIndex].Copied.push_back(S(QGuiApplication::clipboard()->text()));

    // If the step's handler ran a nested window's modal loop, this point is reached only after
    // that loop ended. A Close or Escape that leaves the window open is a failure, but the next
    // step is still scheduled so the run goes on.
    if (AWindow && AWindow->isVisible() && FindOpen(AWindow)) {
        if (step.Kind == TScriptStep::TKind::Close || step.Kind == TScriptStep::TKind::Escape)
            FWindows[recIndex].Failures.push_back(step.Describe() + ": the window stayed open");
        ScheduleStep(AWindow);
    }
}

bool TScriptedUser::Perform(QWidget* AWindow, const TScriptStep& AStep, std::string& AFailure) {
    using K = TScriptStep::TKind;
    switch (AStep.Kind) {
    case K::Press: {
        // There are three passes over all buttons: by object name, then by caption with every '&'
        // removed, then by caption without its mnemonic suffix. An earlier pass wins even over a
        // button earlier in the list, so "确定" matches a button "确定(&O)" only in the third pass.
        const QList<QAbstractButton*> buttons = VisibleChildren<QAbstractButton>(AWindow);
        const QString target = Q(AStep.Target);
        QAbstractButton* found = nullptr;
        for (auto* b : buttons)
            if (!found && b->objectName() == target) found = b;
        for (auto* b : buttons)
            if (!found && WithoutAmpersands(b->text()) == WithoutAmpersands(target)) found = b;
        for (auto* b : buttons)
            if (!found && WithoutMnemonic(b->text()) == WithoutMnemonic(target)) found = b;
        // The comma expression stores the reason and returns false, as every failing branch here
        // does.
        if (!found) return AFailure = "no such button", false;
        if (!found->isEnabled()) return AFailure = "the button is disabled", false;
        found->click();
        return true;
    }
    case K::Choose: {
        QComboBox* combo = ChildByName<QComboBox>(AWindow, AStep.Target);
        if (!combo) return AFailure = "no such combo box", false;
        if (!combo->isEnabled()) return AFailure = "the combo box is disabled", false;
        // An index given by ChooseIndex wins over Value. Text goes through findText's default
        // exact, case-sensitive match.
        const int index = AStep.Index >= 0 ? AStep.Index : combo->findText(Q(AStep.Value));
        if (index < 0 || index >= combo->count()) return AFailure = "no such item", false;
        combo->setFocus(Qt::MouseFocusReason);
        combo->setCurrentIndex(index);
        // Qt emits activated and textActivated only on user interaction, so they are emitted by
        // hand, even when the index was already selected.
        Q_EMIT combo->activated(index);
        Q_EMIT combo->textActivated(combo->itemText(index));
        return true;
    }
    case K::Type: {
        QWidget* edit = nullptr;
        // Lookup order is line edit, plain text edit, rich text edit, then spin box; the first
        // kind with a visible child of that name is used. Selecting everything first lets the
        // typed text replace the current contents.
        if (auto* e = ChildByName<QLineEdit>(AWindow, AStep.Target)) {
            if (e->isReadOnly()) return AFailure = "the edit is read-only", false;
            edit = e;
            e->setFocus(Qt::MouseFocusReason);
            e->selectAll();
        } else if (auto* p = ChildByName<QPlainTextEdit>(AWindow, AStep.Target)) {
            if (p->isReadOnly()) return AFailure = "the edit is read-only", false;
            edit = p;
            p->setFocus(Qt::MouseFocusReason);
            p->selectAll();
        } else if (auto* t = ChildByName<QTextEdit>(AWindow, AStep.Target)) {
            if (t->isReadOnly()) return AFailure = "the edit is read-only", false;
            edit = t;
            t->setFocus(Qt::MouseFocusReason);
            t->selectAll();
        } else if (auto* s = ChildByName<QAbstractSpinBox>(AWindow, AStep.Target)) {
            if (s->isReadOnly()) return AFailure = "the edit is read-only", false;
            edit = s;
            s->setFocus(Qt::MouseFocusReason);
            s->selectAll();
        }
        if (!edit) return AFailure = "no such edit", false;
        if (!edit->isEnabled()) return AFailure = "the edit is disabled", false;
        // One key press carrying the whole text, as an input method delivers it.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, Q(AStep.Value));
        QCoreApplication::sendEvent(edit, &press);
        return true;
    }
    case K::Focus: {
        QWidget* w = ChildByName<QWidget>(AWindow, AStep.Target);
        if (!w) return AFailure = "no such control", false;
        if (!w->isEnabled()) return AFailure = "the control is disabled", false;
        w->setFocus(Qt::MouseFocusReason);
        return true;
    }
    case K::Escape:
        // Key steps report success once the events are sent; whether the window closed is judged
        // afterwards in RunStep.
        SendKey(AWindow, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        return true;
    case K::Enter:
        SendKey(AWindow, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        return true;
    case K::Copy:
        SendKey(AWindow, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        return true;
    case K::Close:
        AWindow->close();
        return true;
    default:
        // Expectation kinds land here; RunStep consumes them before calling Perform.
        return AFailure = "not an action", false;
    }
}

void TScriptedUser::CloseOrForce(QWidget* AWindow, size_t ARecordIndex) {
    QPointer<QWidget> w(AWindow);
    w->close();
    // A close that went through hides the window, and the filter's Hide handling has already
    // removed its FOpen entry, so one of these checks ends the method.
    if (!w || !w->isVisible() || !FindOpen(w)) return;
    // The window refused: end its modal loop without it, so the run goes on.
    FWindows[ARecordIndex].Forced = true;
    FWindows[ARecordIndex].Failures.push_back("the window would not close and was forced shut");
    // The qualified call bypasses any override of done() in the dialog's class; done() hides the
    // dialog and ends its exec loop.
    if (auto* d = qobject_cast<QDialog*>(w.data())) d->QDialog::done(QDialog::Rejected);
    // Windows that are not dialogs, or a dialog still shown, are hidden directly, and the Hide
    // event then closes the record.
    if (w && w->isVisible()) w->hide();
}

void TScriptedUser::Snapshot(QWidget* AWindow, TScriptedWindow& ARecord) const {
    const QVariant cls = AWindow->property(QV_CLASS_NAME_PROPERTY);
    // An empty class-name property counts as unset, so the Qt class name is used.
    ARecord.ClassName = cls.isValid() && !cls.toString().isEmpty()
                            ? S(cls.toString())
                            : std::string(AWindow->metaObject()->className());
    ARecord.Caption = S(AWindow->windowTitle());
    const QVariant text = AWindow->property(QV_TEXT_PROPERTY);
    // A valid text property is used even when it is empty. Only its absence falls back to the
    // visible labels' non-empty texts, joined with newlines.
    if (text.isValid()) {
        ARecord.Text = S(text.toString());
    } else {
        QStringList parts;
        for (QLabel* l : VisibleChildren<QLabel>(AWindow))
            if (!l->text().isEmpty()) parts << l->text();
        ARecord.Text = S(parts.join(QLatin1Char('\n')));
    }
    // Lists are cleared first because the same record is refreshed before every step.
    ARecord.Buttons.clear();
    for (QAbstractButton* b : VisibleChildren<QAbstractButton>(AWindow))
        ARecord.Buttons.push_back({S(b->objectName()), S(b->text()), b->isEnabled()});

    const QFont font = AWindow->font();
    ARecord.Font.Family = S(font.family());
    // pointSizeF() is -1 for a font sized in pixels, in which case pixelSize is recorded instead.
    ARecord.Font.Size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    ARecord.Font.Style.clear();
    if (font.bold()) ARecord.Font.Style.push_back("bold");
    if (font.italic()) ARecord.Font.Style.push_back("italic");
    if (font.underline()) ARecord.Font.Style.push_back("underline");
    if (font.strikeOut()) ARecord.Font.Style.push_back("strikeout");
    ARecord.Width = AWindow->width();
    ARecord.Height = AWindow->height();
    ARecord.Icon = MessageIcon(AWindow);
    const QSize iconSize = SystemIconPixmap(TSystemIcon::Information).size();
    // The title icon is rendered at the size IconName compares at, so it can match a system icon
    // exactly.
    ARecord.TitleIcon = IconName(AWindow->windowIcon().pixmap(iconSize));

    ARecord.Combos.clear();
    for (QComboBox* c : VisibleChildren<QComboBox>(AWindow))
        ARecord.Combos.push_back({S(c->objectName()), c->currentIndex(), S(c->currentText()), c->isEnabled()});
    ARecord.Labels.clear();
    // Only labels whose polished WindowText colour differs from the window's are recorded; labels
    // in the default colour never appear in Labels.
    const QColor windowText = AWindow->palette().color(QPalette::WindowText);
    for (QLabel* l : VisibleChildren<QLabel>(AWindow)) {
        l->ensurePolished(); // a style sheet's colour reaches the palette when polished
        const QColor color = l->palette().color(QPalette::WindowText);
        if (color != windowText) ARecord.Labels.push_back({S(l->objectName()), S(l->text()), ColorName(color)});
    }
}
