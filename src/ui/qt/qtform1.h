#pragma once

#include "Unit1.h"
#include "bytes.h"
#include "dialogs.h"
#include "fit.h"
#include "form1accessible.h"
#include "form1setup.h"
#include "form1view.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ui {
class TForm1;
}
class PathListModel;
class QLabel;
class TForm2;

// What only the Qt window has: its folder dialog, and the fonts it may take, in the order it
// tries them (empty: the design's own when it is installed, else the installed sans fonts,
// narrowest first).
struct QtForm1Part {
    FolderDialog folderDialog = ShowFolderDialog;
    QStringList fontFamilies;
};
using Form1Setup = Form1SetupOf<QtForm1Part>;

// The main window on Qt: the design's controls, shown and read for the commands.
class QtForm1 : public QMainWindow, public Form1View {
    Q_OBJECT

public:
    explicit QtForm1(Form1Setup setup = {}, QWidget* parent = nullptr);
    ~QtForm1() override;
    Q_DISABLE_COPY_MOVE(QtForm1)

    [[nodiscard]] TForm1& Commands() { return form_; }

    [[nodiscard]] std::string FolderText() const override;
    void SetFolderText(const std::string& text) override;
    [[nodiscard]] std::string ExclusionText() const override;
    void SetExclusionText(const std::string& text) override;
    [[nodiscard]] std::string CountText() const override;
    void SetCountText(const std::string& text) override;
    [[nodiscard]] bool LaunchAfterGenerate() const override;
    [[nodiscard]] bool ExitAfterLaunch() const override;
    void SetCounterText(Counter counter, const std::string& text) override;
    void ListChanging(List list) override;
    void ListChanged(List list) override;
    void SetCommandsEnabled(bool enabled) override;
    void SetWindowsEnabled(bool enabled) override;
    void HandleEvents() override;
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;
    [[nodiscard]] std::optional<std::string> BrowseForFolder(const std::string& title,
                                                             const std::string& startFolder) override;
    void OpenDocument(const std::string& path) override;
    void Halt(int exitCode) override;
    void ShowAbout() override;

    // The layout that fits the design to the screen.
    [[nodiscard]] const DesignLayout& Layout() const { return *layout_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] PathListModel* Rows(List list);
    [[nodiscard]] PathListModel* Model(List list) const;
    static void WidenCounter(QLabel* label);

    std::unique_ptr<Ui::TForm1> ui_;
    Form1Setup setup_;
    std::unique_ptr<DesignLayout> layout_;
    TForm1 form_;
    PathListModel* library_;  // ListBox1
    PathListModel* playlist_; // ListBox2
    HeldLine folder_;         // Edit2
    HeldLine count_;          // Edit1
    // Exclusion rows the editor cannot show as they are (bytes that are not UTF-8, characters
    // it takes for a break), by the text it shows for them, in the order they were loaded:
    // rows of other bytes may show alike.
    std::multimap<QString, std::string> rowBytes_;
    // An exclusion text too big for the editor to lay out at once: kept as it is, while the
    // editor shows the start of it, read-only.
    std::optional<std::string> heldExclusions_;
    DisabledWindows disabledWindows_;
    QPointer<QWidget> focusBeforeDisabling_;
    std::vector<QWidget*> busyDisables_; // the controls a long command disables
    CounterNews counterNews_;
    // The About window, made the first time it is asked for unless Form2 is one already: until
    // then its picture costs no memory.
    std::unique_ptr<TForm2> about_;
};

extern QtForm1* Form1;
