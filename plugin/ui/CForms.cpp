/*
 * The Qt base layer for the plug-in's forms: it makes sure the Qt application exists before any
 * widget, maps the host's font and skin settings onto the root look and feel, and gives
 * TQvBaseForm a fixed order of hooks. A new form posts itself an event so AfterConstruction runs
 * once after every constructor has finished, or earlier if the form is shown first; Created,
 * BeforeFirstShow and FirstShow, FirstActivate and the CloseQuery and DoClose pair follow, each
 * run so that an exception is handled instead of leaving the Qt handler. TQvForm adds host
 * logging, the IME name and the program icon. TDForm is a dialog-style form with a 42-pixel bottom
 * bar, a blinking ring control and a check on OK.
 */
#include "CForms.h"

#include "uIApplication.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionSizeGrip>
#include <QTimer>
#include <QWindow>

namespace {

// Posted to a new form so that its creation finishes once its constructors have run.
const QEvent::Type AfterConstructionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The Qt application must exist before the first widget is made.
QWidget* WithQtApplication(QWidget* AOwner) {
    // Called from the base-class initializer list, so it runs before QDialog's constructor makes
    // the widget; the owner passes through unchanged.
    Application->EnsureQtApplication();
    return AOwner;
}

// The package's side of a form's life.
void PackageApplyImeName(QWidget* AForm) {
    // Each package hook is optional; a missing one is simply skipped.
    if (QvHooks().ApplyImeName) QvHooks().ApplyImeName(AForm);
}

// Called from TQvForm's destructor, so any exception from the hook is swallowed here.
void PackageUnregisterForm(QWidget* AForm) noexcept {
    try {
        if (QvHooks().UnregisterForm) QvHooks().UnregisterForm(AForm);
    } catch (...) {
        // A form going away cannot fail.
    }
}

void WriteFormLog(const TQvBaseForm& AForm, const char* ATitle) {
    // The entry carries the form's class name, the action title and the caption; nothing is
    // written when there is no host application object.
    if (QvApp) QvApp->WriteLog(0, AForm.ClassName(), ATitle, AForm.Caption());
}

// A fully transparent icon: the title bar of a dialog-style form shows none.
QIcon NoIcon() {
    // A real transparent 16x16 image rather than an empty QIcon, so the title bar shows a blank
    // icon.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    return QIcon(pm);
}

// Runs a closing step; an error is shown and counts as "do not close".
template <class F> bool ClosingStep(F&& AStep) noexcept {
    // An exception goes to Application->HandleException; the false result makes done and
    // closeEvent abort the close.
    try {
        AStep();
        return true;
    } catch (...) {
        Application->HandleException(std::current_exception());
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Answers to the facade

QvHandle ActiveFormHandle() {
    return Application->ActiveFormHandle();
}

bool ReadSystemMessageFont(TMessageFont& AFont) {
    // Without a GUI application no font can be queried; false leaves AFont untouched.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QFont f = GetSystemMessageFont();
    AFont.Name = f.family().toStdString();
    // When pointSize() is not positive, the fractional size is rounded half up, e.g. 8.6 gives 9.
    AFont.Size = f.pointSize() > 0 ? f.pointSize() : static_cast<int32_t>(f.pointSizeF() + 0.5);
    return true;
}

// ---------------------------------------------------------------------------------------
// Host font and skin

QFont FontFromHostInfo(const IQVFontInfo& AInfo) {
    QFont f(QString::fromStdString(BstrToUtf8(AInfo.Name)));
    if (AInfo.Size > 0) f.setPointSize(AInfo.Size);
    // Style codes: 1 italic, 2 bold, 3 both, anything else plain; a size of 0 or less keeps the
    // family's default size.
    f.setItalic(AInfo.Style == 1 || AInfo.Style == 3);
    f.setBold(AInfo.Style == 2 || AInfo.Style == 3);
    return f;
}

std::optional<QFont> HostFontSetting() {
    // No host or no library gives no font; a host that does not ask for its own font gives the
    // system message font.
    if (!QvApp || !QvApp->HasApplication() || !QvApp->HasLibrary()) return std::nullopt;
    IQVFontInfo info;
    QvApp->GetFontInfo(info);
    if (info.UseFont) return FontFromHostInfo(info);
    return GetSystemMessageFont();
}

void ApplyHostAppearance() {
    Application->EnsureQtApplication();
    const std::optional<QFont> font = HostFontSetting();
    // Without a host only the hint font is set; skin and colour scheme are left as they are.
    if (!font) {
        SetHintFont(GetSystemMessageFont());
        return;
    }
    SetHintFont(*font);

    IQvConfigInfo config;
    QvApp->GetConfigInfo(config);
    SetSkinIndex(config.SkinIndex);

    TRootLookAndFeel& root = RootLookAndFeel();
    // The colour scheme only applies to the Office2003 kind, and indexes outside 0..4 are ignored.
    if (root.Kind() != TLookAndFeelKind::Office2003) return;
    const bool colorSwitch = config.ColorSchemeFlag != 0;
    const int index = config.ColorSchemeIndex;
    if (index < 0 || index > 4) return;
    // Refresh only when the switch flips or, with the switch on, the index differs; e.g. switch
    // off and index 2 to 3 stores the index without a refresh.
    const bool changed = colorSwitch != root.Office2003ColorSwitch() ||
                         (root.Office2003ColorSwitch() && index != root.Office2003ColorIndex());
    root.SetOffice2003ColorIndex(index);
    root.SetOffice2003ColorSwitch(colorSwitch);
    if (changed) root.Refresh();
}

bool SetSkinIndex(int AIndex) {
    // Index order: 0 Flat, 1 Office2003, 2 Standard, 3 UltraFlat; any other index answers false
    // and changes nothing.
    static constexpr TLookAndFeelKind kinds[] = {TLookAndFeelKind::Flat, TLookAndFeelKind::Office2003,
                                                 TLookAndFeelKind::Standard, TLookAndFeelKind::UltraFlat};
    if (AIndex < 0 || AIndex > 3) return false;
    return SetLookAndFeelKind(kinds[AIndex]);
}

bool SetLookAndFeelKind(TLookAndFeelKind AKind) {
    TRootLookAndFeel& root = RootLookAndFeel();
    // Standard is the only kind drawn with the native style.
    root.SetNativeStyle(AKind == TLookAndFeelKind::Standard);
    root.SetKind(AKind);
    return true;
}

// ---------------------------------------------------------------------------------------
// TQvBaseForm

TQvBaseForm::TQvBaseForm(QWidget* AOwner, TCreation ACreation) : QDialog(WithQtApplication(AOwner)) {
    FCreatedAt = Now();
    // The bottom-right grip is as wide as a vertical scroll bar and as high as a horizontal one.
    FGripWidth = VerticalScrollBarWidth();
    FGripHeight = HorizontalScrollBarHeight();
    FBottomBarHeight = 0;
    // On a look-and-feel change the button style sheet is reapplied and LookAndFeelChanged runs,
    // both guarded.
    FLookAndFeel = std::make_unique<TLookAndFeel>([this] {
        GuardedHandler([this] {
            setStyleSheet(RootLookAndFeel().ButtonStyleSheet());
            LookAndFeelChanged();
        });
    });
    // QDialog's own grip is turned off; paintEvent and mousePressEvent provide the replacement.
    setSizeGripEnabled(false); // the form paints its own grip
    // Only resource-created forms follow the host font; FFontFollow also governs SetResourceFont
    // and the FontChange branch of changeEvent.
    if (ACreation == TCreation::Resource) {
        FFontFollow = true;
        if (std::optional<QFont> f = HostFontSetting()) setFont(*f);
    }
    // The posted event is delivered after the whole constructor chain has returned, when virtual
    // hooks reach the most-derived form.
    QCoreApplication::postEvent(this, new QEvent(AfterConstructionEvent));
}

TQvBaseForm::~TQvBaseForm() = default;

void TQvBaseForm::AfterConstruction() {
    // Runs once, whether reached from the posted event or from an earlier setVisible.
    if (FConstructed) return;
    FConstructed = true;
    // Records the most-derived class name; children found below are matched by the same property.
    setProperty(QV_CLASS_NAME_PROPERTY, QString::fromLatin1(metaObject()->className()));
    // The first child recorded as TdxBarManager is kept so font changes can be passed on to it.
    for (QObject* c : findChildren<QObject*>())
        if (c->property(QV_CLASS_NAME_PROPERTY).toString() == QLatin1String("TdxBarManager")) {
            FBarManager = c;
            break;
        }
    setStyleSheet(RootLookAndFeel().ButtonStyleSheet());
    Created();
}

void TQvBaseForm::SetResourceFont(const QFont& AFont) {
    setFont(AFont);
    if (!FFontFollow) return;
    // The resource font is applied first, then overridden by the host font when the form follows
    // it.
    if (std::optional<QFont> f = HostFontSetting()) setFont(*f);
}

void TQvBaseForm::ApplyHostFont() {
    // The plug-in always runs as a library module: the host font when the host asks for
    // it, else the system message font.
    if (TQvApplication::IsLibraryModule()) {
        std::optional<QFont> f = HostFontSetting();
        setFont(f ? *f : GetSystemMessageFont());
    }
    // FontApplied runs even when no font was set.
    FontApplied();
}

void TQvBaseForm::SetBottomBarHeight(int AValue) {
    if (AValue == FBottomBarHeight) return;
    FBottomBarHeight = AValue;
    // Repaint only once the native window exists; otherwise the first paint uses the new value.
    if (HandleAllocated()) update();
}

void TQvBaseForm::SetShowBottomBar(bool AValue) {
    if (AValue == FShowBottomBar) return;
    FShowBottomBar = AValue;
    if (HandleAllocated()) update();
}

void TQvBaseForm::SetBorderStyle(TFormBorderStyle AValue) {
    FBorderStyle = AValue;
    // Sizeable styles lift the size limits; every other style freezes the form at its current
    // size.
    if (AValue == TFormBorderStyle::Sizeable || AValue == TFormBorderStyle::SizeToolWin) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(size());
    }
    setWindowFlag(Qt::FramelessWindowHint, AValue == TFormBorderStyle::None);
}

void TQvBaseForm::SetClientSize(int AWidth, int AHeight) {
    // Fixed styles use setFixedSize so the frozen size moves to the new value.
    if (FBorderStyle == TFormBorderStyle::Sizeable || FBorderStyle == TFormBorderStyle::SizeToolWin)
        resize(AWidth, AHeight);
    else
        setFixedSize(AWidth, AHeight);
}

void TQvBaseForm::SetIcon(const QIcon& AIcon) {
    FIcon = AIcon;
    // The icon is always stored, but shown only while the title bar icon is on;
    // SetTitleBarIcon(true) shows it later.
    if (FTitleBarIcon) setWindowIcon(AIcon);
}

void TQvBaseForm::SetTitleBarIcon(bool AValue) {
    FTitleBarIcon = AValue;
    setWindowIcon(AValue ? FIcon : NoIcon());
}

bool TQvBaseForm::HandleAllocated() const {
    return testAttribute(Qt::WA_WState_Created);
}

void TQvBaseForm::SetModalResult(int AResult) {
    // A non-None result on a visible form closes it through done, which asks CloseQuery; otherwise
    // the result is only stored.
    if (AResult != mrNone && isVisible())
        done(AResult);
    else
        setResult(AResult);
}

int TQvBaseForm::HitTest(const QPoint& APos) const {
    const bool sizeable =
        FBorderStyle == TFormBorderStyle::Sizeable || FBorderStyle == TFormBorderStyle::SizeToolWin;
    // HTBOTTOMRIGHT only for sizeable styles and a point inside the grip; mousePressEvent starts a
    // resize on it.
    return sizeable && FGripRect.contains(APos) ? HTBOTTOMRIGHT : HTCLIENT;
}

void TQvBaseForm::done(int AResult) {
    // FClosing stops a nested close, e.g. CloseQuery setting a modal result that calls done again.
    if (FClosing) return;
    FClosing = true;
    // Set first so the closing hooks can see which result is pending.
    setResult(AResult);
    bool canClose = true;
    // A refused close, or an error while closing, leaves the form open without a result.
    if (!ClosingStep([&] { CloseQuery(canClose); }) || !canClose || !ClosingStep([&] { DoClose(); })) {
        // A refused close resets the result to mrNone and leaves the form open.
        setResult(mrNone);
        FClosing = false;
        return;
    }
    QDialog::done(AResult);
    FClosing = false;
}

void TQvBaseForm::reject() {
    // Escape goes through done with mrCancel, so CloseQuery still gets a say.
    done(mrCancel);
}

void TQvBaseForm::LookAndFeelChanged() {
    update();
}

void TQvBaseForm::setVisible(bool AVisible) {
    if (AVisible) {
        // A form shown before the posted event arrives completes construction now; the later event
        // is then ignored by the FConstructed check.
        if (!FConstructed) GuardedHandler([this] { AfterConstruction(); });
        setProperty(QV_CLASS_NAME_PROPERTY, QString::fromLatin1(metaObject()->className()));
        // Existing children get the key filter now; children added later get it through
        // childEvent.
        WatchKeys(this);
    }
    QDialog::setVisible(AVisible);
}

bool TQvBaseForm::event(QEvent* AEvent) {
    if (AEvent->type() == AfterConstructionEvent) {
        if (!FConstructed) GuardedHandler([this] { AfterConstruction(); });
        return true;
    }
    return QDialog::event(AEvent);
}

void TQvBaseForm::WatchKeys(QWidget* AWidget) {
    // Only widgets inside this window are watched; a child with its own window is left to that
    // window.
    if (AWidget != this && AWidget->window() == this) AWidget->installEventFilter(this);
    for (QWidget* c : AWidget->findChildren<QWidget*>())
        if (c->window() == this) c->installEventFilter(this);
}

void TQvBaseForm::childEvent(QChildEvent* AEvent) {
    QDialog::childEvent(AEvent);
    // Widgets added after the form exists also take part in key preview.
    if (AEvent->added() && AEvent->child()->isWidgetType()) WatchKeys(static_cast<QWidget*>(AEvent->child()));
}

bool TQvBaseForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Key preview: a key reaches first the focused control; the form sees it before. A key
    // the control ignores travels on to its parents, which do not preview it again.
    if (AEvent->type() == QEvent::KeyPress && FKeyPreview && AWatched == focusWidget() && AWatched != this) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        bool handled = false;
        // An exception in KeyDown leaves handled false, so the key continues normally.
        GuardedHandler([&] { handled = KeyDown(key); });
        if (handled) {
            key->accept();
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TQvBaseForm::keyPressEvent(QKeyEvent* AEvent) {
    // Only a key sent to the form itself is previewed here (one from a focused control
    // was previewed when it arrived there).
    QWidget* focus = focusWidget();
    if (FKeyPreview && (!focus || focus == this)) {
        bool handled = false;
        GuardedHandler([&] { handled = KeyDown(AEvent); });
        if (handled) {
            AEvent->accept();
            return;
        }
    }
    QDialog::keyPressEvent(AEvent);
}

void TQvBaseForm::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // BeforeFirstShow then FirstShow run once in the form's life, on the first show only.
    if (!FFirstShowDone) {
        FFirstShowDone = true;
        GuardedHandler([this] {
            BeforeFirstShow();
            FirstShow();
        });
    }
}

void TQvBaseForm::changeEvent(QEvent* AEvent) {
    QDialog::changeEvent(AEvent);
    // FirstActivate runs once, on the first activation change that leaves the form active.
    if (AEvent->type() == QEvent::ActivationChange && isActiveWindow() && !FFirstActivateDone) {
        FFirstActivateDone = true;
        GuardedHandler([this] { FirstActivate(); });
    } else if (AEvent->type() == QEvent::FontChange && FFontFollow) {
        GuardedHandler([this] {
            // A form following the host font passes each font change to the bar manager's Font
            // property.
            if (FBarManager) FBarManager->setProperty("Font", font());
            FontApplied();
        });
    }
}

void TQvBaseForm::closeEvent(QCloseEvent* AEvent) {
    // A visible modal form closes as Cancel; the close event is accepted only if done really hid
    // the form.
    if (isVisible() && isModal()) {
        // Closing a modal form is a Cancel.
        done(mrCancel);
        AEvent->setAccepted(!isVisible());
        return;
    }
    bool canClose = true;
    // A non-modal form runs the same query and close steps without setting any result.
    if (!ClosingStep([&] { CloseQuery(canClose); }) || !canClose || !ClosingStep([&] { DoClose(); })) {
        AEvent->ignore();
        return;
    }
    AEvent->accept();
}

void TQvBaseForm::resizeEvent(QResizeEvent* AEvent) {
    QDialog::resizeEvent(AEvent);
    // The grip rectangle is recomputed on each resize to stay in the bottom-right corner.
    FGripRect = QRect(width() - FGripWidth, height() - FGripHeight, FGripWidth, FGripHeight);
}

void TQvBaseForm::FillGradient(QPainter& APainter, const QRect& ARect) const {
    if (ARect.isEmpty()) return;
    // A vertical gradient from the first dock colour at the top to the second at the bottom.
    QLinearGradient g(ARect.topLeft(), ARect.bottomLeft());
    g.setColorAt(0, RootLookAndFeel().Office2003DockColor1());
    g.setColorAt(1, RootLookAndFeel().Office2003DockColor2());
    APainter.fillRect(ARect, g);
}

void TQvBaseForm::paintEvent(QPaintEvent* AEvent) {
    QDialog::paintEvent(AEvent);
    QPainter p(this);
    if (FLookAndFeel->Kind() == TLookAndFeelKind::Office2003) {
        if (FShowBottomBar) {
            // With the bar, body and bar get separate gradients; e.g. height 300 and bar 42 paint
            // rows 0..257 and 258..299.
            FillGradient(p, rect().adjusted(0, 0, 0, -FBottomBarHeight));
            if (FBottomBarHeight > 0)
                FillGradient(p, QRect(0, height() - FBottomBarHeight, width(), FBottomBarHeight));
        } else {
            FillGradient(p, rect());
        }
    }
    // No grip is drawn when maximized or for fixed border styles.
    if (!isMaximized() &&
        (FBorderStyle == TFormBorderStyle::Sizeable || FBorderStyle == TFormBorderStyle::SizeToolWin)) {
        QStyleOptionSizeGrip opt;
        opt.initFrom(this);
        opt.rect = FGripRect;
        opt.corner = Qt::BottomRightCorner;
        style()->drawControl(QStyle::CE_SizeGrip, &opt, &p, this);
    }
    // PaintExtra draws last, over the background and grip.
    GuardedHandler([&] { PaintExtra(p); });
}

void TQvBaseForm::mousePressEvent(QMouseEvent* AEvent) {
    // A left press in the grip hands the resize to the window system, which needs the window
    // handle.
    if (AEvent->button() == Qt::LeftButton && HitTest(AEvent->position().toPoint()) == HTBOTTOMRIGHT &&
        windowHandle()) {
        windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        return;
    }
    QDialog::mousePressEvent(AEvent);
}

// ---------------------------------------------------------------------------------------
// TQvForm

TQvForm::TQvForm(QWidget* AOwner) : TQvBaseForm(AOwner, TCreation::Resource) {}

TQvForm::~TQvForm() {
    // The package is told the form is gone; this cannot throw out of the destructor.
    PackageUnregisterForm(this);
}

void TQvForm::Created() {
    TQvBaseForm::Created();
    PackageApplyImeName(this);
    WriteFormLog(*this, "创建窗体");
}

void TQvForm::BeforeFirstShow() {
    TQvBaseForm::BeforeFirstShow();
    WriteFormLog(*this, "显示窗体");
}

void TQvForm::DoClose() {
    TQvBaseForm::DoClose();
    WriteFormLog(*this, "关闭窗体");
    // Non-modal forms delete themselves once closed; a modal form stays so its caller can read the
    // result.
    if (!isModal()) setAttribute(Qt::WA_DeleteOnClose);
}

void TQvForm::SetProgramID(int AID) {
    // Setting the same ID does nothing, not even ProgramChanged.
    if (AID == FProgramID) return;
    FProgramID = AID;
    if (QvApp) {
        // The icon number starts at the current value, so it is kept unless the host gives
        // another.
        int32_t first = 0, icon = FProgramIcon;
        QvApp->GetProgramInfo(AID, first, icon);
        FProgramIcon = icon;
    }
    // A 16-pixel numbered image is loaded; when loading fails the form keeps its current icon.
    if (FProgramIcon > 0 && QvHooks().LoadNumberedImage) {
        QIcon icon;
        if (QvHooks().LoadNumberedImage(icon, FProgramIcon, 16)) SetIcon(icon);
    }
    ProgramChanged();
}

std::string TQvForm::GetSQL(int AID) const {
    // Without a host application the script text is empty.
    return QvApp ? QvApp->GetScript(AID) : std::string();
}

// ---------------------------------------------------------------------------------------
// TAnimateControl

TAnimateControl::TAnimateControl(QWidget* AOwner) : QWidget(AOwner), FTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("AnimateControl"));
    hide();
    // Each 500 ms tick flips visibility, so one on-and-off blink takes a second.
    FTimer->setInterval(500);
    connect(FTimer, &QTimer::timeout, this, [this] { GuardedHandler([this] { Tick(); }); });
}

