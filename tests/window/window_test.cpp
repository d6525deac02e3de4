// The real Form1 on Qt's offscreen platform: layout, tab order, captions, the
// dialogs' settings, the handlers, and the save and open dialogs' questions.
#include <deque>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "Unit1/conversion_run.h"
#include "Unit1/form1.h"
#include "Unit1/program_modules.h"
#include "Unit1/run_messages.h"
#include "tests/run/run_support.h"
#include "tools/modbuilder/song_builder.h"

namespace brindlecast {
namespace {

using testing::TTempDir;
using testing::WriteBytes;

// Form1 with the user's part in modal dialogs and message boxes played by
// the test: each modal goes to `answer`, which returns the dialog's result.
class TTestForm : public TForm1 {
public:
    using TForm1::TForm1;
    // Without an `answer` the dialog counts as cancelled, so a test that sets none never blocks in
    // a modal loop. The pointers in `shown` are not owned and may outlive their dialogs.
    int ExecModal(QDialog& dialog) override {
        shown.push_back(&dialog);
        return answer ? answer(dialog) : QDialog::Rejected;
    }
    std::function<int(QDialog&)> answer;
    std::vector<QDialog*> shown;
};

// Accepts a file dialog the way its OK button does, on `path`.
int Choose(QDialog& dialog, const QString& path) {
    // A cast to a reference throws std::bad_cast when the form opens some other kind of dialog,
    // which fails the test at once.
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    files.selectFile(path);
    // QFileDialog declares accept() protected, so it is called through the base class. The call is
    // virtual and still runs the file dialog's own checks and questions.
    static_cast<QDialog&>(files).accept();
    // Read back instead of assumed, because accept() can leave the dialog open, for instance after
    // a question answered with No.
    return files.result();
}

// Plays the user in real modal loops: every 10 ms the next step gets the
// active modal widget and returns true once it has acted on it.
class TModalScript {
public:
    using TStep = std::function<bool(QWidget*)>;
    // The timer also fires inside the nested event loop of exec(), which is how steps run while
    // the test itself is blocked there. The connection ends with the timer, a member, so the
    // captured `this` cannot dangle.
    explicit TModalScript(std::deque<TStep> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }
    bool Done() const { return steps_.empty(); }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        // A step that returns false stays at the front and is tried again on the next tick, so
        // steps can simply wait for their dialog to appear. It is removed only after it has
        // returned, at most one per tick.
        if (!steps_.empty() && modal && steps_.front()(modal)) steps_.pop_front();
        // The limit covers the whole script, not one step: 500 ticks of 10 ms are about five
        // seconds. After that the open modals are closed from the innermost outwards, so that each
        // blocked exec() returns.
        if (++ticks_ > 500) {  // a script that cannot go on must not hang the test
            steps_.clear();
            while (QWidget* stuck = QApplication::activeModalWidget()) stuck->close();
        }
    }
    std::deque<TStep> steps_;
    QTimer timer_;
    int ticks_ = 0;
};

// A step that accepts a file dialog on `path` from the event loop, so that
// the question it asks can be answered by the next step.
TModalScript::TStep AcceptOn(const QString& path) {
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // The name is that of the line edit inside Qt's own file dialog; a native dialog has no
        // such child. While it is not found the step returns false and waits.
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!name) return false;
        name->setText(path);  // typed in full, as a user may
        // accept() may open a message box and block until it is answered. Called directly it would
        // hold up Tick with this step still at the front of the queue, so the next step could not
        // answer. With the dialog as context, the call is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return true;
    };
}

// A step that answers a message box whose text contains `words`.
TModalScript::TStep Answer(QMessageBox::StandardButton button, const QString& words, bool* seen) {
    // Everything is captured by value, but `seen` is a pointer, so the bool it points to must live
    // as long as the script.
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        *seen = box->text().contains(words);
        // The button is clicked whether or not the words matched, so a wrong text shows up as a
        // failed expectation and not as a stuck dialog. The box must offer this button, as
        // button() returns null otherwise.
        box->button(button)->click();
        return true;
    };
}

