#pragma once
// The window shell: one GTK application with labelled windows that show the embedded pages in
// web views, the page bridge (named commands, events, channels), and the desktop facilities the
// core needs (tray, autostart, clipboard, file dialog, monitors, JSON stores).
//
// Threads: an App handle may be copied to and used from any thread. Operations that change
// something are posted to the GUI thread and their failures dropped; queries wait for the GUI
// thread at most gui_wait_limit (inline on the GUI thread itself).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/tray_item.hpp"

namespace lumova::shell {

using Json = nlohmann::ordered_json;

class App;
struct AppImpl;

// The answer slot of one page call: answered exactly once, from any thread. A slot dropped
// without an answer answers with an error, so a page never waits forever.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void resolve(Json value) const;
    void reject(std::string error) const;
    bool answered() const;

private:
    std::shared_ptr<State> state_;
};

// A page's channel (a `Channel` object passed as an argument): messages go to the page in the
// order they are sent, and all of them before the reply of a command sent afterwards.
class Channel {
public:
    Channel(std::weak_ptr<AppImpl> app, std::string label, std::string token, std::uint64_t id)
        : app_(std::move(app)), label_(std::move(label)), token_(std::move(token)), id_(id) {}
    void send(Json message) const;
    std::uint64_t id() const { return id_; }
    const std::string& label() const { return label_; }

private:
    std::weak_ptr<AppImpl> app_;
    std::string label_;
    std::string token_;
    std::uint64_t id_;
};

// One call of an application command by a page, handed to the command handler on the GUI thread.
struct Invoke {
    std::shared_ptr<AppImpl> app_impl;
    std::string command;
    Json args;          // the page's arguments (an object, or whatever the page sent)
    std::string label;  // the calling window
    std::string token;  // the calling document
    Reply reply;

    App app() const;
    // The channel passed under `key`, when the argument is one.
    std::optional<Channel> channel(std::string_view key) const;
};

// Returns false (without answering) when the command is unknown; the shell then answers that
// the command was not found.
using CommandHandler = std::function<bool(Invoke&)>;

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, Unfocused, PageLoaded, Destroyed };
    Kind kind;
    std::string label;
    // CloseRequested only: keep the window.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};
using WindowEventHook = std::function<void(App&, WindowEvent&)>;

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind;
    // ExitRequested: the code the program asked for (absent when the shell asked on its own);
    // Exit: the code the process ends with.
    std::optional<int> exit_code;
};
using RunEventHandler = std::function<void(App&, RunEvent&)>;

using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// A picture from the clipboard: 8-bit RGBA rows without padding.
struct ClipboardImage {
    std::uint32_t width = 0, height = 0;
    std::string rgba;
};

struct MonitorRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MonitorRect&) const = default;
};

