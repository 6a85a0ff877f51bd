#pragma once
// The dialog plug-in: file and folder pickers, and message dialogs with two
// buttons. The native dialogs sit behind an interface that tests replace.

#include "cadre/app.hpp"
#include "cadre/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::cadre {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct MessageDialog {
    std::string message;
    std::string title;
    std::string ok_label = "OK";
    std::string cancel_label = "Cancel";
};

// Pickers block their caller until the user closes them; they give nothing
// when the user cancelled. They are shown on the main thread.
class NativeDialogs {
public:
    virtual ~NativeDialogs() = default;
    virtual std::vector<std::filesystem::path> pick_files(const std::vector<FileFilter>& filters) = 0;
    virtual std::vector<std::filesystem::path> pick_folders() = 0;
    virtual std::optional<std::filesystem::path> pick_folder() = 0;
    // Does not block; `answer` gets true for the OK button, on another thread.
    virtual Result<void> ask(const MessageDialog& dialog, std::function<void(bool)> answer) = 0;
};

// The GTK dialogs: the desktop's file chooser and a message dialog.
class GtkDialogs : public NativeDialogs {
public:
    std::vector<std::filesystem::path> pick_files(const std::vector<FileFilter>& filters) override;
    std::vector<std::filesystem::path> pick_folders() override;
    std::optional<std::filesystem::path> pick_folder() override;
    Result<void> ask(const MessageDialog& dialog, std::function<void(bool)> answer) override;
};

class DialogPlugin : public Plugin {
public:
    DialogPlugin() : dialogs_(std::make_unique<GtkDialogs>()) {}
    explicit DialogPlugin(std::unique_ptr<NativeDialogs> dialogs) : dialogs_(std::move(dialogs)) {}
    NativeDialogs& dialogs() const { return *dialogs_; }

private:
    std::unique_ptr<NativeDialogs> dialogs_;
};

}  // namespace orvane::cadre