// All tests share one QApplication, because Qt allows a single instance and widgets need it before
// they are built. The form and its parts are new for each test.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The platform is chosen while QApplication is constructed, so the variable has to be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for its whole life, so these must
        // not be locals that end with this function.
        static int argc = 1;
        static char name[] = "test_window";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) application_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }

    // The order of these members matters: `run` uses the modules and `form` uses `run`, and
    // destruction goes the other way round.
    TProgramModules modules;
    std::unique_ptr<TConversionRun> run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
    TTestForm form{*run};
    TTempDir dir;

private:
    static inline QApplication* application_ = nullptr;
};

TEST_F(WindowTest, FixedToolWindowWithItsCaptionAndFont) {
    EXPECT_EQ(form.windowTitle(), "Quenby's Brindlecast");
    EXPECT_EQ(form.size(), QSize(424, 91));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = form.windowFlags();
    // Qt's window types share bits, so the type is compared under the mask. A plain test for
    // Qt::Tool would also be true for a dialog.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Tahoma is not installed everywhere; without it the form is expected to use the system's
    // general font.
    const bool tahoma = QFontDatabase::families().contains("Tahoma");
    EXPECT_EQ(form.font().family(),
              tahoma ? QString("Tahoma") : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(form.font().pointSize(), 8);

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The Manhattan length adds the offsets across and down, so one pixel of rounding in each
    // direction, 1 + 1 = 2, still passes.
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2) << "centred";
}

TEST_F(WindowTest, ClosingTheWindowEndsTheMessageLoop) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Posted for the event loop, so the window closes only once exec() is running and there is a
    // loop to end.
    QTimer::singleShot(0, &form, [this] { form.close(); });
    QTimer::singleShot(5000, [] { QApplication::exit(1); });  // the loop did not end by itself
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(WindowTest, ControlsSitWhereTheLayoutPutsThem) {
    const struct {
        QWidget* control;
        QRect geometry;
        QString caption;
    } controls[] = {
        {form.Button3, {8, 8, 108, 21}, "Input A2T File"},  {form.Edit1, {122, 8, 296, 21}, ""},
        {form.Button4, {8, 35, 108, 21}, "Output WAV File"}, {form.Edit2, {122, 35, 296, 21}, ""},
        {form.Button1, {8, 62, 108, 21}, "Convert"},         {form.ProgressBar1, {122, 62, 296, 21}, ""},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.caption.toStdString());
        EXPECT_EQ(c.control->geometry(), c.geometry);
        EXPECT_TRUE(c.control->isEnabled());
        // The caption is compared for buttons alone; for the other controls it is empty and edit
        // boxes are checked for having no text.
        if (auto* button = qobject_cast<QPushButton*>(c.control)) {
            EXPECT_EQ(button->text(), c.caption);
        }
        if (auto* edit = qobject_cast<QLineEdit*>(c.control)) {
            EXPECT_TRUE(edit->text().isEmpty());
        }
    }
    EXPECT_FALSE(form.ProgressBar1->isTextVisible());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
}

TEST_F(WindowTest, TabOrderRunsFromTheEditBoxesToTheButtons) {
    const std::vector<QWidget*> order = {form.Edit1, form.Edit2, form.Button1, form.ProgressBar1, form.Button3,
                                         form.Button4};
    std::vector<QWidget*> chain;
    QWidget* w = form.Edit1;
    // The focus chain is a ring through all widgets of the window, so others are skipped and the
    // relative order is what counts. The test stands at the end because the walk starts on the
    // very widget that ends it.
    do {
        if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form.Edit1 && chain.size() < order.size());
    EXPECT_EQ(chain, order);
}