struct MonitorInfo {
    std::string name;
    MonitorRect geometry;   // logical pixels
    MonitorRect work_area;  // without panels and docks
    int scale_factor = 1;
    bool primary = false;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// A window looked up by label at each operation; operations on a window that does not exist do
// nothing, queries answer nullopt.
class Window {
public:
    Window(std::weak_ptr<AppImpl> app, std::string label)
        : app_(std::move(app)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    void show() const;
    void hide() const;
    // Raises and focuses; `timestamp` is the X server time of the user's action when known.
    void focus(std::optional<std::uint32_t> timestamp = std::nullopt) const;
    void unminimize() const;
    void set_focusable(bool focusable) const;
    void set_always_on_top(bool on_top) const;
    void set_position(Point p) const;
    void set_size(Size s) const;
    // Mouse input only inside `rect` (logical pixels, window coordinates); clicks elsewhere go
    // to the windows below.
    void set_input_region(MonitorRect rect) const;
    // A clear background (the page's own transparency shows) or an opaque white one.
    void set_opaque(bool opaque) const;
    // Shows a hidden window unseen: mapped, its page painting as a shown one's, but nothing of it
    // on screen (a compositor draws it clear, else all but one pixel is cut away) until
    // `make_seen`; for a view that would first bring up the picture it held when hidden. A window
    // already shown is left as it is.
    void show_unseen() const;
    void make_seen() const;
    // Keeps the window above the others, then presents it with the X server's own time on X11
    // (always accepted), elsewhere with `activation` (the user's shortcut press) or none.
    void present_raised(std::optional<std::uint32_t> activation) const;
    // The same, then the focus to its web view, in one step on the GUI thread and only while the
    // window is shown: a window hidden just before stays hidden.
    void present_raised_if_shown(std::optional<std::uint32_t> activation) const;
    // The keyboard focus to the window's web view.
    void focus_view() const;
    void destroy() const;

    std::optional<bool> exists() const;
    std::optional<bool> is_visible() const;
    // Whether the window holds the keyboard focus of the desktop right now.
    std::optional<bool> has_focus() const;
    std::optional<Size> size() const;
    std::optional<int> scale_factor() const;
    std::optional<MonitorInfo> current_monitor() const;

private:
    std::weak_ptr<AppImpl> app_;
    std::string label_;
};

// A hidden window that reads an outside page: no bridge, a throwaway web context of its own.
struct ReadingWindowOptions {
    std::string url;
    // Called before each navigation of the page with its address; false cancels it.
    std::function<bool(const std::string& uri)> on_navigation;
    // Called when a load starts (false) and when it finishes (true).
    std::function<void(bool finished)> on_page_load;
    // Content-blocker rules (WebKit's JSON form) applied to every load of the page; the page is
    // loaded only once they are in force. Empty: none.
    std::string content_rules;
};

struct TrayConfig {
    std::string id;
    std::string icon;  // a theme icon name or an absolute file path
    std::string title;
    std::vector<TrayItem> items;
    std::function<void(App&, const std::string& item_id)> on_menu;
};

struct FileDialogOptions {
    std::string title;
    std::string filter_name;
    std::vector<std::string> patterns;  // "*.pdf", ...
    bool multiple = true;
    std::optional<std::string> parent_label;
};

struct ShellConfig {
    std::vector<std::string> argv;
    // Facilities, initialised in this order when the shell is built.
    bool single_instance = true;  // false: an instance of its own (tests)
    SecondInstanceHandler on_second_instance;
    std::vector<std::string> autostart_args;
    std::function<void(App&)> register_state;
    CommandHandler command_handler;
    std::function<void(App&)> setup;
    WindowEventHook window_event_hook;
    // On the GUI thread whenever a compositing manager starts or stops on the screen.
    std::function<void(App&)> on_composited_changed;
};

class App {
public:
    explicit App(std::shared_ptr<AppImpl> impl) : impl_(std::move(impl)) {}

    const AppContext& context() const;

    // Runs the event loop: the set-up step once the loop is ready, then run events until the
    // loop ends. Returns the exit code asked for.
    int run(RunEventHandler on_run_event);
    // Asks the loop to end with `code` (from any thread).
    void exit(int code) const;

    Window window(std::string label) const { return Window(impl_, std::move(label)); }
    std::vector<std::string> window_labels() const;

    // Events to the pages that listen for them: to every window, or to one label.
    void emit(std::string event, Json payload) const;
    void emit_to(std::string label, std::string event, Json payload) const;