TAnimateControl::~TAnimateControl() = default;

void TAnimateControl::SetBlink(bool AValue) {
    FBlink = AValue;
    if (AValue)
        FTimer->start();
    else
        FTimer->stop();
}

void TAnimateControl::Tick() {
    // Stopping the timer leaves the control in whichever visibility it had.
    if (FBlink) setVisible(isHidden());
}

void TAnimateControl::RebuildRegion() {
    // A ring: the rounded outline minus the same shape 2 pixels inside.
    QPainterPath outer, inner;
    outer.addRoundedRect(QRectF(rect()), 2, 2);
    // The xor keeps only the 2-pixel border; e.g. a 20x20 control keeps all but its 16x16 centre
    // starting at 2,2.
    inner.addRoundedRect(QRectF(rect().adjusted(2, 2, -2, -2)), 2, 2);
    const QRegion ring =
        QRegion(outer.toFillPolygon().toPolygon()).xored(QRegion(inner.toFillPolygon().toPolygon()));
    // The mask clips painting and mouse input to the ring.
    setMask(ring);
}

void TAnimateControl::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    RebuildRegion();
}

void TAnimateControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole rectangle is filled; the mask leaves only the ring visible.
    p.fillRect(rect(), FColor);
}

// ---------------------------------------------------------------------------------------
// TDForm

TDForm::TDForm(QWidget* AOwner) : TQvForm(AOwner) {
    FDialogStyle = true;
    // A title bar with only a close button, no minimize or maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetTitleBarIcon(false);
    FAnimate = std::make_unique<TAnimateControl>(this);
    SetBottomBarHeight(42);
    SetShowBottomBar(true);
}

TDForm::~TDForm() {
    FAnimate.reset();
}

void TDForm::CloseQuery(bool& ACanClose) {
    TQvForm::CloseQuery(ACanClose);
    // The extra check runs only for an OK close the base query already allowed.
    if (!ACanClose || ModalResult() != mrOk) return;
    std::string error;
    try {
        // ValidateOK may refuse by clearing ACanClose; an exception refuses too and its text is
        // shown.
        ValidateOK(ACanClose);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unexpected exception";
    }
    ACanClose = false;
    // The host's message box with the error icon; without a host, the standard display.
    if (QvApp && QvApp->HasApplication())
        QvApp->ShowHostMessage(error, 16);
    else
        Application->ShowException(error);
}