TEST_F(WindowTest, DialogsCarryTheirFiltersExtensionsAndOptions) {
    const struct {
        TFileDialog* dialog;
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode file_mode;
        QString filter, suffix;
        bool read_only_box;
    } dialogs[] = {
        {form.OpenDialog1, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "A2T Tiny Module (*.A2T)", "A2T", true},
        {form.SaveDialog1, QFileDialog::AcceptSave, QFileDialog::AnyFile, "Wave File (*.WAV)", "WAV", false},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.suffix.toStdString());
        EXPECT_EQ(d.dialog->acceptMode(), d.mode);
        EXPECT_EQ(d.dialog->fileMode(), d.file_mode);
        EXPECT_EQ(d.dialog->nameFilters(), QStringList{d.filter});
        EXPECT_EQ(d.dialog->defaultSuffix(), d.suffix);
        EXPECT_EQ(d.dialog->InitialDir, ".");
        // Other tests look up child widgets and drive the dialog from code, which works only with
        // Qt's own dialog.
        EXPECT_TRUE(d.dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(d.dialog->testOption(QFileDialog::HideNameFilterDetails)) << "the entry shows its name only";
        // Qt's question before replacing a file must stay on; the browse test relies on it for the
        // save dialog.
        EXPECT_FALSE(d.dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_FALSE(d.dialog->filter() & QDir::CaseSensitive);
        EXPECT_TRUE(d.dialog->isSizeGripEnabled());
        auto* box = d.dialog->findChild<QCheckBox*>("ReadOnlyCheckBox");
        EXPECT_EQ(box != nullptr, d.read_only_box);
        if (box) {
            EXPECT_TRUE(box->isChecked());
            // The dialog is not on screen here, so isVisible() would be false; isVisibleTo() tells
            // whether the box would show along with it.
            EXPECT_TRUE(box->isVisibleTo(d.dialog));
        }
    }
}

TEST_F(WindowTest, BrowseButtonsTakeAConfirmedFileAndIgnoreACancel) {
    const QString module = QString::fromStdString(dir / "tune.A2T");
    // Both files are created beforehand: the open dialog accepts only an existing one, and for the
    // save dialog it brings up the question about replacing it.
    WriteBytes(module.toStdString(), {1});
    const QString wav = QString::fromStdString(dir / "tune.WAV");
    WriteBytes(wav.toStdString(), {1});
    const struct {
        std::function<void()> click;
        QLineEdit* edit;
        QString chosen;
    } cases[] = {
        {[this] { form.Button3Click(); }, form.Edit1, module},
        {[this] { form.Button4Click(); }, form.Edit2, wav},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        c.edit->setText("typed by hand");
        // A cancel comes first, and the text typed by hand must survive it.
        form.answer = [](QDialog&) { return int{QDialog::Rejected}; };
        c.click();
        EXPECT_EQ(c.edit->text(), "typed by hand");
        // An existing file is confirmed without a question from the save
        // dialog's own side; Qt asks before replacing it, answered here.
        bool asked = false;
        // The step acts only if a message box opens. For the open dialog none does, so it goes
        // unused and `asked` stays false; for the save dialog it answers Yes from within accept().
        TModalScript script({Answer(QMessageBox::Yes, "already exists", &asked)});
        form.answer = [&](QDialog& dialog) { return Choose(dialog, c.chosen); };
        c.click();
        EXPECT_EQ(c.edit->text(), c.chosen);
        EXPECT_EQ(asked, c.edit == form.Edit2);
    }
}

TEST_F(WindowTest, TypedPathIsWhereTheDialogOpens) {
    // The folder exists but the file does not, so the dialog has to take the folder from the path
    // and still offer the unknown name.
    std::filesystem::create_directory(dir / "songs");
    const QString typed = QString::fromStdString(dir / "songs/new.A2T");
    const struct {
        QLineEdit* edit;
        TFileDialog* dialog;
        std::function<void()> click;
    } cases[] = {
        {form.Edit1, form.OpenDialog1, [this] { form.Button3Click(); }},
        {form.Edit2, form.SaveDialog1, [this] { form.Button4Click(); }},
    };
    for (const auto& c : cases) {
        // Typed key by key, as a user would, and the dialog's FileName must already follow before
        // the browse button is pressed.
        QTest::keyClicks(c.edit, typed);
        EXPECT_EQ(c.dialog->FileName, typed);
        QString opened_in;
        QString selected;
        form.answer = [&](QDialog& dialog) {
            auto& files = dynamic_cast<QFileDialog&>(dialog);
            opened_in = files.directory().absolutePath();
            // value(0) gives an empty string when nothing is selected, so a missing selection
            // fails the comparison below without an out-of-range access.
            selected = files.selectedFiles().value(0);
            return int{QDialog::Rejected};
        };
        c.click();
        EXPECT_EQ(opened_in, QString::fromStdString(dir / "songs"));
        EXPECT_EQ(selected, typed);
        EXPECT_EQ(c.edit->text(), typed);
    }
}

TEST_F(WindowTest, SaveDialogAsksBeforeCreatingAndNeedsAnExistingFolder) {
    const QString fresh = QString::fromStdString(dir / "fresh.WAV");
    bool asked_create = false;
    bool asked_again = false;
    bool told_no_path = false;
    // The steps alternate between the file dialog and the box it raises. The missing folder and
    // the No both leave the dialog open for another try; only the final Yes lets it close as
    // accepted.
    TModalScript script({
        AcceptOn(QString::fromStdString(dir / "nowhere/x.WAV")),
        Answer(QMessageBox::Ok, "path does not exist", &told_no_path),
        AcceptOn(fresh),
        Answer(QMessageBox::No, "Do you want to create it?", &asked_create),
        AcceptOn(fresh),
        Answer(QMessageBox::Yes, "Do you want to create it?", &asked_again),
    });
    // The test runs the dialog itself instead of clicking the form's button, since TTestForm would
    // hand it to `answer` and never enter a real modal loop. The preparation therefore has to be
    // called here.
    form.SaveDialog1->PrepareToShow();
    EXPECT_EQ(form.SaveDialog1->exec(), QDialog::Accepted);
    EXPECT_TRUE(script.Done());
    // These flags show that each box carried the expected words; the script alone only tells that
    // its steps are gone.
    EXPECT_TRUE(told_no_path);
    EXPECT_TRUE(asked_create);
    EXPECT_TRUE(asked_again);
    EXPECT_EQ(form.SaveDialog1->selectedFiles().value(0), fresh);
}

TEST_F(WindowTest, OpenDialogOnlyConfirmsExistingFiles) {
    bool refused = false;
    TModalScript script({
        AcceptOn(QString::fromStdString(dir / "missing.A2T")),
        Answer(QMessageBox::Ok, "not found", &refused),
        [](QWidget* modal) {
            // The refused name leaves the file dialog open, so this last step cancels it to let
            // exec() return. Until the message box has gone the cast gives null and the step is
            // tried again.
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog) dialog->reject();
            return dialog != nullptr;
        },
    });
    form.OpenDialog1->PrepareToShow();
    EXPECT_EQ(form.OpenDialog1->exec(), QDialog::Rejected);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(refused);
}