    // Managed state, one value per type (`const T` and `T` name the same one: hooks built once
    // are managed const and read back with state<const T>()). An App over no shell (a unit
    // test's) manages nothing.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        manage_erased(typeid(T), std::const_pointer_cast<void>(
                                     std::static_pointer_cast<const void>(std::move(value))));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return impl_ ? std::static_pointer_cast<T>(state_erased(typeid(T))) : nullptr;
    }
    // The managed value, or an empty one where none is managed: never null.
    template <class T>
    std::shared_ptr<const T> state_or_empty() const {
        auto managed = state<const T>();
        return managed ? managed : std::make_shared<const T>();
    }

    // Clipboard text (CLIPBOARD selection), nothing when its owner does not answer in time or
    // the text passes clipboard_text_budget (shell/clipboard_read.hpp), on any thread.
    std::optional<std::string> read_clipboard_text() const;
    bool write_clipboard_text(std::string text) const;
    // The clipboard's picture as PNG bytes, under the same limits (clipboard_picture_budget);
    // `keep_going` sees the bytes as they come and can give the read up (a header stating too
    // large a picture). The caller decodes them.
    std::optional<std::string> read_clipboard_png(
        const std::function<bool(std::string_view)>& keep_going = {}) const;

    // Native file-open dialog. The blocking form may not be called on the GUI thread; it
    // answers the chosen paths (empty when cancelled).
    std::expected<std::vector<std::filesystem::path>, std::string> pick_files(
        FileDialogOptions options) const;
    void pick_files_async(FileDialogOptions options,
                          std::function<void(std::vector<std::filesystem::path>)> done) const;

    std::vector<MonitorInfo> monitors() const;
    std::optional<Point> cursor_position() const;
    // The window that holds the desktop's keyboard focus, as the X server names it; none on
    // other displays or while no window has it.
    std::optional<std::uint64_t> keyboard_focus_window() const;
    // The monitor holding a point (logical pixels), and the primary one; none when there is no
    // such monitor or the GUI thread did not answer.
    std::optional<MonitorInfo> monitor_at(Point p) const;
    std::optional<MonitorInfo> primary_monitor() const;
    // The monitors, the pointer and the scale of one window (none when it is not open), read in
    // one visit to the GUI thread; all empty when the GUI thread did not answer.
    struct ScreenSnapshot {
        std::vector<MonitorInfo> monitors;
        std::optional<Point> pointer;
        std::optional<int> window_scale;
        std::optional<bool> composited;
    };
    ScreenSnapshot screen_snapshot(const std::string& window_label) const;

    // Autostart at log-in (an XDG autostart entry that starts the program with the autostart
    // arguments).
    std::expected<bool, std::string> autostart_enabled() const;
    std::expected<void, std::string> set_autostart(bool enabled) const;

    // Tray icon; a missing indicator library gives an error value, never a crash.
    std::expected<void, std::string> create_tray(TrayConfig config) const;
    void set_tray_item_text(std::string id, std::string text) const;
    void set_tray_item_checked(std::string id, bool checked) const;
    std::optional<bool> tray_item_checked(std::string id) const;

    // Loads now the pages that wait for the first window's paint (`page_after_first_paint`):
    // for a start that shows no window.
    void load_deferred_pages() const;
    std::expected<void, std::string> open_reading_window(std::string label,
                                                         ReadingWindowOptions options) const;
    void evaluate_script(std::string label, std::string script) const;

    const UpdaterConfig& updater_config() const;
    // Gives up the single-instance name on the session bus so that a relaunched program can take
    // it; this process keeps running without it (used just before a self-update's relaunch).
    std::expected<void, std::string> release_single_instance() const;
    // The command line the process was started with (program name first).
    std::vector<std::string> command_line() const;

    const std::shared_ptr<AppImpl>& impl() const { return impl_; }

private:
    void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    std::shared_ptr<AppImpl> impl_;
};

struct ShellBuild {
    std::optional<App> app;  // absent: the arguments went to the running instance
    int forwarded_status = 0;
};

// Builds the shell: display check, single instance, facilities, web context, both windows
// (hidden). Fails with the French description of what could not be set up.
std::expected<ShellBuild, std::string> build_shell(ShellConfig config, AppContext context);

// Opens an address of another origin with the desktop's opener (xdg-open), for links.
void open_with_desktop(const std::string& uri);

}  // namespace lumova::shell