TEST_F(WindowTest, ConvertShowsTheRunsMessagesInBrindlecastBoxes) {
    // The cases fill in one more box at a time. In the second, "x" is just a name that the test
    // creates no file for, yet the message expected is the one about the output.
    const struct {
        QString input, output, text;
        QMessageBox::Icon icon;
    } cases[] = {
        {"", "", kMsgSelectInput, QMessageBox::Information},
        {"x", "", kMsgSelectOutput, QMessageBox::Information},
        {QString::fromStdString(dir / "missing.a2t"), "out.wav", kMsgInputNotFound, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        form.Edit1->setText(c.input);
        form.Edit2->setText(c.output);
        QString title, text;
        // Starts as a value that no case expects, so a click that opens no box cannot pass with a
        // leftover icon.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        form.answer = [&](QDialog& dialog) {
            // The properties are copied while the box is open, because it may no longer exist once
            // Button1Click returns.
            auto& box = dynamic_cast<QMessageBox&>(dialog);
            title = box.windowTitle();
            text = box.text();
            icon = box.icon();
            buttons = box.standardButtons();
            return int{QMessageBox::Ok};
        };
        form.Button1Click();
        EXPECT_EQ(title, "Brindlecast");
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, QMessageBox::Ok);
    }
}

TEST_F(WindowTest, ConvertRunsWithTheControlsDisabledUntilTheLastBox) {
    modbuilder::SongBuilder song;
    song.Speed(1).PatternLength(4).Order({0, 1});
    const std::string module = dir / "song.a2t";
    WriteBytes(module, song.Build());
    QTest::keyClicks(form.Edit1, QString::fromStdString(module));
    QTest::keyClicks(form.Edit2, QString::fromStdString(dir / "song.wav"));
    // Sampled inside `answer`, since the controls are enabled again by the time the click returns.
    bool disabled_during_box = false;
    QString text;
    // No progress bar range set by the form is expected to end at -1, so the check below fails if
    // no box was ever shown.
    int maximum = -1;
    // Each box overwrites what the one before left, so the checks after the click see the last box
    // only.
    form.answer = [&](QDialog& dialog) {
        text = dynamic_cast<QMessageBox&>(dialog).text();
        maximum = form.ProgressBar1->maximum();
        disabled_during_box = !form.Button1->isEnabled() && !form.Button3->isEnabled() &&
                              !form.Button4->isEnabled() && !form.Edit1->isEnabled() && !form.Edit2->isEnabled();
        return int{QMessageBox::Ok};
    };
    // The conversion runs within the click: when this returns the file is written and the controls
    // can be checked without waiting.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(text, kMsgFinished);
    EXPECT_TRUE(disabled_during_box);
    EXPECT_EQ(maximum, 1);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget* control : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Button3),
                             static_cast<QWidget*>(form.Button4), static_cast<QWidget*>(form.Edit1),
                             static_cast<QWidget*>(form.Edit2)})
        EXPECT_TRUE(control->isEnabled());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "song.wav"));
}

TEST_F(WindowTest, KeyboardFocusStartsInTheInputBoxAndReturnsAfterAConversion) {
    form.show();
    // Qt reports a focus widget only for an active window, so being exposed is not enough here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Edit1) << "typing right after start goes to the input box";

    modbuilder::SongBuilder song;
    song.Speed(1).PatternLength(4).Order({0, 1});
    const std::string module = dir / "song.a2t";
    WriteBytes(module, song.Build());
    // The keys go to whatever has the focus, not to Edit1 by name, so the next check also proves
    // where typing lands.
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(module));
    EXPECT_EQ(form.Edit1->text(), QString::fromStdString(module));
    form.Edit2->setText(QString::fromStdString(dir / "song.wav"));
    form.answer = [](QDialog&) { return int{QMessageBox::Ok}; };
    // Qt takes the focus from a widget that gets disabled, as this button is during a conversion,
    // so the form has to give it back afterwards.
    form.Button1->setFocus();
    QTest::keyClick(form.Button1, Qt::Key_Space);
    EXPECT_TRUE(std::filesystem::exists(dir / "song.wav"));
    EXPECT_EQ(QApplication::focusWidget(), form.Button1) << "the focus is back where the conversion was started";
}

TEST_F(WindowTest, ProgressBarNeverTurnsBusyAndStopsAtItsEnds) {
    const struct {
        int max, position, shown_max, shown_value;
    } cases[] = {
        {126, 5, 126, 5},
        {126, 127, 126, 126},  // a jump can reach position 127
        {0, 0, 1, 0},          // order entry 0 a jump marker: an empty bar, not Qt's busy bar
    };
    // All cases use the same form, so the range left by one is the starting point of the next: the
    // last takes the bar from 126 of 126 down to 0 of 1.
    for (const auto& c : cases) {
        // The maximum goes first, because the position is limited by it: 127 against 126 shows as
        // 126. Qt draws a range of 0 to 0 as a busy bar, so a maximum of 0 must become 1.
        form.SetProgressMax(c.max);
        form.SetProgressPosition(c.position);
        EXPECT_EQ(form.ProgressBar1->maximum(), c.shown_max);
        EXPECT_EQ(form.ProgressBar1->value(), c.shown_value);
    }
}

}  // namespace
}  // namespace brindlecast
